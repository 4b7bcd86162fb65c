// The orders of a client dataset (IndexFieldNames or a named index definition), the unique
// keys of its indexes and the range a master record sets on a detail.
#include "platform/data/ClientDataSet.h"
#include "platform/text/Text.h"

namespace qn {

namespace {

// Folding applies only when the record holds text there and the value is a string, so "Ab" matches
// "AB"; everything else, a missing text included, is decided by Equals.
bool sameKeyValue(const TRecordStore &records, std::size_t record, std::size_t field, const TFieldValue &value,
                  bool caseInsensitive) {
    if (caseInsensitive)
        if (const auto x = records.Text(record, field))
            if (const auto *y = std::get_if<std::string>(&value))
                return FoldCase(*x) == FoldCase(*y);
    return records.Equals(record, field, value);
}

} // namespace

// True only when no index, filter or master range shapes the view.
bool TClientDataSet::plainOrder() const {
    return indexFieldNames_.empty() && indexName_.empty() && !filtered_ && !rangeActive_;
}

// Field names win over the named index, and no keys means physical order. The lookup can still
// fail here because SetIndexName accepts an unknown name while the dataset is closed.
std::vector<TIndexKey> TClientDataSet::activeIndexKeys() const {
    if (!indexFieldNames_.empty())
        return IndexKeysOfNames(indexFieldNames_, defs());
    if (indexName_.empty())
        return {};
    const TIndexDef *index = IndexDefs.Find(indexName_);
    if (!index)
        throw EDatabaseError("Index '" + indexName_ + "' not found");
    return IndexKeysOf(*index, defs());
}

void TClientDataSet::SetIndexName(const std::string &name) {
    if (Active() && !name.empty() && !IndexDefs.Find(name))
        throw EDatabaseError("Index '" + name + "' not found");
    // Both settings are saved because a non-empty name also clears the field names; a failed
    // reorder must restore the pair.
    const std::string beforeName = indexName_;
    const std::string beforeFields = indexFieldNames_;
    indexName_ = name;
    if (!name.empty())
        indexFieldNames_.clear();
    reorder([&] {
        indexName_ = beforeName;
        indexFieldNames_ = beforeFields;
    });
}

// Scans the record store rather than the view, so records hidden by a filter or range still count
// as duplicates. Each unique or primary index costs a pass over the records; `self` keeps a record
// from clashing with itself.
void TClientDataSet::checkUniqueKeys(const std::vector<TFieldValue> &values, std::int64_t self) const {
    for (int i = 0; i < IndexDefs.Count(); ++i) {
        const TIndexDef &index = IndexDefs[i];
        if (!(index.Options & (ixUnique | ixPrimary)))
            continue;
        const std::vector<TIndexKey> keys = IndexKeysOf(index, defs());
        // Without keys the comparison loop would not run, `same` would stay true and the first
        // other record would raise a violation.
        if (keys.empty())
            continue;
        for (std::size_t r = 0; r < records_.Size(); ++r) {
            if (records_.Has(r, TRecordStore::Deleted) || records_.Id(r) == self)
                continue;
            bool same = true;
            // Stops at the first differing key: values (1, 2) against a record (1, 3) match on the
            // first key, differ on the second and pass.
            for (std::size_t k = 0; same && k < keys.size(); ++k) {
                const auto f = static_cast<std::size_t>(keys[k].Field);
                same = f < records_.Width() && f < values.size() &&
                       sameKeyValue(records_, r, f, values[f], keys[k].CaseInsensitive);
            }
            if (same)
                throw EDatabaseError("Key violation");
        }
    }
}

void TClientDataSet::SetFilterOptions(int options) {
    filterOptions_ = options;
    // The parsed filter was made under the old options, so it must not be reused.
    filterTree_.reset();
    if (Active() && filtered_)
        SetFiltered(true);
}

// ---- master range ----------------------------------------------------------------------------

std::vector<int> TClientDataSet::rangeFields() const {
    // Pairs master names with index keys by position; names beyond the keys are looked up in this
    // dataset. With MasterFields "A;B" and the single key X, A is compared with X and B with the
    // field B here.
    const std::vector<std::string> masterNames = FieldNameList(MasterFields);
    const std::vector<TIndexKey> keys = activeIndexKeys();
    std::vector<int> fields;
    for (std::size_t k = 0; k < masterNames.size(); ++k) {
        if (k < keys.size()) {
            fields.push_back(keys[k].Field);
            continue;
        }
        const int f = defs().IndexOf(masterNames[k]);
        if (f < 0)
            throw EDatabaseError("Field '" + masterNames[k] + "' not found");
        fields.push_back(f);
    }
    return fields;
}

void TClientDataSet::updateMasterRange() {
    TDataSet *master = MasterSource && !Trim(MasterFields).empty() ? MasterSource->DataSet : nullptr;
    // A dataset named as its own master gets no range and does not follow itself.
    if (master == this)
        master = nullptr;
    // Followers change only when the master does, which keeps one registration per link.
    if (master != linkedMaster_) {
        if (linkedMaster_)
            linkedMaster_->RemoveFollower(this);
        linkedMaster_ = master;
        if (master)
            master->AddFollower(this);
    }
    // The old range is dropped before any lookup that may raise, so a failure leaves no range
    // instead of a stale one.
    rangeActive_ = false;
    rangeFields_.clear();
    rangeValues_.clear();
    if (!master || !master->Active())
        return;
    const std::vector<std::string> masterNames = FieldNameList(MasterFields);
    std::vector<int> fields = rangeFields();
    std::vector<TFieldValue> values;
    for (std::size_t k = 0; k < masterNames.size(); ++k) {
        TFieldValue v = master->FieldByName(masterNames[k]).Value();
        const TFieldDef &def = defs()[fields[k]];
        try {
            v = FieldValueOf(def.DataType, v, def.Name);
        } catch (const Exception &) {
            // A master value of another kind matches no record: it stays as it is.
        }
        values.push_back(std::move(v));
    }
    // Stored only once all values are read, so fields and values stay parallel whenever the range
    // is active.
    rangeFields_ = std::move(fields);
    rangeValues_ = std::move(values);
    rangeActive_ = true;
}

void TClientDataSet::MasterChanged(TDataSet &master) {
    if (&master != linkedMaster_ || !Active())
        return;
    // A pending edit is posted before the view is rebuilt; if Post raises, the rebuild is not
    // reached.
    if (State() == TDataSetState::dsEdit || State() == TDataSetState::dsInsert)
        Post();
    rebuildView();
    Resync(0);
    DoAfterScroll();
}

void TClientDataSet::MasterDestroyed(TDataSet &master) {
    if (&master != linkedMaster_)
        return;
    // The link and the data source are cleared before the rebuild, so neither still leads to the
    // dying master.
    linkedMaster_ = nullptr;
    // The data source would name a dataset that no longer is.
    if (MasterSource && MasterSource->DataSet == &master)
        MasterSource->DataSet = nullptr;
    if (Active()) {
        rebuildView();
        Resync(0);
    }
}

void TClientDataSet::DoOnNewRecord() {
    // A new detail record belongs to the master's current record.
    if (rangeActive_)
        for (std::size_t k = 0; k < rangeFields_.size(); ++k)
            for (int i = 0; i < FieldCount(); ++i) {
                // Matching goes by field number, not name; calculated and read-only fields are
                // skipped.
                TField &f = Fields(i);
                if (f.FieldKind() == TFieldKind::fkData && f.FieldNo() == rangeFields_[k] && !f.ReadOnly())
                    f.SetValue(rangeValues_[k]);
            }
    // Runs last, so the inherited step already sees the master's values in the record.
    TDataSet::DoOnNewRecord();
}

} // namespace qn
