#pragma once
// Settings of the local preview: change them here, nowhere else.

namespace qn::settings {

// The web alias that the credential window writes into every credential it is given: the preview
// serves the site under this alias whatever account the credential names.
inline constexpr const char *FixedWebAlias = "dravelund";

// The address the preview server listens on; it never leaves the loopback interface.
inline constexpr const char *PreviewBindAddress = "127.0.0.1";

} // namespace qn::settings
