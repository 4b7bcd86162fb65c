#pragma once
// The one rule for the name of a custom template, wherever a name is typed, derived from the
// project's name or chosen from the cloud: the name becomes the cloud folder below
// "/@web/custom_template/" and a segment of every cloud name of the template's files. Names the
// cloud may already hold (quotes, "&", "(", "+", ...) stay valid: requests carry them
// percent-encoded.

#include <string>

namespace qn {

// Any name but an empty one, "." and "..", and names holding "/", "\" or control characters
// (they would change the cloud path or the request).
bool IsValidTemplateName(const std::string &name);

// Raises the message that tells why the name is refused; an empty name has a message of its own.
void CheckTemplateName(const std::string &name);

// The name a project without one gets: its name in lower case with every blank turned into "_",
// nothing else changed; empty when that is no valid name (it is then asked for).
std::string DeriveTemplateName(const std::string &projectName);

inline constexpr const char *EmptyTemplateNameMessage =
    "The template name can not be empty: the template's cloud folder is named after it";

} // namespace qn
