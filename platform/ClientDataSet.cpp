/*
 * Keeps a dataset in memory along with what was changed in it, filters and sorts it, and passes
 * the changes to a provider. Rows live in rows_ under stable ids, rowIndex_ finds a row's slot by
 * id, and view_ lists the visible slots in index order; whatever erases from rows_ must rebuild
 * both. Edits land in InternalPost and InternalDelete, which keep the original values and enter
 * the id in changeLog_. From that log buildDelta makes the packet that ApplyUpdates hands to the
 * provider, and applied rows are then merged, so that their current values become the baseline.
 */
#include "platform/ClientDataSet.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <type_traits>
#include <variant>

#include "platform/FileIO.h"
#include "platform/Text.h"

namespace qn {

// Tries the kinds one after another; a null value matches none of them and gives an empty text.
std::string TParam::AsString() const {
    if (const auto *s = std::get_if<std::string>(&Value))
        return *s;
    if (const auto *i = std::get_if<std::int64_t>(&Value))
        return std::to_string(*i);
    if (const auto *b = std::get_if<bool>(&Value))
        return *b ? "True" : "False";
    if (const auto *dec = std::get_if<TDecimal>(&Value))
        return dec->ToString();
    if (const auto *d = std::get_if<double>(&Value)) {
        // std::to_string writes six decimals, so 2.5 arrives as "2.500000" and leaves as "2.5".
        // For 100 the zeros are stripped only as far as the point, "100.", and the point goes
        // next, which keeps the zeros of the whole part.
        std::string t = std::to_string(*d);
        while (!t.empty() && t.back() == '0')
            t.pop_back();
        if (!t.empty() && t.back() == '.')
            t.pop_back();
        return t;
    }
    return {};
}

// ---- filter -------------------------------------------------------------------------------

struct TClientDataSet::FilterNode {
    enum class Kind { And, Or, Not, Compare } kind = Kind::Compare;
    // And / Or hold their whole chain, so a long chain is neither a deep tree to evaluate nor a
    // deep one to free; Not holds one operand.
    std::vector<std::unique_ptr<FilterNode>> operands;
    // Index into the field definitions and, equally, into a row's values. It stays -1 in And, Or
    // and Not nodes, which use only their operands.
    int field = -1;
    std::string op;
    TFieldValue literal;
    // Text compared without regard to case (the literal is folded already), and a literal
    // that had a trailing "*": the value need only begin with it.
    bool caseInsensitive = false;
    bool partial = false;
};

namespace {

// Null first, then by kind, then by value.
int compareValues(const TFieldValue &a, const TFieldValue &b) {
    // Different kinds are ordered by their place in the variant, whatever they contain. Past this
    // test both sides hold the same type, so the std::get on b below cannot throw.
    if (a.index() != b.index())
        return a.index() < b.index() ? -1 : 1;
    return std::visit(
        [&](const auto &x) -> int {
            using T = std::decay_t<decltype(x)>;
            const T &y = std::get<T>(b);
            if constexpr (std::is_same_v<T, std::monostate>)
                return 0;
            else if constexpr (std::is_same_v<T, TCurrency>)
                return x.scaled < y.scaled ? -1 : (x.scaled > y.scaled ? 1 : 0);
            else if constexpr (std::is_same_v<T, TDateTime>)
                return x.value < y.value ? -1 : (x.value > y.value ? 1 : 0);
            else
                return x < y ? -1 : (y < x ? 1 : 0);
        },
        a);
}

// As compareValues; texts folded first when the index field ignores case.
int compareIndexed(const TFieldValue &a, const TFieldValue &b, bool caseInsensitive) {
    // Folding applies only when both sides are texts; a null against a text still falls through to
    // the ordering by kind.
    if (caseInsensitive)
        if (const auto *x = std::get_if<std::string>(&a))
            if (const auto *y = std::get_if<std::string>(&b))
                return FoldCase(*x).compare(FoldCase(*y));
    return compareValues(a, b);
}

// A recursive descent parser in which orExpr calls andExpr and andExpr calls factor, so "and"
// binds tighter than "or": A=1 or B=2 and C=3 becomes Or[A=1, And[B=2, C=3]]. An instance reads
// its text once, moving pos_ forward, and reports errors by throwing from fail.
class FilterParser {
  public:
    FilterParser(std::string_view text, const TFieldDefs &defs, int options = 0)
        : text_(text), defs_(defs), options_(options) {}

    std::unique_ptr<TClientDataSet::FilterNode> parse();

  private:
    using Node = TClientDataSet::FilterNode;
    using NodePtr = std::unique_ptr<Node>;
    using Rule = NodePtr (FilterParser::*)();
    // Parentheses and "not" are the only ways to nest; past this depth a filter is refused, so
    // neither the parser nor the evaluation can run out of stack.
    static constexpr int kMaxNesting = 256;
    NodePtr orExpr() { return chain("or", Node::Kind::Or, &FilterParser::andExpr); }
    NodePtr andExpr() { return chain("and", Node::Kind::And, &FilterParser::factor); }
    NodePtr chain(std::string_view word, Node::Kind kind, Rule operand);
    NodePtr factor();
    // Both ways to nest must go through here, since this is where the depth is counted. A rule
    // that throws leaves depth_ raised, which does not matter because the exception ends the whole
    // parse.
    NodePtr nested(Rule rule) {
        if (++depth_ > kMaxNesting)
            fail("nested too deeply");
        NodePtr node = (this->*rule)();
        --depth_;
        return node;
    }
    void skipBlanks() {
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_])))
            ++pos_;
    }
    // Consumes the word only if it stands alone, so the start of "order" is not taken for "or".
    // Leading blanks are skipped even when the answer is false; callers may rely on pos_ standing
    // at the next symbol.
    bool keyword(std::string_view word) {
        skipBlanks();
        if (text_.size() - pos_ < word.size() || !SameText(text_.substr(pos_, word.size()), word))
            return false;
        const std::size_t after = pos_ + word.size();
        if (after < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[after])) || text_[after] == '_'))
            return false;
        pos_ = after;
        return true;
    }
    [[noreturn]] void fail(const std::string &what) const {
        throw EDatabaseError("Filter expression incorrectly terminated or malformed: " + what + " at " +
                             std::to_string(pos_ + 1) + " in " + std::string(text_));
    }

    // A view, not a copy: the filter text and the field definitions must outlive the parser. The
    // finished tree holds copies of its literals and refers to fields by index.
    std::string_view text_;
    const TFieldDefs &defs_;
    int options_ = 0;
    std::size_t pos_ = 0;
    int depth_ = 0;
};

// The whole text has to be used up. In "A=1 B=2" the comparison ends after the 1, neither keyword
// follows, and the rest is refused as unexpected text at 5, counted from one.
std::unique_ptr<TClientDataSet::FilterNode> FilterParser::parse() {
    auto node = orExpr();
    skipBlanks();
    if (pos_ != text_.size())
        fail("unexpected text");
    return node;
}

// Operands joined by one keyword; evaluated from the left with short-circuit, as a left-grouped
// tree would be.
FilterParser::NodePtr FilterParser::chain(std::string_view word, Node::Kind kind, Rule operand) {
    // A lone operand is handed up as it is, without a node around it, so And and Or nodes have at
    // least two operands.
    NodePtr first = (this->*operand)();
    if (!keyword(word))
        return first;
    auto node = std::make_unique<Node>();
    node->kind = kind;
    node->operands.push_back(std::move(first));
    do
        node->operands.push_back((this->*operand)());
    while (keyword(word));
    return node;
}

// Reads a parenthesised expression, a negation or one comparison of the form field, operator,
// value. The value is converted to the field's own type while parsing, so evaluation compares like
// with like and a bad literal surfaces before a row is looked at.
FilterParser::NodePtr FilterParser::factor() {
    skipBlanks();
    if (pos_ < text_.size() && text_[pos_] == '(') {
        ++pos_;
        auto inner = nested(&FilterParser::orExpr);
        skipBlanks();
        if (pos_ >= text_.size() || text_[pos_] != ')')
            fail("missing )");
        ++pos_;
        return inner;
    }
    // Negates just the next factor: not A=1 and B=2 means And[Not[A=1], B=2]. The word is tested
    // before field names, so a field called "not" has to be written in brackets.
    if (keyword("not")) {
        auto node = std::make_unique<Node>();
        node->kind = Node::Kind::Not;
        node->operands.push_back(nested(&FilterParser::factor));
        return node;
    }
    // field
    std::string name;
    // Brackets admit names with blanks or other signs that the plain form below would stop at.
    // Everything up to the next "]" belongs to the name, so a name cannot contain that sign
    // itself.
    if (pos_ < text_.size() && text_[pos_] == '[') {
        const std::size_t end = text_.find(']', pos_);
        if (end == std::string_view::npos)
            fail("missing ]");
        name = std::string(text_.substr(pos_ + 1, end - pos_ - 1));
        pos_ = end + 1;
    } else {
        while (pos_ < text_.size() &&
               (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_' || text_[pos_] == '$'))
            name += text_[pos_++];
    }
    if (name.empty())
        fail("field name expected");
    auto node = std::make_unique<Node>();
    node->field = defs_.IndexOf(name);
    if (node->field < 0)
        throw EDatabaseError("Field '" + name + "' not found");
    skipBlanks();
    // The two-character operators must come first: with "<" ahead of "<=", the text "<=5" would
    // match "<" and leave "=5" to be read as the value.
    for (std::string_view op : {"<>", "<=", ">=", "=", "<", ">"})
        if (text_.substr(pos_, op.size()) == op) {
            node->op = std::string(op);
            pos_ += op.size();
            break;
        }
    if (node->op.empty())
        fail("comparison expected");
    skipBlanks();
    const TFieldDef &def = defs_[node->field];
    if (pos_ < text_.size() && text_[pos_] == '\'') {
        std::string value;
        ++pos_;
        for (;;) {
            if (pos_ >= text_.size())
                fail("unterminated text");
            // A doubled quote stands for one quote inside the text, so 'it''s' yields it's; a
            // single one ends the literal.
            if (text_[pos_] == '\'') {
                if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '\'') {
                    value += '\'';
                    pos_ += 2;
                    continue;
                }
                ++pos_;
                break;
            }
            value += text_[pos_++];
        }
        if (IsStringFieldType(def.DataType)) {
            // The star has a meaning only at the end of a text compared with = or <>; with < or >
            // it remains an ordinary character. For = 'ab*' the literal becomes "ab" and partial
            // is set, while '*' alone leaves an empty literal, with which every text begins.
            if (!(options_ & foNoPartialCompare) && (node->op == "=" || node->op == "<>") && !value.empty() &&
                value.back() == '*') {
                value.pop_back();
                node->partial = true;
            }
            // Folded once here, after the star is gone, so that evaluate has only the row's value
            // left to fold.
            if (options_ & foCaseInsensitive) {
                value = FoldCase(value);
                node->caseInsensitive = true;
            }
        }
        node->literal = FieldValueOf(def.DataType, value, def.Name);
    } else if (keyword("null")) {
        node->literal = std::monostate{};
    } else {
        // Unquoted values other than null may consist of digits, point and signs, such as -1.5.
        // Anything else, including dates and words like True, has to be quoted.
        std::string number;
        while (pos_ < text_.size() && (std::isdigit(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '.' ||
                                       text_[pos_] == '-' || text_[pos_] == '+'))
            number += text_[pos_++];
        if (number.empty())
            fail("value expected");
        node->literal = FieldValueOf(def.DataType, number, def.Name);
    }
    return node;
}

bool holds(const std::string &op, int c);

// Walks the tree for one row. The recursion is bounded because the parser limits nesting and keeps
// long and/or chains flat in one node.
bool evaluate(const TClientDataSet::FilterNode &node, const std::vector<TFieldValue> &values) {
    using Kind = TClientDataSet::FilterNode::Kind;
    switch (node.kind) {
    case Kind::And:
        return std::all_of(node.operands.begin(), node.operands.end(),
                           [&](const auto &operand) { return evaluate(*operand, values); });
    case Kind::Or:
        return std::any_of(node.operands.begin(), node.operands.end(),
                           [&](const auto &operand) { return evaluate(*operand, values); });
    case Kind::Not:
        return !evaluate(*node.operands.front(), values);
    case Kind::Compare:
        break;
    }
    const TFieldValue &v = values.at(static_cast<std::size_t>(node.field));
    const bool vNull = std::holds_alternative<std::monostate>(v);
    const bool lNull = std::holds_alternative<std::monostate>(node.literal);
    // Null equals null and differs from everything else, while the ordering operators are false as
    // soon as one side is null. As Not simply inverts, not (A > 5) holds for a row whose A is
    // null.
    if (vNull || lNull) {
        if (node.op == "=")
            return vNull && lNull;
        if (node.op == "<>")
            return vNull != lNull;
        return false;
    }
    const auto *text = std::get_if<std::string>(&v);
    const auto *literal = std::get_if<std::string>(&node.literal);
    // Plain text comparison is left to compareValues; this branch serves folded and prefix
    // matching. With case ignored and the filter 'Ab*', the literal is "ab" and the value "ABC"
    // folds to "abc", which begins with it, so = holds and <> does not.
    if (text && literal && (node.caseInsensitive || node.partial)) {
        const std::string folded = node.caseInsensitive ? FoldCase(*text) : std::string();
        const std::string &value = node.caseInsensitive ? folded : *text;
        if (node.partial) {
            const bool begins = value.starts_with(*literal);
            return node.op == "=" ? begins : !begins;
        }
        return holds(node.op, value.compare(*literal));
    }
    return holds(node.op, compareValues(v, node.literal));
}

// Whether a comparison that came out as `c` satisfies `op`.
bool holds(const std::string &op, int c) {
    if (op == "=")
        return c == 0;
    if (op == "<>")
        return c != 0;
    if (op == "<")
        return c < 0;
    if (op == ">")
        return c > 0;
    if (op == "<=")
        return c <= 0;
    // Only ">=" gets this far, since the parser accepts no operator beyond the six.
    return c >= 0;
}

} // namespace

// ---- client dataset -------------------------------------------------------------------------

TClientDataSet::TClientDataSet(TComponent *AOwner) : TComponent(AOwner) {}

// A detail dataset takes itself off its master's list of followers, so the master is not left with
// a pointer to a destroyed object.
TClientDataSet::~TClientDataSet() {
    if (linkedMaster_)
        linkedMaster_->RemoveFollower(this);
}

// The inserting, deleting and editing hooks call this ahead of the inherited step, so a read-only
// dataset throws before that step is reached. Loading a packet does not pass through here.
void TClientDataSet::checkWritable() const {
    if (ReadOnly)
        throw EDatabaseError("Cannot modify a read-only dataset");
}

void TClientDataSet::DoBeforeInsert() {
    checkWritable();
    TDataSet::DoBeforeInsert();
}

void TClientDataSet::DoBeforeDelete() {
    checkWritable();
    TDataSet::DoBeforeDelete();
}

void TClientDataSet::DoBeforeEdit() {
    checkWritable();
    TDataSet::DoBeforeEdit();
}

// Starts an empty dataset on the field definitions already present. The rows, their index and the
// log are cleared together because the log and the index refer to rows by id.
void TClientDataSet::CreateDataSet() {
    Close();
    rows_.clear();
    rowIndex_.clear();
    changeLog_.clear();
    hasDeltaRows_ = false;
    openAssigned();
}

// Opens on the rows already in place rather than asking a provider for them.
void TClientDataSet::openAssigned() {
    dataAssigned_ = true;
    // While this flag is set, InternalOpen returns at once, so Open neither asks the provider nor
    // reads the file over the assigned rows. It is reset on failure too, or later opens would load
    // nothing. InternalOpen having been skipped, the view has to be built afterwards.
    loading_ = true;
    try {
        Open();
    } catch (...) {
        loading_ = false;
        throw;
    }
    loading_ = false;
    rebuildView();
    Resync(0);
}

// Describes the fields for an outgoing packet: the definitions decide name, type, size and whether
// a value is required, and the live field objects decide the key, hidden and read-only marks.
std::vector<TDataPacketField> TClientDataSet::packetFields() const {
    std::vector<TDataPacketField> fields;
    const TFieldDefs &defs = TDataSet::FieldDefs();
    for (int i = 0; i < defs.Count(); ++i) {
        TDataPacketField f;
        // What the loaded packet said of the field beyond its definition goes back with it.
        const auto read = static_cast<std::size_t>(i);
        // The definitions may have changed since the load, so a loaded description is reused only
        // if the same position still has the same name and type.
        const bool known = read < packetFields_.size() && SameText(packetFields_[read].Name, defs[i].Name) &&
                           packetFields_[read].DataType == defs[i].DataType;
        if (known)
            f = packetFields_[read];
        f.Name = defs[i].Name;
        f.DataType = defs[i].DataType;
        f.Size = defs[i].Size;
        f.Required = defs[i].Required;
        for (int k = 0; k < FieldCount(); ++k)
            if (Fields(k).FieldNo() == i) {
                // The key and hidden bits come from the live field, so clearing one there takes
                // effect in the packet; the other bits of a known field pass through unchanged.
                const int kept = known ? f.ProvFlags & ~(ppfInKey | ppfHidden) : 0;
                f.ProvFlags = kept | (Fields(k).ProviderFlags & (ppfInKey | ppfHidden));
                f.ReadOnly = Fields(k).ReadOnly();
            }
        fields.push_back(std::move(f));
    }
    return fields;
}

// Gives the current values only: deleted rows are left out and edited ones appear as they now
// stand, without a trace of their originals. DataWithChangeLog is the variant that keeps pending
// changes.
TDataPacket TClientDataSet::Data() const {
    TDataPacket packet;
    packet.Fields = packetFields();
    packet.Params = packetParams_;
    // Every record, filtered or not, in the index's order.
    std::vector<std::size_t> order;
    order.reserve(rows_.size());
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (!rows_[i].deleted)
            order.push_back(i);
    sortByIndex(order);
    for (std::size_t i : order) {
        const Row &row = rows_[i];
        TDataPacketRow out;
        out.RowState = row.rowState;
        for (std::size_t i = 0; i < row.values.size(); ++i) {
            // An absent value is not the same as null: it says the modification did not touch the
            // field, and must survive a round trip.
            if (!row.unassigned.empty() && row.unassigned[i])
                out.Values.emplace_back(std::nullopt);
            else
                out.Values.emplace_back(row.values[i]);
        }
        packet.Rows.push_back(std::move(out));
    }
    return packet;
}

// Replaces all rows and the log with the packet's contents. It does not touch view_, so each
// caller has to see to a rebuildView before rows are read through the old positions.
void TClientDataSet::loadRows(TDataPacket packet) {
    rows_.clear();
    rowIndex_.clear();
    changeLog_.clear();
    hasDeltaRows_ = false;
    packetFields_ = packet.Fields;
    packetParams_.clear();
    // The log is rebuilt from live state on saving. Keeping the loaded text among the parameters
    // would let a stale copy go out with Data.
    for (const auto &param : packet.Params)
        if (!SameText(param.first, "CHANGE_LOG"))
            packetParams_.push_back(param);
    if (!Trim(packet.Param("CHANGE_LOG")).empty()) {
        loadChangeLog(packet);
        return;
    }
    rows_.reserve(packet.Rows.size());
    rowIndex_.reserve(packet.Rows.size());
    const std::size_t width = packet.Fields.size();
    for (TDataPacketRow &in : packet.Rows) {
        Row row;
        row.id = nextId_++;
        row.rowState = in.RowState;
        row.values.resize(width);
        bool anyUnassigned = false;
        for (std::size_t i = 0; i < width && i < in.Values.size(); ++i) {
            // A missing value in a modification row means "unchanged" and is remembered as such;
            // in other rows it is simply null.
            if (in.Values[i])
                row.values[i] = std::move(*in.Values[i]);
            else if (in.RowState & prsModified)
                anyUnassigned = true;
        }
        // The flags exist only for rows that need them, so an empty vector means every value is
        // assigned. With three fields and a modification row holding only a first value and an
        // absent second, the flags become false, true, true.
        if (anyUnassigned) {
            row.unassigned.assign(width, false);
            for (std::size_t i = 0; i < width; ++i)
                row.unassigned[i] = i >= in.Values.size() || !in.Values[i];
        }
        // The packet's row goes as soon as it is taken, so a large answer is not held twice.
        std::vector<TPacketValue>().swap(in.Values);
        hasDeltaRows_ = hasDeltaRows_ || in.RowState != 0;
        rowIndex_.emplace(row.id, rows_.size());
        rows_.push_back(std::move(row));
    }
}

// A saved dataset's rows are versions: each entry of the log names a row, the version it
// supersedes (0: none) and the kind of change. The newest version of each record is its current
// value; a field a modification leaves out keeps the value of the version before; the oldest
// version is the record as the database has it, unless that one was inserted here.
void TClientDataSet::loadChangeLog(const TDataPacket &packet) {
    // Works in four passes: read the numbers, link the versions into chains, make one record from
    // each chain, then log the records in the order of the saved log. Nothing enters rows_ until
    // the numbers and links have been checked.
    const std::size_t count = packet.Rows.size();
    const std::size_t width = packet.Fields.size();
    std::vector<long long> numbers;
    {
        const std::string log = packet.Param("CHANGE_LOG");
        std::size_t pos = 0;
        while (pos < log.size()) {
            while (pos < log.size() && std::isspace(static_cast<unsigned char>(log[pos])))
                ++pos;
            const std::size_t start = pos;
            while (pos < log.size() && !std::isspace(static_cast<unsigned char>(log[pos])))
                ++pos;
            if (start == pos)
                break;
            long long n = 0;
            const auto [end, ec] = std::from_chars(log.data() + start, log.data() + pos, n);
            if (ec != std::errc() || end != log.data() + pos)
                throw EDataPacketError("The change log of the data packet is not valid: " + log);
            numbers.push_back(n);
        }
        if (numbers.size() % 3 != 0)
            throw EDataPacketError("The change log of the data packet is not valid: " + log);
    }
    const auto invalid = [&] {
        return EDataPacketError("The change log of the data packet is not valid: " + packet.Param("CHANGE_LOG"));
    };
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::vector<std::size_t> previous(count, none), next(count, none);
    std::vector<bool> deleted(count, false), inserted(count, false);
    for (std::size_t t = 0; t < numbers.size(); t += 3) {
        const long long row = numbers[t], before = numbers[t + 1], kind = numbers[t + 2];
        // Row numbers count from one. A version may only supersede an earlier row, which makes
        // every chain run strictly forward, so the loops that follow next must come to an end.
        if (row < 1 || static_cast<unsigned long long>(row) > count || before < 0 || before >= row)
            throw invalid();
        const auto r = static_cast<std::size_t>(row - 1);
        if (before > 0) {
            const auto b = static_cast<std::size_t>(before - 1);
            // A row has at most one predecessor and one successor; an entry that would fork or
            // join chains is refused. Repeating the same link is accepted.
            if ((previous[r] != none && previous[r] != b) || (next[b] != none && next[b] != r))
                throw invalid();
            previous[r] = b;
            next[b] = r;
        }
        if (kind & prsDeleted)
            deleted[r] = true;
        if (kind & prsInserted)
            inserted[r] = true;
    }
    // Records are made at their oldest version, in the order of the log's first entry for them.
    std::vector<std::size_t> recordOf(count, none);
    for (std::size_t i = 0; i < count; ++i) {
        if (previous[i] != none)
            continue;
        std::size_t newest = i;
        while (next[newest] != none)
            newest = next[newest];
        const TDataPacketRow &base = packet.Rows[i];
        const bool wasInserted = inserted[i] || (base.RowState & prsInserted);
        const bool isDeleted = deleted[newest] || (packet.Rows[newest].RowState & prsDeleted);
        if (wasInserted && isDeleted)
            continue; // inserted and deleted again: nothing to keep
        Row row;
        row.id = nextId_++;
        row.values.assign(width, TFieldValue{});
        std::vector<bool> filled(width, false);
        std::vector<TFieldValue> oldest(width);
        // Lays the versions over each other from oldest to newest. If the first is (1, "a") and
        // the second leaves the first field out and has "b", the record ends as (1, "b") with (1,
        // "a") kept as its oldest state.
        for (std::size_t v = i;; v = next[v]) {
            const TDataPacketRow &version = packet.Rows[v];
            for (std::size_t f = 0; f < width && f < version.Values.size(); ++f)
                if (version.Values[f])
                    row.values[f] = *version.Values[f];
            if (v == i)
                oldest = row.values;
            if (v == newest)
                break;
        }
        row.inserted = wasInserted;
        row.deleted = isDeleted;
        // Originals are kept only for records the database already has and that carry a change. A
        // chain whose final values equal the oldest ones counts as unmodified and gives its
        // original up again.
        if (!wasInserted && (isDeleted || newest != i)) {
            row.original = oldest;
            row.modified = !isDeleted && row.values != row.original;
            if (!row.modified && !isDeleted)
                row.original.clear();
        }
        // Every version points to the same record, so a log entry finds it whichever version it
        // names.
        for (std::size_t v = i;; v = next[v]) {
            recordOf[v] = rows_.size();
            if (v == newest)
                break;
        }
        rowIndex_.emplace(row.id, rows_.size());
        rows_.push_back(std::move(row));
    }
    // Several entries may lead to one record; logChange enters it once, at the place of its first
    // entry. Records dropped as inserted and deleted again have no slot and are passed over.
    for (std::size_t t = 0; t < numbers.size(); t += 3) {
        const std::size_t at = recordOf[static_cast<std::size_t>(numbers[t] - 1)];
        if (at == none)
            continue;
        Row &row = rows_[at];
        if (row.inserted || row.modified || row.deleted)
            logChange(row);
    }
    // A record the log does not name holds no pending change, whatever its rows' states said; a
    // deleted one is gone.
    std::erase_if(rows_, [](const Row &r) { return r.deleted && !r.logged; });
    for (Row &row : rows_)
        if (!row.logged)
            mergeRow(row);
    // The erasure above shifts the slots, so the index filled during the loop no longer fits and
    // is made anew.
    rowIndex_.clear();
    for (std::size_t i = 0; i < rows_.size(); ++i)
        rowIndex_.emplace(rows_[i].id, i);
}

// The counterpart of loadChangeLog, used for saving: writes each row, its original where there is
// one, and a log of triples made of row number, superseded row number and kind.
TDataPacket TClientDataSet::DataWithChangeLog() const {
    if (changeLog_.empty())
        return Data();
    TDataPacket packet;
    packet.Fields = packetFields();
    packet.Params = packetParams_;
    const auto whole = [](const std::vector<TFieldValue> &values) {
        return std::vector<TPacketValue>(values.begin(), values.end());
    };
    std::unordered_map<std::int64_t, std::string> entries;
    for (const Row &row : rows_) {
        // The number the next packet row will get, counted from one. If one row is already out, a
        // modification puts its original at 2 and its change at 3, and its entry reads "3 2 8".
        const std::size_t first = packet.Rows.size() + 1;
        const int kind = row.logged ? appendChange(row, packet.Rows) : 0;
        if (kind == prsModified)
            entries[row.id] = std::to_string(first + 1) + " " + std::to_string(first) + " 8";
        else if (kind != 0)
            entries[row.id] = std::to_string(first) + " 0 " + std::to_string(kind);
        else if (!row.deleted)
            packet.Rows.push_back({0, whole(row.values)});
    }
    std::string log;
    // Rows were written in storage order, but the entries follow changeLog_, so reloading restores
    // the order in which the changes were first made.
    for (std::int64_t id : changeLog_)
        if (const auto entry = entries.find(id); entry != entries.end())
            log += (log.empty() ? "" : " ") + entry->second;
    if (!log.empty())
        packet.SetParam("CHANGE_LOG", log);
    return packet;
}

void TClientDataSet::AssignRows(const TDataPacket &packet) {
    CheckActive();
    const TFieldDefs &defs = this->defs();
    // The number, names, types and order of the fields must all match, because values are stored
    // by position. The check comes before anything is cancelled or cleared, so a refused packet
    // leaves the dataset as it was.
    bool same = static_cast<int>(packet.Fields.size()) == defs.Count();
    for (int i = 0; same && i < defs.Count(); ++i)
        same = SameText(packet.Fields[static_cast<std::size_t>(i)].Name, defs[i].Name) &&
               packet.Fields[static_cast<std::size_t>(i)].DataType == defs[i].DataType;
    if (!same)
        throw EDatabaseError("The data packet does not have the structure of the dataset");
    if (State() == TDataSetState::dsEdit || State() == TDataSetState::dsInsert)
        Cancel();
    loadRows(packet);
    rebuildView();
    Resync(0);
}

void TClientDataSet::SetData(const TDataPacket &packet) { SetData(TDataPacket(packet)); }

// Takes over the structure as well as the rows. The definitions must be filled before the packet
// is moved into loadRows, and the dataset has to be closed before they change.
void TClientDataSet::SetData(TDataPacket &&packet) {
    Close();
    TFieldDefs &defs = TDataSet::FieldDefs();
    defs.Clear();
    for (const auto &f : packet.Fields)
        defs.Add(f.Name, f.DataType, f.Size, f.Required);
    loadRows(std::move(packet));
    openAssigned();
}

void TClientDataSet::DoAfterOpen() {
    // The packet's key and hidden marks and its read-only fields go to the fields now that they
    // exist.
    for (int k = 0; k < FieldCount(); ++k) {
        TField &f = Fields(k);
        const int no = f.FieldNo();
        if (no >= 0 && static_cast<std::size_t>(no) < packetFields_.size() &&
            SameText(packetFields_[static_cast<std::size_t>(no)].Name, f.FieldName())) {
            const TDataPacketField &read = packetFields_[static_cast<std::size_t>(no)];
            f.ProviderFlags = (f.ProviderFlags & ~(pfInKey | pfHidden)) | (read.ProvFlags & (pfInKey | pfHidden));
            // Only ever switched on here; a field already read-only for another reason stays so
            // when the packet does not mark it.
            if (read.ReadOnly)
                f.SetReadOnly(true);
        }
    }
    TDataSet::DoAfterOpen();
}

// Finds the rows in a fixed order: the provider if there is one, then the named file if no data
// was assigned, else the rows in place. With neither data nor field definitions there is nothing
// to open on, and it throws.
void TClientDataSet::InternalOpen() {
    if (loading_)
        return;
    if (provider_) {
        TDataPacket packet = getRecords();
        TFieldDefs &defs = TDataSet::FieldDefs();
        defs.Clear();
        for (const auto &f : packet.Fields)
            defs.Add(f.Name, f.DataType, f.Size, f.Required);
        loadRows(std::move(packet));
        dataAssigned_ = true;
        rebuildView();
        return;
    }
    if (!dataAssigned_ && !FileName.empty() && FileExists(FileName)) {
        TDataPacket packet = ReadDataPacket(ReadFileBytes(FileName));
        TFieldDefs &defs = TDataSet::FieldDefs();
        defs.Clear();
        for (const auto &f : packet.Fields)
            defs.Add(f.Name, f.DataType, f.Size, f.Required);
        loadRows(std::move(packet));
        dataAssigned_ = true;
    }
    if (!dataAssigned_ && defs().Count() == 0)
        throw EDatabaseError("Missing data provider or data packet");
    const auto width = static_cast<std::size_t>(defs().Count());
    // Evaluation and sorting index values by field number, so every row is brought to the full
    // width, with nulls for what it lacks.
    for (Row &row : rows_)
        row.values.resize(width);
    rebuildView();
}

std::int64_t TClientDataSet::InternalRowId(std::size_t position) const { return rowAt(position).id; }

// Searches the view, not rows_, so a row that is filtered out or deleted gives no position. The
// scan is linear in the number of visible rows.
std::optional<std::size_t> TClientDataSet::positionOfRow(std::int64_t id) const {
    for (std::size_t p = 0; p < view_.size(); ++p)
        if (rows_[view_[p]].id == id)
            return p;
    return std::nullopt;
}

std::optional<std::size_t> TClientDataSet::InternalFindRow(std::int64_t rowId) const { return positionOfRow(rowId); }

TFieldValue TClientDataSet::InternalGetValue(std::size_t position, int field) const {
    const Row &row = rowAt(position);
    const auto i = static_cast<std::size_t>(field);
    return i < row.values.size() ? row.values[i] : TFieldValue{};
}

// Keeps each id in the log at most once, so a row edited several times holds the place of its
// first change.
void TClientDataSet::logChange(Row &row) {
    if (!row.logged) {
        row.logged = true;
        changeLog_.push_back(row.id);
    }
}

// Stores an edited row, or a new one when no position is given, and returns where the cursor
// should stand. Originals are taken at the first change only, so later edits are still measured
// against what was loaded.
std::size_t TClientDataSet::InternalPost(std::optional<std::size_t> position,
                                         const std::vector<TFieldValue> &posted) {
    std::vector<TFieldValue> values = posted;
    // Only values this post brings are trimmed: a stored value the edit left alone goes back
    // to the database as it came.
    const std::vector<TFieldValue> *stored = position ? &rowAt(*position).values : nullptr;
    if (!DisableStringTrim)
        for (int i = 0; i < defs().Count() && static_cast<std::size_t>(i) < values.size(); ++i) {
            const TFieldType t = defs()[i].DataType;
            const auto k = static_cast<std::size_t>(i);
            auto *text = std::get_if<std::string>(&values[k]);
            if (stored && k < stored->size() && (*stored)[k] == values[k])
                continue;
            if (text && (t == TFieldType::ftString || t == TFieldType::ftFixedChar || t == TFieldType::ftWideString ||
                         t == TFieldType::ftFixedWideChar))
                while (!text->empty() && text->back() == ' ')
                    text->pop_back();
        }
    // Runs before any row is touched, so an exception here leaves rows, log and view unchanged.
    checkUniqueKeys(values, position ? rowAt(*position).id : -1);
    std::int64_t id;
    if (position) {
        Row &row = rowAt(*position);
        if (!row.inserted && !row.modified)
            row.original = row.values;
        row.values = values;
        // Typing the old values back undoes a modification: the original is dropped, and although
        // the id stays in the log, appendChange then writes nothing for it. An inserted row has no
        // original to compare with.
        if (!row.inserted) {
            row.modified = row.values != row.original;
            if (!row.modified)
                row.original.clear();
        }
        logChange(row);
        id = row.id;
        // No resorting or refiltering is needed in this case, so an edited row keeps its position
        // and a new one goes to the end.
        if (plainOrder())
            return *position;
    } else {
        Row row;
        row.id = nextId_++;
        row.values = values;
        row.inserted = true;
        id = row.id;
        rowIndex_.emplace(row.id, rows_.size());
        rows_.push_back(std::move(row));
        logChange(rows_.back());
        if (plainOrder()) {
            view_.push_back(rows_.size() - 1);
            return view_.size() - 1;
        }
    }
    rebuildView();
    const auto found = positionOfRow(id);
    // A record the filter hides leaves the cursor on its neighbour.
    return found ? *found : (view_.empty() ? 0 : std::min(position.value_or(view_.size() - 1), view_.size() - 1));
}

// The row only gets a mark and leaves the view; it must stay in rows_, since its original goes
// into the delta and CancelUpdates may bring it back. Not erasing it also keeps the slots in view_
// valid.
void TClientDataSet::InternalDelete(std::size_t position) {
    Row &row = rowAt(position);
    // If the row was edited before, its original is already there and must not be overwritten by
    // the edited values.
    if (!row.inserted && !row.modified)
        row.original = row.values;
    row.deleted = true;
    logChange(row);
    view_.erase(view_.begin() + static_cast<std::ptrdiff_t>(position));
}

// A row has to pass three tests: not deleted, equal to the range in every range field, and
// accepted by the filter if one is on and parsed.
bool TClientDataSet::rowVisible(const Row &row) const {
    if (row.deleted && row.rowState == 0)
        return false;
    if (rangeActive_)
        for (std::size_t k = 0; k < rangeFields_.size(); ++k) {
            const auto f = static_cast<std::size_t>(rangeFields_[k]);
            if (f >= row.values.size() || compareValues(row.values[f], rangeValues_[k]) != 0)
                return false;
        }
    return !filtered_ || !filterTree_ || evaluate(*filterTree_, row.values);
}

// Needed after anything that changes which rows exist, which are visible or how they sort. It does
// not move the cursor; callers that shift rows follow it with a Resync.
void TClientDataSet::rebuildView() {
    updateMasterRange();
    view_.clear();
    view_.reserve(rows_.size());
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rowVisible(rows_[i]))
            view_.push_back(i);
    sortByIndex(view_);
}

// The stable sort keeps rows with equal keys in their storage order, since callers pass the slots
// in ascending order. Without index keys the list is left alone.
void TClientDataSet::sortByIndex(std::vector<std::size_t> &rows) const {
    const std::vector<TIndexKey> keys = activeIndexKeys();
    if (keys.empty())
        return;
    std::stable_sort(rows.begin(), rows.end(), [&](std::size_t a, std::size_t b) {
        for (const TIndexKey &k : keys) {
            const int c = compareIndexed(rows_[a].values[static_cast<std::size_t>(k.Field)],
                                         rows_[b].values[static_cast<std::size_t>(k.Field)], k.CaseInsensitive);
            if (c != 0)
                return k.Descending ? c > 0 : c < 0;
        }
        return false;
    });
}

void TClientDataSet::SetIndexFieldNames(const std::string &names) {
    const std::string before = indexFieldNames_;
    const std::string beforeName = indexName_;
    indexFieldNames_ = names;
    // Field names and a named index exclude each other, so setting one drops the other; both old
    // values are kept for the way back if the new order cannot be built.
    if (!Trim(names).empty())
        indexName_.clear();
    reorder([&] {
        indexFieldNames_ = before;
        indexName_ = beforeName;
    });
}

// Rebuilds the view and puts the cursor back on the same record by its id, since its position may
// differ. If building fails, the old setting and view are restored before the exception goes on.
void TClientDataSet::reorder(const std::function<void()> &restore) {
    if (!Active())
        return;
    const TBookmark here = GetBookmark();
    try {
        rebuildView();
    } catch (...) {
        restore();
        rebuildView();
        throw;
    }
    const auto found = here.Empty() ? std::nullopt : positionOfRow(here.Row);
    Resync(found.value_or(0));
}

void TClientDataSet::SetFilter(const std::string &filter) {
    filter_ = filter;
    // The tree belongs to the old text and must go with it. On an open, filtered dataset
    // SetFiltered parses the new text and moves to the first row.
    filterTree_.reset();
    if (Active() && filtered_)
        SetFiltered(true);
}

void TClientDataSet::SetFiltered(bool filtered) {
    filtered_ = filtered;
    filterTree_.reset();
    if (!Active())
        return;
    // Parsing comes before the view is rebuilt, so a malformed filter throws while view_ still has
    // its former rows. A blank filter leaves no tree and lets every row through.
    if (filtered_ && !Trim(filter_).empty())
        filterTree_ = FilterParser(filter_, defs(), filterOptions_).parse();
    rebuildView();
    Resync(0);
}

const TClientDataSet::Row *TClientDataSet::currentRow() const {
    if (!Active() || view_.empty() || CurrentPosition() >= view_.size())
        return nullptr;
    return &rowAt(CurrentPosition());
}

// Counts records, not log entries: one inserted and deleted again, or edited back to its original,
// stays in the log but adds nothing. The lookup relies on every logged id being present in
// rowIndex_.
int TClientDataSet::ChangeCount() const {
    int count = 0;
    for (std::int64_t id : changeLog_) {
        const Row &row = rows_[rowIndex_.at(id)];
        if (row.inserted ? !row.deleted : (row.deleted || row.modified))
            ++count;
    }
    return count;
}

// When records is given, it receives one id for each change in the delta, in the same order. A
// modification takes two delta rows but only one id, which matches the one result per change the
// provider reports.
TDataPacket TClientDataSet::buildDelta(std::vector<std::int64_t> *records) const {
    TDataPacket delta;
    delta.Fields = packetFields();
    for (std::int64_t id : changeLog_) {
        if (appendChange(rows_[rowIndex_.at(id)], delta.Rows) == 0)
            continue;
        if (records)
            records->push_back(id);
    }
    return delta;
}

TDataPacket TClientDataSet::Delta() const { return buildDelta(nullptr); }

// Writes a row's pending change as packet rows and returns its kind, or 0 if there is nothing to
// send.
int TClientDataSet::appendChange(const Row &row, std::vector<TDataPacketRow> &rows) {
    const auto whole = [](const std::vector<TFieldValue> &values) {
        return std::vector<TPacketValue>(values.begin(), values.end());
    };
    if (row.inserted) {
        if (row.deleted)
            return 0;
        rows.push_back({prsInserted, whole(row.values)});
        return prsInserted;
    }
    // A deletion carries the original values, not later edits, because those are what the database
    // still holds.
    if (row.deleted) {
        rows.push_back({prsDeleted, whole(row.original)});
        return prsDeleted;
    }
    if (!row.modified)
        return 0;
    rows.push_back({prsOriginal, whole(row.original)});
    TDataPacketRow change{prsModified, {}};
    // Unchanged fields stay absent. An original of (1, "a") edited to (1, "b") goes out as the
    // full original followed by a change with no first value and "b".
    for (std::size_t i = 0; i < row.values.size(); ++i) {
        if (i < row.original.size() && row.values[i] == row.original[i])
            change.Values.emplace_back(std::nullopt);
        else
            change.Values.emplace_back(row.values[i]);
    }
    rows.push_back(std::move(change));
    return prsModified;
}

// Makes the current values the new baseline. The id is not taken out of changeLog_ here; callers
// with logged rows do that themselves.
void TClientDataSet::mergeRow(Row &row) {
    row.original.clear();
    row.modified = false;
    row.inserted = false;
    row.logged = false;
}

// Physically drops deleted rows, except those with a packet row state. Ids of dropped rows must
// already be out of changeLog_, as the lookups by at() would throw for them. The bookmark is taken
// first, while positions still match the rows.
void TClientDataSet::compactRows() {
    const bool any = std::any_of(rows_.begin(), rows_.end(), [](const Row &r) { return r.deleted && !r.rowState; });
    if (!any)
        return;
    const TBookmark here = Active() ? GetBookmark() : TBookmark{};
    std::erase_if(rows_, [](const Row &r) { return r.deleted && !r.rowState; });
    rowIndex_.clear();
    for (std::size_t i = 0; i < rows_.size(); ++i)
        rowIndex_.emplace(rows_[i].id, i);
    rebuildView();
    if (Active()) {
        const auto found = here.Empty() ? std::nullopt : positionOfRow(here.Row);
        Resync(found.value_or(CurrentPosition()));
    }
}

// Accepts every pending change without a provider. Deleted rows are not merged but left for
// compactRows, which may run only once the log is empty.
void TClientDataSet::MergeChangeLog() {
    for (std::int64_t id : changeLog_) {
        Row &row = rows_[rowIndex_.at(id)];
        if (!row.deleted)
            mergeRow(row);
    }
    changeLog_.clear();
    compactRows();
}

// Drops an open edit, then takes the logged changes back: inserted rows are removed, while
// modified and deleted ones regain their original values.
void TClientDataSet::CancelUpdates() {
    if (State() == TDataSetState::dsEdit || State() == TDataSetState::dsInsert)
        Cancel();
    const TBookmark here = Active() ? GetBookmark() : TBookmark{};
    for (auto it = changeLog_.rbegin(); it != changeLog_.rend(); ++it) {
        Row &row = rows_[rowIndex_.at(*it)];
        if (row.inserted) {
            row.deleted = true; // dropped by the compaction below
            row.logged = false;
            continue;
        }
        if (row.modified || row.deleted)
            row.values = row.original;
        row.deleted = false;
        mergeRow(row);
    }
    changeLog_.clear();
    compactRows();
    // compactRows returns early when no row was dropped, so the view is rebuilt here for values
    // that went back and for deleted rows that show again.
    rebuildView();
    if (Active()) {
        const auto found = here.Empty() ? std::nullopt : positionOfRow(here.Row);
        Resync(found.value_or(CurrentPosition()));
    }
}

TUpdateStatus TClientDataSet::UpdateStatus() const {
    const Row *row = currentRow();
    if (!row)
        return TUpdateStatus::usUnmodified;
    // Rows loaded from a delta describe their change by the packet's row state, and this takes
    // precedence over local flags. An original row answers unmodified, which is how the provider's
    // loop knows to pass it over.
    if (row->rowState) {
        if (row->rowState & prsModified)
            return TUpdateStatus::usModified;
        if (row->rowState & prsInserted)
            return TUpdateStatus::usInserted;
        if (row->rowState & prsDeleted)
            return TUpdateStatus::usDeleted;
        return TUpdateStatus::usUnmodified;
    }
    if (row->inserted)
        return TUpdateStatus::usInserted;
    if (row->modified)
        return TUpdateStatus::usModified;
    return TUpdateStatus::usUnmodified;
}

TFieldValue TClientDataSet::OldValue(const TField &field) const {
    const Row *row = currentRow();
    const int k = field.FieldNo();
    if (!row || k < 0)
        return {};
    const auto i = static_cast<std::size_t>(k);
    // In a delta the original row stands directly before its modification. The neighbour is looked
    // up in rows_ rather than view_, so sorting or filtering the delta does not separate the pair.
    if (row->rowState & prsModified) {
        const std::size_t here = view_[CurrentPosition()];
        if (here > 0 && rows_[here - 1].rowState != 0 && !(rows_[here - 1].rowState & prsModified))
            return rows_[here - 1].values.at(i);
        return {};
    }
    if (!row->original.empty())
        return row->original.at(i);
    return row->values.at(i);
}

// No value means the field was not changed, whereas a null inside the result means it was set to
// null.
std::optional<TFieldValue> TClientDataSet::NewValue(const TField &field) const {
    const Row *row = currentRow();
    const int k = field.FieldNo();
    if (!row || k < 0)
        return std::nullopt;
    const auto i = static_cast<std::size_t>(k);
    if (!row->unassigned.empty() && row->unassigned[i])
        return std::nullopt;
    if (row->rowState == 0 && row->modified && row->values[i] == row->original[i])
        return std::nullopt;
    return row->values.at(i);
}

// Sends the pending changes and returns how many failed. An edit in progress is posted first so
// that it is part of the delta; with nothing to send, the provider and the events are not called.
int TClientDataSet::ApplyUpdates(int MaxErrors) {
    CheckActive();
    if (State() == TDataSetState::dsEdit || State() == TDataSetState::dsInsert)
        Post();
    if (!provider_)
        throw EDatabaseError("Missing data provider or data packet");
    std::vector<std::int64_t> records;
    const TDataPacket delta = buildDelta(&records);
    if (records.empty())
        return 0;
    TFieldValue ownerData;
    try {
        // A handler can call the whole operation off by raising EAbort; nothing has been sent
        // then, and the log is intact.
        fireRemote(BeforeApplyUpdates, ownerData);
    } catch (const EAbort &) {
        return 0;
    }
    std::vector<bool> applied;
    const int failed = provider_->ApplyUpdates(delta, MaxErrors, applied);
    bool removed = false;
    // The provider may stop early, so applied can be shorter than records. Rows that failed or
    // were not reached keep their flags and log entries and go out again next time.
    for (std::size_t i = 0; i < records.size() && i < applied.size(); ++i) {
        if (!applied[i])
            continue;
        const auto at = rowIndex_.find(records[i]);
        if (at == rowIndex_.end())
            continue; // merged and dropped by the provider already
        Row &row = rows_[at->second];
        if (!row.logged)
            continue;
        std::erase(changeLog_, row.id);
        removed = removed || row.deleted;
        mergeRow(row);
    }
    // Done once after the loop, because compaction renumbers all slots and rebuilds the view.
    if (removed)
        compactRows();
    if (failed > 0 && OnReconcileError)
        reconcile(delta, records, applied);
    fireRemote(AfterApplyUpdates, ownerData);
    return failed;
}

// Rereads the current row from the provider's source dataset, found by the fields marked as key,
// for example "ID;LINE" with two values. It does nothing without an open source, a visible row or
// a key field.
void TClientDataSet::RefreshRecord() {
    CheckActive();
    if (!provider_ || !provider_->DataSet || !provider_->DataSet->Active() || view_.empty())
        return;
    std::string keys;
    std::vector<TFieldValue> values;
    for (int k = 0; k < FieldCount(); ++k) {
        const TField &f = Fields(k);
        if (f.FieldKind() == TFieldKind::fkData && (f.ProviderFlags & pfInKey)) {
            keys += (keys.empty() ? "" : ";") + f.FieldName();
            values.push_back(f.Value());
        }
    }
    if (keys.empty())
        return;
    if (State() == TDataSetState::dsEdit || State() == TDataSetState::dsInsert)
        Cancel();
    TDataSet &source = *provider_->DataSet;
    if (!source.Locate(keys, values))
        return;
    Row &row = rowAt(CurrentPosition());
    const TFieldDefs &defs = this->defs();
    // Fields the source does not have keep their present value; the others are converted to this
    // dataset's type.
    for (int i = 0; i < defs.Count(); ++i)
        if (const TField *from = source.FindField(defs[i].Name))
            row.values[static_cast<std::size_t>(i)] = FieldValueOf(defs[i].DataType, from->Value(), defs[i].Name);
    if (row.modified) {
        row.modified = row.values != row.original;
        if (!row.modified)
            row.original.clear();
    }
}

void TClientDataSet::InternalRefresh() {
    if (!provider_)
        return;
    // Reloading clears the log, so it is refused while there are changes that would be lost with
    // it.
    if (ChangeCount() > 0)
        throw EDatabaseError("Must apply updates before refreshing data");
    TDataPacket packet = getRecords();
    const TFieldDefs &defs = this->defs();
    bool same = static_cast<int>(packet.Fields.size()) == defs.Count();
    for (int i = 0; same && i < defs.Count(); ++i)
        same = SameText(packet.Fields[static_cast<std::size_t>(i)].Name, defs[i].Name);
    // Checked before loadRows, so the old rows are still in place when this throws.
    if (!same)
        throw EDatabaseError("The provider's data no longer have the structure of the dataset");
    loadRows(std::move(packet));
    rebuildView();
}

void TClientDataSet::LoadFromFile(const std::string &path) { SetData(ReadDataPacket(ReadFileBytes(path))); }

// Writes the change log too, so that LoadFromFile restores pending edits with their originals and
// they can be applied later.
void TClientDataSet::SaveToFile(const std::string &path) const {
    WriteFileAtomic(path, WriteDataPacket(DataWithChangeLog()));
}

void TClientDataSet::LoadFromStream(const TMemoryStream &stream) { SetData(ReadDataPacket(stream.bytes())); }

// ---- provider -------------------------------------------------------------------------------

TDataPacket TDataSetProvider::GetData() const {
    if (!DataSet)
        throw EDatabaseError("Missing DataSet property");
    // A client dataset supplies its own packet, which covers rows its filter hides and keeps the
    // packet's field marks and parameters. Other datasets are converted by the general routine.
    if (const auto *cds = dynamic_cast<const TClientDataSet *>(DataSet)) {
        if (!cds->Active())
            DataSet->Open();
        return cds->Data();
    }
    if (!DataSet->Active())
        DataSet->Open();
    return DataPacketFromDataSet(*DataSet);
}

// Loads the delta into a temporary dataset and offers each change to BeforeUpdateRecord. The
// result in applied has one entry per change handled, in delta order, which ApplyUpdates of the
// client dataset matches to its ids by index.
int TDataSetProvider::ApplyUpdates(const TDataPacket &delta, int MaxErrors, std::vector<bool> &applied) {
    LastErrors.clear();
    applied.clear();
    DoBeforeApplyUpdates();
    TClientDataSet deltaDS;
    deltaDS.SetData(delta);
    int failed = 0;
    for (deltaDS.First(); !deltaDS.Eof(); deltaDS.Next()) {
        const TUpdateStatus status = deltaDS.UpdateStatus();
        if (status == TUpdateStatus::usUnmodified)
            continue; // the original row of the modification that follows
        const TUpdateKind kind = status == TUpdateStatus::usModified   ? TUpdateKind::ukModify
                                 : status == TUpdateStatus::usInserted ? TUpdateKind::ukInsert
                                                                       : TUpdateKind::ukDelete;
        bool done = false;
        try {
            // The handler has to do the update and set done itself; without a handler, or if it
            // leaves done false, the record counts as failed.
            if (BeforeUpdateRecord)
                BeforeUpdateRecord(this, DataSet, &deltaDS, kind, done);
            if (!done)
                LastErrors.push_back("Record not applied");
        } catch (const std::exception &e) {
            done = false;
            LastErrors.push_back(e.what());
        }
        applied.push_back(done);
        // MaxErrors is the number of failures tolerated: with 0 the first one stops the loop, with
        // 2 the third, and a negative number never stops it. The failing record has already been
        // entered in applied.
        if (!done && ++failed > MaxErrors && MaxErrors >= 0)
            break;
    }
    DoAfterApplyUpdates();
    return failed;
}

} // namespace qn
