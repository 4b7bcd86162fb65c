/*
 * Feeds SQL statements to the parser's functions and compares each answer as exact text. The first
 * suites read table names and sort fields out of a statement, the later ones list its parameter
 * markers and put values in their place. Each suite pairs a case type with one parameterised test,
 * and the statements stand in the instantiation below it, so a new case is one more line there.
 * The functions work on the text and not on a grammar, so several expected answers record a plain
 * text rule, such as a closing quote that stays. No case depends on another.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "data/PasKvelSQLParser.h"

namespace qn {
namespace {

struct TextCase {
    std::string input;
    std::string expected;
};

// GoogleTest finds this by the argument's namespace, so it has to stay beside TextCase. Without it
// a failing case would be shown as raw bytes instead of its statement.
void PrintTo(const TextCase &c, std::ostream *os) { *os << '"' << c.input << '"'; }

// Empty on purpose: the suites that share TextCase each need a class of their own, so that their
// lists of values stay apart.
class MainTable : public ::testing::TestWithParam<TextCase> {};

TEST_P(MainTable, IsFoundAfterTheFirstKeywordAsAWholeWord) {
    EXPECT_EQ(TKvelSQLParser::GetSQLTbName(GetParam().input), GetParam().expected);
}

// The name runs from the keyword to the next blank, tab or line break and comes back in upper
// case. That is why "A, B" and "A , B" differ: in the first the comma belongs to the word, which
// marks a list and gives nothing, while in the second the word is just A. A FROM inside
// parentheses does not count, so the subselect on B still gives A. UPDATE is not among the
// keywords and gives an empty answer.
INSTANTIATE_TEST_SUITE_P(
    Statements, MainTable,
    ::testing::Values(TextCase{"select * from orders where id = 1", "ORDERS"},
                      TextCase{"SELECT A.X FROM ORDERS A INNER JOIN ITEMS B ON A.ID = B.OID", "ORDERS"},
                      TextCase{"INSERT INTO ORDERS (ID, NAME) VALUES (1,'X')", "ORDERS"},
                      TextCase{"CREATE TABLE T1 (ID INTEGER)", "T1"},
                      // Several tables: none is the main one.
                      TextCase{"SELECT * FROM A, B", ""}, TextCase{"SELECT * FROM A , B", "A"},
                      TextCase{"UPDATE ORDERS SET X = 1", ""}, TextCase{"SELECT * FROM T\r\nWHERE X = 1", "T"},
                      TextCase{"SELECT * FROM T\nWHERE X = 1", "T"},
                      TextCase{"SELECT * FROM\tORDERS\tWHERE X = 1", "ORDERS"},
                      TextCase{"SELECT (SELECT MAX(ID) FROM B) AS M FROM A", "A"},
                      // Keywords inside longer names are no keywords.
                      TextCase{"SELECT DATE_FROM FROM T", "T"}, TextCase{"SELECT * FROM LEFTOVERS", "LEFTOVERS"},
                      TextCase{"SELECT * FROM TLEFT", "TLEFT"}, TextCase{"SELECT * FROMAGE", ""},
                      // The rank of the keyword decides, not its position.
                      TextCase{"INSERT INTO A SELECT * FROM B", "B"},
                      // The opening quote is skipped, the closing one stays.
                      TextCase{"select * from \"Orders\" where x = 1", "ORDERS\""}, TextCase{"SELECT * FROM", ""},
                      TextCase{"SELECT * FROM   ", ""}, TextCase{"", ""}, TextCase{"SELECT 1", ""},
                      // Only ASCII letters change case; other characters pass whole.
                      TextCase{"select * from città where x = 1", "CITTà"},
                      TextCase{"select * from \xC3\xBFT where x = 1", "T"},
                      TextCase{"select * from t\xFF\xFE where x = 1", "T\xFF\xFE"}));

class TableList : public ::testing::TestWithParam<TextCase> {};

TEST_P(TableList, NamesEachJoinedTable) {
    EXPECT_EQ(TKvelSQLParser::GetSQLTbNames(GetParam().input), GetParam().expected);
}

// Takes the text between FROM and the next clause, drops the ON conditions and turns INNER JOIN or
// LEFT OUTER JOIN into a comma. "A INNER JOIN B ON A.ID = B.ID WHERE B.X = 1" thus becomes "A,B".
// A list written with commas keeps its own blanks, as in "A, B", so a caller that splits the
// answer has to allow for both. The letters ON at the end of LOCATION do not cut the name. A
// subselect in parentheses goes with its own joins, and its alias T stands for it.
INSTANTIATE_TEST_SUITE_P(
    Statements, TableList,
    ::testing::Values(TextCase{"SELECT * FROM A INNER JOIN B ON A.ID = B.ID WHERE B.X = 1", "A,B"},
                      TextCase{"SELECT * FROM A INNER JOIN B ON A.ID=B.ID INNER JOIN C ON C.ID=B.ID", "A,B,C"},
                      TextCase{"SELECT * FROM A LEFT OUTER JOIN B ON A.ID = B.ID", "A,B"},
                      // A bare JOIN does not separate the names.
                      TextCase{"SELECT * FROM A JOIN B ON A.ID = B.ID", "A JOIN B"}, TextCase{"SELECT * FROM A", "A"},
                      TextCase{"select * from a, b where x = 1", "A, B"},
                      TextCase{"SELECT * FROM LOCATION WHERE X = 1", "LOCATION"},
                      // The clause that comes first ends the name, whichever it is.
                      TextCase{"SELECT * FROM A GROUP BY X ORDER BY Y", "A"},
                      TextCase{"SELECT * FROM A\r\nINNER JOIN B\r\nON A.ID = B.ID\r\nWHERE 1 = 1", "A,B"},
                      TextCase{"SELECT * FROM A\n", "A"}, TextCase{"SELECT * FROM", ""}, TextCase{"", ""},
                      TextCase{"SELECT 1", ""},
                      TextCase{"SELECT * FROM (SELECT * FROM X INNER JOIN Y ON 1=1) T INNER JOIN B ON 1=1", "T,B"}));

class OrderFields : public ::testing::TestWithParam<TextCase> {};

TEST_P(OrderFields, AreTheListAfterOrderByWithoutCaseFunctions) {
    EXPECT_EQ(TKvelSQLParser::GetOrderFields(GetParam().input), GetParam().expected);
}

// The function name and its parentheses go and the field stays, along with its direction:
// "upper(NAME), ID desc" gives "NAME, ID DESC". A line break between the two keywords counts as a
// blank. UPPERCASE_NAME is kept whole, since only a call is removed, and "border by" is not the
// clause.
INSTANTIATE_TEST_SUITE_P(Statements, OrderFields,
                         ::testing::Values(TextCase{"select * from T order by upper(NAME), ID desc", "NAME, ID DESC"},
                                           TextCase{"select * from T order by lower(name)", "NAME"},
                                           TextCase{"select * from T", ""},
                                           TextCase{"select * from T order\r\nby NAME", "NAME"},
                                           TextCase{"select * from T order by UPPERCASE_NAME", "UPPERCASE_NAME"},
                                           TextCase{"select border by from T", ""},
                                           TextCase{"select * from T order by", ""},
                                           TextCase{"select * from T order by ", ""}, TextCase{"", ""}));

TEST(SQLParser, RemovesBalancedParenthesisedGroups) {
    // The group from the first opening parenthesis to its partner goes, nested one included, which
    // leaves A and E. The last closing parenthesis has no partner and stays.
    EXPECT_EQ(TKvelSQLParser::EliminaContenutoParentesi("A(B(C)D)E)F"), "AE)F");
    // A group that is never closed takes the rest of the text with it.
    EXPECT_EQ(TKvelSQLParser::EliminaContenutoParentesi("A(B"), "A");
    // The blanks on both sides of the removed group remain, hence two in a row.
    EXPECT_EQ(TKvelSQLParser::EliminaContenutoParentesi("x) (y) z"), "x)  z");
    EXPECT_EQ(TKvelSQLParser::EliminaContenutoParentesi(""), "");
}

struct ParamsCase {
    std::string statement;
    std::vector<std::string> names;
};

void PrintTo(const ParamsCase &c, std::ostream *os) { *os << '"' << c.statement << '"'; }

class ParamMarkers : public ::testing::TestWithParam<ParamsCase> {};

TEST_P(ParamMarkers, AreListedOncePerOccurrence) {
    EXPECT_EQ(TKvelSQLParser::GetParams(GetParam().statement), GetParam().names);
}

// Names come without the colon, in the order of the text and with repeats kept. A marker inside
// single quotes, double quotes or backquotes is plain text, and a quote left open hides everything
// up to the end. A double colon is a cast and no marker. The name itself may be quoted, which lets
// it contain blanks, and a colon with no name after it is ignored.
INSTANTIATE_TEST_SUITE_P(Statements, ParamMarkers,
                         ::testing::Values(ParamsCase{"where A = :A and B = :B", {"A", "B"}},
                                           ParamsCase{"X = :ID or Y = :ID2", {"ID", "ID2"}},
                                           ParamsCase{"values (:A, :A)", {"A", "A"}}, ParamsCase{"where A = ':X'", {}},
                                           ParamsCase{"select a::int from t", {}},
                                           ParamsCase{"where N = :\"my name\" and M = :'x'", {"my name", "x"}},
                                           ParamsCase{"where A = :A;\r\nand B = :B\n", {"A", "B"}},
                                           ParamsCase{"select `:x`, \":y\" from T where z = :z", {"z"}},
                                           ParamsCase{"where note = 'it''s :x' and y = :y", {"y"}},
                                           ParamsCase{"a: b and :", {}}, ParamsCase{"where x = :città", {"città"}},
                                           ParamsCase{"where x = 'open :y", {}}, ParamsCase{"", {}}));

// An unset `values` becomes a null pointer in the call, which is a different input from an empty
// list; both turn every marker into ''.
struct SetCase {
    std::string statement;
    std::optional<TStringList> values;
    std::string expected;
};

void PrintTo(const SetCase &c, std::ostream *os) { *os << '"' << c.statement << '"'; }

class ParamValues : public ::testing::TestWithParam<SetCase> {};

TEST_P(ParamValues, ReplaceEachMarkerWhereItStands) {
    const auto &c = GetParam();
    EXPECT_EQ(TKvelSQLParser::SetParams(c.statement, c.values ? &*c.values : nullptr), c.expected);
}

// Each value line is split at its first equals sign, so "A=x=y" gives "x=y"; of two lines with the
// same name the first counts, and a line without the sign gives no value. Names match in either
// case. A value goes in exactly as written, without added quotes, so text values must bring their
// own, as in "c='é'".
INSTANTIATE_TEST_SUITE_P(
    Statements, ParamValues,
    ::testing::Values(SetCase{"where A = :A and B = :B", TStringList{"A=1"}, "where A = 1 and B = ''"},
                      // A name that begins a longer one does not touch the longer marker.
                      SetCase{"X = :ID or Y = :ID2", TStringList{"ID=5", "ID2=7"}, "X = 5 or Y = 7"},
                      SetCase{"X = :ID2 or Y = :ID", TStringList{"ID=5", "ID2=7"}, "X = 7 or Y = 5"},
                      SetCase{"where A = ':X' and B = :X", TStringList{"X=1"}, "where A = ':X' and B = 1"},
                      SetCase{"select a::int from t", TStringList{"int=5"}, "select a::int from t"},
                      SetCase{"where A = :A and B = :B", std::nullopt, "where A = '' and B = ''"},
                      SetCase{"where A = :A", TStringList{}, "where A = ''"},
                      SetCase{"select 1 from t", std::nullopt, "select 1 from t"},
                      SetCase{"where A = :a", TStringList{"A=1"}, "where A = 1"},
                      SetCase{"where A = :A", TStringList{"A=x=y", "A=2"}, "where A = x=y"},
                      SetCase{"where A = :A", TStringList{"B", "A"}, "where A = ''"},
                      // Values are not searched for markers again.
                      SetCase{"values (:A, :B)", TStringList{"A=:B", "B=2"}, "values (:B, 2)"},
                      SetCase{"where N = :\"my name\"", TStringList{"my name='o''k'"}, "where N = 'o''k'"},
                      SetCase{"where città = :c", TStringList{"c='é'"}, "where città = 'é'"}));

} // namespace
} // namespace qn
