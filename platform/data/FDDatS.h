#pragma once
// The in-memory table set: a manager holding tables of typed columns and the relations between
// them; each table holds its rows, constraints and views. A row keeps up to three versions of
// its values (original, current, proposed), a state and, while it has a pending change, a place
// in the change journal. The objects carry what a table document holds; the engine itself
// checks no constraint and maintains no view.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/data/FDDataTypes.h"
#include "platform/text/TypeInfo.h"

namespace qn {

enum TFDDatSRowState {
    rsInitializing,
    rsDetached,
    rsInserted,
    rsDeleted,
    rsModified,
    rsUnchanged,
    rsEditing,
    rsCalculating,
    rsChecking,
    rsDestroying,
    rsForceWrite,
    rsImportingCurent,
    rsImportingOriginal,
    rsImportingProposed
};
using TFDDatSRowStates = TSet<TFDDatSRowState>;

enum TFDDatSRowVersion { rvOriginal, rvCurrent, rvProposed };

enum TFDDataAttribute {
    caSearchable,
    caAllowNull,
    caFixedLen,
    caBlobData,
    caReadOnly,
    caAutoInc,
    caROWID,
    caDefault,
    caRowVersion,
    caInternal,
    caCalculated,
    caVolatile,
    caUnnamed,
    caVirtual,
    caBase,
    caExpr
};
using TFDDataAttributes = TSet<TFDDataAttribute>;

enum TFDDataOption {
    coAllowNull,
    coUnique,
    coReadOnly,
    coInUpdate,
    coInWhere,
    coInKey,
    coAfterInsChanged,
    coAfterUpdChanged
};
using TFDDataOptions = TSet<TFDDataOption>;

enum TFDSortOption { soNoCase, soNullFirst, soDescNullLast, soDescending, soUnique, soPrimary, soNoSymbols };
using TFDSortOptions = TSet<TFDSortOption>;

enum TFDExpressionOption { ekNoCase, ekPartial };
using TFDExpressionOptions = TSet<TFDExpressionOption>;

enum TFDDatSConstraintCheckTime { ctAtEditEnd, ctAtColumnChange };
enum TFDDatSRefRule { rrCascade, rrRestrict, rrNullify };
enum TFDDatSAcceptRejectRule { arNone, arCascade };

// Who made a view; only the user's own views belong to the document.
enum TFDDatSViewCreator {
    vcUser,
    vcUniqueConstraint,
    vcForeignKeyConstraint,
    vcChildRelation,
    vcDefaultView,
    vcErrorView,
    vcChangesView,
    vcSelectView,
    vcDataSetIndex,
    vcDataSetTempIndex,
    vcDataSetFilter,
    vcDataSetDelta
};

QN_ENUM(TFDDatSRowState, rsInitializing, rsDetached, rsInserted, rsDeleted, rsModified, rsUnchanged, rsEditing,
        rsCalculating, rsChecking, rsDestroying, rsForceWrite, rsImportingCurent, rsImportingOriginal,
        rsImportingProposed)
QN_ENUM(TFDDatSConstraintCheckTime, ctAtEditEnd, ctAtColumnChange)
QN_ENUM(TFDDatSRefRule, rrCascade, rrRestrict, rrNullify)
QN_ENUM(TFDDatSAcceptRejectRule, arNone, arCascade)

// Identifiers and change numbers are 64-bit in memory; this value means "none".
inline constexpr std::int64_t FDDatSNoNumber = 4294967295;

class TFDDatSManager;
class TFDDatSTable;
class TFDDatSRow;
class TFDDatSUpdatesJournal;

class TFDDatSObject {
  public:
    virtual ~TFDDatSObject() = default;
    // The class name; the kind name is the part after "TFDDatS".
    virtual std::string ClassName() const { return "TFDDatSObject"; }
};

// The default name of a named object is its kind name.
class TFDDatSNamedObject : public TFDDatSObject {
  public:
    std::string ClassName() const override { return "TFDDatSNamedObject"; }
    std::string Name;
};

// Lists of named objects own their items.
template <class T> class TFDDatSNamedList {
  public:
    int Count() const { return static_cast<int>(items_.size()); }
    T &operator[](int index) const { return *items_.at(static_cast<std::size_t>(index)); }
    T &Add(std::unique_ptr<T> item) {
        items_.push_back(std::move(item));
        return *items_.back();
    }
    // ASCII case ignored; -1 when absent.
    int IndexOfName(std::string_view name) const;
    T *FindByName(std::string_view name) const {
        const int i = IndexOfName(name);
        return i < 0 ? nullptr : items_[static_cast<std::size_t>(i)].get();
    }
    int IndexOf(const T *item) const {
        for (std::size_t i = 0; i < items_.size(); ++i)
            if (items_[i].get() == item)
                return static_cast<int>(i);
        return -1;
    }
    void Clear() { items_.clear(); }
    // Hands every item over to the caller and leaves the list empty.
    std::vector<std::unique_ptr<T>> TakeAll() { return std::exchange(items_, {}); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

  private:
    std::vector<std::unique_ptr<T>> items_;
};

bool FDDatSSameName(std::string_view a, std::string_view b);

template <class T> int TFDDatSNamedList<T>::IndexOfName(std::string_view name) const {
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (FDDatSSameName(items_[i]->Name, name))
            return static_cast<int>(i);
    return -1;
}

// --- Columns -----------------------------------------------------------------------------

class TFDDatSColumn : public TFDDatSNamedObject {
  public:
    TFDDatSColumn() { Name = "Column"; }
    std::string ClassName() const override { return "TFDDatSColumn"; }

    // Changing the type resets what depends on it: precision, scale and size.
    void SetDataType(TFDDataType value);
    TFDDataType DataType() const { return dataType_; }

    std::string SourceName;
    int SourceID = 0;
    int Precision = 0;
    int Scale = 0;
    std::int64_t Size = 0;
    TFDDataAttributes Attributes;
    // Whether the table generates values; defaults to the AutoInc attribute.
    bool AutoIncrement = false;
    int AutoIncrementSeed = 1;
    int AutoIncrementStep = 1;
    std::string Caption; // empty: the name is the caption
    std::string Expression;
    TFDDataOptions Options;
    std::string OriginTabName;
    std::string OriginColName; // empty: the source name is the origin
    TFDDataType SourceDataType = dtUnknown;
    int SourcePrecision = 0;
    int SourceScale = 0;
    std::int64_t SourceSize = 0;
    std::string SourceDataTypeName;
    std::string SourceGenerator;

    std::string ActualCaption() const { return Caption.empty() ? Name : Caption; }
    std::string ActualOriginColName() const { return OriginColName.empty() ? SourceName : OriginColName; }

    // The next value the table generates for this column.
    std::int64_t AutoIncValue() const { return autoIncValue_.value_or(AutoIncrementSeed); }
    // Moves the generator past a value that a row already holds.
    void AdjustAutoInc(std::int64_t present);
    // Hands out the next value.
    std::int64_t NextAutoInc();
    void ResetAutoInc() { autoIncValue_.reset(); }

  private:
    TFDDataType dataType_ = dtUnknown;
    std::optional<std::int64_t> autoIncValue_;
};

class TFDDatSColumnList : public TFDDatSNamedList<TFDDatSColumn> {
  public:
    int InlineDataSize = 1000;
};

// --- Rows --------------------------------------------------------------------------------

// A value in its row-buffer form (see FDDataTypes.h); empty is NULL.
using TFDDatSValue = std::optional<std::string>;
using TFDDatSRowData = std::vector<TFDDatSValue>;

// The error recorded for a row, under the kind of error that raised it.
struct TFDDatSRowError {
    std::string Kind = "Exception";
    int FDCode = 0;
    std::string Message;
    std::string FDObjName;
};

class TFDDatSRow : public TFDDatSObject {
  public:
    std::string ClassName() const override { return "TFDDatSRow"; }

    TFDDatSTable *Table() const { return table_; }
    std::int64_t RowID = FDDatSNoNumber;
    TFDDatSRowState RowState = rsDetached;
    TFDDatSRowState RowPriorState = rsDetached;
    std::unique_ptr<TFDDatSRowError> Error;
    // The number the row got when its pending change was registered; FDDatSNoNumber otherwise.
    std::int64_t ChangeNumber() const { return changeNumber_; }

    bool HasVersion(TFDDatSRowVersion v) const { return versions_[v].has_value(); }
    const TFDDatSRowData *Version(TFDDatSRowVersion v) const { return versions_[v] ? &*versions_[v] : nullptr; }
    // Creates the version with every value NULL, or empties it when it exists.
    TFDDatSRowData &CreateVersion(TFDDatSRowVersion v, std::size_t columns);
    void DropVersion(TFDDatSRowVersion v) { versions_[v].reset(); }

    // The values a reader of the row sees: proposed while an edit is under way, then current,
    // then original.
    const TFDDatSRowData &Data() const;
    const TFDDatSValue &GetData(int column) const;
    // Sets a value of the edit under way, or of a detached row.
    void SetData(int column, TFDDatSValue value);

    // An edit: BeginEdit copies the values into a proposed version; EndEdit makes them current
    // and registers the change (nothing happens when no value changed); CancelEdit drops them.
    void BeginEdit();
    void EndEdit();
    void CancelEdit();
    // Pending change accepted: the current values become the original ones (a deleted row
    // leaves its table). Rejected: the row returns to its original values (an inserted row
    // leaves its table).
    void AcceptChanges();
    void RejectChanges();
    // Inserted rows leave the table at once; other rows become Deleted until the change is
    // accepted or rejected.
    void Delete();

  private:
    friend class TFDDatSTable;
    friend class TFDDatSUpdatesJournal;
    TFDDatSTable *table_ = nullptr;
    std::optional<TFDDatSRowData> versions_[3];
    std::int64_t changeNumber_ = FDDatSNoNumber;
    TFDDatSUpdatesJournal *journal_ = nullptr;
    TFDDatSRow *prevChange_ = nullptr;
    TFDDatSRow *nextChange_ = nullptr;
    TFDDatSRowState editState_ = rsDetached;
    TFDDatSRowState editPriorState_ = rsDetached;
};

// Rows in their table's order; deleted rows whose deletion is pending stay in the list.
class TFDDatSRowList {
  public:
    int Count() const { return static_cast<int>(rows_.size()); }
    TFDDatSRow &operator[](int index) const { return *rows_.at(static_cast<std::size_t>(index)); }
    auto begin() const { return rows_.begin(); }
    auto end() const { return rows_.end(); }

  private:
    friend class TFDDatSTable;
    std::vector<std::unique_ptr<TFDDatSRow>> rows_;
};

// The pending changes in the order they were registered, each row once, in ascending change
// number. Kept as a list threaded through the rows, so registering, removing and walking the
// changes cost nothing per unchanged row.
class TFDDatSUpdatesJournal {
  public:
    TFDDatSUpdatesJournal() = default;
    TFDDatSUpdatesJournal(const TFDDatSUpdatesJournal &) = delete;
    TFDDatSUpdatesJournal &operator=(const TFDDatSUpdatesJournal &) = delete;
    ~TFDDatSUpdatesJournal() { Clear(); }

    // The number the next registered change gets.
    std::int64_t SavePoint = 0;
    int Count() const { return count_; }
    TFDDatSRow *First() const { return first_; }
    static TFDDatSRow *Next(const TFDDatSRow &row) { return row.nextChange_; }

    // Gives the row the next number and moves it to the end; an inserted row already in the
    // journal keeps its place and number, as does every row while the journal is locked.
    void RegisterRow(TFDDatSRow &row);
    // Appends a row as it was read, with its number.
    void AppendRow(TFDDatSRow &row, std::int64_t changeNumber);
    void RemoveRow(TFDDatSRow &row);
    // Empties the journal; the rows keep their states.
    void Clear();
    void Lock() { ++locked_; }
    void Unlock() {
        if (locked_ > 0)
            --locked_;
    }

  private:
    void link(TFDDatSRow &row);
    TFDDatSRow *first_ = nullptr;
    TFDDatSRow *last_ = nullptr;
    int count_ = 0;
    int locked_ = 0;
};

// --- Constraints, relations, views -------------------------------------------------------

class TFDDatSConstraintBase : public TFDDatSNamedObject {
  public:
    std::string ClassName() const override { return "TFDDatSConstraintBase"; }
    bool Enforce = true;
    bool Rely = true;
    TFDDatSConstraintCheckTime CheckTime = ctAtEditEnd;
    std::string Message;
};

class TFDDatSUniqueConstraint : public TFDDatSConstraintBase {
  public:
    TFDDatSUniqueConstraint() { Name = "UniqueConstraint"; }
    std::string ClassName() const override { return "TFDDatSUniqueConstraint"; }
    std::string ColumnNames; // separated by ";"
    TFDSortOptions Options;
};

class TFDDatSForeignKeyConstraint : public TFDDatSConstraintBase {
  public:
    TFDDatSForeignKeyConstraint() { Name = "ForeignKeyConstraint"; }
    std::string ClassName() const override { return "TFDDatSForeignKeyConstraint"; }
    std::string ColumnNames;
    std::string RelatedColumnNames;
    std::string RelatedTableName;
    TFDDatSRefRule DeleteRule = rrCascade;
    TFDDatSRefRule InsertRule = rrCascade;
    TFDDatSRefRule UpdateRule = rrCascade;
    TFDDatSAcceptRejectRule AcceptRejectRule = arCascade;
    bool FieldValueRequired = false;
    std::string ParentMessage;
};

class TFDDatSCheckConstraint : public TFDDatSConstraintBase {
  public:
    TFDDatSCheckConstraint() { Name = "CheckConstraint"; }
    std::string ClassName() const override { return "TFDDatSCheckConstraint"; }
    std::string Expression;
};

class TFDDatSConstraintList : public TFDDatSNamedList<TFDDatSConstraintBase> {
  public:
    bool Enforce = true;
};

// Tables, constraints and columns are named; the names are resolved against the table set.
class TFDDatSRelation : public TFDDatSNamedObject {
  public:
    TFDDatSRelation() { Name = "Relation"; }
    std::string ClassName() const override { return "TFDDatSRelation"; }
    std::string ChildTable;
    std::string ChildKeyConstraint;
    std::string ChildColumnNames;
    bool Nested = false;
    std::string ParentTable;
    std::string ParentKeyConstraint;
    std::string ParentColumnNames;
};

class TFDDatSMechBase : public TFDDatSObject {
  public:
    std::string ClassName() const override { return "TFDDatSMechBase"; }
    bool Active = false;
    bool Locator = false;
};

class TFDDatSMechSort : public TFDDatSMechBase {
  public:
    std::string ClassName() const override { return "TFDDatSMechSort"; }
    std::string Expression, Columns, DescendingColumns, CaseInsensitiveColumns;
    TFDSortOptions SortOptions;
};

class TFDDatSMechRowState : public TFDDatSMechBase {
  public:
    std::string ClassName() const override { return "TFDDatSMechRowState"; }
    TFDDatSRowStates RowStates;
};

class TFDDatSMechRange : public TFDDatSMechBase {
  public:
    std::string ClassName() const override { return "TFDDatSMechRange"; }
    bool BottomExclusive = false;
    bool TopExclusive = false;
    int BottomColumnCount = -1;
    int TopColumnCount = -1;
};

class TFDDatSMechDistinct : public TFDDatSMechBase {
  public:
    std::string ClassName() const override { return "TFDDatSMechDistinct"; }
    int ColumnCount = -1;
};

class TFDDatSMechFilter : public TFDDatSMechBase {
  public:
    std::string ClassName() const override { return "TFDDatSMechFilter"; }
    std::string Expression;
    TFDExpressionOptions ExpressionOptions;
};

class TFDDatSMechDetails : public TFDDatSMechRange {
  public:
    std::string ClassName() const override { return "TFDDatSMechDetails"; }
    std::string ParentRelation;
};

class TFDDatSMechMaster : public TFDDatSMechRange {
  public:
    std::string ClassName() const override { return "TFDDatSMechMaster"; }
    std::string ChildRelation;
};

class TFDDatSMechError : public TFDDatSMechBase {
  public:
    std::string ClassName() const override { return "TFDDatSMechError"; }
};

class TFDDatSMechChilds : public TFDDatSMechBase {
  public:
    std::string ClassName() const override { return "TFDDatSMechChilds"; }
};

class TFDDatSMechParent : public TFDDatSMechBase {
  public:
    std::string ClassName() const override { return "TFDDatSMechParent"; }
};

class TFDDatSAggregate : public TFDDatSNamedObject {
  public:
    TFDDatSAggregate() { Name = "Aggregate"; }
    std::string ClassName() const override { return "TFDDatSAggregate"; }
    bool Active = false;
    std::string Expression;
    int GroupingLevel = 0;
};

class TFDDatSView : public TFDDatSNamedObject {
  public:
    TFDDatSView() { Name = "View"; }
    std::string ClassName() const override { return "TFDDatSView"; }
    TFDDatSViewCreator Creator = vcUser;
    bool Active = false;
    std::string SourceView; // name of a view of the same table
    std::vector<std::unique_ptr<TFDDatSMechBase>> Mechanisms;
    TFDDatSNamedList<TFDDatSAggregate> Aggregates;
};

// --- Tables and the table set ------------------------------------------------------------

class TFDDatSTable : public TFDDatSNamedObject {
  public:
    TFDDatSTable() { Name = "Table"; }
    TFDDatSTable(const TFDDatSTable &) = delete;
    TFDDatSTable &operator=(const TFDDatSTable &) = delete;
    ~TFDDatSTable() override;
    std::string ClassName() const override { return "TFDDatSTable"; }

    TFDDatSManager *Manager() const { return manager_; }
    // Position in the manager's table list; -1 without a manager.
    int TabID() const;

    std::string SourceName;
    int SourceID = 0;
    bool CaseSensitive = true;
    std::uint32_t Locale = 0;
    int MinimumCapacity = 0;
    bool Nested = false;
    bool Round2Scale = false;
    bool CheckPrecision = false;
    bool StrsTrim2Len = false;
    bool CheckNotNull = true;
    bool CheckReadOnly = true;
    bool EnforceConstraints() const { return Constraints.Enforce; }
    void SetEnforceConstraints(bool value) { Constraints.Enforce = value; }

    TFDDatSColumnList Columns;
    TFDDatSConstraintList Constraints;
    TFDDatSNamedList<TFDDatSView> Views;
    const TFDDatSRowList &Rows() const { return rows_; }

    // The table's own change journal, kept apart from the manager's.
    bool UpdatesRegistry() const { return ownJournal_ != nullptr; }
    void SetUpdatesRegistry(bool value);
    TFDDatSUpdatesJournal *OwnUpdates() const { return ownJournal_.get(); }
    // The journal changes of this table go to: its own, else the manager's when it keeps one;
    // null when changes are accepted as they are made.
    TFDDatSUpdatesJournal *Updates() const;

    // A detached row with a current version of NULL values.
    std::unique_ptr<TFDDatSRow> NewRow() const;
    // Outside bulk loading the row gets the next identifier, generated column values and the
    // state Inserted, and the change is registered; while loading it is appended as it is.
    TFDDatSRow &AddRow(std::unique_ptr<TFDDatSRow> row);
    void BeginLoadData() { ++loading_; }
    void EndLoadData() {
        if (loading_ > 0)
            --loading_;
    }
    bool IsLoading() const { return loading_ > 0; }
    // Removes a row, with its journal entry.
    void RemoveRow(TFDDatSRow &row);
    TFDDatSRow *FindRowByID(std::int64_t rowId) const;

    std::int64_t NextRowID = 0;
    // Whether the rows are in ascending identifier order (lookups may then bisect).
    bool RowsOrdered = true;
    // The generators move past the row's values.
    void AdjustAutoInc(const TFDDatSRow &row);

    // Rows and their journal entries dropped; structure kept.
    void Clear();
    // Columns, constraints, views, rows and journal dropped.
    void Reset();
    // Copies the settings and the columns of another table (no rows).
    void AssignStructure(const TFDDatSTable &source);

  private:
    friend class TFDDatSRow;
    friend class TFDDatSManager;
    // Registers a row's change, or accepts it at once when no journal is kept.
    void changed(TFDDatSRow &row);
    TFDDatSManager *manager_ = nullptr;
    TFDDatSRowList rows_;
    std::unique_ptr<TFDDatSUpdatesJournal> ownJournal_;
    int loading_ = 0;
};

class TFDDatSTableList : public TFDDatSNamedList<TFDDatSTable> {};

class TFDDatSManager : public TFDDatSNamedObject {
  public:
    TFDDatSManager() { Name = "Manager"; }
    TFDDatSManager(const TFDDatSManager &) = delete;
    TFDDatSManager &operator=(const TFDDatSManager &) = delete;
    ~TFDDatSManager() override;
    std::string ClassName() const override { return "TFDDatSManager"; }

    bool CaseSensitive = true;
    bool EnforceConstraints = true;
    std::uint32_t Locale = 0;
    bool Round2Scale = false;
    bool CheckPrecision = false;
    bool StrsTrim2Len = false;
    bool CheckNotNull = true;
    bool CheckReadOnly = true;

    bool UpdatesRegistry() const { return journal_ != nullptr; }
    void SetUpdatesRegistry(bool value);
    TFDDatSUpdatesJournal *Updates() const { return journal_.get(); }

    const TFDDatSTableList &Tables() const { return tables_; }
    // The manager owns the table from then on.
    TFDDatSTable &AddTable(std::unique_ptr<TFDDatSTable> table);
    TFDDatSTable &AddTable(std::string name);
    TFDDatSNamedList<TFDDatSRelation> Relations;

    // Tables and relations dropped.
    void Reset();
    // Every table's rows dropped, structure kept.
    void Clear();

    // Number of pending changes, over the manager's journal and the tables' own ones.
    int ChangeCount() const;
    // A new table set with the same tables (settings and columns) holding only the rows with a
    // pending change, in journal order, numbered from 0 as identifiers and as change numbers,
    // with a journal of those changes. Costs time in the number of changes and columns, not
    // of rows.
    std::unique_ptr<TFDDatSManager> CreateDelta() const;
    // Accepts or rejects every pending change.
    void AcceptChanges();
    void RejectChanges();

  private:
    TFDDatSTableList tables_;
    std::unique_ptr<TFDDatSUpdatesJournal> journal_;
};

} // namespace qn
