/*
 * Talks to a Firebird server through the client library's interfaces and turns result rows into
 * the program's field values and data packets. Work runs from attachment to transaction to
 * statement to cursor. Transactions and statements keep a plain pointer to their attachment, and a
 * cursor keeps one to its statement and transaction, so the objects pointed to must stay in place
 * and outlive their users. A statement records column types and offsets when prepared, and its
 * cursor decodes values straight from one row buffer using the statement's status vector. Server
 * failures leave as EFirebirdError, except in destructors, which swallow them.
 */
#include "data/FbClient.h"

#include <firebird/Interface.h>
#include <ibase.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/data/DataPacket.h"
#include "platform/data/MemDataSet.h"
#include "platform/text/Text.h"

namespace qn {

using namespace Firebird;

namespace {

// The library's root interface, fetched on the first call and kept for the life of the process;
// utilities, status vectors and the provider all come from it.
IMaster *Master() {
    static IMaster *master = fb_get_master_interface();
    return master;
}

IUtil *Util() { return Master()->getUtilInterface(); }

// Days between the client library's day zero (17 November 1858) and the dataset's.
constexpr int kDateOffset = 15018;
// The library counts time of day in units of 1/10000 second, so a day has 86400 * 10000 =
// 864000000 of them. A double keeps the divisions below from truncating.
constexpr double kTimeUnitsPerDay = 86400.0 * ISC_TIME_SECONDS_PRECISION;
// Character set ids sit in the low byte of the number the server reports and the collation in the
// byte above, which is why comparisons mask with 0xFF first.
constexpr unsigned kCharSetNone = 0;
constexpr unsigned kCharSetOctets = 1;

// The characters of an unquoted identifier or parameter name. ParseNamedParams uses it both to
// find where a name ends and to tell a q'...' literal from a name that ends in q.
bool IsNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           c == '#';
}

// Values are copied out of the message buffer byte by byte, because a column's offset need not
// suit the alignment of T and the buffer was not declared as T.
template <typename T> T Read(const unsigned char *p) {
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

template <typename T> void Write(unsigned char *p, T value) { std::memcpy(p, &value, sizeof value); }

// The result fits 64 bits for n up to 18; zero or a negative n gives 1.
std::int64_t Pow10(int n) {
    std::int64_t r = 1;
    while (n-- > 0)
        r *= 10;
    return r;
}

// Writes an integer with its decimal scale without passing through floating point. A positive
// scale multiplies, so 12 with scale 2 is "1200"; a negative one places a point, so 1234 with
// scale -2 is "12.34".
std::string DecimalText(std::int64_t unscaled, int scale) {
    if (scale >= 0)
        return std::to_string(unscaled * Pow10(scale));
    const int decimals = -scale;
    // Through unsigned, so that the smallest 64-bit value keeps its digits.
    std::uint64_t magnitude = unscaled < 0 ? 0 - static_cast<std::uint64_t>(unscaled) : unscaled;
    std::string digits = std::to_string(magnitude);
    // At least one digit must stand before the point. For 5 with scale -2 the text "5" gets 2 + 1
    // - 1 = 2 zeros, becomes "005" and ends as "0.05".
    if (digits.size() <= static_cast<std::size_t>(decimals))
        digits.insert(0, static_cast<std::size_t>(decimals) + 1 - digits.size(), '0');
    digits.insert(digits.size() - static_cast<std::size_t>(decimals), 1, '.');
    return unscaled < 0 ? "-" + digits : digits;
}

// Gives days since the dataset's day zero, with the time of day as the fraction. The day before
// day zero at 06:00 is -1 - 0.25 = -1.25, not -0.75.
double ToDateTime(ISC_DATE date, ISC_TIME time) {
    const double days = static_cast<double>(date) - kDateOffset;
    const double fraction = time / kTimeUnitsPerDay;
    // Before day zero the time still counts forward from the date, as a negative fraction.
    return days >= 0 ? days + fraction : days - fraction;
}

// The inverse of ToDateTime: the whole part is the date, and the fraction counts as time by its
// absolute value on both sides of day zero. So -1.25 is split into day -1 and a quarter of a day,
// 06:00.
ISC_TIMESTAMP FromDateTime(double value) {
    double days = std::trunc(value);
    auto units = std::llround(std::fabs(value - days) * kTimeUnitsPerDay);
    // Rounding can reach a full 24 hours, which is no valid time of day. Such a value becomes
    // midnight of the next day, and adding 1 is right for negative dates too: just under -2 is the
    // end of day -1, and the next day is 0.
    if (units >= static_cast<long long>(kTimeUnitsPerDay)) {
        units -= static_cast<long long>(kTimeUnitsPerDay);
        days += 1;
    }
    ISC_TIMESTAMP ts;
    ts.timestamp_date = static_cast<ISC_DATE>(days + kDateOffset);
    ts.timestamp_time = static_cast<ISC_TIME>(units);
    return ts;
}

std::string DateText(ISC_DATE date) {
    unsigned y = 0, m = 0, d = 0;
    Util()->decodeDate(date, &y, &m, &d);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", y, m, d);
    return buf;
}

std::string TimeText(ISC_TIME time) {
    unsigned h = 0, m = 0, s = 0, f = 0;
    Util()->decodeTime(time, &h, &m, &s, &f);
    char buf[32];
    // Four fraction digits match the library's unit of 1/10000 second, so half a second past noon
    // reads 12:00:00.5000.
    std::snprintf(buf, sizeof buf, "%02u:%02u:%02u.%04u", h, m, s, f);
    return buf;
}

// The server reports text lengths in bytes for the character set's widest character. MapFieldType
// divides by this to get characters: a VARCHAR(20) in UTF8 has length 80 and becomes size 20.
// Character sets not listed here keep their length in bytes.
int BytesPerChar(unsigned charSet) {
    switch (charSet & 0xFF) {
    case 3: // UNICODE_FSS
        return 3;
    case 4: // UTF8
        return 4;
    default:
        return 1;
    }
}

// Chooses the dataset type for a column or parameter from the server's description. SqlType must
// already be free of its null flag, as the statement constructor leaves it, or no case would
// match.
void MapFieldType(FbColumn &c) {
    switch (c.SqlType) {
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64:
        // NUMERIC and DECIMAL values arrive as integers with a negative scale. A NUMERIC(9,2)
        // stored as SQL_LONG with scale -2 becomes ftBCD with Size 2, so its decimals stay exact.
        if (c.Scale < 0) {
            c.FieldType = TFieldType::ftBCD;
            c.Size = -c.Scale;
        } else {
            c.FieldType = c.SqlType == SQL_SHORT  ? TFieldType::ftSmallint
                          : c.SqlType == SQL_LONG ? TFieldType::ftInteger
                                                  : TFieldType::ftLargeint;
        }
        break;
    case SQL_FLOAT:
        // Single precision, so that 0.1 shows as 0.1 and not as the double nearest the float.
        c.FieldType = TFieldType::ftSingle;
        break;
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        c.FieldType = TFieldType::ftFloat;
        break;
    case SQL_TEXT:
    case SQL_VARYING:
        // OCTETS columns hold raw bytes, so they become byte fields whose size is the byte length,
        // with no conversion to characters.
        if ((c.CharSet & 0xFF) == kCharSetOctets) {
            c.FieldType = c.SqlType == SQL_TEXT ? TFieldType::ftBytes : TFieldType::ftVarBytes;
            c.Size = static_cast<int>(c.Length);
        } else {
            c.FieldType = TFieldType::ftString;
            c.Size = static_cast<int>(c.Length) / BytesPerChar(c.CharSet);
        }
        break;
    case SQL_TYPE_DATE:
        c.FieldType = TFieldType::ftDate;
        break;
    case SQL_TYPE_TIME:
        c.FieldType = TFieldType::ftTime;
        break;
    case SQL_TIMESTAMP:
        c.FieldType = TFieldType::ftDateTime;
        break;
    case SQL_BOOLEAN:
        c.FieldType = TFieldType::ftBoolean;
        break;
    case SQL_BLOB:
        // Subtype 1 is Firebird's text blob; other subtypes are handed out as bytes.
        c.FieldType = c.SubType == 1 ? TFieldType::ftMemo : TFieldType::ftBlob;
        break;
    case SQL_ARRAY:
        // Read as the text that lists its elements; never written back.
        c.FieldType = TFieldType::ftMemo;
        break;
    default: // a bare NULL and kinds this program never stores
        c.FieldType = TFieldType::ftString;
        break;
    }
}

// Lets a unique_ptr hold one of the library's reference-counted interfaces: dropping the pointer
// gives back its reference instead of deleting the object.
template <typename T> struct Releaser {
    void operator()(T *p) const {
        if (p)
            p->release();
    }
};
template <typename T> using Ref = std::unique_ptr<T, Releaser<T>>;

} // namespace

// One status vector per handle object, reused by each call on it.
class FbStatus {
  public:
    // The wrapper refers to the vector that status_ points to, so status_ has to be declared, and
    // therefore initialised, first.
    FbStatus() : status_(Master()->getStatus()), wrapper_(status_) {}
    ~FbStatus() { status_->dispose(); }
    FbStatus(const FbStatus &) = delete;
    FbStatus &operator=(const FbStatus &) = delete;

    // Makes "&st" yield the wrapper that the library's calls expect. Through a unique_ptr the same
    // thing is written "&*status_", which dereferences the pointer and then applies this operator.
    CheckStatusWrapper *operator&() { return &wrapper_; }
    // Only the error bit counts; a call that left nothing but warnings is treated as a success.
    bool Failed() const { return (wrapper_.getState() & IStatus::STATE_ERRORS) != 0; }
    void Check() {
        if (Failed())
            Raise();
    }
    // Formats the status vector into one message of at most 2047 characters and attaches the first
    // error code, or 0 when the vector does not begin with one. It reads the vector as the last
    // call left it, so no other call on the same status may come in between.
    [[noreturn]] void Raise() {
        char buf[2048];
        Util()->formatStatus(buf, sizeof buf, status_);
        const intptr_t *errors = wrapper_.getErrors();
        const intptr_t code = errors && errors[0] == isc_arg_gds ? errors[1] : 0;
        throw EFirebirdError(buf, code);
    }

  private:
    IStatus *status_;
    CheckStatusWrapper wrapper_;
};

// Closing calls release their interface when they succeed; after a failure it is released here
// and the failure raised.
template <typename T, typename Call> void ReleaseAfter(T *handle, FbStatus &st, Call &&call) {
    // The call reports through st rather than by exception, so the release below is reached after
    // a failure. Callers clear their own member before they come here, and so hold no handle when
    // the failure is raised.
    call(handle);
    if (st.Failed()) {
        handle->release();
        st.Raise();
    }
}

// ---- named parameters ---------------------------------------------------------------------

FbParsedSql ParseNamedParams(std::string_view sql) {
    // One pass over the text: literals, quoted identifiers and comments are copied as they stand,
    // and each :name outside them becomes a question mark. "A = :ID and B = ':X'" gives "A = ? and
    // B = ':X'" with the one name "ID".
    FbParsedSql out;
    out.Sql.reserve(sql.size());
    const std::size_t n = sql.size();
    std::size_t i = 0;
    // Copies from the current position up to end and moves there, so the scan resumes after a
    // whole literal or comment.
    auto copyUntil = [&](std::size_t end) {
        out.Sql.append(sql.substr(i, end - i));
        i = end;
    };
    while (i < n) {
        const char c = sql[i];
        if (c == '\'' || c == '"') {
            std::size_t j = i + 1;
            while (j < n) {
                if (sql[j] == c) {
                    // A doubled quote stands for one quote inside the text, as in 'it''s', and
                    // does not end the literal.
                    if (j + 1 < n && sql[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            // An unterminated literal leaves j at n, and the minimum keeps the copy within the
            // text; the server then judges the statement.
            copyUntil(std::min(j + 1, n));
        } else if ((c == 'q' || c == 'Q') && i + 2 < n && sql[i + 1] == '\'' && (i == 0 || !IsNameChar(sql[i - 1]))) {
            // q'<...>' literals end at their closing delimiter followed by a quote.
            char open = sql[i + 2], close = open;
            // An opening bracket is closed by its counterpart; any other delimiter closes itself,
            // so q'!it's!' ends at the second exclamation mark.
            if (open == '(')
                close = ')';
            else if (open == '[')
                close = ']';
            else if (open == '{')
                close = '}';
            else if (open == '<')
                close = '>';
            std::size_t j = i + 3;
            // Both the delimiter and the quote must match, so a lone quote or a lone delimiter
            // inside the literal does not end it.
            while (j + 1 < n && !(sql[j] == close && sql[j + 1] == '\''))
                ++j;
            copyUntil(std::min(j + 2, n));
        } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
            // The comment is copied without its line break, which the next round copies as an
            // ordinary character.
            const std::size_t j = sql.find('\n', i);
            copyUntil(j == std::string_view::npos ? n : j);
        } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            const std::size_t j = sql.find("*/", i + 2);
            copyUntil(j == std::string_view::npos ? n : j + 2);
        } else if (c == ':' && i + 1 < n && IsNameChar(sql[i + 1])) {
            std::size_t j = i + 1;
            while (j < n && IsNameChar(sql[j]))
                ++j;
            // Each occurrence adds an entry, even of a name already seen: ":A + :A" gives two
            // question marks and the names "A", "A". The position in this list is the parameter's
            // index at the server.
            out.ParamNames.emplace_back(sql.substr(i + 1, j - i - 1));
            out.Sql += '?';
            i = j;
        } else if (c == '?') {
            // An unnamed placeholder takes an empty name, which keeps the later names in step with
            // their indexes. Its value is set by index.
            out.ParamNames.emplace_back();
            out.Sql += '?';
            ++i;
        } else {
            out.Sql += c;
            ++i;
        }
    }
    return out;
}

std::string FbConnectParams::Target() const {
    // Without a host the target is the bare database path or alias, and the port is left out too.
    if (Host.empty())
        return Database;
    // An IPv6 address contains colons, which would be confused with the one before the database,
    // so it is put in brackets. Host "::1", port 3050 and database "/db/a.fdb" give
    // "[::1]/3050:/db/a.fdb"; a host already in brackets is kept.
    std::string host = Host.find(':') != std::string::npos && Host.front() != '[' ? "[" + Host + "]" : Host;
    if (Port != 0)
        host += "/" + std::to_string(Port);
    return host + ":" + Database;
}

// ---- attachment ---------------------------------------------------------------------------

namespace {

// Builds the block of connection options sent on attach or create. Empty settings are left out, so
// the client library's own defaults apply to them.
std::vector<unsigned char> BuildDpb(const FbConnectParams &params, bool create) {
    FbStatus status;
    IXpbBuilder *dpb = Util()->getXpbBuilder(&status, IXpbBuilder::DPB, nullptr, 0);
    status.Check();
    if (!params.User.empty())
        dpb->insertString(&status, isc_dpb_user_name, params.User.c_str());
    if (!params.Password.empty())
        dpb->insertString(&status, isc_dpb_password, params.Password.c_str());
    if (!params.CharacterSet.empty())
        dpb->insertString(&status, isc_dpb_lc_ctype, params.CharacterSet.c_str());
    // Set for a new database alone: text columns default to UTF8, and SQL dialect 3 matches the
    // dialect statements are prepared with.
    if (create) {
        dpb->insertString(&status, isc_dpb_set_db_charset, "UTF8");
        dpb->insertInt(&status, isc_dpb_sql_dialect, 3);
    }
    const unsigned char *buf = dpb->getBuffer(&status);
    std::vector<unsigned char> out(buf, buf + dpb->getBufferLength(&status));
    // The outcome is noted first, so that the builder is disposed of on both paths before anything
    // is raised.
    const bool failed = status.Failed();
    dpb->dispose();
    if (failed)
        status.Raise();
    return out;
}

} // namespace

// A new object has a status vector but no handle; Native raises until an attachment has been moved
// in.
FbAttachment::FbAttachment() : status_(std::make_unique<FbStatus>()) {}

FbAttachment::~FbAttachment() {
    try {
        Detach();
    } catch (...) {
        // Closing never raises; the handle is released by Detach either way.
    }
}

FbAttachment::FbAttachment(FbAttachment &&other) noexcept
    : status_(std::move(other.status_)), att_(std::exchange(other.att_, nullptr)) {
    // The moved-from object gets a fresh status vector because its methods dereference it without
    // a check; it can still be assigned to or destroyed.
    other.status_ = std::make_unique<FbStatus>();
}

// The current attachment is closed first, and a failure to close it is dropped, since an
// assignment that is noexcept must not raise.
FbAttachment &FbAttachment::operator=(FbAttachment &&other) noexcept {
    if (this != &other) {
        try {
            Detach();
        } catch (...) {
        }
        std::swap(status_, other.status_);
        att_ = std::exchange(other.att_, nullptr);
    }
    return *this;
}

// The gate for every use of the handle: a closed attachment raises here instead of passing a null
// pointer to the library. Code 0 marks an error that did not come from the server.
IAttachment *FbAttachment::Native() const {
    if (!att_)
        throw EFirebirdError("Database not connected", 0);
    return att_;
}

// Attach and CreateDatabase share this path and differ in the options and in the provider call.
// The dispatcher is held only for the call; the attachment does not need it afterwards.
FbAttachment FbAttachment::Open(const FbConnectParams &params, bool create) {
    const auto dpb = BuildDpb(params, create);
    const auto target = params.Target();
    const auto size = static_cast<unsigned>(dpb.size());
    FbAttachment a;
    Ref<IProvider> provider(Master()->getDispatcher());
    a.att_ = create ? provider->createDatabase(&*a.status_, target.c_str(), size, dpb.data())
                    : provider->attachDatabase(&*a.status_, target.c_str(), size, dpb.data());
    a.status_->Check();
    return a;
}

FbAttachment FbAttachment::Attach(const FbConnectParams &params) { return Open(params, false); }

FbAttachment FbAttachment::CreateDatabase(const FbConnectParams &params) { return Open(params, true); }

// The handle is cleared before the call, so the object counts as closed even when detaching fails,
// and a second call does nothing.
void FbAttachment::Detach() {
    if (!att_)
        return;
    ReleaseAfter(std::exchange(att_, nullptr), *status_, [&](IAttachment *a) { a->detach(&*status_); });
}

// Deletes the database that the attachment is connected to. The object is disconnected afterwards
// whether or not the drop succeeded; unlike Detach, calling it on a closed attachment raises.
void FbAttachment::DropDatabase() {
    IAttachment *att = std::exchange(att_, nullptr);
    if (!att)
        throw EFirebirdError("Database not connected", 0);
    ReleaseAfter(att, *status_, [&](IAttachment *a) { a->dropDatabase(&*status_); });
}

// ---- transaction --------------------------------------------------------------------------

FbTransaction::FbTransaction(FbAttachment &attachment) : att_(&attachment), status_(std::make_unique<FbStatus>()) {
    FbStatus &st = *status_;
    IXpbBuilder *tpb = Util()->getXpbBuilder(&st, IXpbBuilder::TPB, nullptr, 0);
    st.Check();
    // These tags ask for a writing transaction in read committed mode with record versions: each
    // statement sees what others have committed, and a reader gets the last committed version of a
    // row instead of waiting for its writer.
    tpb->insertTag(&st, isc_tpb_write);
    tpb->insertTag(&st, isc_tpb_read_committed);
    tpb->insertTag(&st, isc_tpb_rec_version);
    tpb->insertTag(&st, isc_tpb_wait);
    // A conflicting lock is waited for up to 10 seconds; after that the statement fails, so a
    // stuck transaction elsewhere cannot block this one for ever.
    tpb->insertInt(&st, isc_tpb_lock_timeout, 10);
    const unsigned char *buf = tpb->getBuffer(&st);
    const unsigned len = tpb->getBufferLength(&st);
    if (!st.Failed())
        tra_ = attachment.Native()->startTransaction(&st, len, buf);
    // The builder is disposed of before the check, which may raise and leave the constructor.
    tpb->dispose();
    st.Check();
}

// A transaction that was not committed is rolled back, so an exception between start and Commit
// leaves none of its changes behind.
FbTransaction::~FbTransaction() {
    try {
        Rollback();
    } catch (...) {
    }
}

FbTransaction::FbTransaction(FbTransaction &&other) noexcept
    : att_(other.att_), status_(std::move(other.status_)), tra_(std::exchange(other.tra_, nullptr)) {
    other.status_ = std::make_unique<FbStatus>();
}

ITransaction *FbTransaction::Native() const {
    if (!tra_)
        throw EFirebirdError("Transaction not active", 0);
    return tra_;
}

// Raises when no transaction is active, so a second Commit on the same object is an error, while a
// Rollback after a Commit does nothing.
void FbTransaction::Commit() {
    ITransaction *tra = Native();
    tra->commit(&*status_);
    // A refused commit leaves the transaction open; it is rolled back when dropped.
    status_->Check();
    // A successful commit has already released the interface, so the pointer is only forgotten
    // here; releasing it again would be one release too many.
    tra_ = nullptr;
}

void FbTransaction::Rollback() {
    if (!tra_)
        return;
    ReleaseAfter(std::exchange(tra_, nullptr), *status_, [&](ITransaction *t) { t->rollback(&*status_); });
}

// Makes the changes permanent but keeps the transaction and its handle in use, so tra_ is not
// cleared and Commit or Rollback is still due.
void FbTransaction::CommitRetaining() {
    Native()->commitRetaining(&*status_);
    status_->Check();
}

// ---- statement ----------------------------------------------------------------------------

struct FbStatement::Input {
    Ref<IMessageMetadata> meta;
    // Kept in 64-bit words so that the message starts on an 8-byte boundary.
    std::vector<std::uint64_t> buffer;
    unsigned char *data() { return buffer.empty() ? nullptr : reinterpret_cast<unsigned char *>(buffer.data()); }
};

FbStatement::FbStatement(FbTransaction &transaction, std::string_view sql, bool namedParams)
    : att_(&transaction.Attachment()), status_(std::make_unique<FbStatus>()) {
    // With namedParams off the text goes to the server untouched and the parameters can be set by
    // index only, since their names stay empty.
    if (namedParams) {
        auto parsed = ParseNamedParams(sql);
        sql_ = std::move(parsed.Sql);
        paramNames_ = std::move(parsed.ParamNames);
    } else {
        sql_ = sql;
    }
    FbStatus &st = *status_;
    try {
        // Prefetching brings the parameter and column descriptions along with the prepare, which
        // saves the queries below further round trips.
        stmt_ = att_->Native()->prepare(&st, transaction.Native(), static_cast<unsigned>(sql_.size()), sql_.c_str(),
                                        SQL_DIALECT_V6, IStatement::PREPARE_PREFETCH_METADATA);
        st.Check();
        inMeta_ = stmt_->getInputMetadata(&st);
        st.Check();
        outMeta_ = stmt_->getOutputMetadata(&st);
        st.Check();
        // The server's count decides how many parameters there are. Without named parameters this
        // creates that many empty names, so names and values have the same length in either mode.
        paramNames_.resize(inMeta_->getCount(&st));
        // Parameters start out as null; one that is not set before a run is sent as null.
        params_.assign(paramNames_.size(), std::monostate{});
        paramInfo_.resize(paramNames_.size());
        for (unsigned i = 0; i < paramInfo_.size(); ++i) {
            FbColumn &c = paramInfo_[i];
            // The lowest bit of the type number only says that nulls are allowed: 496 and 497 are
            // both SQL_LONG. Clearing it lets types be compared with the constants.
            c.SqlType = inMeta_->getType(&st, i) & ~1u;
            c.SubType = inMeta_->getSubType(&st, i);
            c.Scale = inMeta_->getScale(&st, i);
            c.Length = inMeta_->getLength(&st, i);
            c.CharSet = inMeta_->getCharSet(&st, i);
            MapFieldType(c);
        }

        const unsigned count = outMeta_->getCount(&st);
        columns_.resize(count);
        outOffsets_.resize(count);
        outNullOffsets_.resize(count);
        for (unsigned i = 0; i < count; ++i) {
            FbColumn &c = columns_[i];
            // The alias is what the dataset shows, while Relation and Field name the origin:
            // "select ID as CODE from T" gives Name CODE, Relation T and Field ID.
            c.Name = outMeta_->getAlias(&st, i);
            c.Relation = outMeta_->getRelation(&st, i);
            c.Field = outMeta_->getField(&st, i);
            c.SqlType = outMeta_->getType(&st, i) & ~1u;
            c.SubType = outMeta_->getSubType(&st, i);
            c.Scale = outMeta_->getScale(&st, i);
            c.Length = outMeta_->getLength(&st, i);
            c.CharSet = outMeta_->getCharSet(&st, i);
            c.Nullable = outMeta_->isNullable(&st, i);
            // Cursors read every value through these offsets, so they are taken once here instead
            // of asking the metadata for each row.
            outOffsets_[i] = outMeta_->getOffset(&st, i);
            outNullOffsets_[i] = outMeta_->getNullOffset(&st, i);
            MapFieldType(c);
        }
        outLength_ = outMeta_->getMessageLength(&st);
        st.Check();
    } catch (...) {
        // A constructor that raises does not run the destructor, so what was obtained so far is
        // released here.
        release();
        throw;
    }
}

FbStatement::~FbStatement() { release(); }

// Each pointer is cleared as it is released, so a repeated call does nothing. A successful free
// already releases the statement; only after a failed one is the reference dropped here.
void FbStatement::release() noexcept {
    if (inMeta_)
        std::exchange(inMeta_, nullptr)->release();
    if (outMeta_)
        std::exchange(outMeta_, nullptr)->release();
    if (stmt_) {
        IStatement *stmt = std::exchange(stmt_, nullptr);
        stmt->free(&*status_);
        if (status_->Failed())
            stmt->release();
    }
}

FbStatement::FbStatement(FbStatement &&other) noexcept
    : att_(other.att_), status_(std::move(other.status_)), stmt_(std::exchange(other.stmt_, nullptr)),
      inMeta_(std::exchange(other.inMeta_, nullptr)), outMeta_(std::exchange(other.outMeta_, nullptr)),
      sql_(std::move(other.sql_)), paramNames_(std::move(other.paramNames_)), params_(std::move(other.params_)),
      columns_(std::move(other.columns_)), paramInfo_(std::move(other.paramInfo_)),
      outOffsets_(std::move(other.outOffsets_)), outNullOffsets_(std::move(other.outNullOffsets_)),
      outLength_(other.outLength_) {
    // A moved-from statement has no native handle, and Native raises on it. Since a cursor points
    // at its statement object, a statement is not to be moved while a cursor on it is open.
    other.status_ = std::make_unique<FbStatus>();
}

IStatement *FbStatement::Native() const {
    if (!stmt_)
        throw EFirebirdError("Statement not prepared", 0);
    return stmt_;
}

// Values stay in place after a run, so a repeated execution needs only those that change;
// ClearParams sets them all back to null.
void FbStatement::SetParam(int index, TFieldValue value) {
    if (index < 0 || index >= ParamCount())
        throw EFirebirdError("Parameter index " + std::to_string(index) + " out of range", 0);
    params_[static_cast<std::size_t>(index)] = std::move(value);
}

void FbStatement::SetParam(std::string_view name, const TFieldValue &value) {
    bool found = false;
    // The loop runs on after a match, because one name can stand at several places in the
    // statement and all of them take the value.
    for (std::size_t i = 0; i < paramNames_.size(); ++i)
        if (SameText(paramNames_[i], name)) {
            params_[i] = value;
            found = true;
        }
    if (!found)
        throw EFirebirdError("Parameter '" + std::string(name) + "' not found", 0);
}

void FbStatement::ClearParams() { std::fill(params_.begin(), params_.end(), TFieldValue{}); }

namespace {

// Stores the data as a new blob and returns the id by which a parameter refers to it. The data
// goes in pieces of 32768 bytes, since a segment's length must fit 16 bits: 70000 bytes go as
// 32768, 32768 and 4464. Empty data still creates a blob, one without segments.
ISC_QUAD WriteBlob(FbAttachment &att, FbTransaction &tra, FbStatus &st, const unsigned char *data, std::size_t size) {
    ISC_QUAD id{};
    IBlob *blob = att.Native()->createBlob(&st, tra.Native(), &id, 0, nullptr);
    st.Check();
    constexpr std::size_t kSegment = 32768;
    for (std::size_t off = 0; off < size && !st.Failed(); off += kSegment)
        blob->putSegment(&st, static_cast<unsigned>(std::min(kSegment, size - off)), data + off);
    if (st.Failed()) {
        blob->cancel(&st);
        blob->release();
        st.Raise();
    }
    ReleaseAfter(blob, st, [&](IBlob *b) { b->close(&st); });
    return id;
}

} // namespace

// Works in two passes: the first describes each parameter by the type of the value it holds, the
// second writes the values at the offsets of that description. The server converts from the
// value's type to the column's. It runs anew for each execution, since types and lengths may
// differ each time.
FbStatement::Input FbStatement::buildInput(FbTransaction &transaction) {
    Input in;
    if (params_.empty())
        return in;
    FbStatus &st = *status_;
    // The builder starts from the server's own description, which parameters skipped in the loop
    // below keep.
    Ref<IMetadataBuilder> builder(inMeta_->getBuilder(&st));
    st.Check();
    for (unsigned i = 0; i < params_.size(); ++i) {
        const TFieldValue &v = params_[i];
        const unsigned orig = inMeta_->getType(&st, i) & ~1u;
        // Scale, subtype and character set are written even when they are zero. Otherwise an
        // integer 5 sent to a NUMERIC(9,2) would keep scale -2 and arrive as 0.05.
        auto set = [&](unsigned type, unsigned length, int scale = 0, int subType = 0, unsigned charSet = 0) {
            builder->setType(&st, i, type);
            builder->setLength(&st, i, length);
            builder->setScale(&st, i, scale);
            builder->setSubType(&st, i, subType);
            builder->setCharSet(&st, i, charSet);
        };
        if (std::holds_alternative<std::monostate>(v)) {
            continue; // the server's own description, sent as null
        } else if (orig == SQL_BLOB && (std::holds_alternative<std::string>(v) || std::holds_alternative<TBytes>(v))) {
            continue; // a blob written before the call, sent by its id
        } else if (std::holds_alternative<bool>(v)) {
            set(SQL_BOOLEAN, 1);
        } else if (std::holds_alternative<std::int64_t>(v)) {
            set(SQL_INT64, 8);
        } else if (std::holds_alternative<double>(v)) {
            set(SQL_DOUBLE, 8);
        } else if (std::holds_alternative<TCurrency>(v)) {
            set(SQL_INT64, 8, -4);
        } else if (const auto *d = std::get_if<TDecimal>(&v); d && d->Unscaled64()) {
            set(SQL_INT64, 8, -d->Scale);
        } else if (const auto *d = std::get_if<TDecimal>(&v)) {
            // Beyond 64 bits: as its digits, which the server converts exactly or refuses.
            set(SQL_VARYING, static_cast<unsigned>(d->ToString().size()));
        } else if (std::holds_alternative<TDateTime>(v)) {
            set(SQL_TIMESTAMP, 8);
        } else if (const auto *s = std::get_if<std::string>(&v)) {
            // Text for a text parameter is sent in the character set the server described; for
            // other targets, such as a date, it is marked as NONE. The declared length is at least
            // 1, while the length written later is the true one, so an empty string stays an empty
            // string.
            const bool text = orig == SQL_TEXT || orig == SQL_VARYING;
            set(SQL_VARYING, static_cast<unsigned>(std::max<std::size_t>(s->size(), 1)), 0, 0,
                text ? inMeta_->getCharSet(&st, i) : 0);
        } else if (const auto *b = std::get_if<TBytes>(&v)) {
            set(SQL_VARYING, static_cast<unsigned>(std::max<std::size_t>(b->size(), 1)), 0, 0, kCharSetOctets);
        }
        st.Check();
    }
    in.meta.reset(builder->getMetadata(&st));
    st.Check();
    const unsigned length = in.meta->getMessageLength(&st);
    st.Check();
    // Rounds up to whole 64-bit words, so a message of 13 bytes takes (13 + 7) / 8 = 2 words. Zero
    // filling leaves no stray bytes in the gaps and in null values.
    in.buffer.assign((length + 7) / 8, 0);
    unsigned char *msg = in.data();
    for (unsigned i = 0; i < params_.size(); ++i) {
        const TFieldValue &v = params_[i];
        // Offsets come from the rebuilt description; those of inMeta_ no longer hold once a type
        // or length has changed.
        unsigned char *p = msg + in.meta->getOffset(&st, i);
        const unsigned nullOffset = in.meta->getNullOffset(&st, i);
        const unsigned type = in.meta->getType(&st, i) & ~1u;
        st.Check();
        if (std::holds_alternative<std::monostate>(v)) {
            // A null indicator of -1 means null and 0 means that a value is present; the value's
            // own bytes are then not looked at.
            Write<ISC_SHORT>(msg + nullOffset, -1);
            continue;
        }
        Write<ISC_SHORT>(msg + nullOffset, 0);
        // Only text and byte values can get here: null was handled above, and the first pass gave
        // each other kind a type of its own. The blob is written in the same transaction that then
        // runs the statement.
        if (type == SQL_BLOB) {
            ISC_QUAD id;
            if (const auto *s = std::get_if<std::string>(&v))
                id = WriteBlob(*att_, transaction, st, reinterpret_cast<const unsigned char *>(s->data()), s->size());
            else {
                const auto &b = std::get<TBytes>(v);
                id = WriteBlob(*att_, transaction, st, b.data(), b.size());
            }
            Write(p, id);
        } else if (const auto *bv = std::get_if<bool>(&v)) {
            Write<FB_BOOLEAN>(p, *bv ? FB_TRUE : FB_FALSE);
        } else if (const auto *iv = std::get_if<std::int64_t>(&v)) {
            Write<ISC_INT64>(p, *iv);
        } else if (const auto *dv = std::get_if<double>(&v)) {
            Write<double>(p, *dv);
        } else if (const auto *cv = std::get_if<TCurrency>(&v)) {
            // Described above with scale -4, so the integer 12500 reaches the server as 1.25.
            Write<ISC_INT64>(p, cv->scaled);
        } else if (const auto *dec = std::get_if<TDecimal>(&v); dec && dec->Unscaled64()) {
            Write<ISC_INT64>(p, *dec->Unscaled64());
        } else if (const auto *dec = std::get_if<TDecimal>(&v)) {
            const std::string digits = dec->ToString();
            // A VARYING value is a 16-bit length followed by its bytes, which is why the data
            // starts at p + 2.
            Write<ISC_USHORT>(p, static_cast<ISC_USHORT>(digits.size()));
            std::memcpy(p + 2, digits.data(), digits.size());
        } else if (const auto *tv = std::get_if<TDateTime>(&v)) {
            Write(p, FromDateTime(tv->value));
        } else if (const auto *s = std::get_if<std::string>(&v)) {
            Write<ISC_USHORT>(p, static_cast<ISC_USHORT>(s->size()));
            std::memcpy(p + 2, s->data(), s->size());
        } else if (const auto *b = std::get_if<TBytes>(&v)) {
            Write<ISC_USHORT>(p, static_cast<ISC_USHORT>(b->size()));
            std::memcpy(p + 2, b->data(), b->size());
        }
    }
    return in;
}

void FbStatement::Execute(FbTransaction &transaction) {
    Input in = buildInput(transaction);
    // The extra word keeps the buffer from being empty when the statement returns no columns.
    std::vector<std::uint64_t> out((outLength_ + 7) / 8 + 1);
    Native()->execute(&*status_, transaction.Native(), in.meta.get(), in.data(), outMeta_, out.data());
    status_->Check();
}

// For statements that return a single row without a cursor, such as "insert ... returning". The
// values are decoded before returning, while the transaction that blobs need is still at hand.
std::vector<TFieldValue> FbStatement::ExecuteReturning(FbTransaction &transaction) {
    Input in = buildInput(transaction);
    // A cursor without a result set reads the one row from its own buffer.
    FbCursor row(*this, transaction, nullptr);
    Native()->execute(&*status_, transaction.Native(), in.meta.get(), in.data(), outMeta_,
                      reinterpret_cast<unsigned char *>(row.buffer_.data()));
    status_->Check();
    std::vector<TFieldValue> values;
    for (int i = 0; i < row.ColumnCount(); ++i)
        values.push_back(row.Value(i));
    return values;
}

// Tells the count of the statement's latest execution, so it has to be read before the statement
// runs again.
std::uint64_t FbStatement::RowsAffected() {
    const auto n = Native()->getAffectedRecords(&*status_);
    status_->Check();
    return n;
}

FbCursor FbStatement::Open(FbTransaction &transaction) {
    Input in = buildInput(transaction);
    // Passing outMeta_ makes rows arrive in the layout whose offsets the constructor recorded.
    IResultSet *rs = Native()->openCursor(&*status_, transaction.Native(), in.meta.get(), in.data(), outMeta_, 0);
    status_->Check();
    return FbCursor(*this, transaction, rs);
}

// ---- cursor -------------------------------------------------------------------------------

FbCursor::FbCursor(FbStatement &statement, FbTransaction &transaction, IResultSet *rs)
    : stmt_(&statement), tra_(&transaction), rs_(rs), buffer_((statement.outLength_ + 7) / 8 + 1) {}

FbCursor::~FbCursor() {
    try {
        Close();
    } catch (...) {
    }
}

FbCursor::FbCursor(FbCursor &&other) noexcept
    : stmt_(other.stmt_), tra_(other.tra_), rs_(std::exchange(other.rs_, nullptr)), buffer_(std::move(other.buffer_)) {}

// Uses the statement's status vector, so the statement must still exist. Calling it again, or on a
// cursor without a result set, does nothing.
void FbCursor::Close() {
    if (!rs_)
        return;
    FbStatus &st = *stmt_->status_;
    ReleaseAfter(std::exchange(rs_, nullptr), st, [&](IResultSet *rs) { rs->close(&st); });
}

// Overwrites the row buffer, so views from TextView and values not yet read are gone after each
// call.
bool FbCursor::Next() {
    if (!rs_)
        return false;
    FbStatus &st = *stmt_->status_;
    const int r = rs_->fetchNext(&st, buffer_.data());
    st.Check();
    if (r == IStatus::RESULT_OK)
        return true;
    // The cursor closes itself after the last row; further calls then return false without asking
    // the server.
    Close();
    return false;
}

// An index out of range raises through at(). The bytes mean something only after a successful Next
// and when the column is not null.
const unsigned char *FbCursor::data(int index) const {
    return reinterpret_cast<const unsigned char *>(buffer_.data()) +
           stmt_->outOffsets_.at(static_cast<std::size_t>(index));
}

bool FbCursor::IsNull(int index) const {
    const auto *base = reinterpret_cast<const unsigned char *>(buffer_.data());
    return Read<ISC_SHORT>(base + stmt_->outNullOffsets_.at(static_cast<std::size_t>(index))) != 0;
}

// Returns the stored integer without applying the scale: 12.34 in a NUMERIC(9,2) comes back as
// 1234. Callers combine it with the column's Scale, and test for null first.
std::int64_t FbCursor::AsScaledInt64(int index) const {
    const unsigned char *p = data(index);
    switch (Column(index).SqlType) {
    case SQL_SHORT:
        return Read<ISC_SHORT>(p);
    case SQL_LONG:
        return Read<ISC_LONG>(p);
    case SQL_INT64:
        return Read<ISC_INT64>(p);
    default:
        throw EFirebirdError("Column " + Column(index).Name + " is not an integer", 0);
    }
}

// The row holds only the blob's id, and the content is fetched here in the cursor's transaction,
// which must still be active.
std::string FbCursor::readBlob(int index) {
    ISC_QUAD id = Read<ISC_QUAD>(data(index));
    FbStatus &st = *stmt_->status_;
    IBlob *blob = stmt_->att_->Native()->openBlob(&st, tra_->Native(), &id, 0, nullptr);
    st.Check();
    std::string out;
    char buf[32768];
    for (;;) {
        unsigned got = 0;
        const int r = blob->getSegment(&st, sizeof buf, buf, &got);
        if (st.Failed())
            break;
        out.append(buf, got);
        // RESULT_SEGMENT means that the segment was longer than the buffer and its rest follows
        // with the next call. Any result other than these two ends the blob.
        if (r != IStatus::RESULT_OK && r != IStatus::RESULT_SEGMENT)
            break;
    }
    if (st.Failed()) {
        blob->release();
        st.Raise();
    }
    ReleaseAfter(blob, st, [&](IBlob *b) { b->close(&st); });
    return out;
}

// A NONE column does not tell its encoding, so the bytes decide: valid UTF-8 is taken as it is,
// and the rest is read as Windows-1252. A lone byte E8 is not valid UTF-8 and becomes "è".
std::string FbNoneText(std::string_view bytes) {
    return ValidUtf8(bytes) ? std::string(bytes) : Windows1252ToUtf8(bytes);
}

std::optional<std::string> FbWindows1252Bytes(std::string_view text) { return Utf8ToWindows1252(text); }

std::string FbCursor::noneText(int index, std::string bytes) {
    if (ValidUtf8(bytes))
        return bytes;
    std::string text = Windows1252ToUtf8(bytes);
    // Remembers the converted text on the statement's column, so that a later write can recognise
    // it and send it back in its old bytes. Text that was valid UTF-8 is not recorded.
    stmt_->columns_.at(static_cast<std::size_t>(index)).Windows1252Texts.insert(text);
    return text;
}

namespace {

// Array calls report through the older status array. Each fb_interpret call yields one message and
// moves p on until none is left, and the messages are joined line by line.
[[noreturn]] void RaiseLegacy(const ISC_STATUS *status) {
    std::string message;
    char buf[1024];
    const ISC_STATUS *p = status;
    while (fb_interpret(buf, sizeof buf, &p) > 0) {
        if (!message.empty())
            message += "\n";
        message += buf;
    }
    throw EFirebirdError(message.empty() ? "Array read failed" : message, status[0] == 1 ? status[1] : 0);
}

} // namespace

// Arrays are read with the older C calls, which need handles derived from the current attachment
// and transaction. The bounds come from the catalogue, the elements as text, and the result is a
// nested list in braces.
std::string FbCursor::readArray(int index) {
    const FbColumn &c = Column(index);
    // The bounds are looked up by table and column name, so an array that comes from an expression
    // cannot be read.
    if (c.Relation.empty() || c.Field.empty())
        throw EFirebirdError("Column " + c.Name + " is an array that is not a column of a table", 0);
    ISC_STATUS_ARRAY sv{};
    auto check = [&](ISC_STATUS r) {
        if (r)
            RaiseLegacy(sv);
    };
    isc_db_handle db = 0;
    isc_tr_handle tr = 0;
    check(fb_get_database_handle(sv, &db, stmt_->att_->Native()));
    check(fb_get_transaction_handle(sv, &tr, tra_->Native()));
    ISC_ARRAY_DESC desc{};
    check(isc_array_lookup_bounds(sv, &db, &tr, c.Relation.c_str(), c.Field.c_str(), &desc));
    const int dims = std::clamp<int>(desc.array_desc_dimensions, 1, 16);
    std::size_t count = 1;
    for (int d = 0; d < dims; ++d) {
        const ISC_ARRAY_BOUND &b = desc.array_desc_bounds[d];
        // Both bounds are included: 0:1 by 1:3 gives 2 * 3 = 6 elements.
        count *= static_cast<std::size_t>(std::max(0, b.array_bound_upper - b.array_bound_lower + 1));
    }
    // Every element comes converted by the server to text of a fixed width.
    const bool isText = desc.array_desc_dtype == blr_text || desc.array_desc_dtype == blr_varying ||
                        desc.array_desc_dtype == blr_cstring;
    // Text elements get four times their declared length, room for characters of up to four bytes;
    // 64 bytes hold the text of a number or date.
    const unsigned short width = isText ? static_cast<unsigned short>(desc.array_desc_length * 4) : 64;
    // Changing the descriptor's type is what makes the server convert; it then fills slots of
    // equal width, which are cut apart below.
    desc.array_desc_dtype = blr_text;
    desc.array_desc_length = width;
    desc.array_desc_scale = 0;
    std::string buffer(count * width, ' ');
    auto length = static_cast<ISC_LONG>(buffer.size());
    ISC_QUAD id = Read<ISC_QUAD>(data(index));
    check(isc_array_get_slice(sv, &db, &tr, &id, &desc, buffer.data(), &length));

    std::vector<std::string> elements;
    for (std::size_t i = 0; i < count; ++i) {
        std::string e = buffer.substr(i * width, width);
        // The length 2 is needed for the zero byte to count among the characters to strip. For a
        // blank element the search gives npos, and npos + 1 is 0, so everything is erased.
        e.erase(e.find_last_not_of(std::string(" \0", 2)) + 1);
        // Leading blanks are padding in converted numbers and dates, but content in text elements,
        // so text keeps them.
        e.erase(0, isText ? 0 : e.find_first_not_of(' ') == std::string::npos ? e.size() : e.find_first_not_of(' '));
        elements.push_back(FbNoneText(e));
    }
    // Row-major order: the last dimension varies fastest.
    std::size_t next = 0;
    // Calls itself once per dimension, and the innermost level takes elements through the shared
    // counter. Six elements in a 2 by 3 array become "{{1, 2, 3}, {4, 5, 6}}".
    auto list = [&](auto &self, int dim) -> std::string {
        const ISC_ARRAY_BOUND &b = desc.array_desc_bounds[dim];
        const int n = std::max(0, b.array_bound_upper - b.array_bound_lower + 1);
        std::string out = "{";
        for (int k = 0; k < n; ++k) {
            if (k > 0)
                out += ", ";
            out += dim + 1 < dims ? self(self, dim + 1) : elements.at(next++);
        }
        return out + "}";
    };
    return list(list, 0);
}

// Null gives an empty string, so a caller who must tell the two apart asks IsNull first. Blob and
// array columns go back to the server for their content.
std::string FbCursor::AsString(int index) {
    if (IsNull(index))
        return {};
    const FbColumn &c = Column(index);
    const unsigned char *p = data(index);
    switch (c.SqlType) {
    case SQL_TEXT: {
        std::string s(reinterpret_cast<const char *>(p), c.Length);
        // CHAR values come padded with blanks to their full width, which are cut off here; a value
        // of blanks alone becomes empty. OCTETS values keep every byte.
        if ((c.CharSet & 0xFF) != kCharSetOctets)
            s.erase(s.find_last_not_of(' ') + 1);
        return (c.CharSet & 0xFF) == kCharSetNone ? noneText(index, std::move(s)) : s;
    }
    case SQL_VARYING: {
        std::string s(reinterpret_cast<const char *>(p + 2), Read<ISC_USHORT>(p));
        return (c.CharSet & 0xFF) == kCharSetNone ? noneText(index, std::move(s)) : s;
    }
    case SQL_ARRAY:
        return readArray(index);
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64:
        return DecimalText(AsScaledInt64(index), c.Scale);
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT: {
        // The shortest text that reads back as the same number, as a user expects to see it.
        char buf[64];
        const auto r = c.SqlType == SQL_FLOAT ? std::to_chars(buf, buf + sizeof buf, Read<float>(p))
                                              : std::to_chars(buf, buf + sizeof buf, Read<double>(p));
        // to_chars writes no terminating zero, so the end it returns marks the length.
        return std::string(buf, r.ptr);
    }
    case SQL_TYPE_DATE:
        return DateText(Read<ISC_DATE>(p));
    case SQL_TYPE_TIME:
        return TimeText(Read<ISC_TIME>(p));
    case SQL_TIMESTAMP: {
        const auto ts = Read<ISC_TIMESTAMP>(p);
        return DateText(ts.timestamp_date) + " " + TimeText(ts.timestamp_time);
    }
    case SQL_BOOLEAN:
        return Read<FB_BOOLEAN>(p) ? "true" : "false";
    case SQL_BLOB:
        return readBlob(index);
    default:
        throw EFirebirdError("Column " + c.Name + " has a type this client does not read", 0);
    }
}

// Offers the text without copying it, for filling datasets quickly. The view points into the row
// buffer and holds until the next fetch.
std::optional<std::string_view> FbCursor::TextView(int index) const {
    const FbColumn &c = Column(index);
    const int charSet = c.CharSet & 0xFF;
    // No view is given for null, for binary data, or for NONE text, which has to go through
    // noneText to be converted and recorded. The caller then falls back on Value.
    if ((c.SqlType != SQL_TEXT && c.SqlType != SQL_VARYING) || charSet == kCharSetNone || charSet == kCharSetOctets ||
        c.FieldType == TFieldType::ftBytes || c.FieldType == TFieldType::ftVarBytes || IsNull(index))
        return std::nullopt;
    const auto *p = reinterpret_cast<const char *>(data(index));
    if (c.SqlType == SQL_VARYING)
        return std::string_view(p + 2, Read<ISC_USHORT>(reinterpret_cast<const unsigned char *>(p)));
    std::string_view text(p, c.Length);
    const std::size_t end = text.find_last_not_of(' ');
    return text.substr(0, end == std::string_view::npos ? 0 : end + 1);
}

// Goes through AsString, which leaves OCTETS values and blobs byte for byte as they are.
TBytes FbCursor::AsBytes(int index) {
    const std::string s = AsString(index);
    return TBytes(s.begin(), s.end());
}

// Decodes by the dataset type that MapFieldType chose, so each value matches the field that
// FbPacketFields describes for it. Null becomes the empty alternative.
TFieldValue FbCursor::Value(int index) {
    if (IsNull(index))
        return std::monostate{};
    const FbColumn &c = Column(index);
    const unsigned char *p = data(index);
    switch (c.FieldType) {
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftLargeint:
        return AsScaledInt64(index);
    case TFieldType::ftBCD:
        // The server's scale is negative where TDecimal counts decimals: 1234 with scale -2
        // becomes 1234 with 2 decimals, which is 12.34.
        return TDecimal{AsScaledInt64(index), -c.Scale};
    case TFieldType::ftSingle:
        return static_cast<double>(Read<float>(p));
    case TFieldType::ftFloat:
        return Read<double>(p);
    case TFieldType::ftDate:
        return TDateTime(ToDateTime(Read<ISC_DATE>(p), 0));
    case TFieldType::ftTime:
        // Passing the offset itself as the date gives day 0, so only the time is left: 06:00
        // becomes 0.25.
        return TDateTime(ToDateTime(kDateOffset, Read<ISC_TIME>(p)));
    case TFieldType::ftDateTime: {
        const auto ts = Read<ISC_TIMESTAMP>(p);
        return TDateTime(ToDateTime(ts.timestamp_date, ts.timestamp_time));
    }
    case TFieldType::ftBoolean:
        return Read<FB_BOOLEAN>(p) != 0;
    case TFieldType::ftBlob:
    case TFieldType::ftBytes:
    case TFieldType::ftVarBytes:
        return AsBytes(index);
    default:
        return AsString(index);
    }
}

// ---- catalogue and datasets ---------------------------------------------------------------

std::vector<std::string> FbPrimaryKeyColumns(FbTransaction &transaction, std::string_view table) {
    FbStatement stmt(transaction, "select s.RDB$FIELD_NAME from RDB$RELATION_CONSTRAINTS c"
                                  " join RDB$INDEX_SEGMENTS s on s.RDB$INDEX_NAME = c.RDB$INDEX_NAME"
                                  " where c.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY' and c.RDB$RELATION_NAME = :TABLE_NAME"
                                  " order by s.RDB$FIELD_POSITION");
    // The name is compared as the catalogue stores it, which for names created without quotes
    // means upper case. A table without a primary key gives an empty list; a key of several
    // columns comes in key order.
    stmt.SetParam("TABLE_NAME", std::string(table));
    std::vector<std::string> out;
    FbCursor cursor = stmt.Open(transaction);
    while (cursor.Next())
        out.push_back(cursor.AsString(0));
    return out;
}

TDataPacket FbReadDataPacket(FbCursor &cursor, const std::vector<std::string> &keyFields) {
    // The fields come from the prepared statement's description, so a query without rows still
    // gives a packet with all its fields.
    TDataPacket packet = FbPacketFields(cursor, keyFields);
    const auto count = static_cast<std::size_t>(cursor.ColumnCount());
    while (cursor.Next()) {
        TDataPacketRow row;
        row.Values.reserve(count);
        for (int i = 0; i < cursor.ColumnCount(); ++i)
            row.Values.emplace_back(cursor.Value(i));
        packet.Rows.push_back(std::move(row));
    }
    return packet;
}

// Appends the remaining rows straight to a record store, without a packet in between. Field f of
// the store takes column f of the cursor, so the store must have been laid out from the same
// cursor's FbPacketFields.
void FbAppendRows(FbCursor &cursor, TRecordStore &records) {
    const int count = cursor.ColumnCount();
    while (cursor.Next()) {
        const std::size_t r = records.Append();
        for (int i = 0; i < count; ++i) {
            const auto f = static_cast<std::size_t>(i);
            // Text that needs no conversion is handed over as a view; all else, nulls included,
            // goes through Value.
            if (const auto text = cursor.TextView(i))
                records.SetText(r, f, *text);
            else
                records.Set(r, f, cursor.Value(i));
        }
    }
}

// Reads only column descriptions and fetches nothing, so it can run before the first Next.
TDataPacket FbPacketFields(const FbCursor &cursor, const std::vector<std::string> &keyFields) {
    TDataPacket packet;
    std::vector<std::string> names;
    for (int i = 0; i < cursor.ColumnCount(); ++i) {
        const FbColumn &c = cursor.Column(i);
        TDataPacketField f;
        f.Name = c.Name;
        // Dataset field names must differ, so repeats are numbered from the original name: three
        // columns called ID become ID, ID_1 and ID_2.
        for (int n = 1; std::any_of(names.begin(), names.end(), [&](const auto &x) { return SameText(x, f.Name); });
             ++n)
            f.Name = c.Name + "_" + std::to_string(n);
        names.push_back(f.Name);
        f.DataType = c.FieldType;
        f.Size = c.Size;
        if (c.FieldType == TFieldType::ftBCD) {
            // The precision of the storage: the message does not carry the declared one.
            f.Size = c.SqlType == SQL_SHORT ? 4 : c.SqlType == SQL_LONG ? 9 : 18;
            // For these fields Size is the precision and Decimals the scale: a NUMERIC(9,2) kept
            // in 32 bits gets 9 and 2.
            f.Decimals = -c.Scale;
        }
        f.Required = !c.Nullable;
        // Arrays are shown as text that cannot be turned back into elements here, so their fields
        // refuse editing.
        f.ReadOnly = c.SqlType == SQL_ARRAY;
        f.ProvFlags = ppfInUpdate | ppfInWhere;
        // The key is matched by the table's column name and not by the alias, so with key ID the
        // column "ID as CODE" is still marked. Expressions have no column name and are not marked.
        if (!c.Field.empty() &&
            std::any_of(keyFields.begin(), keyFields.end(), [&](const auto &k) { return SameText(k, c.Field); }))
            f.ProvFlags |= ppfInKey;
        packet.Fields.push_back(std::move(f));
    }
    return packet;
}

void FbFillDataSet(FbCursor &cursor, TMemDataSet &dataSet) { LoadDataPacket(FbReadDataPacket(cursor), dataSet); }

} // namespace qn
