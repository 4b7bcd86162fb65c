/*
 * Pins down how boxed values of equal and different kinds are compared, ordered and classified.
 * Native values are wrapped with TValue::From and go in pairs through SameValue, CompareValue and
 * Equals, or singly through the type tests. The results do not mirror each other: CompareValue
 * answers 0 for a number against a text, a pair that SameValue calls different.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/qnRTTI.h"

namespace qn {

struct SampleObject {};
// A specialization has to stand in the template's own namespace, not in the unnamed one below, and
// before any use that would instantiate it.
template <> struct TypeDescriber<SampleObject> {
    static TypeInfo describe() { return ClassBuilder<SampleObject>("TSampleObject").build(); }
};

namespace {

// The match is exact: half a day either side of zero is a real date, and so is NaN as far as this
// test goes.
TEST(IsNullDate, OnlyZeroAndMinusOneAreNull) {
    EXPECT_TRUE(IsNullDate(0));
    EXPECT_TRUE(IsNullDate(-1));
    for (double d : {1.0, -2.0, 0.5, -0.5, std::numeric_limits<double>::quiet_NaN()})
        EXPECT_FALSE(IsNullDate(d)) << d;
}

struct SameCase {
    const char *label;
    TValue left;
    TValue right;
    bool same;
};

// The pairs bracket the tolerances: around 1, doubles may differ by 1E-13 but not 1E-11, singles
// by 1E-5 but not 1E-3. Objects compare by identity, since o1 and o2 have the same empty content.
// A character matches a one-letter text, but a number does not match its digits.
TEST(SameValue, ComparesByKindAndPrecision) {
    SampleObject o1, o2;
    const SameCase cases[] = {
        {"int 3 / int 3", TValue::From(3), TValue::From(3), true},
        {"int 3 / double 3.0", TValue::From(3), TValue::From(3.0), true},
        {"double 1 / 1+1E-13", TValue::From(1.0), TValue::From(1.0 + 1E-13), true},
        {"double 1 / 1+1E-11", TValue::From(1.0), TValue::From(1.0 + 1E-11), false},
        {"single 1 / 1.00001", TValue::From(1.0f), TValue::From(1.00001f), true},
        {"single 1 / 1.001", TValue::From(1.0f), TValue::From(1.001f), false},
        {"near zero within the absolute tolerance", TValue::From(0.0), TValue::From(1E-13), true},
        {"int64 / int", TValue::From(std::int64_t{5}), TValue::From(5), true},
        {"text a / A", TValue::From(std::string("a")), TValue::From(std::string("A")), false},
        {"text a / a", TValue::From(std::string("a")), TValue::From(std::string("a")), true},
        {"int / text", TValue::From(1), TValue::From(std::string("1")), false},
        {"char / text", TValue::From(u'x'), TValue::From(std::string("x")), true},
        {"same object", TValue::From(&o1), TValue::From(&o1), true},
        {"two objects", TValue::From(&o1), TValue::From(&o2), false},
        {"guid", TValue::From(TGUID{1, 2, 3, {}}), TValue::From(TGUID{1, 2, 3, {}}), true},
        {"empty / 0", TValue(), TValue::From(0), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SameValue(c.left, c.right), c.same) << c.label;
}

// Numbers give exactly -1, 0 or 1, while for texts only the sign is checked. 2 against 10 would
// come out reversed if compared as text. A 0 does not prove equality, as 1 against "a" shows. In
// the last pair UTF-8 byte order would give the opposite result, F0 being above EF.
TEST(CompareValue, OrdersOrdinalsFloatsAndTexts) {
    EXPECT_EQ(CompareValue(TValue::From(2), TValue::From(10)), -1);
    EXPECT_EQ(CompareValue(TValue::From(10), TValue::From(2)), 1);
    EXPECT_GT(CompareValue(TValue::From(std::string("b")), TValue::From(std::string("a"))), 0);
    EXPECT_LT(CompareValue(TValue::From(std::string("ab")), TValue::From(std::string("abc"))), 0);
    EXPECT_LT(CompareValue(TValue::From(std::string("A")), TValue::From(std::string("a"))), 0);
    EXPECT_EQ(CompareValue(TValue::From(1), TValue::From(std::string("a"))), 0);
    EXPECT_EQ(CompareValue(TValue::From(1.5), TValue::From(1.5)), 0);
    EXPECT_EQ(CompareValue(TValue::From(1.5), TValue::From(2.5)), -1);
    // UTF-16 order: a supplementary character (surrogates D800..) sorts below U+FFFD.
    EXPECT_LT(CompareValue(TValue::From(std::string("\xF0\x9F\x98\x80")), TValue::From(std::string("\xEF\xBF\xBD"))),
              0);
}

TEST(ValueHelper, EqualsTreatsEmptyValues) {
    EXPECT_TRUE(TValue().Equals(TValue()));
    EXPECT_FALSE(TValue().Equals(TValue::From(0)));
    EXPECT_FALSE(TValue::From(0).Equals(TValue()));
    EXPECT_TRUE(TValue::From(4).Equals(TValue::From(4.0)));
}

// A date is stored as a floating-point number, so IsFloat accepts it while IsDouble, which wants
// the exact type, does not.
TEST(ValueHelper, TypeTestsMatchTheExactType) {
    const TValue dt = TValue::From(TDateTime(1.5));
    EXPECT_TRUE(dt.IsDateTime());
    EXPECT_FALSE(dt.IsDouble());
    EXPECT_TRUE(dt.IsFloat());
    EXPECT_TRUE(TValue::From(std::uint16_t{1}).IsWord());
    EXPECT_TRUE(TValue::From(std::uint32_t{1}).IsCardinal());
    EXPECT_TRUE(TValue::From(std::uint32_t{1}).IsLongWord());
    EXPECT_TRUE(TValue::From(true).IsBoolean());
    EXPECT_TRUE(TValue::From(true).IsNumeric());
    EXPECT_FALSE(TValue::From(std::string("x")).IsNumeric());
    EXPECT_TRUE(TValue::From(u'x').IsString());
    // The currency holds ten-thousandths: 15000 / 10000 = 1.5.
    EXPECT_TRUE(TValue::From(TCurrency{15000}).IsCurrency());
    EXPECT_DOUBLE_EQ(TValue::From(TCurrency{15000}).AsDouble(), 1.5);
}

// The same number 2 must keep four different types. The literal "x" matters because C++ converts a
// pointer to bool more readily than to std::string.
TEST(KvelValue, KeepsTheSourceType) {
    EXPECT_TRUE(TKvelValue(TDateTime(2.0)).Value.IsDateTime());
    EXPECT_TRUE(TKvelValue(2.0).Value.IsDouble());
    EXPECT_TRUE(TKvelValue(std::int64_t{2}).Value.IsInt64());
    EXPECT_TRUE(TKvelValue(2).Value.IsInteger());
    EXPECT_TRUE(TKvelValue("x").Value.IsString());
    EXPECT_TRUE(TKvelValue(true).Value.IsBoolean());
}

} // namespace
} // namespace qn
