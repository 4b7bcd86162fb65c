#include "platform/text/Guid.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include <uuid/uuid.h>

namespace qn {

// Version 1 (time-based) ids. libuuid asks the uuidd daemon over a socket for every id, which for a
// page of many thousand elements takes longer than reading the page; so libuuid makes the first id
// of the process, and the others keep its node and clock sequence with the time going up by at
// least one tick per id, as libuuid's own ids do.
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
        uuid_t first;
        uuid_generate_time(first);
        sequence = static_cast<std::uint16_t>((first[8] << 8) | first[9]);
        for (int i = 0; i < 6; ++i)
            node[i] = first[10 + i];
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
