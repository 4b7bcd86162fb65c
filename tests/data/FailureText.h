#pragma once

#include <exception>
#include <string>

namespace qn::test {

// The message of the failure an action raises, or "(no failure)".
template <class F> std::string failureOf(F &&action) {
    try {
        action();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "(no failure)";
}

} // namespace qn::test
