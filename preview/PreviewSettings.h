#pragma once
// Settings of the local preview: change them here, nowhere else.

namespace qn::settings {

// The web alias that the credential window writes into every credential it is given: the preview
// serves the site under this alias whatever account the credential names.
inline constexpr const char *FixedWebAlias = "dravelund";

// The address the preview server listens on; it never leaves the loopback interface.
inline constexpr const char *PreviewBindAddress = "127.0.0.1";

// Appended to a request's Host header before it is hashed into the preview session's id.
inline constexpr const char *PreviewSessionSalt = "zavar";

// The web alias of every preview session; pages that show the site's alias show this word.
inline constexpr const char *PreviewSessionWebAlias = "anteprima";

// Where the preview keeps downloaded attachments when the credential names no cache folder:
// this folder under the user's cache folder ($XDG_CACHE_HOME, else ~/.cache).
inline constexpr const char *PreviewAttachmentCacheFolder = "quenlox-wb/preview-attachments";

} // namespace qn::settings
