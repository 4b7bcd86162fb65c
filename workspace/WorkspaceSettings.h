#pragma once

#include <chrono>

namespace qn::settings {

// A temporary file of the program's atomic writes that has not changed for this long belongs to
// a write that will never end (its process was killed): the pull and the opening of a project
// remove such files from the project's folders.
inline constexpr std::chrono::minutes StaleTempFileAge{60};

// The cloud platform's developer documentation, shown in the main window's Welcome tab.
inline constexpr const char *DeveloperDocumentationUrl = "https://developer.quenlox.com/";

} // namespace qn::settings
