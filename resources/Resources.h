#pragma once

namespace qn {

// Makes the window layouts and images reachable under "/com/quenlox/wb/"; safe to call again.
void RegisterResources();

inline constexpr const char *ResourcePrefix = "/com/quenlox/wb/";

} // namespace qn
