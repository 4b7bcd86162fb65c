#pragma once
// The preview server module: serves the project's site on one loopback address while live
// preview is on, expanding pages against the account's named queries. The UI thread configures
// and starts it; requests run on the server's connection threads, each on its own copy of the
// settings and with its own cloud connection.

#include "core/qnCommonTypes.h"
#include "core/uWebMorvelinTypes.h"
#include "platform/text/DateUtils.h"
#include "preview/IdHTTPServer.h"
#include "preview/PreviewSettings.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace qn {

class TQnConnection;

// What the server asks of a data connection to fetch an attachment.
class TAttachmentConnection {
  public:
    virtual ~TAttachmentConnection() = default;
    // The attachment's bytes in `MS` (none when nothing came); transport failures raise.
    virtual TRecAllegatoProp dloadAllegato(std::int64_t pk_id, std::int64_t aspSize, bool retriveInformation,
                                           const std::string &ForcedCacheFileName) = 0;
    virtual void Close() = 0;
};
using TAttachmentConnectionFactory =
    std::function<std::unique_ptr<TAttachmentConnection>(const TDataBaseConnectionParam &)>;

class TdmHttpServer {
  public:
    TdmHttpServer();
    ~TdmHttpServer();
    TdmHttpServer(const TdmHttpServer &) = delete;
    TdmHttpServer &operator=(const TdmHttpServer &) = delete;

    TIdHTTPServer IdHTTPSrv;
    TDateTime LastActivation;
    const std::string SessionSalt = settings::PreviewSessionSalt;
    const std::string SessionWebAlias = settings::PreviewSessionWebAlias;
    // Makes the data connection of an attachment request; set it while the server is inactive.
    TAttachmentConnectionFactory CreateAttachmentConnection;
    // Attachments through the program's data connection: the default.
    static TAttachmentConnectionFactory DataConnectionAttachments();

    // The preview credential, replaced and copied under the settings lock.
    TCredential Settings() const;
    void SetSettings(const TCredential &value);

    // Restarts the server on one binding: `bindip` at the settings' port. Throws the server's
    // error when the port cannot be bound.
    bool ActivateWebServer(const std::string &bindip);

    // What creation sets: the last activation a day ago, and no process log.
    void DataModuleCreate();
    // One complete request, as the connection threads run it.
    void IdHTTPSrvCommandGet(const TIdHTTPRequestInfo &ARequestInfo, TIdHTTPResponseInfo &AResponseInfo);
    // The session of a request: its id is the lower-case MD5 of the Host header and the salt.
    void validateSession(const TIdHTTPRequestInfo &ARequestInfo, std::string &sessionId, TSession &session) const;
    static void destroyConnection(std::unique_ptr<TQnConnection> &conn);

  private:
    struct Request;

    mutable std::mutex FSettingsLock;
    TCredential FSettings;
};

} // namespace qn
