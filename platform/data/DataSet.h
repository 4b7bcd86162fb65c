#pragma once
// The dataset: named, typed fields over a set of records, a current record reached by
// first/next/prior/last, bookmarks, an edit buffer and a counter that disables data-bound
// controls. The record storage is left to subclasses (TMemDataSet keeps rows in memory; a
// table engine with row versions and a change log implements the same protected operations),
// so code that walks a dataset works on every kind of storage.

#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/text/DateUtils.h"
#include "platform/Exceptions.h"
#include "platform/data/FieldTypes.h"
#include "platform/text/TypeInfo.h"

namespace qn {

// A dataset used in a way its state does not allow: closed, empty, a missing field, a value
// that does not fit its field.
class EDatabaseError : public Exception {
  public:
    using Exception::Exception;
};

// A fixed-point number held exactly: Unscaled / 10^Scale. NUMERIC and DECIMAL values travel as
// this from the database to the dataset and back, so a value nobody edited is written back with
// every digit it was read with, and shows the decimals of its scale. Up to 38 digits are held;
// a scale beyond 18 comes from the database (the product of two scaled columns, say).
struct TDecimal {
    __extension__ typedef __int128 Int;
    Int Unscaled = 0;
    int Scale = 0;

    // The most decimals a rescaling gives.
    static constexpr int MaxScale = 18;
    // The most decimals a text may have.
    static constexpr int MaxTextScale = 38;
    // The nearest double.
    double ToDouble() const;
    // Every decimal of the scale: {10590000, 2} gives "105900.00", with `separator` before them.
    std::string ToString(std::string_view separator = ".") const;
    // "[-|+]digits[<separator>digits]" read exactly; none for any other text, for more than
    // MaxTextScale decimals and for a value beyond 128 bits.
    static std::optional<TDecimal> Parse(std::string_view text, std::string_view separator = ".");
    // The shortest decimal text that reads back as `value`, read exactly; none for a value
    // that has no such form within 128 bits.
    static std::optional<TDecimal> FromDouble(double value);
    // The same number with `scale` decimals (at most MaxScale), rounded half away from zero when
    // decimals go; none when it does not fit 128 bits.
    std::optional<TDecimal> Rescaled(int scale) const;
    // The unscaled value when it fits 64 bits.
    std::optional<std::int64_t> Unscaled64() const;
};
// By their numbers whatever their scales (1.50 equals 1.5), without overflow.
bool operator==(const TDecimal &a, const TDecimal &b);
std::strong_ordering operator<=>(const TDecimal &a, const TDecimal &b);

// One value as the record storage holds it; std::monostate is null. Each field kind keeps
// one alternative (FieldValueOf gives it): integers of every width std::int64_t; float kinds
// double; BCD kinds TDecimal (double for a number beyond 128 bits); ftCurrency
// TCurrency; dates and times TDateTime; texts, GUIDs and memos UTF-8 std::string; every other
// kind TBytes.
using TFieldValue =
    std::variant<std::monostate, bool, std::int64_t, double, TCurrency, TDateTime, std::string, TBytes, TDecimal>;

bool IsStringFieldType(TFieldType type);   // texts, memos, GUID, variant
bool IsBlobFieldType(TFieldType type);     // binary and text blobs, stored and sent whole
bool IsIntegerFieldType(TFieldType type);  // every integer width and ftAutoInc
bool IsFloatFieldType(TFieldType type);    // ftFloat, ftExtended, ftSingle, ftBCD, ftFMTBcd
bool IsBcdFieldType(TFieldType type);      // ftBCD, ftFMTBcd: exact decimals
bool IsNumericFieldType(TFieldType type);  // integer, float and ftCurrency
bool IsDateTimeFieldType(TFieldType type); // ftDate, ftTime, ftDateTime, ftTimeStamp
// Kinds whose fields carry a display format: the numeric and the date-time kinds.
bool HasDisplayFormat(TFieldType type);

// The canonical form of `value` for a field of `type` (null stays null, and so does an empty
// text for a kind that is not text); throws EConvertError or EDatabaseError, naming
// `fieldName`, when the value does not convert or is out of the kind's range.
TFieldValue FieldValueOf(TFieldType type, const TFieldValue &value, std::string_view fieldName = {});

// The names of a list separated by ";", trimmed, empty ones left out.
std::vector<std::string> FieldNameList(std::string_view names);

struct TFieldDef {
    std::string Name;
    TFieldType DataType = TFieldType::ftUnknown;
    int Size = 0;
    bool Required = false;
    bool operator==(const TFieldDef &) const = default;
};

// Bits of TField::ProviderFlags: how a provider uses the field when it writes changes back.
enum TProviderFlag : int {
    pfInUpdate = 1,
    pfInWhere = 2,
    pfInKey = 4,
    pfHidden = 8,
};

// A data field reads its record; a lookup field shows the value that another dataset holds
// for the record's key; a calculated field holds what OnCalcFields puts in it for the current
// record, and nothing is stored.
enum class TFieldKind { fkData, fkLookup, fkCalculated };

class TFieldDefs {
  public:
    TFieldDef &Add(std::string name, TFieldType type, int size = 0, bool required = false);
    void Clear() { defs_.clear(); }
    // Kept for callers that refresh the definitions from the open structure; they always are.
    void Update() {}
    int Count() const { return static_cast<int>(defs_.size()); }
    const TFieldDef &operator[](int index) const { return defs_.at(static_cast<std::size_t>(index)); }
    // Position of the definition named `name` (ASCII case ignored), or -1.
    int IndexOf(std::string_view name) const;
    bool operator==(const TFieldDefs &) const = default;

  private:
    std::vector<TFieldDef> defs_;
};

class TDataSet;

// A field of a dataset: reads and writes the dataset's current record. Null reads as the
// empty text, 0, false or the date-time 0.
class TField {
  public:
    // A field made by the dataset at open, reading stored column `index`.
    TField(TDataSet &dataSet, int index, const TFieldDef &def);
    // A persistent field, attached with TDataSet::AddField before the dataset opens: a data
    // field is bound to the stored column of its name at each open.
    TField(TDataSet &dataSet, const TFieldDef &def, TFieldKind kind = TFieldKind::fkData);
    virtual ~TField() = default;
    TField(const TField &) = delete;
    TField &operator=(const TField &) = delete;

    TDataSet &DataSet() const { return dataSet_; }
    // Position among the dataset's fields, which is the order they are shown in; moving a
    // field changes no stored column.
    int Index() const;
    void SetIndex(int index);
    // The stored column the field reads, -1 for a lookup field or a field not yet bound.
    int FieldNo() const { return index_; }
    TFieldKind FieldKind() const { return kind_; }
    const std::string &FieldName() const { return def_.Name; }
    TFieldType DataType() const { return def_.DataType; }
    int Size() const { return def_.Size; }
    void SetSize(int size) { def_.Size = size; }
    bool Required() const { return def_.Required; }
    void SetRequired(bool required) { def_.Required = required; }

    // The caption: the field name while none is set.
    const std::string &DisplayLabel() const { return displayLabel_.empty() ? def_.Name : displayLabel_; }
    void SetDisplayLabel(std::string label) { displayLabel_ = std::move(label); }
    bool Visible() const { return visible_; }
    void SetVisible(bool visible) { visible_ = visible; }
    // A read-only field refuses values: "Field 'name' cannot be modified".
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }
    std::intptr_t Tag = 0;
    int ProviderFlags = pfInUpdate | pfInWhere;

    // Lookup fields: the value of LookupResultField in the record of LookupDataSet whose
    // LookupKeyFields hold the values of this dataset's KeyFields (lists separated by ";").
    std::string KeyFields;
    TDataSet *LookupDataSet = nullptr;
    std::string LookupKeyFields;
    std::string LookupResultField;
    bool LookupCache = false;

    // Empty for kinds without a display format; setting one on such a kind raises.
    const std::string &DisplayFormat() const { return displayFormat_; }
    void SetDisplayFormat(std::string format);
    // The text shown for the value: the display format applied when there is one, otherwise
    // AsString; empty for null.
    std::string DisplayText() const;
    // Width in characters that a grid or report gives the field: a layout hint only, texts are
    // never cut to it. The field's size until set.
    int DisplayWidth() const { return displayWidth_ >= 0 ? displayWidth_ : def_.Size; }
    void SetDisplayWidth(int width) { displayWidth_ = width; }

    bool IsNull() const;
    TFieldValue Value() const;
    void SetValue(const TFieldValue &value);
    void Clear() { SetValue(std::monostate{}); }

    // Read conversions throw EConvertError for a text that is not of the kind, and
    // EDatabaseError for a kind that has no such reading (a Boolean as a date, say).
    std::string AsString() const;
    std::int32_t AsInteger() const;
    std::int64_t AsLargeInt() const;
    double AsFloat() const;
    TCurrency AsCurrency() const;
    bool AsBoolean() const;
    TDateTime AsDateTime() const;
    TBytes AsBytes() const;

    void SetAsString(std::string_view value);
    void SetAsInteger(std::int32_t value);
    void SetAsLargeInt(std::int64_t value);
    void SetAsFloat(double value);
    void SetAsCurrency(TCurrency value);
    void SetAsBoolean(bool value);
    void SetAsDateTime(TDateTime value);

  private:
    [[noreturn]] void accessError(const char *kind) const;

    friend class TDataSet;
    TDataSet &dataSet_;
    int index_;
    TFieldDef def_;
    TFieldKind kind_ = TFieldKind::fkData;
    std::string displayFormat_;
    int displayWidth_ = -1;
    std::string displayLabel_;
    bool visible_ = true;
    bool readOnly_ = false;
};

// dsCalcFields is the state OnCalcFields runs in, the only one calculated fields take values in.
enum class TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert, dsCalcFields };

// What OnPostError decides about a failed post: raise the error, abandon the post silently
// (the record stays in edit), or try the post again (after the handler mended the record).
enum class TDataAction { daFail, daAbort, daRetry };

// Told of another dataset's moves: a detail follows its master this way.
class TDataSetFollower {
  public:
    // The master's current record (or its records) changed, or the master opened or closed.
    virtual void MasterChanged(TDataSet &master) = 0;
    // The master is being destroyed; the follower must forget it.
    virtual void MasterDestroyed(TDataSet &master) = 0;

  protected:
    ~TDataSetFollower() = default;
};

// Names a record by the storage's row identity, not by its position, so it finds its record
// after other records were added, removed or reordered. Empty when taken with no current
// record.
struct TBookmark {
    std::int64_t Row = -1;
    bool Empty() const { return Row < 0; }
    bool operator==(const TBookmark &) const = default;
};

class TDataSet;
using TDataSetNotifyEvent = std::function<void(TDataSet &DataSet)>;
using TDataSetErrorEvent = std::function<void(TDataSet &DataSet, const EDatabaseError &E, TDataAction &Action)>;

class TDataSet {
  public:
    TDataSet() = default;
    virtual ~TDataSet();
    TDataSet(const TDataSet &) = delete;
    TDataSet &operator=(const TDataSet &) = delete;

    // The structure the fields are made from when the dataset opens. Changing it while open
    // raises.
    const TFieldDefs &FieldDefs() const { return fieldDefs_; }
    TFieldDefs &FieldDefs();

    // Fields are made from FieldDefs at the first open and kept (with their display formats)
    // while later opens find the same structure. Persistent fields (AddField) are kept as they
    // are instead: only they are shown, each data field bound by name to its stored column.
    int FieldCount() const { return static_cast<int>(fields_.size()); }
    TField &Fields(int index) const { return *fields_.at(static_cast<std::size_t>(index)); }
    // ASCII case ignored; null when there is no such field.
    TField *FindField(std::string_view name) const;
    // Raises EDatabaseError "Field 'name' not found" when there is no such field.
    TField &FieldByName(std::string_view name) const;
    // Attaches a persistent field to the closed dataset, after the present ones.
    TField &AddField(std::unique_ptr<TField> field);
    // Detaches and destroys a field of the closed dataset.
    void RemoveField(TField &field);
    // Every field goes; the next open makes them from FieldDefs again.
    void ClearFields();
    bool HasPersistentFields() const { return persistent_; }

    bool Active() const { return state_ != TDataSetState::dsInactive; }
    // Open and Close come here, so a subclass that opens its own way overrides this one.
    virtual void SetActive(bool value);
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    TDataSetState State() const { return calculating_ ? TDataSetState::dsCalcFields : state_; }

    // Navigation posts a pending edit first.
    void First();
    void Last();
    void Next();
    void Prior();
    bool Eof() const { return eof_; }
    bool Bof() const { return bof_; }
    int RecordCount() const;
    bool IsEmpty() const { return RecordCount() == 0; }
    // 1-based position of the current record, 0 when there is none.
    int RecNo() const;
    // Whether fields read a record: an open dataset with records, or one inserting.
    bool HasCurrentRecord() const;

    TBookmark GetBookmark() const;
    // An empty bookmark does nothing; one whose record is gone raises "Record not found".
    void GotoBookmark(const TBookmark &bookmark);
    bool BookmarkValid(const TBookmark &bookmark) const;

    // Counted: controls stay disabled until every DisableControls is matched.
    void DisableControls() { ++disableCount_; }
    void EnableControls() {
        if (disableCount_ > 0)
            --disableCount_;
    }
    bool ControlsDisabled() const { return disableCount_ > 0; }

    // Moves to the first record, from the current position's order, whose fields (names
    // separated by ";") hold `values`; false and no move when there is none.
    bool Locate(std::string_view keyFields, const std::vector<TFieldValue> &values);
    // The value of `resultField` in that record, without moving; null when there is none.
    TFieldValue Lookup(std::string_view keyFields, const std::vector<TFieldValue> &values,
                       std::string_view resultField) const;

    // Append is the insert: the new record goes at the end of the dataset's order.
    void Append();
    // Appends and posts one record, the values in field order (missing ones null); nothing
    // stays half-inserted when a value is refused.
    void AppendRecord(const std::vector<TFieldValue> &values);
    void Edit();
    void Post();
    void Cancel();
    void Delete();
    // Re-reads the records through the storage, keeping the current record when it is still
    // there. A pending edit is posted first.
    void Refresh();

    // Raised by the hooks below, in this order around each operation: before, the operation,
    // after. A before-hook (or its event) that raises EAbort cancels the operation silently;
    // any other error reaches the caller. The after-hooks run once the dataset is in its new
    // state, so an error they raise leaves the operation done.
    TDataSetNotifyEvent BeforeOpen, AfterOpen;
    TDataSetNotifyEvent BeforeInsert, AfterInsert;
    TDataSetNotifyEvent BeforePost, AfterPost;
    TDataSetNotifyEvent BeforeDelete, AfterDelete;
    TDataSetNotifyEvent BeforeRefresh, AfterRefresh;
    TDataSetNotifyEvent BeforeEdit, AfterClose, AfterScroll;
    TDataSetNotifyEvent BeforeClose, AfterEdit;
    // Around dropping an edit or insert; nothing fires when there is none to drop.
    TDataSetNotifyEvent BeforeCancel, AfterCancel;
    // Before each move that AfterScroll follows; EAbort there leaves the cursor where it was.
    TDataSetNotifyEvent BeforeScroll;
    // A new record is ready in insert state, before AfterInsert: the place for its first values.
    TDataSetNotifyEvent OnNewRecord;
    // Fills the calculated fields of the current record (state dsCalcFields). Runs whenever the
    // cursor reaches a record and after each post and cancel, when the dataset has calculated
    // fields; with AutoCalcFields also after every change of a field while editing.
    TDataSetNotifyEvent OnCalcFields;
    bool AutoCalcFields = true;
    // A post the record or its storage refused (EDatabaseError): the handler chooses the action,
    // daFail by default.
    TDataSetErrorEvent OnPostError;

    // Followers are told after each change of the current record; not owned. A follower
    // destroyed before the dataset removes itself.
    void AddFollower(TDataSetFollower *follower);
    void RemoveFollower(TDataSetFollower *follower);

  protected:
    // Each raises its event; subclasses add their own steps around the call.
    virtual void DoBeforeOpen() { fire(BeforeOpen); }
    virtual void DoAfterOpen() { fire(AfterOpen); }
    virtual void DoBeforeInsert() { fire(BeforeInsert); }
    virtual void DoAfterInsert() { fire(AfterInsert); }
    virtual void DoBeforePost() { fire(BeforePost); }
    virtual void DoAfterPost() { fire(AfterPost); }
    virtual void DoBeforeDelete() { fire(BeforeDelete); }
    virtual void DoAfterDelete() { fire(AfterDelete); }
    virtual void DoBeforeRefresh() { fire(BeforeRefresh); }
    virtual void DoAfterRefresh() { fire(AfterRefresh); }
    virtual void DoBeforeEdit() { fire(BeforeEdit); }
    virtual void DoAfterClose() { fire(AfterClose); }
    // After each move of the cursor by First, Last, Next, Prior, GotoBookmark and Locate, and
    // after an insert, a delete and the cancel of an insert.
    virtual void DoAfterScroll() { fire(AfterScroll); }
    virtual void DoBeforeScroll() { fire(BeforeScroll); }
    virtual void DoBeforeClose() { fire(BeforeClose); }
    virtual void DoAfterEdit() { fire(AfterEdit); }
    virtual void DoBeforeCancel() { fire(BeforeCancel); }
    virtual void DoAfterCancel() { fire(AfterCancel); }
    virtual void DoOnNewRecord() { fire(OnNewRecord); }
    virtual void DoOnCalcFields() { fire(OnCalcFields); }
    // Runs OnCalcFields for the current record when there are calculated fields.
    void CalculateFields();
    // Tells the followers that the current record changed.
    void NotifyFollowers();

    // The record storage. Positions are 0-based in the dataset's order; row identities are
    // the storage's own, non-negative, and stay with their record until it is deleted.
    // Called before the fields exist; may fill FieldDefs.
    virtual void InternalOpen() = 0;
    virtual void InternalClose() = 0;
    virtual std::size_t InternalRecordCount() const = 0;
    virtual std::int64_t InternalRowId(std::size_t position) const = 0;
    virtual std::optional<std::size_t> InternalFindRow(std::int64_t rowId) const = 0;
    // The stored value of a field (by index) of the record at `position`.
    virtual TFieldValue InternalGetValue(std::size_t position, int field) const = 0;
    // Stores an edit buffer (one value per field, canonical forms): for the record at
    // `position`, or as a new record when `position` is empty. Returns the record's position.
    virtual std::size_t InternalPost(std::optional<std::size_t> position, const std::vector<TFieldValue> &values) = 0;
    virtual void InternalDelete(std::size_t position) = 0;
    // Brings the rows up to date with their source; storage that holds its rows itself has
    // nothing to read again.
    virtual void InternalRefresh() {}

    // Raises "DataSet is not active"-style errors for a closed dataset.
    void CheckActive() const;
    // For storage that replaced its rows while open: puts the cursor on `position` (clamped)
    // in browse state, dropping a pending edit.
    void Resync(std::size_t position);
    std::size_t CurrentPosition() const { return position_; }

  private:
    friend class TField;
    void fire(const TDataSetNotifyEvent &event) {
        if (event)
            event(*this);
    }
    // Runs a before-hook; false when it aborted.
    bool runBefore(void (TDataSet::*hook)());
    // The storage's post, with OnPostError's choice on a refusal; false when abandoned.
    bool postWithErrorAction();
    // Runs BeforeScroll; false when it aborted.
    bool beforeScroll();
    // The cursor reached another record: calculated fields, followers, AfterScroll.
    void afterScroll();
    TFieldValue calcValue(const TField &field) const;
    void setCalcValue(const TField &field, TFieldValue value);
    bool hasCalcFields() const;
    TFieldValue currentValue(int field) const;
    void setCurrentValue(int field, TFieldValue value);
    TFieldValue lookupValue(const TField &field) const;
    std::optional<std::size_t> findRecord(std::string_view keyFields, const std::vector<TFieldValue> &values) const;
    void checkBrowseMode();
    void makeFields();

    TFieldDefs fieldDefs_;
    std::vector<std::unique_ptr<TField>> fields_;
    bool persistent_ = false;
    TDataSetState state_ = TDataSetState::dsInactive;
    std::size_t position_ = 0;
    bool bof_ = true;
    bool eof_ = true;
    int disableCount_ = 0;
    std::vector<TFieldValue> buffer_;
    // Values of the calculated fields for the current record, by field.
    std::vector<std::pair<const TField *, TFieldValue>> calcValues_;
    bool calculating_ = false;
    std::vector<TDataSetFollower *> followers_;
};

} // namespace qn
