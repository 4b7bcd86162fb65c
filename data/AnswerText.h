#pragma once

#include <string>

#include "platform/net/HttpClient.h"

namespace qn {

// The answer body as UTF-8 text, converted from the character set its content type names.
std::string AnswerText(const THTTPResponse &response);

} // namespace qn
