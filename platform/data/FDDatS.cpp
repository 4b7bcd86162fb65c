/*
 * Keeps table rows in memory with up to three value versions each and tracks which rows have
 * unconfirmed changes. Adding, editing or deleting a row sets its state and reports to the table,
 * which puts the row in a journal, its own or the manager's. Without a journal the change is
 * accepted at once. Accepting or rejecting takes the row out of the journal and settles its
 * versions. Tables own the rows, while journals link them by raw pointers, so a row must leave its
 * journal before it is destroyed.
 */
#include "platform/data/FDDatS.h"

#include <algorithm>

#include "platform/Exceptions.h"
#include "platform/text/Text.h"

namespace qn {

bool FDDatSSameName(std::string_view a, std::string_view b) { return SameText(a, b); }

// --- TFDDatSColumn -------------------------------------------------------------------------

void TFDDatSColumn::SetDataType(TFDDataType value) {
    // Assigning the same type again keeps Precision, Scale and Size, while a new type zeroes them,
    // so set the type before those three.
    if (value == dataType_)
        return;
    dataType_ = value;
    Precision = 0;
    Scale = 0;
    Size = 0;
}

// Moves the counter past a value already in use, in the direction of the step. With step 1 and
// next 5, a present 9 makes the next value 10, while a present 3 changes nothing. With step -1 and
// next -1, a present -4 gives -5. A zero step leaves the counter alone.
void TFDDatSColumn::AdjustAutoInc(std::int64_t present) {
    const std::int64_t next = AutoIncValue();
    if (AutoIncrementStep > 0 && present >= next)
        autoIncValue_ = present + AutoIncrementStep;
    else if (AutoIncrementStep < 0 && present <= next)
        autoIncValue_ = present + AutoIncrementStep;
}

std::int64_t TFDDatSColumn::NextAutoInc() {
    const std::int64_t value = AutoIncValue();
    autoIncValue_ = value + AutoIncrementStep;
    return value;
}

// --- TFDDatSRow ----------------------------------------------------------------------------

namespace {
// Shared empty results, so that Data() and GetData() can return references even when there is
// nothing to refer to.
const TFDDatSRowData kNoData;
const TFDDatSValue kNull;
} // namespace

// A version that already exists is overwritten with nulls, so its old values are lost. The
// returned reference points into the row and dies when that version is dropped.
TFDDatSRowData &TFDDatSRow::CreateVersion(TFDDatSRowVersion v, std::size_t columns) {
    if (versions_[v])
        versions_[v]->assign(columns, std::nullopt);
    else
        versions_[v].emplace(columns);
    return *versions_[v];
}

// Picks the newest version present: pending edit first, then current, then original. After
// AcceptChanges only the original is left, which is why it ends the search.
const TFDDatSRowData &TFDDatSRow::Data() const {
    for (TFDDatSRowVersion v : {rvProposed, rvCurrent, rvOriginal})
        if (versions_[v])
            return *versions_[v];
    return kNoData;
}

// An index outside the stored values reads as null instead of throwing. This also covers rows
// stored before columns were added to the table.
const TFDDatSValue &TFDDatSRow::GetData(int column) const {
    const TFDDatSRowData &data = Data();
    return column >= 0 && static_cast<std::size_t>(column) < data.size() ? data[static_cast<std::size_t>(column)]
                                                                         : kNull;
}

// Writes go to the proposed version during an edit, or straight to the current one while the row
// is detached. In other states BeginEdit must come first.
void TFDDatSRow::SetData(int column, TFDDatSValue value) {
    std::optional<TFDDatSRowData> *target = nullptr;
    if (versions_[rvProposed])
        target = &versions_[rvProposed];
    else if (RowState == rsDetached)
        target = &versions_[rvCurrent];
    else
        throw Exception("Row is not in edit mode");
    const std::size_t width = table_ ? static_cast<std::size_t>(table_->Columns.Count()) : 0;
    if (!*target)
        target->emplace(width);
    const auto i = static_cast<std::size_t>(column);
    // The sign is tested before i is used, because a negative column becomes a huge unsigned
    // number in the cast.
    if (column < 0 || i >= std::max(width, (*target)->size()))
        throw EArgumentException("Column index " + std::to_string(column) + " out of range");
    // The row may be narrower than the table. With 2 stored values and 4 table columns, writing
    // column 3 grows the row to 4, leaving column 2 null.
    if ((*target)->size() <= i)
        (*target)->resize(i + 1);
    (**target)[i] = std::move(value);
}

void TFDDatSRow::BeginEdit() {
    if (RowState == rsEditing)
        return;
    if (RowState == rsDeleted)
        throw Exception("A deleted row cannot be edited");
    // Both states are saved so that CancelEdit, or an EndEdit without differences, can put them
    // back exactly.
    editState_ = RowState;
    editPriorState_ = RowPriorState;
    // The edit works on a full copy of the visible values, so cancelling only has to drop that
    // copy.
    versions_[rvProposed] = Data();
    RowPriorState = RowState;
    RowState = rsEditing;
}

void TFDDatSRow::CancelEdit() {
    if (RowState != rsEditing)
        return;
    versions_[rvProposed].reset();
    RowState = editState_;
    RowPriorState = editPriorState_;
}

void TFDDatSRow::EndEdit() {
    if (RowState != rsEditing)
        return;
    TFDDatSRowData proposed = std::move(*versions_[rvProposed]);
    // The proposed version must go before the comparison below, since Data() would otherwise
    // return it instead of the values from before the edit.
    versions_[rvProposed].reset();
    // An edit that changed no value restores the saved states and reports nothing, so the row does
    // not enter the journal or move in it.
    if (proposed == Data()) {
        RowState = editState_;
        RowPriorState = editPriorState_;
        return;
    }
    versions_[rvCurrent] = std::move(proposed);
    // A detached row stays detached and unreported until AddRow. An inserted row stays inserted,
    // because its original version does not exist yet. Other rows become modified.
    switch (editState_) {
    case rsDetached:
        RowState = rsDetached;
        RowPriorState = editPriorState_;
        return;
    case rsInserted:
        RowState = rsInserted;
        break;
    default:
        RowState = rsModified;
        break;
    }
    RowPriorState = editState_;
    if (table_)
        table_->changed(*this);
}

void TFDDatSRow::AcceptChanges() {
    // An edit still open is discarded, not accepted; call EndEdit first to keep it.
    CancelEdit();
    if (journal_)
        journal_->RemoveRow(*this);
    switch (RowState) {
    case rsDeleted:
        if (table_) {
            table_->RemoveRow(*this); // destroys this row
            return;
        }
        break;
    case rsInserted:
    case rsModified:
        if (versions_[rvCurrent]) {
            // The current values become the new original. The reset is needed because a moved-from
            // optional still holds a vector, and Data() would pick that one before the original.
            versions_[rvOriginal] = std::move(versions_[rvCurrent]);
            versions_[rvCurrent].reset();
        }
        RowState = rsUnchanged;
        RowPriorState = rsDetached;
        break;
    default:
        break;
    }
}

// Undoes everything since the last accept: an inserted row is removed from its table and
// destroyed, while a modified or deleted one returns to its original values as unchanged.
void TFDDatSRow::RejectChanges() {
    CancelEdit();
    if (journal_)
        journal_->RemoveRow(*this);
    switch (RowState) {
    case rsInserted:
        if (table_) {
            table_->RemoveRow(*this); // destroys this row
            return;
        }
        break;
    case rsModified:
    case rsDeleted:
        // Current values are dropped only if an original exists to fall back on; otherwise they
        // are the row's only data.
        if (versions_[rvOriginal])
            versions_[rvCurrent].reset();
        RowState = rsUnchanged;
        RowPriorState = rsDetached;
        break;
    default:
        break;
    }
}

// An inserted row simply disappears, leaving no trace in the journal. An unchanged or modified row
// keeps its values and is marked deleted, so that RejectChanges can bring it back. Detached and
// already deleted rows are left alone.
void TFDDatSRow::Delete() {
    CancelEdit();
    switch (RowState) {
    case rsInserted:
        if (table_)
            table_->RemoveRow(*this); // destroys this row
        return;
    case rsUnchanged:
    case rsModified:
        RowPriorState = RowState;
        RowState = rsDeleted;
        // Without a journal this accepts the deletion immediately and destroys the row, so nothing
        // may touch the row afterwards.
        if (table_)
            table_->changed(*this);
        return;
    default:
        return;
    }
}

// --- TFDDatSUpdatesJournal -----------------------------------------------------------------

void TFDDatSUpdatesJournal::link(TFDDatSRow &row) {
    // Appends at the tail and overwrites the row's links, so callers first take the row out of any
    // journal it is in.
    row.journal_ = this;
    row.prevChange_ = last_;
    row.nextChange_ = nullptr;
    if (last_)
        last_->nextChange_ = &row;
    else
        first_ = &row;
    last_ = &row;
    ++count_;
}

void TFDDatSUpdatesJournal::RegisterRow(TFDDatSRow &row) {
    if (row.journal_ == this) {
        // An inserted row keeps its first position and number through later edits, and a lock
        // freezes the position of rows already listed. Other rows move to the end with a new
        // number.
        if (locked_ > 0 || row.RowState == rsInserted)
            return;
        RemoveRow(row);
    } else if (row.journal_) {
        row.journal_->RemoveRow(row);
    }
    // The row takes the present SavePoint and the counter advances: at 5, the row gets 5 and
    // SavePoint becomes 6.
    row.changeNumber_ = SavePoint++;
    link(row);
}

// The caller supplies the number and SavePoint is not advanced, so whoever appends this way must
// set SavePoint afterwards.
void TFDDatSUpdatesJournal::AppendRow(TFDDatSRow &row, std::int64_t changeNumber) {
    if (row.journal_)
        row.journal_->RemoveRow(row);
    row.changeNumber_ = changeNumber;
    link(row);
}

// Unlinks the row by joining its neighbours, or moving the list's first or last pointer at an end.
// A row belonging to another journal is ignored, and the row's state and values stay as they are.
void TFDDatSUpdatesJournal::RemoveRow(TFDDatSRow &row) {
    if (row.journal_ != this)
        return;
    (row.prevChange_ ? row.prevChange_->nextChange_ : first_) = row.nextChange_;
    (row.nextChange_ ? row.nextChange_->prevChange_ : last_) = row.prevChange_;
    row.prevChange_ = row.nextChange_ = nullptr;
    row.journal_ = nullptr;
    row.changeNumber_ = FDDatSNoNumber;
    --count_;
}

void TFDDatSUpdatesJournal::Clear() {
    for (TFDDatSRow *row = first_; row;) {
        // The successor is read before the links are wiped, or the walk would end at the first
        // row.
        TFDDatSRow *next = row->nextChange_;
        row->prevChange_ = row->nextChange_ = nullptr;
        row->journal_ = nullptr;
        row->changeNumber_ = FDDatSNoNumber;
        row = next;
    }
    first_ = last_ = nullptr;
    count_ = 0;
}

// --- TFDDatSTable --------------------------------------------------------------------------

TFDDatSTable::~TFDDatSTable() { Clear(); }

int TFDDatSTable::TabID() const { return manager_ ? manager_->Tables().IndexOf(this) : -1; }

void TFDDatSTable::SetUpdatesRegistry(bool value) {
    if (!value)
        ownJournal_.reset();
    else if (!ownJournal_)
        ownJournal_ = std::make_unique<TFDDatSUpdatesJournal>();
}

// A table's own journal takes precedence over the manager's. With neither, the result is null and
// changes are accepted at once.
TFDDatSUpdatesJournal *TFDDatSTable::Updates() const {
    if (ownJournal_)
        return ownJournal_.get();
    return manager_ ? manager_->Updates() : nullptr;
}

// The row knows its table but is not yet among its rows; the caller owns it until AddRow.
std::unique_ptr<TFDDatSRow> TFDDatSTable::NewRow() const {
    auto row = std::make_unique<TFDDatSRow>();
    row->table_ = const_cast<TFDDatSTable *>(this);
    row->CreateVersion(rvCurrent, static_cast<std::size_t>(Columns.Count()));
    return row;
}

TFDDatSRow &TFDDatSTable::AddRow(std::unique_ptr<TFDDatSRow> row) {
    TFDDatSRow &r = *row;
    r.table_ = this;
    // While loading, the row is stored untouched: no RowID, no state change, no auto-increment
    // values and no journal entry. The caller must supply whatever is needed.
    if (IsLoading()) {
        rows_.rows_.push_back(std::move(row));
        return r;
    }
    r.CancelEdit();
    const auto width = static_cast<std::size_t>(Columns.Count());
    if (!r.versions_[rvCurrent])
        r.versions_[rvCurrent] = r.Data();
    // Fits the values to the present column count, padding with nulls or cutting the surplus.
    r.versions_[rvCurrent]->resize(width);
    r.versions_[rvOriginal].reset();
    for (int i = 0; i < Columns.Count(); ++i) {
        TFDDatSColumn &col = Columns[i];
        if (!col.AutoIncrement || !FDDataTypeIsInteger(col.DataType()))
            continue;
        TFDDatSValue &value = (*r.versions_[rvCurrent])[static_cast<std::size_t>(i)];
        std::int64_t present = 0;
        // A null takes the next counter value, while a supplied one pushes the counter on so that
        // later rows do not repeat it.
        if (!value)
            value = FDInt64ToValue(col.DataType(), col.NextAutoInc());
        else if (FDValueToInt64(col.DataType(), *value, present))
            col.AdjustAutoInc(present);
    }
    r.RowID = NextRowID++;
    // The state must be set before changed() runs, since both the journal and AcceptChanges decide
    // by it.
    r.RowState = rsInserted;
    r.RowPriorState = rsDetached;
    rows_.rows_.push_back(std::move(row));
    changed(r);
    return r;
}

void TFDDatSTable::changed(TFDDatSRow &row) {
    if (TFDDatSUpdatesJournal *journal = Updates())
        journal->RegisterRow(row);
    else
        row.AcceptChanges();
}

void TFDDatSTable::RemoveRow(TFDDatSRow &row) {
    // The journal holds a raw pointer to the row, so it is unlinked before the erase destroys it.
    if (row.journal_)
        row.journal_->RemoveRow(row);
    auto &rows = rows_.rows_;
    // Rows leave mostly from the end (cancelled inserts), so the search starts there.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        if (it->get() == &row) {
            // A reverse iterator's base() lies one element further on, so stepping once more first
            // makes it point at the row found.
            rows.erase(std::next(it).base());
            return;
        }
}

TFDDatSRow *TFDDatSTable::FindRowByID(std::int64_t rowId) const {
    const auto &rows = rows_.rows_;
    // The flag promises ascending RowIDs, which allows a binary search. If it were set while the
    // IDs were out of order, existing rows could be missed.
    if (RowsOrdered) {
        auto it = std::lower_bound(rows.begin(), rows.end(), rowId,
                                   [](const std::unique_ptr<TFDDatSRow> &r, std::int64_t id) { return r->RowID < id; });
        return it != rows.end() && (*it)->RowID == rowId ? it->get() : nullptr;
    }
    for (const auto &r : rows)
        if (r->RowID == rowId)
            return r.get();
    return nullptr;
}

// Brings the counters in line with a row that did not pass through AddRow's numbering, such as one
// stored while loading.
void TFDDatSTable::AdjustAutoInc(const TFDDatSRow &row) {
    for (int i = 0; i < Columns.Count(); ++i) {
        TFDDatSColumn &col = Columns[i];
        std::int64_t present = 0;
        const TFDDatSValue &value = row.GetData(i);
        if (col.AutoIncrement && value && FDValueToInt64(col.DataType(), *value, present))
            col.AdjustAutoInc(present);
    }
}

// Empties the table and restarts RowID and auto-increment numbering, but keeps columns,
// constraints and views.
void TFDDatSTable::Clear() {
    for (auto &row : rows_.rows_)
        if (row->journal_)
            row->journal_->RemoveRow(*row);
    rows_.rows_.clear();
    NextRowID = 0;
    RowsOrdered = true;
    for (int i = 0; i < Columns.Count(); ++i)
        Columns[i].ResetAutoInc();
}

void TFDDatSTable::Reset() {
    Clear();
    Columns.Clear();
    Constraints.Clear();
    Views.Clear();
}

// Copies settings and columns after wiping the target. Rows, constraints, views and the choice of
// an own journal are not carried over.
void TFDDatSTable::AssignStructure(const TFDDatSTable &source) {
    Reset();
    Name = source.Name;
    SourceName = source.SourceName;
    SourceID = source.SourceID;
    CaseSensitive = source.CaseSensitive;
    Locale = source.Locale;
    MinimumCapacity = source.MinimumCapacity;
    Nested = source.Nested;
    Round2Scale = source.Round2Scale;
    CheckPrecision = source.CheckPrecision;
    StrsTrim2Len = source.StrsTrim2Len;
    CheckNotNull = source.CheckNotNull;
    CheckReadOnly = source.CheckReadOnly;
    SetEnforceConstraints(source.EnforceConstraints());
    Columns.InlineDataSize = source.Columns.InlineDataSize;
    for (const auto &col : source.Columns)
        Columns.Add(std::make_unique<TFDDatSColumn>(*col));
}

// --- TFDDatSManager ------------------------------------------------------------------------

TFDDatSManager::~TFDDatSManager() {
    // The journal points into the tables' rows; it lets go of them before they go.
    if (journal_)
        journal_->Clear();
}

void TFDDatSManager::SetUpdatesRegistry(bool value) {
    if (!value)
        journal_.reset();
    else if (!journal_)
        journal_ = std::make_unique<TFDDatSUpdatesJournal>();
}

TFDDatSTable &TFDDatSManager::AddTable(std::unique_ptr<TFDDatSTable> table) {
    table->manager_ = this;
    return tables_.Add(std::move(table));
}

TFDDatSTable &TFDDatSManager::AddTable(std::string name) {
    auto table = std::make_unique<TFDDatSTable>();
    table->Name = std::move(name);
    return AddTable(std::move(table));
}

void TFDDatSManager::Reset() {
    // The journal drops its pointers before the tables destroy the rows they point to.
    if (journal_)
        journal_->Clear();
    tables_.Clear();
    Relations.Clear();
}

void TFDDatSManager::Clear() {
    for (const auto &t : tables_)
        t->Clear();
}

// A row is linked in one journal at a time, so adding the shared and own counts does not count it
// twice.
int TFDDatSManager::ChangeCount() const {
    int count = journal_ ? journal_->Count() : 0;
    for (const auto &t : tables_)
        if (t->OwnUpdates())
            count += t->OwnUpdates()->Count();
    return count;
}

namespace {

std::unique_ptr<TFDDatSRow> cloneRow(const TFDDatSRow &source, TFDDatSTable &target) {
    auto row = target.NewRow();
    // NewRow creates a current version full of nulls. If the source has none, as with a deleted
    // row that was unchanged before, that version would hide the copied original.
    row->DropVersion(rvCurrent);
    row->RowState = source.RowState;
    row->RowPriorState = source.RowPriorState;
    if (source.Error)
        row->Error = std::make_unique<TFDDatSRowError>(*source.Error);
    for (TFDDatSRowVersion v : {rvOriginal, rvCurrent, rvProposed})
        if (const TFDDatSRowData *data = source.Version(v))
            row->CreateVersion(v, 0) = *data;
    return row;
}

// Copies the rows of one journal, in its order, into the delta tables and their journal.
void copyChanges(const TFDDatSUpdatesJournal &from, TFDDatSUpdatesJournal &to, const TFDDatSManager &source,
                 const TFDDatSManager &delta) {
    std::int64_t number = 0;
    const TFDDatSTable *lastSource = nullptr;
    TFDDatSTable *lastTarget = nullptr;
    for (const TFDDatSRow *row = from.First(); row; row = TFDDatSUpdatesJournal::Next(*row)) {
        // The table lookup is repeated only when the table differs from the previous row's, which
        // saves a search for runs of rows from one table.
        if (row->Table() != lastSource) {
            lastSource = row->Table();
            const int index = source.Tables().IndexOf(lastSource);
            // Tables are matched by position, which works because CreateDelta adds them in source
            // order. Rows of a table not held by the source manager are skipped.
            lastTarget = index < 0 ? nullptr : &delta.Tables()[index];
        }
        if (!lastTarget)
            continue;
        // Loading mode makes AddRow keep the copied states and versions instead of turning the row
        // into a fresh insert.
        lastTarget->BeginLoadData();
        TFDDatSRow &copy = lastTarget->AddRow(cloneRow(*row, *lastTarget));
        lastTarget->EndLoadData();
        copy.RowID = lastTarget->NextRowID++;
        to.AppendRow(copy, number++);
    }
    // Numbering restarts at 0 in the copy: three rows get 0, 1 and 2, and SavePoint becomes 3,
    // ready for the next change.
    to.SavePoint = number;
}

} // namespace

// Builds a manager with the same tables but only the rows found in journals. All tables are
// created before any row is copied, since copyChanges looks up targets by index. Relations are not
// copied.
std::unique_ptr<TFDDatSManager> TFDDatSManager::CreateDelta() const {
    auto delta = std::make_unique<TFDDatSManager>();
    delta->Name = Name;
    delta->CaseSensitive = CaseSensitive;
    delta->EnforceConstraints = EnforceConstraints;
    delta->Locale = Locale;
    delta->Round2Scale = Round2Scale;
    delta->CheckPrecision = CheckPrecision;
    delta->StrsTrim2Len = StrsTrim2Len;
    delta->CheckNotNull = CheckNotNull;
    delta->CheckReadOnly = CheckReadOnly;
    delta->SetUpdatesRegistry(true);
    for (const auto &t : tables_) {
        TFDDatSTable &copy = delta->AddTable(std::make_unique<TFDDatSTable>());
        copy.AssignStructure(*t);
        copy.SetUpdatesRegistry(t->UpdatesRegistry());
    }
    if (journal_)
        copyChanges(*journal_, *delta->journal_, *this, *delta);
    for (int i = 0; i < tables_.Count(); ++i)
        if (const TFDDatSUpdatesJournal *own = tables_[i].OwnUpdates())
            copyChanges(*own, *delta->tables_[i].OwnUpdates(), *this, *delta);
    return delta;
}

namespace {
// Takes a snapshot because accepting or rejecting a row clears its links, which would cut short a
// walk along the journal itself. The shared journal's rows come first, then those of each table's
// own journal.
std::vector<TFDDatSRow *> pendingRows(const TFDDatSManager &m) {
    std::vector<TFDDatSRow *> rows;
    auto collect = [&rows](const TFDDatSUpdatesJournal *j) {
        for (TFDDatSRow *r = j ? j->First() : nullptr; r; r = TFDDatSUpdatesJournal::Next(*r))
            rows.push_back(r);
    };
    collect(m.Updates());
    for (const auto &t : m.Tables())
        collect(t->OwnUpdates());
    return rows;
}
} // namespace

void TFDDatSManager::AcceptChanges() {
    for (TFDDatSRow *row : pendingRows(*this))
        row->AcceptChanges();
}

void TFDDatSManager::RejectChanges() {
    const auto rows = pendingRows(*this);
    // Goes backwards so that, within a journal, the latest change is undone first. A rejected
    // insert destroys only its own row, so the remaining pointers stay valid.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        (*it)->RejectChanges();
}

} // namespace qn
