#pragma once
// The program's HTTP client over libcurl: one easy handle per request, synchronous on the
// calling thread. Certificate and host verification are always on, redirects are never
// followed (custom credential headers must not travel to another host) and only http and
// https are spoken.

#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/net/HttpSettings.h"

namespace qn {

// Initialises libcurl once for the whole process. Call it from main before any thread makes a
// request; the client also calls it, so a missed call costs nothing but the guarantee.
void HttpGlobalInit();

struct HttpHeaderLess {
    bool operator()(const std::string &a, const std::string &b) const;
};
// Header names compare without regard to ASCII case, as HTTP wants.
using THttpHeaders = std::multimap<std::string, std::string, HttpHeaderLess>;

class THTTPResponse {
  public:
    int StatusCode = 0;
    // The answer's status line as the server wrote it ("HTTP/1.1 404 Not Found").
    std::string StatusLine;
    THttpHeaders Headers;
    std::string Content;

    const std::string &ContentAsString() const { return Content; }
    // The first value of the header, empty when it is absent.
    std::string HeaderValue(const std::string &name) const;
    bool ContainsHeader(const std::string &name) const { return Headers.count(name) > 0; }
    // The answer said where its body ends (a Content-Length, chunks, or HTTP/2 and later
    // framing), so a body cut short fails the request. An HTTP/1 answer without either ends
    // where the connection closes: one cut short looks complete.
    bool EndDeclared() const;
};

// Called as the answer's body arrives: its announced length (-1 when unknown), the bytes read
// so far, and a flag the handler sets to stop the transfer.
using TReceiveDataEvent = std::function<void(std::int64_t contentLength, std::int64_t readCount, bool &abort)>;

// A multipart/form-data body. The client lets libcurl write the Content-Type with its boundary;
// a Content-Type header given with the request is dropped, because it would lose the boundary.
class TMultipartFormData {
  public:
    struct Part {
        std::string name;
        std::string value;    // the content, unless filePath is set
        std::string filePath; // content read from this file while sending
        std::string fileName; // the "filename" of the part; empty for a plain field
        std::string contentType;
        std::istream *stream = nullptr; // content read from this stream while sending, unless null
        std::int64_t streamSize = 0;
    };

    void AddField(const std::string &name, const std::string &value);
    // A file part read from disk; the part's file name defaults to the file's own name.
    void AddFile(const std::string &name, const std::string &filePath, const std::string &contentType = "",
                 const std::string &fileName = "");
    // A file part whose content is held in memory.
    void AddBytes(const std::string &name, const std::string &bytes, const std::string &fileName,
                  const std::string &contentType = "");
    // A file part of `size` bytes read from `stream`, from its position when the request starts,
    // while sending: the content is never held whole. The stream stays the caller's.
    void AddStream(const std::string &name, std::istream &stream, std::int64_t size, const std::string &fileName,
                   const std::string &contentType = "");

    const std::vector<Part> &Parts() const { return parts_; }

  private:
    std::vector<Part> parts_;
};

// A connection cache that the requests naming it share, so that consecutive requests to one
// server reuse their connection instead of opening a new one each time. Requests may run on
// several threads; the cache is locked around every use.
class THttpConnections {
  public:
    THttpConnections();
    ~THttpConnections();
    THttpConnections(const THttpConnections &) = delete;
    THttpConnections &operator=(const THttpConnections &) = delete;
    void *Handle() const { return share_; }

  private:
    friend struct THttpConnectionsLock;
    void *share_ = nullptr;
    // One lock per kind of shared data (connections, names), as libcurl may hold two at once.
    std::mutex mutexes_[16];
};

struct THttpRequest {
    std::string Method = "GET"; // GET, HEAD, DELETE or POST
    std::string Url;            // sent as given: see EncodeUrlQueryForWire
    // Sent in order; an empty value is sent as an empty header, not dropped.
    std::vector<std::pair<std::string, std::string>> Headers;
    std::string Body;                         // POST body, unless Form is set
    const TMultipartFormData *Form = nullptr; // POST as multipart/form-data
    std::int32_t ConnectionTimeoutMs = 0;     // 0 or less: libcurl's default
    // 0 or less: none. Once connected, a request ends when it goes this long without a byte, or
    // moves slower than settings::HttpLowSpeedBytesPerSecond over this long, so that a slow but
    // steady answer completes while a peer that trickles a byte now and then does not hold the
    // caller.
    std::int32_t ReadTimeoutMs = 0;
    // The request sends or fetches a file's content (uploads, downloads of attachments): it may
    // take as long as it keeps moving.
    bool FileTransfer = false;
    // 0 or less: none. Once connected, a request that is not a file transfer must have its whole
    // answer within this time.
    std::int64_t AnswerTimeLimitMs = std::int64_t{settings::HttpAnswerTimeLimitMinutes} * 60 * 1000;
    TReceiveDataEvent OnReceiveData;
    // When set, the body of an answer with a 2xx status is handed over here as it arrives and
    // Content stays empty; the body of any other answer is kept in Content as usual.
    std::function<void(std::string_view bytes)> OnBody;
    // The longest body kept in Content; a longer answer fails the request, with the memory it
    // took staying within this limit and a megabyte or two. Bodies handed to OnBody are not
    // counted.
    std::int64_t MaxAnswerBytes = settings::HttpMaxAnswerBytes;
    // Called every settings::HttpTickIntervalMs or so while the request runs, whether bytes
    // move or not, so that a caller on the UI thread can handle its events; setting the flag
    // stops the request.
    std::function<void(bool &abort)> OnTick;
    // When set, the request takes a connection from this cache and leaves it there.
    std::shared_ptr<THttpConnections> Connections;
};

// A request that did not produce an answer: refused connection, time-out, rejected
// certificate, abort. HTTP error statuses are answers, not failures of the client.
class EHttpClientError : public Exception {
  public:
    EHttpClientError(int curlCode, const std::string &message) : Exception(message), code_(curlCode) {}
    // The CURLcode of the failure.
    int Code() const { return code_; }
    // The request ran out of time, or a file transfer stalled.
    bool TimedOut() const;
    // A handler (OnReceiveData, OnTick) stopped the request.
    bool Aborted() const;
    // The answer passed MaxAnswerBytes.
    bool TooLarge() const;

  private:
    int code_;
};

// While one lives, every request made on its thread ends soon after `stop` becomes true, with
// an EHttpClientError whose Aborted() is true: a server stopping its connection threads must
// not wait for their peers' time-outs. Scopes do not nest; the innermost one rules.
class THttpStopScope {
  public:
    explicit THttpStopScope(const std::atomic<bool> &stop);
    ~THttpStopScope();
    THttpStopScope(const THttpStopScope &) = delete;
    THttpStopScope &operator=(const THttpStopScope &) = delete;

  private:
    const std::atomic<bool> *previous_;
};

class THttpClient {
  public:
    // Runs the request on the calling thread and returns whatever status the server answered.
    static THTTPResponse Execute(const THttpRequest &request);
};

// The URL with its query (the text after "?" up to a "#") percent-encoded byte by byte for the
// wire: bytes below "!" or above "~" and the characters " ' < > become %XX; "%" and every other
// character pass unchanged, so escapes already made reach the server as made. A fragment is
// dropped: it is never sent.
std::string EncodeUrlQueryForWire(std::string_view url);

struct TUrlParts {
    std::string scheme;
    std::string host;
    std::string port; // empty when the URL names none
    std::string path;
    std::string query;
};
// Splits an absolute URL; throws EConvertError when it is not one.
TUrlParts ParseUrl(const std::string &url);

} // namespace qn
