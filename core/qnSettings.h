#pragma once
// Endpoints of the cloud and limits of its client. They are settings with defaults: change them
// here, nowhere else.

namespace qn::settings {

// The cloud's REST API; the default of every new site connection's service and attachment URLs.
inline constexpr const char *DefaultApiEndpoint = "https://api.quenlox.com/";

// The domain under which the cloud publishes customer sites: "https://<web alias>.<domain>".
inline constexpr const char *StoreDomain = "quenlox.shop";

// The cloud's data service, chosen by the data connection's alias "DRAVELUND CLOUD SERVICE",
// and its login service.
inline constexpr const char *DefaultCloudNode = "https://data.quenlox.com/";
inline constexpr const char *DefaultLoginService = "https://data.quenlox.com/dudiVozad";

// The most an archive imported into the cloud drive may inflate to, all its entries together;
// a larger one is refused before anything is uploaded. Far above any real site template.
inline constexpr long long MaxArchiveExpandedSize = 2LL * 1024 * 1024 * 1024;

// The most a downloaded file may hold when the cloud lists no size for it: a download past it
// (a peer sending without end) fails before it fills the disk. Far above any real site file.
inline constexpr long long MaxDownloadedFileSize = 1024LL * 1024 * 1024;

} // namespace qn::settings
