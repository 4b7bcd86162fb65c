#include "platform/Guid.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <random>

namespace qn {

// A version 1 (time-based) id made here: libuuid's own asks the uuidd daemon over a socket for
// every id, which for a page of many thousand elements takes longer than reading the page. The
// node is random (with the multicast bit set, as such a node must have) and so is the clock
// sequence, both chosen once per process; the time goes up by at least one tick per id.
std::string NewTimeGuidText() {
    static std::mutex lock;
    static std::uint64_t last = 0;
    static std::uint16_t sequence = 0;
    static std::uint8_t node[6] = {};
    static bool chosen = false;
    // 100 ns ticks from the Gregorian calendar's start (15 October 1582) to the Unix epoch.
    constexpr std::uint64_t GregorianOffset = 0x01B21DD213814000ULL;
    std::lock_guard<std::mutex> guard(lock);
    if (!chosen) {
        std::random_device random;
        sequence = static_cast<std::uint16_t>(random());
        for (auto &b : node)
            b = static_cast<std::uint8_t>(random());
        node[0] |= 0x01;
        chosen = true;
    }
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    std::uint64_t ticks =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100) +
        GregorianOffset;
    if (ticks <= last)
        ticks = last + 1;
    last = ticks;
    char text[37];
    std::snprintf(
        text, sizeof text, "%08X-%04X-%04X-%04X-%02X%02X%02X%02X%02X%02X", static_cast<unsigned>(ticks & 0xFFFFFFFFu),
        static_cast<unsigned>((ticks >> 32) & 0xFFFF), static_cast<unsigned>(((ticks >> 48) & 0x0FFF) | 0x1000),
        static_cast<unsigned>((sequence & 0x3FFF) | 0x8000), node[0], node[1], node[2], node[3], node[4], node[5]);
    return text;
}

} // namespace qn
