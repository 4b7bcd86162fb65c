#pragma once
// The data layer's operating-system services: a link opener that opens nothing.

#include <string>

#include "core/qnSOUtils.h"

namespace qn::kvelSOUtils {

inline TSOVersion SOVersion;

// Does nothing and returns false.
bool executeFile(const std::string &FileName, void *AHandle = nullptr, bool AFlag1 = false, bool AFlag2 = false);

} // namespace qn::kvelSOUtils
