/*
 * Offers a stub that ignores its arguments and reports false.
 */
#include "core/kvelSOUtils.h"

namespace qn::kvelSOUtils {

bool executeFile(const std::string &, void *, bool, bool) { return false; }

} // namespace qn::kvelSOUtils
