#pragma once

#include <string>

namespace qn {

// The folder of the running program, ending with the path separator.
std::string ProgramFolder();

} // namespace qn
