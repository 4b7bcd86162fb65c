/*
 * Keeps a table of records in memory behind a cursor-style dataset and remembers what was changed
 * until the changes are merged, cancelled or applied through a provider. Rows live in records_,
 * while view_ lists the indexes of the visible ones in index order, and a cursor position is a
 * place in view_. Loads go through loadRows; posts and deletes flag the record, keep its original
 * values and put its id in changeLog_. buildDelta turns that log into rows, ApplyUpdates sends
 * them and merges those reported as applied. Erasing records shifts indexes, so the log and
 * bookmarks go by record id and view_ is rebuilt afterwards.
 */
#include "platform/data/ClientDataSet.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <type_traits>
#include <unordered_map>
#include <variant>

#include "platform/files/FileIO.h"
#include "platform/text/Text.h"

namespace qn {

// The stored alternative decides the format. A value that is none of the alternatives tested here
// comes out as an empty string.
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
        // std::to_string writes six decimals, so 2.5 starts as "2.500000" and is cut to "2.5". For
        // 100.0 the point stops the loop at "100.", so the zeros of the whole part stay, and the
        // point is then dropped to give "100".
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
    // Index into the field definitions, used by Compare nodes; the other kinds leave it at -1.
    int field = -1;
    std::string op;
    // Already converted to the field's type by the parser; std::monostate stands for the word
    // null.
    TFieldValue literal;
    // Text compared without regard to case (the literal is folded already), and a literal
    // that had a trailing "*": the value need only begin with it.
    bool caseInsensitive = false;
    bool partial = false;
};

namespace {

// Recursive descent over one text, with pos_ as the cursor the rules share. The text and the
// definitions are held by view and reference, so both must outlive the parser; the nodes hold
// their own copies and do not depend on it.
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
    // An "or" chain is made of "and" chains, which makes "and" bind tighter: "a = 1 or b = 2 and c
    // = 3" becomes Or[a, And[b, c]].
    NodePtr orExpr() { return chain("or", Node::Kind::Or, &FilterParser::andExpr); }
    NodePtr andExpr() { return chain("and", Node::Kind::And, &FilterParser::factor); }
    NodePtr chain(std::string_view word, Node::Kind kind, Rule operand);
    NodePtr factor();
    // Counts the open levels across parentheses and "not" together. A throw leaves depth_ raised,
    // which does not matter because SetFiltered uses a parser for a single parse and drops it.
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
    // Matches a whole word in any case and moves past it. The check on the next character keeps a
    // field called "notes" from being read as "not" followed by "es". On a mismatch only the
    // leading blanks have been consumed, so the caller can try something else.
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
    // The position in the message counts from 1.
    [[noreturn]] void fail(const std::string &what) const {
        throw EDatabaseError("Filter expression incorrectly terminated or malformed: " + what + " at " +
                             std::to_string(pos_ + 1) + " in " + std::string(text_));
    }

    std::string_view text_;
    const TFieldDefs &defs_;
    int options_ = 0;
    std::size_t pos_ = 0;
    int depth_ = 0;
};

// The rules stop at the first thing they cannot use, so leftover text has to be refused here: "a =
// 1 b = 2" ends its chain before "b" and would otherwise pass as "a = 1".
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
    // A lone operand is returned as it is, so And and Or nodes have at least two operands.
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

// Reads one operand of an "and" chain: a parenthesised expression, a negated factor, or a
// comparison of the form field, operator, literal. The field is looked up while parsing, so an
// unknown name is reported before a record is tested.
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
    // "not" takes a single factor, so "not a = 1 and b = 2" negates just the first comparison. The
    // word is tested before field names, which means a field of that name has to be written as
    // [not].
    if (keyword("not")) {
        auto node = std::make_unique<Node>();
        node->kind = Node::Kind::Not;
        node->operands.push_back(nested(&FilterParser::factor));
        return node;
    }
    // field
    std::string name;
    // Brackets admit names with blanks or other signs. The name runs to the next "]", so it cannot
    // contain one itself.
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
    // The two-character operators come first: if "<" were tried before "<=", it would match and
    // leave "=" to be read as the start of the value.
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
        // A doubled quote stands for one quote inside the text, so 'O''Neil' yields O'Neil; a
        // single quote ends the literal.
        for (;;) {
            if (pos_ >= text_.size())
                fail("unterminated text");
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
            // With "=" or "<>", 'AB*' becomes the prefix AB, and '*' alone becomes an empty prefix
            // that any non-null text begins with. For the ordering operators the star remains part
            // of the text.
            if (!(options_ & foNoPartialCompare) && (node->op == "=" || node->op == "<>") && !value.empty() &&
                value.back() == '*') {
                value.pop_back();
                node->partial = true;
            }
            if (options_ & foCaseInsensitive) {
                // Folding the literal once here leaves only the record's value to fold on each
                // evaluation.
                value = FoldCase(value);
                node->caseInsensitive = true;
            }
        }
        node->literal = FieldValueOf(def.DataType, value, def.Name);
    } else if (keyword("null")) {
        node->literal = std::monostate{};
    } else {
        std::string number;
        // The loop just gathers digits, points and signs; FieldValueOf turns them into a value. An
        // exponent is not taken, so "1e5" reads as 1 and the remaining "e5" makes the parse fail.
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

// Tests one record against the tree. Recursion is bounded by the parser's nesting limit, and And
// and Or stop at the first operand that settles the result.
bool evaluate(const TClientDataSet::FilterNode &node, const TRecordStore &records, std::size_t record) {
    using Kind = TClientDataSet::FilterNode::Kind;
    switch (node.kind) {
    case Kind::And:
        return std::all_of(node.operands.begin(), node.operands.end(),
                           [&](const auto &operand) { return evaluate(*operand, records, record); });
    case Kind::Or:
        return std::any_of(node.operands.begin(), node.operands.end(),
                           [&](const auto &operand) { return evaluate(*operand, records, record); });
    case Kind::Not:
        return !evaluate(*node.operands.front(), records, record);
    case Kind::Compare:
        break;
    }
    const auto field = static_cast<std::size_t>(node.field);
    // A field the store has no column for is treated as null.
    const bool vNull = field >= records.Width() || records.IsNull(record, field);
    const bool lNull = std::holds_alternative<std::monostate>(node.literal);
    // Nulls are settled here with a plain yes or no. "a = null" holds for a null field, "a <> 5"
    // holds for it too, and an ordering such as "a > 5" does not. It follows that "not a > 5" does
    // hold for a null field.
    if (vNull || lNull) {
        if (node.op == "=")
            return vNull && lNull;
        if (node.op == "<>")
            return vNull != lNull;
        return false;
    }
    const auto text = records.Text(record, field);
    const auto *literal = std::get_if<std::string>(&node.literal);
    // Plain text comparisons skip this branch and use the store's own Compare; only folding or a
    // prefix needs the text in hand.
    if (text && literal && (node.caseInsensitive || node.partial)) {
        const std::string folded = node.caseInsensitive ? FoldCase(*text) : std::string();
        // The view may point into folded, so folded has to stay alive until the comparison is
        // done.
        const std::string_view value = node.caseInsensitive ? std::string_view(folded) : *text;
        if (node.partial) {
            const bool begins = value.starts_with(*literal);
            // The parser sets partial only for "=" and "<>", so the other branch here means "<>".
            return node.op == "=" ? begins : !begins;
        }
        return holds(node.op, value.compare(*literal));
    }
    return holds(node.op, records.Compare(record, field, node.literal));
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
    // What remains is ">=", the last of the six operators the parser accepts.
    return c >= 0;
}

} // namespace

// ---- client dataset -------------------------------------------------------------------------

TClientDataSet::TClientDataSet(TComponent *AOwner) : TComponent(AOwner) {}

// The master keeps a list of followers, so a detail dataset takes itself off it before it goes.
TClientDataSet::~TClientDataSet() {
    if (linkedMaster_)
        linkedMaster_->RemoveFollower(this);
}

// Called by the three DoBefore hooks ahead of the inherited ones, so a read-only dataset refuses
// before the base class acts. Loads, merges and cancels do not pass through here.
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

// Starts an empty table from the present field definitions; existing records and their pending
// changes are dropped.
void TClientDataSet::CreateDataSet() {
    Close();
    records_.Reset(static_cast<std::size_t>(defs().Count()));
    changeLog_.clear();
    openAssigned();
}

// Opens on the rows already in place rather than asking a provider for them.
void TClientDataSet::openAssigned() {
    // While loading_ is set, InternalOpen returns at once, so neither the provider nor FileName
    // replaces the rows. That is also why the view is built here, after Open. The flag must be
    // cleared on a throw as well, or the next ordinary open would fetch nothing.
    dataAssigned_ = true;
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

// Describes the columns for an outgoing packet by combining three sources: the loaded packet's
// field, the present definition, and the field object's key, hidden and read-only marks.
std::vector<TDataPacketField> TClientDataSet::packetFields() const {
    std::vector<TDataPacketField> fields;
    const TFieldDefs &defs = TDataSet::FieldDefs();
    for (int i = 0; i < defs.Count(); ++i) {
        TDataPacketField f;
        // What the loaded packet said of the field beyond its definition goes back with it.
        const auto read = static_cast<std::size_t>(i);
        // The match is by index, name and type together, so a column redefined since the load does
        // not inherit what the packet said about a different one.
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
                // For a known column the packet's other flags survive and the field object decides
                // just the key and hidden bits; for a new column those two bits are all there is.
                const int kept = known ? f.ProvFlags & ~(ppfInKey | ppfHidden) : 0;
                f.ProvFlags = kept | (Fields(k).ProviderFlags & (ppfInKey | ppfHidden));
                f.ReadOnly = Fields(k).ReadOnly();
            }
        fields.push_back(std::move(f));
    }
    return fields;
}

namespace {

// Wraps each value as present. A null then travels as a null, which is different from an empty
// optional, the mark for a field that was not assigned.
std::vector<TPacketValue> WholeRow(const std::vector<TFieldValue> &values) {
    return std::vector<TPacketValue>(values.begin(), values.end());
}

} // namespace

// packetParams_ is kept without CHANGE_LOG, so a header starts without a log and DataWithChangeLog
// adds one where needed.
TDataPacket TClientDataSet::dataHeader() const {
    TDataPacket packet;
    packet.Fields = packetFields();
    packet.Params = packetParams_;
    return packet;
}

// Gives every record not marked deleted, in index order. Filter and range are ignored, unlike in
// view_, so copies and packets also contain rows the user cannot see at the moment.
std::vector<std::size_t> TClientDataSet::dataOrder() const {
    std::vector<std::size_t> order;
    order.reserve(records_.Size());
    for (std::size_t r = 0; r < records_.Size(); ++r)
        if (!records_.Has(r, TRecordStore::Deleted))
            order.push_back(r);
    sortByIndex(order);
    return order;
}

void TClientDataSet::copyRecordsTo(TRecordStore &into) const {
    for (std::size_t r : dataOrder())
        into.AppendCopy(records_, r);
}

// Carries current values without the change log, so pending edits look like ordinary data to the
// receiver. Row states and unassigned marks are passed on, which lets a dataset that was loaded
// from a delta be handed on as one.
TDataPacket TClientDataSet::Data() const {
    TDataPacket packet = dataHeader();
    const std::vector<std::size_t> order = dataOrder();
    packet.Rows.reserve(order.size());
    const std::size_t width = records_.Width();
    for (std::size_t r : order) {
        TDataPacketRow out;
        out.RowState = records_.RowState(r);
        const std::vector<bool> *unassigned = records_.Unassigned(r);
        out.Values.reserve(width);
        for (std::size_t f = 0; f < width; ++f) {
            if (unassigned && f < unassigned->size() && (*unassigned)[f])
                out.Values.emplace_back(std::nullopt);
            else
                out.Values.emplace_back(records_.Get(r, f));
        }
        packet.Rows.push_back(std::move(out));
    }
    return packet;
}

// Replaces all records and forgets pending changes. The packet is taken by value so that its rows
// can be released one by one during the copy. The caller has to rebuild the view, since the old
// indexes no longer apply.
void TClientDataSet::loadRows(TDataPacket packet) {
    changeLog_.clear();
    packetFields_ = packet.Fields;
    packetParams_.clear();
    // The log parameter is not kept: it numbers the rows of this packet and would be wrong in a
    // packet built later.
    for (const auto &param : packet.Params)
        if (!SameText(param.first, "CHANGE_LOG"))
            packetParams_.push_back(param);
    const std::size_t width = packet.Fields.size();
    records_.Reset(width);
    // With a log, several rows can be versions of one record and must be folded together; without
    // one, each row is a record.
    if (!Trim(packet.Param("CHANGE_LOG")).empty()) {
        loadChangeLog(packet);
        return;
    }
    for (TDataPacketRow &in : packet.Rows) {
        const std::size_t r = records_.Append();
        records_.SetRowState(r, in.RowState);
        bool anyUnassigned = false;
        for (std::size_t f = 0; f < width && f < in.Values.size(); ++f) {
            if (in.Values[f])
                records_.Set(r, f, *in.Values[f]);
            else if (in.RowState & prsModified)
                anyUnassigned = true;
        }
        if (anyUnassigned) {
            // The marks cover the full width, including columns a short row does not reach. For
            // width 3 and the values {5, unassigned} they come out as {false, true, true}.
            std::vector<bool> unassigned(width, false);
            for (std::size_t f = 0; f < width; ++f)
                unassigned[f] = f >= in.Values.size() || !in.Values[f];
            records_.SetUnassigned(r, std::move(unassigned));
        }
        // The packet's row goes as soon as it is taken, so a large answer is not held twice.
        std::vector<TPacketValue>().swap(in.Values);
    }
}

// A saved dataset's rows are versions: each entry of the log names a row, the version it
// supersedes (0: none) and the kind of change. The newest version of each record is its current
// value; a field a modification leaves out keeps the value of the version before; the oldest
// version is the record as the database has it, unless that one was inserted here.
void TClientDataSet::loadChangeLog(const TDataPacket &packet) {
    // Works in four steps: read the log into numbers, link the rows into version chains, make one
    // record per chain, then log the records in the order of the entries. Bad numbers or links
    // throw before a record is made.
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
            // Happens when blanks end the text.
            if (start == pos)
                break;
            long long n = 0;
            const auto [end, ec] = std::from_chars(log.data() + start, log.data() + pos, n);
            // The whole token has to be a number; from_chars alone would accept the 12 of "12x".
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
    // previous and next link row indexes in both directions, so each chain can be found by its
    // first row and walked to its newest.
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::vector<std::size_t> previous(count, none), next(count, none);
    std::vector<bool> deleted(count, false), inserted(count, false);
    for (std::size_t t = 0; t < numbers.size(); t += 3) {
        const long long row = numbers[t], before = numbers[t + 1], kind = numbers[t + 2];
        // Row numbers count from 1. A version must come after the one it supersedes, so links only
        // run forward and the walks along next are sure to end. An entry "3 1 k" links index 0 to
        // index 2.
        if (row < 1 || static_cast<unsigned long long>(row) > count || before < 0 || before >= row)
            throw invalid();
        const auto r = static_cast<std::size_t>(row - 1);
        if (before > 0) {
            const auto b = static_cast<std::size_t>(before - 1);
            // Repeating a link is allowed; giving a row a second predecessor or a second successor
            // is not, since a record's history must be a single line.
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
        // A row with a predecessor belongs to a chain that starts elsewhere, so each record is
        // built once, from its oldest row.
        if (previous[i] != none)
            continue;
        std::size_t newest = i;
        while (next[newest] != none)
            newest = next[newest];
        const TDataPacketRow &base = packet.Rows[i];
        // Whether a record was inserted is read from its oldest version, whether it is deleted
        // from its newest.
        const bool wasInserted = inserted[i] || (base.RowState & prsInserted);
        const bool isDeleted = deleted[newest] || (packet.Rows[newest].RowState & prsDeleted);
        if (wasInserted && isDeleted)
            continue; // inserted and deleted again: nothing to keep
        // Versions are laid over each other from old to new. {1, "A"} followed by {unassigned,
        // "B"} gives {1, "B"}, and oldest is the copy taken after the first step, {1, "A"}.
        std::vector<TFieldValue> values(width), oldest;
        for (std::size_t v = i;; v = next[v]) {
            const TDataPacketRow &version = packet.Rows[v];
            for (std::size_t f = 0; f < width && f < version.Values.size(); ++f)
                if (version.Values[f])
                    values[f] = *version.Values[f];
            if (v == i)
                oldest = values;
            if (v == newest)
                break;
        }
        const std::size_t r = records_.Append();
        records_.SetValues(r, values);
        records_.SetFlag(r, TRecordStore::Inserted, wasInserted);
        records_.SetFlag(r, TRecordStore::Deleted, isDeleted);
        // An inserted record has no earlier state to keep. A record changed from 5 to 6 and back
        // to 5 ends equal to its oldest version, so it gets neither the modified flag nor an
        // original.
        if (!wasInserted && (isDeleted || newest != i)) {
            const bool modified = !isDeleted && values != oldest;
            records_.SetFlag(r, TRecordStore::Modified, modified);
            if (modified || isDeleted)
                records_.SetOriginal(r, std::move(oldest));
        }
        // All versions of a chain point to the one record, so an entry finds it whichever version
        // it names. Dropped records leave none here.
        for (std::size_t v = i;; v = next[v]) {
            recordOf[v] = r;
            if (v == newest)
                break;
        }
    }
    // A separate pass, because the log's order can differ from the order of the rows. logChange
    // ignores repeats, so a record with several entries takes the place of its first.
    for (std::size_t t = 0; t < numbers.size(); t += 3) {
        const std::size_t at = recordOf[static_cast<std::size_t>(numbers[t] - 1)];
        if (at == none)
            continue;
        if (records_.Has(at, TRecordStore::Inserted) || records_.Has(at, TRecordStore::Modified) ||
            records_.Has(at, TRecordStore::Deleted))
            logChange(at);
    }
    // A record the log does not name holds no pending change, whatever its rows' states said; a
    // deleted one is gone.
    for (std::size_t r = 0; r < records_.Size(); ++r)
        if (!records_.Has(r, TRecordStore::Logged) && !records_.Has(r, TRecordStore::Deleted))
            mergeRecord(r);
    // Erasing waits until recordOf is no longer needed, as it shifts record indexes.
    records_.EraseIf([&](std::size_t r) {
        return records_.Has(r, TRecordStore::Deleted) && !records_.Has(r, TRecordStore::Logged);
    });
}

// Writes the form loadChangeLog reads back: unchanged records as single rows, pending changes as
// versions with an entry each. Rows follow the order of the store, while the log text follows the
// order in which records were first changed.
TDataPacket TClientDataSet::DataWithChangeLog() const {
    if (changeLog_.empty())
        return Data();
    TDataPacket packet = dataHeader();
    std::unordered_map<std::int64_t, std::string> entries;
    for (std::size_t r = 0; r < records_.Size(); ++r) {
        // The number the next row will get, counting from 1. With four rows written it is 5: a
        // modification adds its original as row 5 and the new version as row 6, giving "6 5 8",
        // while an insert or delete adds row 5 alone with 0 as predecessor.
        const std::size_t first = packet.Rows.size() + 1;
        // Zero covers records that are not logged and logged ones with no net change. The latter
        // go out as ordinary rows unless they are deleted, in which case nothing is written.
        const int kind = records_.Has(r, TRecordStore::Logged) ? appendChange(r, packet.Rows, true) : 0;
        if (kind == prsModified)
            entries[records_.Id(r)] = std::to_string(first + 1) + " " + std::to_string(first) + " 8";
        else if (kind != 0)
            entries[records_.Id(r)] = std::to_string(first) + " 0 " + std::to_string(kind);
        else if (!records_.Has(r, TRecordStore::Deleted))
            packet.Rows.push_back({0, WholeRow(records_.Values(r))});
    }
    std::string log;
    for (std::int64_t id : changeLog_)
        if (const auto entry = entries.find(id); entry != entries.end())
            log += (log.empty() ? "" : " ") + entry->second;
    if (!log.empty())
        packet.SetParam("CHANGE_LOG", log);
    return packet;
}

// Swaps the rows of an open dataset without closing it, so the field objects stay. That requires
// the same fields in the same order with the same names and types; sizes are not compared.
void TClientDataSet::AssignRows(const TDataPacket &packet) {
    CheckActive();
    const TFieldDefs &defs = this->defs();
    bool same = static_cast<int>(packet.Fields.size()) == defs.Count();
    for (int i = 0; same && i < defs.Count(); ++i)
        same = SameText(packet.Fields[static_cast<std::size_t>(i)].Name, defs[i].Name) &&
               packet.Fields[static_cast<std::size_t>(i)].DataType == defs[i].DataType;
    if (!same)
        throw EDatabaseError("The data packet does not have the structure of the dataset");
    // A pending edit belongs to a row that is about to disappear, so it is given up first.
    if (State() == TDataSetState::dsEdit || State() == TDataSetState::dsInsert)
        Cancel();
    loadRows(packet);
    rebuildView();
    Resync(0);
}

void TClientDataSet::defineFields(const TDataPacket &packet) {
    TFieldDefs &defs = TDataSet::FieldDefs();
    defs.Clear();
    for (const auto &f : packet.Fields)
        defs.Add(f.Name, f.DataType, f.Size, f.Required);
}

void TClientDataSet::SetData(const TDataPacket &packet) { SetData(TDataPacket(packet)); }

void TClientDataSet::SetData(TDataPacket &&packet) { SetData(std::move(packet), nullptr); }

// The order matters: the definitions are read before the packet is moved away, and loadRows sets
// the store's width before fill adds records to it directly. Opening comes last, when the rows are
// complete.
void TClientDataSet::SetData(TDataPacket &&packet, const std::function<void(TRecordStore &)> &fill) {
    Close();
    defineFields(packet);
    loadRows(std::move(packet));
    if (fill) {
        try {
            fill(records_);
        } catch (...) {
            // A fill that fails midway leaves an empty table rather than part of the rows, and the
            // dataset stays closed.
            records_.Reset(records_.Width());
            throw;
        }
    }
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
            // Replaces just the key and hidden bits; the field's other provider flags stay as set.
            // The packet can make a field read-only but does not lift that mark from one that has
            // it.
            f.ProviderFlags = (f.ProviderFlags & ~(pfInKey | pfHidden)) | (read.ProvFlags & (pfInKey | pfHidden));
            if (read.ReadOnly)
                f.SetReadOnly(true);
        }
    }
    TDataSet::DoAfterOpen();
}

// Looks for rows in a fixed order: those put in place by openAssigned, the provider, the file, and
// finally the definitions alone, which open with whatever the store holds. With none of these
// there is nothing to open on.
void TClientDataSet::InternalOpen() {
    if (loading_)
        return;
    if (provider_) {
        loadFromProvider([&](const TDataPacket &packet) { defineFields(packet); });
        dataAssigned_ = true;
        rebuildView();
        return;
    }
    // The file is read only if no data has been assigned, so opening does not overwrite rows that
    // were set from elsewhere.
    if (!dataAssigned_ && !FileName.empty() && FileExists(FileName)) {
        TDataPacket packet = ReadDataPacket(ReadFileBytes(FileName));
        defineFields(packet);
        loadRows(std::move(packet));
        dataAssigned_ = true;
    }
    if (!dataAssigned_ && defs().Count() == 0)
        throw EDatabaseError("Missing data provider or data packet");
    records_.SetWidth(static_cast<std::size_t>(defs().Count()));
    rebuildView();
}

// Positions change with each sort or filter, ids do not, which is why bookmarks hold ids.
std::int64_t TClientDataSet::InternalRowId(std::size_t position) const { return records_.Id(recordAt(position)); }

// Searches the visible rows one by one. A record that is filtered out or deleted has no position
// and gives an empty result.
std::optional<std::size_t> TClientDataSet::positionOfRow(std::int64_t id) const {
    for (std::size_t p = 0; p < view_.size(); ++p)
        if (records_.Id(view_[p]) == id)
            return p;
    return std::nullopt;
}

std::optional<std::size_t> TClientDataSet::InternalFindRow(std::int64_t rowId) const { return positionOfRow(rowId); }

TFieldValue TClientDataSet::InternalGetValue(std::size_t position, int field) const {
    const std::size_t r = recordAt(position);
    const auto i = static_cast<std::size_t>(field);
    // A negative field number turns into a huge unsigned one, so this single test catches it along
    // with numbers past the last column; both read as null.
    return i < records_.Width() ? records_.Get(r, i) : TFieldValue{};
}

// A record enters the log once, at its first change, and keeps that place however often it is
// changed again.
void TClientDataSet::logChange(std::size_t record) {
    if (!records_.Has(record, TRecordStore::Logged)) {
        records_.SetFlag(record, TRecordStore::Logged, true);
        changeLog_.push_back(records_.Id(record));
    }
}

// Compares the record with its kept original. Editing a value back to what it was clears the flag
// and the original but leaves the log entry, which ChangeCount and appendChange then pass over.
void TClientDataSet::updateModified(std::size_t record) {
    const std::vector<TFieldValue> *original = records_.Original(record);
    const bool modified = original && !records_.Equals(record, *original);
    records_.SetFlag(record, TRecordStore::Modified, modified);
    if (!modified)
        records_.ClearOriginal(record);
}

// Stores the posted values as a new record or over an existing one and returns the position the
// cursor should take. Trimming, key check, original, values, flags and log follow in that order,
// each relying on the one before.
std::size_t TClientDataSet::InternalPost(std::optional<std::size_t> position, const std::vector<TFieldValue> &posted) {
    std::vector<TFieldValue> values = posted;
    // Only values this post brings are trimmed: a stored value the edit left alone goes back
    // to the database as it came.
    const std::optional<std::size_t> stored = position ? std::optional(recordAt(*position)) : std::nullopt;
    if (!DisableStringTrim)
        for (int i = 0; i < defs().Count() && static_cast<std::size_t>(i) < values.size(); ++i) {
            const TFieldType t = defs()[i].DataType;
            const auto k = static_cast<std::size_t>(i);
            auto *text = std::get_if<std::string>(&values[k]);
            // A stored "AB  " that comes back untouched keeps its blanks, while a newly typed "AB
            // " is stored as "AB".
            if (stored && k < records_.Width() && records_.Equals(*stored, k, values[k]))
                continue;
            if (text && (t == TFieldType::ftString || t == TFieldType::ftFixedChar || t == TFieldType::ftWideString ||
                         t == TFieldType::ftFixedWideChar))
                while (!text->empty() && text->back() == ' ')
                    text->pop_back();
        }
    // Runs on the trimmed values and before the store is touched, so a throw leaves records and
    // log as they were.
    checkUniqueKeys(values, stored ? records_.Id(*stored) : -1);
    std::int64_t id;
    if (stored) {
        const std::size_t r = *stored;
        // The original is taken at the first modification only; a second edit must not replace it
        // with values the database has not seen. Inserted records have no such values.
        if (!records_.Has(r, TRecordStore::Inserted) && !records_.Has(r, TRecordStore::Modified))
            records_.SetOriginal(r, records_.Values(r));
        records_.SetValues(r, values);
        if (!records_.Has(r, TRecordStore::Inserted))
            updateModified(r);
        logChange(r);
        id = records_.Id(r);
        // In plain order the record stays where it is, so the cost of rebuilding the view is
        // saved.
        if (plainOrder())
            return *position;
    } else {
        const std::size_t r = records_.Append();
        records_.SetValues(r, values);
        records_.SetFlag(r, TRecordStore::Inserted, true);
        id = records_.Id(r);
        logChange(r);
        if (plainOrder()) {
            // New records are appended to the store, so in plain order the new one is also last in
            // the view.
            view_.push_back(r);
            return view_.size() - 1;
        }
    }
    rebuildView();
    // If the record at position 4 of five rows is now hidden, four rows are left and the cursor
    // goes to min(4, 3) = 3.
    const auto found = positionOfRow(id);
    // A record the filter hides leaves the cursor on its neighbour.
    return found ? *found : (view_.empty() ? 0 : std::min(position.value_or(view_.size() - 1), view_.size() - 1));
}

// The record is only flagged and taken out of the view; the store keeps it so that the delete can
// be sent or cancelled. A record modified earlier keeps its first original, and those are the
// values the delete will carry.
void TClientDataSet::InternalDelete(std::size_t position) {
    const std::size_t r = recordAt(position);
    if (!records_.Has(r, TRecordStore::Inserted) && !records_.Has(r, TRecordStore::Modified))
        records_.SetOriginal(r, records_.Values(r));
    records_.SetFlag(r, TRecordStore::Deleted, true);
    logChange(r);
    view_.erase(view_.begin() + static_cast<std::ptrdiff_t>(position));
}

bool TClientDataSet::recordVisible(std::size_t record) const {
    // Deleted rows that carry a row state stay visible, because the provider steps through a delta
    // with a dataset of this class and has to reach them.
    if (records_.Has(record, TRecordStore::Deleted) && records_.RowState(record) == 0)
        return false;
    if (rangeActive_)
        for (std::size_t k = 0; k < rangeFields_.size(); ++k) {
            // A record is in range if each range field equals its value; a field outside the
            // store's width hides it.
            const auto f = static_cast<std::size_t>(rangeFields_[k]);
            if (f >= records_.Width() || records_.Compare(record, f, rangeValues_[k]) != 0)
                return false;
        }
    // Without a parsed tree, as with a blank filter, the filter lets the record pass.
    return !filtered_ || !filterTree_ || evaluate(*filterTree_, records_, record);
}

// Lists the visible records afresh, after bringing the master range up to date, since
// recordVisible tests against it. The cursor is not moved here; that is left to the caller.
void TClientDataSet::rebuildView() {
    updateMasterRange();
    view_.clear();
    view_.reserve(records_.Size());
    for (std::size_t r = 0; r < records_.Size(); ++r)
        if (recordVisible(r))
            view_.push_back(r);
    sortByIndex(view_);
}

void TClientDataSet::sortByIndex(std::vector<std::size_t> &rows) const {
    const std::vector<TIndexKey> keys = activeIndexKeys();
    if (keys.empty())
        return;
    // The stable sort leaves records with equal keys in store order. Returning false for equal
    // records is required of the comparison. With a descending key, 30 against 20 gives c > 0, so
    // 30 comes first.
    std::stable_sort(rows.begin(), rows.end(), [&](std::size_t a, std::size_t b) {
        for (const TIndexKey &k : keys) {
            const int c = records_.Compare(a, b, static_cast<std::size_t>(k.Field), k.CaseInsensitive);
            if (c != 0)
                return k.Descending ? c > 0 : c < 0;
        }
        return false;
    });
}

// Field names and a named index exclude each other, so non-blank names clear indexName_. Both
// former settings are captured, because reorder must be able to bring back the pair.
void TClientDataSet::SetIndexFieldNames(const std::string &names) {
    const std::string before = indexFieldNames_;
    const std::string beforeName = indexName_;
    indexFieldNames_ = names;
    if (!Trim(names).empty())
        indexName_.clear();
    reorder([&] {
        indexFieldNames_ = before;
        indexName_ = beforeName;
    });
}

// Applies changed index settings to an open dataset while keeping the cursor on its record. If the
// rebuild throws, restore puts the former settings back and the view is built again from them
// before the error goes on. A closed dataset has no view to reorder.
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

// Text set while filtering is off is just stored; a mistake in it is reported once SetFiltered
// parses it.
void TClientDataSet::SetFilter(const std::string &filter) {
    filter_ = filter;
    filterTree_.reset();
    if (Active() && filtered_)
        SetFiltered(true);
}

void TClientDataSet::SetFiltered(bool filtered) {
    filtered_ = filtered;
    filterTree_.reset();
    if (!Active())
        return;
    if (filtered_ && !Trim(filter_).empty())
        filterTree_ = FilterParser(filter_, defs(), filterOptions_).parse();
    // The cursor goes to the first row, as the old position means nothing in the new view.
    rebuildView();
    Resync(0);
}

std::optional<std::size_t> TClientDataSet::currentRecord() const {
    if (!Active() || view_.empty() || CurrentPosition() >= view_.size())
        return std::nullopt;
    return view_[CurrentPosition()];
}

// Counts net changes, so it can be lower than the length of the log: a record inserted and deleted
// again, or one edited back to its original, is logged but does not count.
int TClientDataSet::ChangeCount() const {
    int count = 0;
    for (std::int64_t id : changeLog_) {
        // value() throws if the id is unknown, so a record must stay in the store for as long as
        // its id is in the log. compactRows keeps to this by sparing logged records.
        const std::size_t r = records_.Find(id).value();
        if (records_.Has(r, TRecordStore::Inserted)
                ? !records_.Has(r, TRecordStore::Deleted)
                : (records_.Has(r, TRecordStore::Deleted) || records_.Has(r, TRecordStore::Modified)))
            ++count;
    }
    return count;
}

// Fills records with one id per change, not per row. A modification and an insert make three rows
// but two ids, and the provider's applied list lines up with the ids.
TDataPacket TClientDataSet::buildDelta(std::vector<std::int64_t> *records) const {
    TDataPacket delta;
    delta.Fields = packetFields();
    for (std::int64_t id : changeLog_) {
        if (appendChange(records_.Find(id).value(), delta.Rows) == 0)
            continue;
        if (records)
            records->push_back(id);
    }
    return delta;
}

TDataPacket TClientDataSet::Delta() const { return buildDelta(nullptr); }

// Adds the rows for a record's net change and returns its kind, or 0 with nothing added. The order
// of the tests decides: a record inserted and then edited goes out as one insert with its final
// values, and one edited and then deleted as one delete with its original values.
int TClientDataSet::appendChange(std::size_t r, std::vector<TDataPacketRow> &rows, bool saved) const {
    if (records_.Has(r, TRecordStore::Inserted)) {
        if (records_.Has(r, TRecordStore::Deleted))
            return 0;
        rows.push_back({prsInserted, WholeRow(records_.Values(r))});
        return prsInserted;
    }
    const std::vector<TFieldValue> *original = records_.Original(r);
    if (records_.Has(r, TRecordStore::Deleted)) {
        rows.push_back({prsDeleted, WholeRow(original ? *original : records_.Values(r))});
        return prsDeleted;
    }
    if (!records_.Has(r, TRecordStore::Modified) || !original)
        return 0;
    // The original must stand directly before the modification: OldValue looks one row back for
    // it, and DataWithChangeLog numbers the pair as first and first + 1.
    rows.push_back({prsOriginal, WholeRow(*original)});
    // A delta's modification carries what changed; a saved one, as the engine saves it, every
    // field that is not null, and a null only where the field was not null before.
    TDataPacketRow change{prsModified, {}};
    for (std::size_t f = 0; f < records_.Width(); ++f) {
        const bool same = f < original->size() && records_.Equals(r, f, (*original)[f]);
        // With original {1, "A", null} and current {1, "B", null}, a delta carries {-, "B", -} and
        // a saved row {1, "B", -}, where "-" is unassigned.
        if (saved ? records_.IsNull(r, f) && same : same)
            change.Values.emplace_back(std::nullopt);
        else
            change.Values.emplace_back(records_.Get(r, f));
    }
    rows.push_back(std::move(change));
    return prsModified;
}

// Makes the current values the new starting point. The id is not removed from changeLog_, so
// callers take care of the log themselves, and the deleted flag is left alone.
void TClientDataSet::mergeRecord(std::size_t record) {
    records_.ClearOriginal(record);
    records_.SetFlag(record, TRecordStore::Modified, false);
    records_.SetFlag(record, TRecordStore::Inserted, false);
    records_.SetFlag(record, TRecordStore::Logged, false);
}

void TClientDataSet::compactRows() {
    // A delete still in the change log (refused by the provider, say) keeps its record: it can
    // be sent again or cancelled.
    const auto gone = [&](std::size_t r) {
        return records_.Has(r, TRecordStore::Deleted) && records_.RowState(r) == 0 &&
               !records_.Has(r, TRecordStore::Logged);
    };
    // Looks for a record to drop first, so that without one the view and cursor are left
    // untouched.
    bool any = false;
    for (std::size_t r = 0; r < records_.Size() && !any; ++r)
        any = gone(r);
    if (!any)
        return;
    const TBookmark here = Active() ? GetBookmark() : TBookmark{};
    records_.EraseIf(gone);
    // view_ holds indexes from before the erase and has to be rebuilt before the cursor uses it.
    rebuildView();
    if (Active()) {
        const auto found = here.Empty() ? std::nullopt : positionOfRow(here.Row);
        Resync(found.value_or(CurrentPosition()));
    }
}

void TClientDataSet::MergeChangeLog() {
    bool deleted = false;
    for (std::int64_t id : changeLog_) {
        const std::size_t r = records_.Find(id).value();
        if (records_.Has(r, TRecordStore::Deleted)) {
            deleted = true;
            // compactRows spares logged deletes, so the mark has to go for the record to be
            // dropped.
            records_.SetFlag(r, TRecordStore::Logged, false);
        } else {
            mergeRecord(r);
        }
    }
    changeLog_.clear();
    // Only a logged delete leaves a record to drop: without one the table is not walked.
    if (deleted)
        compactRows();
}

// Takes one record back to its state before the changes. An inserted record has none, so it is
// marked deleted and unlogged for compactRows to drop, and the result is false.
bool TClientDataSet::cancelRecord(std::size_t record) {
    if (records_.Has(record, TRecordStore::Inserted)) {
        records_.SetFlag(record, TRecordStore::Deleted, true);
        records_.SetFlag(record, TRecordStore::Logged, false);
        return false;
    }
    // The values are copied back first, since mergeRecord discards the original.
    if (const std::vector<TFieldValue> *original = records_.Original(record))
        records_.SetValues(record, *original);
    records_.SetFlag(record, TRecordStore::Deleted, false);
    mergeRecord(record);
    return true;
}

void TClientDataSet::CancelUpdates() {
    if (State() == TDataSetState::dsEdit || State() == TDataSetState::dsInsert)
        Cancel();
    const TBookmark here = Active() ? GetBookmark() : TBookmark{};
    for (auto it = changeLog_.rbegin(); it != changeLog_.rend(); ++it)
        cancelRecord(records_.Find(*it).value());
    changeLog_.clear();
    compactRows();
    // compactRows returns early when it drops nothing, yet restored values and undeleted records
    // still change which rows are visible and in what order.
    rebuildView();
    if (Active()) {
        const auto found = here.Empty() ? std::nullopt : positionOfRow(here.Row);
        Resync(found.value_or(CurrentPosition()));
    }
}

// A row state that came with a packet takes precedence over the flags of local changes. The
// original row of a modification reports usUnmodified, which is how the provider knows to skip it.
TUpdateStatus TClientDataSet::UpdateStatus() const {
    const auto r = currentRecord();
    if (!r)
        return TUpdateStatus::usUnmodified;
    if (const int state = records_.RowState(*r)) {
        if (state & prsModified)
            return TUpdateStatus::usModified;
        if (state & prsInserted)
            return TUpdateStatus::usInserted;
        if (state & prsDeleted)
            return TUpdateStatus::usDeleted;
        return TUpdateStatus::usUnmodified;
    }
    if (records_.Has(*r, TRecordStore::Inserted))
        return TUpdateStatus::usInserted;
    if (records_.Has(*r, TRecordStore::Modified))
        return TUpdateStatus::usModified;
    return TUpdateStatus::usUnmodified;
}

// For a modified row of a delta the old value is in the row before it. For a local change it is in
// the kept original, and without one the current value is also the old one.
TFieldValue TClientDataSet::OldValue(const TField &field) const {
    const auto r = currentRecord();
    const int k = field.FieldNo();
    if (!r || k < 0 || static_cast<std::size_t>(k) >= records_.Width())
        return {};
    const auto i = static_cast<std::size_t>(k);
    if (records_.RowState(*r) & prsModified) {
        const std::size_t before = *r;
        // The neighbour has to carry a row state and must not be a modification itself; otherwise
        // it is not this row's original and the result is null.
        if (before > 0 && records_.RowState(before - 1) != 0 && !(records_.RowState(before - 1) & prsModified))
            return records_.Get(before - 1, i);
        return {};
    }
    if (const std::vector<TFieldValue> *original = records_.Original(*r))
        return original->at(i);
    return records_.Get(*r, i);
}

// An empty result means the field was not changed, as opposed to changed to null. A delta row
// shows this by its unassigned marks, a locally modified record by comparison with its original.
std::optional<TFieldValue> TClientDataSet::NewValue(const TField &field) const {
    const auto r = currentRecord();
    const int k = field.FieldNo();
    if (!r || k < 0 || static_cast<std::size_t>(k) >= records_.Width())
        return std::nullopt;
    const auto i = static_cast<std::size_t>(k);
    if (const std::vector<bool> *unassigned = records_.Unassigned(*r); unassigned && (*unassigned)[i])
        return std::nullopt;
    if (records_.RowState(*r) == 0 && records_.Has(*r, TRecordStore::Modified))
        if (const std::vector<TFieldValue> *original = records_.Original(*r);
            original && records_.Equals(*r, i, original->at(i)))
            return std::nullopt;
    return records_.Get(*r, i);
}

// Sends the pending changes and returns the number that failed. Applied records are merged and
// leave the log; the others stay logged and can be sent again.
int TClientDataSet::ApplyUpdates(int MaxErrors) {
    CheckActive();
    // An edit in progress is posted so that it becomes part of the delta.
    if (State() == TDataSetState::dsEdit || State() == TDataSetState::dsInsert)
        Post();
    if (!provider_)
        throw EDatabaseError("Missing data provider or data packet");
    std::vector<std::int64_t> records;
    const TDataPacket delta = buildDelta(&records);
    // With no net change the provider is not called and no event is fired.
    if (records.empty())
        return 0;
    TFieldValue ownerData;
    try {
        fireRemote(BeforeApplyUpdates, ownerData);
    } catch (const EAbort &) {
        return 0;
    }
    std::vector<bool> applied;
    const int failed = provider_->ApplyUpdates(delta, MaxErrors, applied);
    bool removed = false;
    // applied can be shorter than records when the provider stops early; the changes it did not
    // reach keep their place in the log.
    for (std::size_t i = 0; i < records.size() && i < applied.size(); ++i) {
        if (!applied[i])
            continue;
        const auto at = records_.Find(records[i]);
        if (!at)
            continue; // merged and dropped by the provider already
        if (!records_.Has(*at, TRecordStore::Logged))
            continue;
        std::erase(changeLog_, records[i]);
        removed = removed || records_.Has(*at, TRecordStore::Deleted);
        mergeRecord(*at);
    }
    // Dropping waits until the loop is over. mergeRecord has cleared the logged mark of the
    // applied deletes, which is what lets compactRows remove them.
    if (removed)
        compactRows();
    if (failed > 0 && OnReconcileError)
        reconcile(delta, records, applied);
    fireRemote(AfterApplyUpdates, ownerData);
    return failed;
}

// Reads the current record again from the provider's source, found by the values of the fields
// marked as key. Without an open source, a visible row, a key field or a match it changes nothing
// in the store.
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
    const std::size_t r = recordAt(CurrentPosition());
    const TFieldDefs &defs = this->defs();
    // Values go straight into the store and are not logged as a change. A field the source lacks
    // keeps its value.
    for (int i = 0; i < defs.Count() && static_cast<std::size_t>(i) < records_.Width(); ++i)
        if (const TField *from = source.FindField(defs[i].Name))
            records_.Set(r, static_cast<std::size_t>(i), FieldValueOf(defs[i].DataType, from->Value(), defs[i].Name));
    // The new values may equal the kept original, in which case the record no longer counts as
    // modified.
    if (records_.Has(r, TRecordStore::Modified))
        updateModified(r);
}

void TClientDataSet::InternalRefresh() {
    if (!provider_)
        return;
    // A reload replaces all rows and clears the log, so pending changes would be lost. Log entries
    // without a net change do not stand in the way.
    if (ChangeCount() > 0)
        throw EDatabaseError("Must apply updates before refreshing data");
    // Unlike on opening, the packet is checked against the definitions instead of redefining them,
    // because the dataset stays open. Names and order are compared, types are not.
    loadFromProvider([&](const TDataPacket &packet) {
        const TFieldDefs &defs = this->defs();
        bool same = static_cast<int>(packet.Fields.size()) == defs.Count();
        for (int i = 0; same && i < defs.Count(); ++i)
            same = SameText(packet.Fields[static_cast<std::size_t>(i)].Name, defs[i].Name);
        if (!same)
            throw EDatabaseError("The provider's data no longer have the structure of the dataset");
    });
    rebuildView();
}

// The packet is read in full before SetData closes the dataset, so a failed read leaves the
// present data in place. LoadFromStream works the same way.
void TClientDataSet::LoadFromFile(const std::string &path) { SetData(ReadDataPacket(ReadFileBytes(path))); }

// Includes the change log, so pending edits survive a save and a later load.
void TClientDataSet::SaveToFile(const std::string &path) const {
    WriteFileAtomic(path, WriteDataPacket(DataWithChangeLog()));
}

void TClientDataSet::LoadFromStream(const TMemoryStream &stream) { SetData(ReadDataPacket(stream.bytes())); }

// ---- provider -------------------------------------------------------------------------------

TDataPacket TDataSetProvider::GetData() const {
    if (!DataSet)
        throw EDatabaseError("Missing DataSet property");
    // A client dataset hands over its store directly, including rows its filter hides; another
    // kind of dataset is read through DataPacketFromDataSet. A closed source is opened and left
    // open.
    if (const auto *cds = dynamic_cast<const TClientDataSet *>(DataSet)) {
        if (!cds->Active())
            DataSet->Open();
        return cds->Data();
    }
    if (!DataSet->Active())
        DataSet->Open();
    return DataPacketFromDataSet(*DataSet);
}

// Offers each change of the delta to BeforeUpdateRecord, which must set done for it to count as
// applied; without a handler each one fails. applied gets one entry per change tried, in delta
// order, and LastErrors a message for each failure.
int TDataSetProvider::ApplyUpdates(const TDataPacket &delta, int MaxErrors, std::vector<bool> &applied) {
    LastErrors.clear();
    applied.clear();
    DoBeforeApplyUpdates();
    TClientDataSet deltaDS;
    // Loading the delta into a client dataset gives the handler UpdateStatus, OldValue and
    // NewValue for the row at hand.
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
            if (BeforeUpdateRecord)
                BeforeUpdateRecord(this, DataSet, &deltaDS, kind, done);
            if (!done)
                LastErrors.push_back("Record not applied");
        } catch (const std::exception &e) {
            // The handler may have set done before it threw.
            done = false;
            LastErrors.push_back(e.what());
        }
        applied.push_back(done);
        // MaxErrors is the number of failures tolerated: 0 stops at the first, 2 at the third, and
        // a negative value does not stop at all. The failure that ends the loop is already in
        // applied; later changes have no entry.
        if (!done && ++failed > MaxErrors && MaxErrors >= 0)
            break;
    }
    DoAfterApplyUpdates();
    return failed;
}

} // namespace qn
