#pragma once

#include <string>

namespace qn {

// A new time-based GUID in its text form without braces: 8-4-4-4-12 upper-case hexadecimal
// digits with hyphens.
std::string NewTimeGuidText();

} // namespace qn
