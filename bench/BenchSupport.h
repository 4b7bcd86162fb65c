#pragma once
// What the benchmarks share whatever they measure.

#include <algorithm>
#include <vector>

namespace qn::bench {

// The middle one of the runs' times (the upper middle of an even count): one run slowed by the
// machine's other load moves it least. 0 without runs.
inline double Median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

} // namespace qn::bench
