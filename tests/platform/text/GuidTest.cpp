#include "platform/text/Guid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace qn {
namespace {

// Time-based ids: the text form without braces, version 1 and the standard variant, each new id
// unlike every other, also many within one clock tick.
TEST(GuidTest, TimeBasedIdsAreWellFormedAndUnique) {
    const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-1[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 20000; ++i) {
        const std::string id = NewTimeGuidText();
        ASSERT_TRUE(std::regex_match(id, form)) << id;
        ASSERT_TRUE(seen.insert(id).second) << id;
    }
}

} // namespace
} // namespace qn
