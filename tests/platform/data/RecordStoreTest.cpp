/*
 * Checks a record store by setting field values and reading them back through its typed getters,
 * comparisons, flags and ids. EveryKind supplies the values and ExpectIdentical compares them bit
 * by bit, since plain equality would hide some losses. The later tests put the store under change:
 * replaced texts, erased records and altered widths, with the expected state kept beside the store
 * or computed from the record number. Records are addressed by index, which shifts when others are
 * erased, while ids stay with their record.
 */
#include "platform/data/RecordStore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace qn;

namespace {

// The letters run on from the seed and start again after 23, so a text that is cut, shifted or
// mixed with one of another seed differs from the expected one.
std::string Text(std::size_t length, char seed) {
    std::string s(length, '\0');
    for (std::size_t i = 0; i < length; ++i)
        s[i] = static_cast<char>(seed + static_cast<char>(i % 23));
    return s;
}

// Every kind of value with the forms a slot, a shared text block and a block of its own take.
std::vector<TFieldValue> EveryKind() {
    // The string of three bytes needs its length given, as a constructor from a plain literal
    // would stop at the leading zero byte. The lowest 64-bit number is written as a subtraction
    // because its positive digits alone do not fit the signed type. The text lengths sit around
    // limits: 7 and 8, then 8189 and 8192.
    return {
        std::monostate{},
        true,
        false,
        std::int64_t{0},
        std::numeric_limits<std::int64_t>::min(),
        std::numeric_limits<std::int64_t>::max(),
        -0.0,
        std::numeric_limits<double>::denorm_min(),
        1.0 / 3.0,
        TCurrency{-922337203685477580},
        TDateTime(45000.999988426),
        std::string(),
        std::string("\0x\0", 3),
        Text(7, 'a'),
        Text(8, 'b'),
        Text(8 * 1024 - 3, 'c'),
        Text(8 * 1024, 'd'),
        Text(70000, 'e'),
        TBytes{},
        TBytes{0, 255, 1},
        TBytes(9, 0x80),
        TDecimal{123456789012345678, 2},
        TDecimal{-9223372036854775807 - 1, 18},
        TDecimal{5, 0},
        // Scales a slot cannot name are kept whole aside.
        TDecimal{7, 19},
        TDecimal{7, -2},
    };
}

// Same alternative and the same bits: 1.50 and 1.5 or 0.0 and -0.0 would compare equal.
void ExpectIdentical(const TFieldValue &expected, const TFieldValue &actual, const std::string &where) {
    // A different alternative must end the function here, as the std::get calls below would throw
    // on it. The ASSERT leaves only this function, so the calling test goes on.
    ASSERT_EQ(expected.index(), actual.index()) << where;
    if (const auto *d = std::get_if<double>(&expected)) {
        // -0.0 == 0.0 holds, so the sign bit is compared apart from the value.
        EXPECT_EQ(std::signbit(*d), std::signbit(std::get<double>(actual))) << where;
        EXPECT_EQ(*d, std::get<double>(actual)) << where;
    } else if (const auto *dec = std::get_if<TDecimal>(&expected)) {
        EXPECT_EQ(dec->Unscaled, std::get<TDecimal>(actual).Unscaled) << where;
        EXPECT_EQ(dec->Scale, std::get<TDecimal>(actual).Scale) << where;
    } else if (const auto *t = std::get_if<TDateTime>(&expected)) {
        EXPECT_EQ(t->value, std::get<TDateTime>(actual).value) << where;
    } else {
        EXPECT_TRUE(expected == actual) << where;
    }
}

} // namespace

TEST(RecordStoreTest, EveryKindOfValueComesBackAsItWasSet) {
    const std::vector<TFieldValue> kinds = EveryKind();
    TRecordStore records;
    records.Reset(kinds.size());
    // Enough records to fill several blocks, each holding the kinds in another order.
    for (std::size_t r = 0; r < 3000; ++r) {
        // Append answers the index of the new record, which in a store without erasures is the
        // count before the call.
        ASSERT_EQ(records.Append(), r);
        for (std::size_t f = 0; f < kinds.size(); ++f)
            records.Set(r, f, kinds[(f + r) % kinds.size()]);
    }
    // With 26 kinds, a step of 7 still meets each of the 26 rotations, because 7 and 26 share no
    // factor. Record 7, for example, has kind 7 in field 0 and kind 6 in field 25.
    for (std::size_t r = 0; r < 3000; r += 7)
        for (std::size_t f = 0; f < kinds.size(); ++f) {
            const TFieldValue &expected = kinds[(f + r) % kinds.size()];
            ExpectIdentical(expected, records.Get(r, f), "record " + std::to_string(r) + " field " + std::to_string(f));
            EXPECT_TRUE(records.Equals(r, f, expected));
            EXPECT_EQ(records.IsNull(r, f), std::holds_alternative<std::monostate>(expected));
            const auto *text = std::get_if<std::string>(&expected);
            // Only a string gives a text. An empty string still gives one, which keeps it apart
            // from null, and bytes give none.
            EXPECT_EQ(records.Text(r, f).has_value(), text != nullptr);
            if (text) {
                EXPECT_EQ(*records.Text(r, f), *text);
            }
        }
}

TEST(RecordStoreTest, ATextAndTheSameBytesAreDifferentValues) {
    TRecordStore records;
    records.Reset(2);
    const std::size_t r = records.Append();
    records.SetText(r, 0, "abc");
    records.Set(r, 1, TBytes{'a', 'b', 'c'});
    EXPECT_FALSE(records.Equals(r, 0, TBytes{'a', 'b', 'c'}));
    EXPECT_FALSE(records.Equals(r, 1, std::string("abc")));
    EXPECT_FALSE(records.Text(r, 1).has_value());
    EXPECT_EQ(records.Compare(r, 0, TFieldValue(TBytes{'a', 'b', 'c'})),
              CompareFieldValues(std::string("abc"), TBytes{'a', 'b', 'c'}));
}

// The store's comparisons give what comparing the values themselves gives.
TEST(RecordStoreTest, ComparisonsAgreeWithTheValuesThemselves) {
    const std::vector<TFieldValue> kinds = EveryKind();
    std::vector<TFieldValue> values = kinds;
    for (const char *s : {"Zeta", "alpha", "Alpha", "alphabet", "b", "\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"})
        values.emplace_back(std::string(s));
    // Values go in one per record in order, so record a holds values[a]. The loops below rely on
    // that.
    TRecordStore records;
    records.Reset(1);
    for (const TFieldValue &v : values)
        records.Set(records.Append(), 0, v);
    // Only the sign of a comparison has a meaning, so both sides are reduced to -1, 0 or 1 before
    // they are compared.
    const auto sign = [](int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); };
    for (std::size_t a = 0; a < values.size(); ++a)
        for (std::size_t b = 0; b < values.size(); ++b) {
            const std::string where = std::to_string(a) + " against " + std::to_string(b);
            // The argument order differs between the overloads: two records and then the field
            // here, a record, its field and a value in the next call.
            EXPECT_EQ(sign(records.Compare(a, b, 0)), sign(CompareFieldValues(values[a], values[b]))) << where;
            EXPECT_EQ(sign(records.Compare(a, 0, values[b])), sign(CompareFieldValues(values[a], values[b]))) << where;
            EXPECT_EQ(records.Equals(a, 0, values[b]), values[a] == values[b]) << where;
        }
    // Folded, the two spellings of a word are one.
    const auto find = [&](const char *s) {
        return static_cast<std::size_t>(std::find(values.begin(), values.end(), TFieldValue(std::string(s))) -
                                        values.begin());
    };
    EXPECT_EQ(records.Compare(find("alpha"), find("Alpha"), 0, true), 0);
    // Folding has to reach past ASCII: the accented letters here are two bytes each in UTF-8.
    EXPECT_EQ(records.Compare(find("\xC3\xA9t\xC3\xA9"), find("\xC3\x89T\xC3\x89"), 0, true), 0);
    EXPECT_LT(records.Compare(find("alpha"), find("Zeta"), 0, true), 0);
    // Unfolded, the capital Z (0x5A) sorts before the small a (0x61), so the order turns round.
    EXPECT_GT(records.Compare(find("alpha"), find("Zeta"), 0, false), 0);
}

// Values replaced again and again, short and long, never show another record's text, also
// once the replaced ones have been gathered away.
TEST(RecordStoreTest, ReplacedTextsKeepEveryOtherValueRight) {
    TRecordStore records;
    records.Reset(3);
    // A fixed seed gives the same sequence in each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::vector<std::vector<std::string>> expected(2500, std::vector<std::string>(3));
    for (std::size_t r = 0; r < expected.size(); ++r)
        for (std::size_t f = 0, at = records.Append(); f < 3; ++f)
            records.SetText(at, f, "");
    for (int round = 0; round < 12; ++round)
        for (std::size_t r = 0; r < expected.size(); ++r) {
            // Each round replaces one of the three fields of each record, 30000 replacements in
            // all, and expected follows every one of them.
            const auto f = static_cast<std::size_t>(random() % 3);
            // Long values (blocks of their own) in the first rounds only, so that the replaced
            // short ones soon outweigh the rest and are gathered.
            const std::size_t length =
                std::vector<std::size_t>{0, 5, 40, 700, 3000, 9000}[random() % (round < 3 ? 6 : 5)];
            expected[r][f] = Text(length, static_cast<char>('A' + (random() % 26)));
            records.SetText(r, f, expected[r][f]);
        }
    for (std::size_t r = 0; r < expected.size(); ++r)
        for (std::size_t f = 0; f < 3; ++f) {
            ASSERT_EQ(records.Get(r, f), TFieldValue(expected[r][f])) << r << " " << f;
        }
}

TEST(RecordStoreTest, ErasingKeepsTheOrderIdsFlagsAndOriginalsOfTheRest) {
    TRecordStore records;
    records.Reset(2);
    records.Append(); // ids go on across a reset
    records.Reset(2);
    for (std::int64_t i = 0; i < 3000; ++i) {
        const std::size_t r = records.Append();
        // The number i in field 0 stays with its record, so every other property can be recomputed
        // from it after the indexes have shifted.
        records.Set(r, 0, i);
        records.SetText(r, 1, "text of record number " + std::to_string(i));
        if (i % 5 == 0) {
            records.SetFlag(r, TRecordStore::Modified, true);
            records.SetOriginal(r, {std::int64_t{-i}, std::monostate{}});
        }
        if (i % 7 == 0)
            records.SetRowState(r, 12);
    }
    // The record appended before the second Reset took id 0, so number i has id i + 1 from here
    // on.
    EXPECT_EQ(records.Id(0), 1);
    // The condition reads the store while EraseIf runs, so the values at index r must still be
    // those of the record asked about. It drops 1, 4, 7 and so on, 1000 of 3000.
    records.EraseIf([&](std::size_t r) { return std::get<std::int64_t>(records.Get(r, 0)) % 3 == 1; });
    ASSERT_EQ(records.Size(), 2000u);
    std::int64_t previous = -1;
    for (std::size_t r = 0; r < records.Size(); ++r) {
        const auto i = std::get<std::int64_t>(records.Get(r, 0));
        ASSERT_NE(i % 3, 1);
        EXPECT_GT(i, previous);
        previous = i;
        EXPECT_EQ(records.Id(r), i + 1);
        // Find must give the index after the erasure: number 2 has id 3 and now stands at index 1.
        EXPECT_EQ(records.Find(i + 1), r);
        EXPECT_EQ(*records.Text(r, 1), "text of record number " + std::to_string(i));
        EXPECT_EQ(records.Has(r, TRecordStore::Modified), i % 5 == 0);
        EXPECT_EQ(records.Original(r) != nullptr, i % 5 == 0);
        if (i % 5 == 0) {
            EXPECT_EQ(records.Original(r)->at(0), TFieldValue(std::int64_t{-i}));
        }
        EXPECT_EQ(records.RowState(r), i % 7 == 0 ? 12 : 0);
    }
    EXPECT_FALSE(records.Find(2).has_value()); // record 1 went
    const std::size_t added = records.Append();
    // Ids are not handed out again: 1 to 3000 were used, so the next is 3001 although only 2000
    // records are left.
    EXPECT_EQ(records.Id(added), 3001);
    // A new record starts with nulls, not with what an erased one held.
    EXPECT_TRUE(records.IsNull(added, 0));
    records.EraseIf([](std::size_t) { return true; });
    EXPECT_EQ(records.Size(), 0u);
    EXPECT_EQ(records.Id(records.Append()), 3002);
}

TEST(RecordStoreTest, ChangingTheWidthKeepsTheFieldsBothWidthsHave) {
    TRecordStore records;
    records.Reset(2);
    for (int i = 0; i < 1500; ++i) {
        const std::size_t r = records.Append();
        records.Set(r, 0, std::int64_t{i});
        records.SetText(r, 1, Text(static_cast<std::size_t>(i % 30), 'k'));
    }
    records.SetFlag(1400, TRecordStore::Deleted, true);
    records.SetWidth(3);
    ASSERT_EQ(records.Width(), 3u);
    // Steps of 50 meet the text lengths 0, 20 and 10 in turn, so both empty and filled texts are
    // checked.
    for (std::size_t r = 0; r < 1500; r += 50) {
        EXPECT_EQ(records.Get(r, 0), TFieldValue(static_cast<std::int64_t>(r)));
        EXPECT_EQ(records.Get(r, 1), TFieldValue(Text(r % 30, 'k')));
        EXPECT_TRUE(records.IsNull(r, 2));
    }
    EXPECT_TRUE(records.Has(1400, TRecordStore::Deleted));
    records.SetWidth(1);
    EXPECT_EQ(records.Values(1499), std::vector<TFieldValue>{std::int64_t{1499}});
    // In a store reset just once and never erased from, id and index are the same number.
    EXPECT_EQ(records.Id(1499), 1499);
}
