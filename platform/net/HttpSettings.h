#pragma once
// Limits of the HTTP client: change them here, nowhere else.

#include <cstdint>

namespace qn::settings {

// The largest answer body kept in memory for queries, lists and documents. The cloud's largest
// lists and documents are a few megabytes; a longer answer is a fault of the peer and fails
// instead of filling the memory. Downloads written to a file as they arrive are not held to it.
inline constexpr std::int64_t HttpMaxAnswerBytes = std::int64_t{256} << 20;

// The largest answer of a service that answers with one short line of text (an account
// validation, the id of an uploaded file): such an answer is well under a kilobyte.
inline constexpr std::int64_t HttpMaxShortAnswerBytes = std::int64_t{64} << 10;

// The slowest pace at which a request still counts as moving: slower than this over a whole read
// time-out (or without a byte for that long), the request ends.
inline constexpr long HttpLowSpeedBytesPerSecond = 1024;

// The longest a request that is not a file transfer may take once connected, however steadily
// its answer moves: long enough for the largest lists over a slow line.
inline constexpr int HttpAnswerTimeLimitMinutes = 10;

// How often a request's OnTick runs while the request is under way.
inline constexpr int HttpTickIntervalMs = 100;

} // namespace qn::settings
