#pragma once
// The one multipart upload of the data connection's file services, shared by attachments and
// report templates.

#include <cstdint>
#include <istream>
#include <string>

#include "platform/net/HttpClient.h"

namespace qn {

class TKvelConnection;

// POSTs the whole content of `stream` as the form's one part "allegato", read while it is sent,
// and reports the bytes sent and received through the connection's work events. `size` gets
// the content's length before the request starts. The stream must be seekable and stays the
// caller's; any status is an answer.
THTTPResponse PostStreamPart(TKvelConnection &conn, const std::string &url, std::istream &stream,
                             const std::string &fileName, const std::string &contentType, std::int32_t connectTimeoutMs,
                             std::int64_t &size);

} // namespace qn
