#pragma once
// The HTTP server component of the preview: listens on its bindings while active, runs each
// client connection on a thread of its own and hands every GET, POST and HEAD request to one
// handler as plain request and response records.

#include <string_view>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "preview/FileBody.h"

namespace qn {

// Ordered "name=value" lines.
using TStringList = std::vector<std::string>;

struct TIdSocketHandle {
    std::string IP;
    int Port = 0;
};

struct TIdHTTPRequestInfo {
    std::string Command;  // "GET", "POST" or "HEAD"
    std::string Document; // the path, percent-decoded, without the query
    std::string Host;     // the Host header as sent
    std::string ContentType;
    // The body exactly as it arrived; form bodies are decoded into Params as well.
    std::string PostBody;
    bool HasPostStream = false;
    // The query's and then the URL-encoded form's "name=value" pairs, decoded, in their order.
    TStringList Params;
    int LocalPort = 0; // the port the request arrived on

    // The first value of a header, empty when it is absent.
    std::string RawHeader(const std::string &name) const;
    std::vector<std::pair<std::string, std::string>> RawHeaders;
};

struct TIdHTTPResponseInfo {
    int ResponseNo = 200;
    std::string ContentType;
    std::vector<std::pair<std::string, std::string>> CustomHeaders;
    std::string ContentText;
    // Sent instead of ContentText when set: ContentLength bytes from the file's start, handed from
    // the file to the socket by the kernel.
    std::shared_ptr<TOpenFile> ContentFile;
    std::int64_t ContentLength = 0;
};

// "a=1&b=x+y" as its decoded lines "a=1", "b=x y", in order; a pair without "=" is "name=".
TStringList DecodeQueryParams(std::string_view query);

class TIdHTTPServer {
  public:
    using TCommandEvent = std::function<void(const TIdHTTPRequestInfo &, TIdHTTPResponseInfo &)>;

    TIdHTTPServer();
    ~TIdHTTPServer();
    TIdHTTPServer(const TIdHTTPServer &) = delete;
    TIdHTTPServer &operator=(const TIdHTTPServer &) = delete;

    int DefaultPort = 9999;
    std::vector<TIdSocketHandle> Bindings{{"127.0.0.1", 9999}};
    // The whole request line and header of each request must arrive within this time, so a
    // client trickling its header cannot hold a connection thread indefinitely; it gets
    // "408 Request Timeout" and the connection closes. A header of more than 100 fields or 64 KB
    // gets "431 Request Header Fields Too Large". A body must then come within the same time plus
    // a second for each MiB it holds (else 408). A body of more than 64 MiB gets "413 Payload Too
    // Large"; at most 16 connections receive a body at once and all bodies being received hold at
    // most 128 MiB together: a body past either bound gets "503 Service Unavailable" before any of
    // it is read. Read on start.
    std::chrono::milliseconds RequestHeaderTimeout{10000};
    // How long a connection waits for its next request; read on start. Whatever it is, a
    // waiting connection gives its slot up when all are taken and a new client comes.
    std::chrono::milliseconds KeepAliveTimeout{5000};
    // Runs on the connection threads, several at once; set it while the server is inactive.
    // An exception it lets through is answered 500 with its message as plain text. Without a
    // handler every document is missing (404).
    TCommandEvent OnCommandGet;

    bool Active() const;
    // Starting binds every binding and throws when one cannot be bound (the port is taken, the
    // address is not available), leaving the server inactive. Stopping closes the listeners and
    // every open connection at once, whatever its client is doing, stops the cloud requests the
    // handlers are making, and returns when the connection threads have ended.
    void SetActive(bool value);
    // The port actually listened on for a binding of port 0.
    int BoundPort(size_t binding = 0) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};

} // namespace qn
