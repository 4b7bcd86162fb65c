#pragma once

namespace qn::settings {

// The cloud platform's developer documentation, shown in the main window's Welcome tab.
inline constexpr const char *DeveloperDocumentationUrl = "https://developer.quenlox.com/";

} // namespace qn::settings
