#pragma once
// Limits of the HTTP client: change them here, nowhere else.

#include <cstdint>

namespace qn::settings {

// The largest answer body kept in memory. The cloud's largest lists and documents are a few
// megabytes; a longer answer is a fault of the peer and fails instead of filling the memory.
// Downloads written to a file as they arrive are not held to it.
inline constexpr std::int64_t HttpMaxAnswerBytes = std::int64_t{256} << 20;

// The slowest pace at which a file transfer still counts as moving: slower than this for a whole
// read time-out, the transfer ends.
inline constexpr long HttpLowSpeedBytesPerSecond = 1024;

// How often a request's OnTick runs while the request is under way.
inline constexpr int HttpTickIntervalMs = 100;

} // namespace qn::settings
