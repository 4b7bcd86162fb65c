#pragma once
// A small client over libfbclient's object interface: attachments over TCP or to the embedded
// engine, transactions, prepared statements with named parameters, cursors and blobs. Every
// native handle is owned by one object, released on every path, and every failure is raised
// as EFirebirdError with the server's own code and message. Values travel as the dataset
// layer's TFieldValue, so a result fills a TMemDataSet directly.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data/DataSet.h"
#include "platform/data/RecordStore.h"

namespace Firebird {
class IAttachment;
class ITransaction;
class IStatement;
class IResultSet;
class IMessageMetadata;
class CheckStatusWrapper;
} // namespace Firebird

namespace qn {

class TMemDataSet;
struct TDataPacket;

class EFirebirdError : public EDatabaseError {
  public:
    EFirebirdError(std::string message, std::intptr_t code) : EDatabaseError(std::move(message)), code_(code) {}
    // The first status code of the client library (isc_... / gds code), 0 for failures of this
    // layer itself.
    std::intptr_t Code() const { return code_; }

  private:
    std::intptr_t code_;
};

// Names replaced by "?" in the text handed to the server, in order of appearance; a "?"
// already in the text is an unnamed parameter (empty name). Text in string literals,
// double-quoted names and comments is left alone.
struct FbParsedSql {
    std::string Sql;
    std::vector<std::string> ParamNames;
};
// A name is ":" followed by letters, digits, "_", "$" and "#" (":#ID" names the parameter
// "#ID").
FbParsedSql ParseNamedParams(std::string_view sql);

struct FbConnectParams {
    // Empty: the embedded engine opens Database in this process.
    std::string Host;
    // 0: the server's standard port.
    std::uint16_t Port = 0;
    std::string Database;
    std::string User;
    std::string Password;
    // Empty: no connection character set, texts come in the database's own.
    std::string CharacterSet;
    // The attachment text the client library is given ("host/port:path", or the path).
    std::string Target() const;
};

class FbStatus;

class FbAttachment {
  public:
    FbAttachment();
    ~FbAttachment();
    FbAttachment(FbAttachment &&other) noexcept;
    FbAttachment &operator=(FbAttachment &&other) noexcept;
    FbAttachment(const FbAttachment &) = delete;
    FbAttachment &operator=(const FbAttachment &) = delete;

    static FbAttachment Attach(const FbConnectParams &params);
    // A new database with UTF8 as its default character set.
    static FbAttachment CreateDatabase(const FbConnectParams &params);

    bool Connected() const { return att_ != nullptr; }
    // Both leave the object unconnected, also when they fail.
    void Detach();
    void DropDatabase();

    Firebird::IAttachment *Native() const;
    FbStatus &Status() const { return *status_; }

  private:
    static FbAttachment Open(const FbConnectParams &params, bool create);

    std::unique_ptr<FbStatus> status_;
    Firebird::IAttachment *att_ = nullptr;
};

// Read committed, waiting at most ten seconds for a locked record. Rolled back when dropped
// while active.
class FbTransaction {
  public:
    explicit FbTransaction(FbAttachment &attachment);
    ~FbTransaction();
    FbTransaction(FbTransaction &&other) noexcept;
    FbTransaction &operator=(FbTransaction &&) = delete;
    FbTransaction(const FbTransaction &) = delete;

    bool Active() const { return tra_ != nullptr; }
    void Commit();
    void Rollback();
    void CommitRetaining();

    FbAttachment &Attachment() const { return *att_; }
    Firebird::ITransaction *Native() const;

  private:
    FbAttachment *att_;
    std::unique_ptr<FbStatus> status_;
    Firebird::ITransaction *tra_ = nullptr;
};

// A column of a statement's result as the server describes it.
struct FbColumn {
    std::string Name;     // the alias, as the dataset names its field
    std::string Relation; // table the value comes from; empty for an expression
    std::string Field;    // column of that table; empty for an expression
    unsigned SqlType = 0; // SQL_xxx without the nullable bit
    int SubType = 0;
    int Scale = 0;
    unsigned Length = 0; // bytes in the message
    unsigned CharSet = 0;
    bool Nullable = true;
    TFieldType FieldType = TFieldType::ftUnknown;
    int Size = 0; // characters of a text, decimals of a numeric
    // A text column in character set NONE holds bytes of no declared set: each value reads as
    // UTF-8 when it is valid UTF-8 and as Windows-1252 otherwise. The texts read so far that
    // came from Windows-1252, so a writer can give them their own bytes back.
    std::set<std::string> Windows1252Texts;
};

class FbCursor;

class FbStatement {
  public:
    // Prepares `sql`; with namedParams the ":name" parameters are replaced by positional ones
    // first (off for texts whose ":" belong to the server, such as procedure bodies).
    FbStatement(FbTransaction &transaction, std::string_view sql, bool namedParams = true);
    ~FbStatement();
    FbStatement(FbStatement &&other) noexcept;
    FbStatement &operator=(FbStatement &&) = delete;
    FbStatement(const FbStatement &) = delete;

    const std::string &Sql() const { return sql_; }
    int ParamCount() const { return static_cast<int>(paramNames_.size()); }
    const std::vector<std::string> &ParamNames() const { return paramNames_; }
    // The server's description of a parameter (no names or origins).
    const FbColumn &ParamInfo(int index) const { return paramInfo_.at(static_cast<std::size_t>(index)); }
    // Every value is sent bound, never in the text: texts and bytes become blobs for blob
    // parameters; other values are converted by the server to the parameter's type.
    void SetParam(int index, TFieldValue value);
    // Sets every parameter of that name (ASCII case ignored); raises when there is none.
    void SetParam(std::string_view name, const TFieldValue &value);
    // Every parameter back to null.
    void ClearParams();

    const std::vector<FbColumn> &Columns() const { return columns_; }
    // Runs a statement that returns no cursor; the output row of EXECUTE PROCEDURE is dropped.
    void Execute(FbTransaction &transaction);
    // Runs a statement that answers one row without a cursor (INSERT ... RETURNING, EXECUTE
    // PROCEDURE) and gives that row's values as Value() reads them.
    std::vector<TFieldValue> ExecuteReturning(FbTransaction &transaction);
    std::uint64_t RowsAffected();
    // The cursor reads through this statement, which must outlive it.
    FbCursor Open(FbTransaction &transaction);

    Firebird::IStatement *Native() const;

  private:
    friend class FbCursor;
    struct Input;
    Input buildInput(FbTransaction &transaction);
    void release() noexcept;

    FbAttachment *att_;
    std::unique_ptr<FbStatus> status_;
    Firebird::IStatement *stmt_ = nullptr;
    Firebird::IMessageMetadata *inMeta_ = nullptr;
    Firebird::IMessageMetadata *outMeta_ = nullptr;
    std::string sql_;
    std::vector<std::string> paramNames_;
    std::vector<TFieldValue> params_;
    std::vector<FbColumn> columns_;
    std::vector<FbColumn> paramInfo_;
    std::vector<unsigned> outOffsets_, outNullOffsets_;
    unsigned outLength_ = 0;
};

class FbCursor {
  public:
    ~FbCursor();
    FbCursor(FbCursor &&other) noexcept;
    FbCursor &operator=(FbCursor &&) = delete;
    FbCursor(const FbCursor &) = delete;

    // Moves to the next row; false after the last, when the cursor is closed.
    bool Next();
    int ColumnCount() const { return static_cast<int>(stmt_->columns_.size()); }
    const FbColumn &Column(int index) const { return stmt_->columns_.at(static_cast<std::size_t>(index)); }
    bool IsNull(int index) const;
    // The canonical value for the column's field type (numerics with a scale exact, as TDecimal).
    TFieldValue Value(int index);
    // Exact text: numerics with all their decimals, floats as the shortest text that reads
    // back the same, CHAR without trailing blanks, dates as YYYY-MM-DD, times as HH:MM:SS.ffff,
    // booleans as "true"/"false", arrays as their elements in braces ("{a, b}", one pair of
    // braces per dimension); empty for null.
    std::string AsString(int index);
    // A numeric of any scale as its unscaled integer (the scale is Column(i).Scale).
    std::int64_t AsScaledInt64(int index) const;
    TBytes AsBytes(int index);
    // The text of a CHAR or VARCHAR column of a character set other than NONE and OCTETS as it
    // lies in the row (CHAR without trailing blanks), valid until the next row; none for null
    // and for other columns.
    std::optional<std::string_view> TextView(int index) const;
    void Close();

  private:
    friend class FbStatement;
    FbCursor(FbStatement &statement, FbTransaction &transaction, Firebird::IResultSet *rs);
    const unsigned char *data(int index) const;
    std::string readBlob(int index);
    std::string readArray(int index);
    // A text of a NONE column as UTF-8.
    std::string noneText(int index, std::string bytes);

    FbStatement *stmt_;
    FbTransaction *tra_;
    Firebird::IResultSet *rs_;
    std::vector<std::uint64_t> buffer_; // 8-byte aligned message
};

// Bytes of a NONE column as text: as they are when they are valid UTF-8, else read as
// Windows-1252.
std::string FbNoneText(std::string_view bytes);
// A UTF-8 text in Windows-1252; none when a character has no byte in that code page.
std::optional<std::string> FbWindows1252Bytes(std::string_view text);

// The primary-key columns of `table` (its name as the catalogue holds it), in key order.
std::vector<std::string> FbPrimaryKeyColumns(FbTransaction &transaction, std::string_view table);

// The cursor's columns and every remaining row as one data packet. Repeated column names get
// "_1", "_2", ... so that every field can be reached; columns taken from one of `keyFields`
// (names of the origin table's columns) are marked as the key.
TDataPacket FbReadDataPacket(FbCursor &cursor, const std::vector<std::string> &keyFields = {});
// The same packet without its rows, and the rows on their own straight into a client dataset's
// records (TClientDataSet::SetData with a fill), so a large answer is never held twice.
TDataPacket FbPacketFields(const FbCursor &cursor, const std::vector<std::string> &keyFields = {});
void FbAppendRows(FbCursor &cursor, TRecordStore &records);
// Replaces the dataset's structure and rows with the packet of the cursor.
void FbFillDataSet(FbCursor &cursor, TMemDataSet &dataSet);

} // namespace qn
