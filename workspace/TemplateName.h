#pragma once
// The one rule for the name of a custom template, wherever a name is typed, derived from the
// project's name or chosen from the cloud: the name becomes the cloud folder below
// "/@web/custom_template/" and a segment of every cloud name of the template's files.

#include <string>

namespace qn {

// Letters and digits of any script (with their combining marks), "_", "-", "." and blanks
// between them; never empty, "." or "..", and nothing that could change a path or a request
// ("/", "\", control characters, quotes and other symbols).
bool IsValidTemplateName(const std::string &name);

// Raises the message that tells why the name is refused; an empty name has a message of its own.
void CheckTemplateName(const std::string &name);

// The name a project without one gets: its name in lower case with every blank turned into "_"
// and every other character the rule refuses as well; empty when even that is no valid name.
std::string DeriveTemplateName(const std::string &projectName);

inline constexpr const char *EmptyTemplateNameMessage =
    "The template name can not be empty: the template's cloud folder is named after it";

} // namespace qn
