/*
 * Tests the helpers that work on records through their type description: the walk over visible
 * fields, the array filter and the search for attributes. Small records declared here with
 * QN_RECORD supply the field names, and the walk hands each callback the record, the field's
 * description and a stop flag. The callback uses these to read or change the record itself.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/qnCommonTypes.h"
#include "core/qnRTTI.h"

namespace qn {

// The names try the rule for hidden fields: only _b starts with an underscore. c_ ends with one
// and B is a capital, and both stay visible.
struct WalkSample {
    int a = 1;
    int _b = 2;
    std::string c_ = "c";
    std::int64_t B = 4;
};
QN_RECORD(WalkSample, a, _b, c_, B)

struct OnlyHidden {
    int _x = 0;
};
QN_RECORD(OnlyHidden, _x)

namespace {

// Notes the name before it sets the stop flag, so the field that stops the walk is included:
// stopAt 2 gives a and c_. The default -1 never equals a size, so the walk runs to the end.
std::vector<std::string> walk(WalkSample &s, int stopAt = -1) {
    std::vector<std::string> seen;
    TRecordHelper<WalkSample>::ForEachField(s, [&](WalkSample &, const MemberInfo &f, bool &stop) {
        seen.push_back(f.name);
        if (static_cast<int>(seen.size()) == stopAt)
            stop = true;
    });
    return seen;
}

TEST(RecordHelper, VisibleFieldsSkipLeadingUnderscoreOnly) {
    std::vector<std::string> visible;
    for (auto *f : TRecordHelper<WalkSample>::GetVisibleFields(typeInfo<WalkSample>()))
        visible.push_back(f->name);
    EXPECT_EQ(visible, (std::vector<std::string>{"a", "c_", "B"}));
    EXPECT_TRUE(TRecordHelper<OnlyHidden>::GetVisibleFields(typeInfo<OnlyHidden>()).empty());
}

TEST(RecordHelper, WalkVisitsVisibleFieldsInOrderUntilStopped) {
    WalkSample s;
    EXPECT_EQ(walk(s), (std::vector<std::string>{"a", "c_", "B"}));
    EXPECT_EQ(walk(s, 2), (std::vector<std::string>{"a", "c_"}));
    EXPECT_EQ(walk(s, 1), (std::vector<std::string>{"a"}));
}

TEST(RecordHelper, WalkWithoutCallbackOrFieldsCallsNothing) {
    WalkSample s;
    // A null callback is allowed and ends the call without effect.
    TRecordHelper<WalkSample>::ForEachField(s, nullptr);
    int calls = 0;
    OnlyHidden h;
    TRecordHelper<OnlyHidden>::ForEachField(h, [&](OnlyHidden &, const MemberInfo &, bool &) { ++calls; });
    TNullRecord n;
    TRecordHelper<TNullRecord>::ForEachField(n, [&](TNullRecord &, const MemberInfo &, bool &) { ++calls; });
    EXPECT_EQ(calls, 0);
}

TEST(RecordHelper, CallbackReadsAndWritesTheRecordThroughTheDescription) {
    TUploadAttachmentParams p;
    p.filename = "my file";
    p.userid = 12;
    std::vector<std::string> texts;
    TRecordHelper<TUploadAttachmentParams>::ForEachField(
        p, [&](TUploadAttachmentParams &r, const MemberInfo &f, bool &stop) {
            texts.push_back(f.name + "=" + valueToText(*f.type, f.ref(&r)));
            if (f.name == "userid") {
                // The text was taken before this write, so texts keeps userid=12 while the
                // caller's p ends with 99: the callback works on the record and not on a copy.
                valueFromText(*f.type, f.ref(&r), "99");
                stop = true;
            }
        });
    EXPECT_EQ(texts, (std::vector<std::string>{"filename=my file", "action=", "userid=12"}));
    EXPECT_EQ(p.userid, 99);
}

TEST(RecordHelper, AnExceptionFromTheCallbackPropagates) {
    WalkSample s;
    EXPECT_THROW(TRecordHelper<WalkSample>::ForEachField(
                     s, [](WalkSample &, const MemberInfo &, bool &) { throw std::runtime_error("boom"); }),
                 std::runtime_error);
}

TEST(RTTIArray, FilterKeepsAcceptedElementsAsThePredicateLeftThem) {
    const std::vector<int> src{1, 2, 3, 4};
    EXPECT_EQ(TRTTIArray::Filter<int>(src, [](int &) { return true; }), src);
    // Without a predicate nothing is accepted, so the result is empty and not the whole source.
    EXPECT_TRUE(TRTTIArray::Filter<int>(src, nullptr).empty());
    // The predicate changes a copy of each element: 1 to 4 become 10 to 40, and of these 30 and 40
    // pass and are kept as changed. The source is const and stays as it was.
    EXPECT_EQ(TRTTIArray::Filter<int>(src,
                                      [](int &v) {
                                          v *= 10;
                                          return v > 20;
                                      }),
              (std::vector<int>{30, 40}));
}

struct MarkerA : TCustomAttribute {
    int tag = 0;
    explicit MarkerA(int t) : tag(t) {}
};
struct MarkerB : MarkerA {
    using MarkerA::MarkerA;
};
struct Unrelated : TCustomAttribute {};

TEST(RttiTypeHelper, FindsTheFirstAttributeOfAClassOrItsDescendants) {
    // The search takes the first match in list order: Unrelated is passed over, and MarkerB with
    // tag 1 counts because it derives from MarkerA.
    AttributeList attrs{std::make_shared<Unrelated>(), std::make_shared<MarkerB>(1), std::make_shared<MarkerA>(2)};
    const MarkerA *found = TRttiTypeHelper::FindAttribute<MarkerA>(attrs);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->tag, 1);
    int seen = 0;
    EXPECT_TRUE(TRttiTypeHelper::HasAttribute<MarkerA>(attrs, [&](const MarkerA &a) { seen = a.tag; }));
    EXPECT_EQ(seen, 1);
    // The reverse does not hold: a MarkerA does not answer a search for MarkerB.
    EXPECT_FALSE(TRttiTypeHelper::HasAttribute<MarkerB>(AttributeList{std::make_shared<MarkerA>(3)}));
}

} // namespace
} // namespace qn
