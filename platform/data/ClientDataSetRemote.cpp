// The requests a client dataset makes of its provider beyond reading and applying (executing,
// fetching parameters), the events around them, and the reconciling of refused records.
#include "platform/data/ClientDataSet.h"

namespace qn {

// Fills the records by one of two routes. When the provider serves another client dataset, only
// its header travels as a packet and the records are copied straight into records_; otherwise the
// packet from GetData brings the rows. In both, check sees the packet before loadRows does, so a
// check that throws stops the load before loadRows runs. An EAbort from BeforeGetRecords is not
// caught here and reaches the caller.
void TClientDataSet::loadFromProvider(const std::function<void(const TDataPacket &)> &check) {
    TFieldValue ownerData;
    fireRemote(BeforeGetRecords, ownerData);
    TClientDataSet *served = dynamic_cast<TClientDataSet *>(provider_->DataSet);
    if (served && served != this) {
        if (!served->Active())
            served->Open();
        TDataPacket packet = served->dataHeader();
        check(packet);
        loadRows(std::move(packet));
        served->copyRecordsTo(records_);
    } else {
        TDataPacket packet = provider_->GetData();
        check(packet);
        loadRows(std::move(packet));
    }
    fireRemote(AfterGetRecords, ownerData);
}

void TClientDataSet::Execute() {
    ownerData_ = TFieldValue{};
    try {
        DoBeforeExecute();
    } catch (const EAbort &) {
        return;
    }
    DoAfterExecute();
}

void TClientDataSet::FetchParams() {
    if (!provider_)
        throw EDatabaseError("Missing data provider or data packet");
    TFieldValue ownerData;
    try {
        fireRemote(BeforeGetParams, ownerData);
    } catch (const EAbort &) {
        return;
    }
    Params = provider_->GetParams();
    fireRemote(AfterGetParams, ownerData);
}

std::vector<TParam> TDataSetProvider::GetParams() const {
    // Only a client dataset has parameters to give; for another dataset, or none, the list is
    // empty, and FetchParams then replaces Params with that empty list.
    if (const auto *cds = dynamic_cast<const TClientDataSet *>(DataSet))
        return cds->Params;
    return {};
}

// Entry i of records, of applied and of spots speaks of the same change, while LastErrors counts
// refused changes only. With applied = {true, false, false} the second record takes LastErrors[0]
// and the third LastErrors[1].
void TClientDataSet::reconcile(const TDataPacket &delta, const std::vector<std::int64_t> &records,
                               const std::vector<bool> &applied) {
    // Where each record's reported row lies in the delta: a modification is told on its second
    // row, the one after its original values.
    struct Spot {
        std::size_t row;
        TUpdateKind kind;
    };
    std::vector<Spot> spots;
    for (std::size_t r = 0; r < delta.Rows.size(); ++r) {
        const int state = delta.Rows[r].RowState;
        if (state == prsOriginal)
            continue;
        spots.push_back({r, (state & prsInserted)  ? TUpdateKind::ukInsert
                            : (state & prsDeleted) ? TUpdateKind::ukDelete
                                                   : TUpdateKind::ukModify});
    }
    TClientDataSet deltaDS;
    deltaDS.SetData(delta);
    const TBookmark here = GetBookmark();
    std::vector<std::int64_t> refresh;
    bool changed = false;
    std::size_t failure = 0;
    for (std::size_t i = 0; i < applied.size() && i < records.size() && i < spots.size(); ++i) {
        if (applied[i])
            continue;
        const std::string message =
            failure < provider_->LastErrors.size() ? provider_->LastErrors[failure] : "Record not applied";
        ++failure;
        deltaDS.Resync(spots[i].row);
        // The values as they stood before the handler ran; raCorrect compares against them to
        // write back just the fields the handler altered.
        std::vector<TFieldValue> told;
        for (int f = 0; f < deltaDS.FieldCount(); ++f)
            told.push_back(deltaDS.Fields(f).Value());
        TReconcileAction action = TReconcileAction::raSkip;
        OnReconcileError(deltaDS, EReconcileError(message), spots[i].kind, action);
        // Leaves the loop but not the method: what was settled for earlier records still needs the
        // compacting and the new view below.
        if (action == TReconcileAction::raAbort)
            break;
        // Looked up by id after the handler has run, not before; a record that is gone or no
        // longer logged is left alone.
        const auto at = records_.Find(records[i]);
        if (!at || !records_.Has(*at, TRecordStore::Logged))
            continue;
        const std::size_t r = *at;
        switch (action) {
        case TReconcileAction::raCorrect:
            // The values the handler changed in the delta record replace the record's; the
            // change stays in the log to be applied again.
            for (int f = 0; f < deltaDS.FieldCount() && static_cast<std::size_t>(f) < told.size(); ++f) {
                const TField &field = deltaDS.Fields(f);
                const TFieldValue now = field.Value();
                const std::size_t k = static_cast<std::size_t>(field.FieldNo());
                if (now != told[static_cast<std::size_t>(f)] && field.FieldNo() >= 0 && k < records_.Width())
                    records_.Set(r, k, now);
            }
            // An inserted or deleted record keeps that state; it does not turn into a modification
            // because some of its values were corrected.
            if (!records_.Has(r, TRecordStore::Inserted) && !records_.Has(r, TRecordStore::Deleted))
                updateModified(r);
            changed = true;
            break;
        case TReconcileAction::raMerge:
            std::erase(changeLog_, records[i]);
            mergeRecord(r);
            changed = true;
            break;
        case TReconcileAction::raCancel:
        case TReconcileAction::raRefresh:
            std::erase(changeLog_, records[i]);
            // Refreshing waits until the loop is over, because RefreshRecord works on the current
            // record and positions are valid only once the view is rebuilt.
            if (cancelRecord(r) && action == TReconcileAction::raRefresh)
                refresh.push_back(records[i]);
            changed = true;
            break;
        default:
            break;
        }
    }
    if (!changed)
        return;
    compactRows();
    rebuildView();
    for (std::int64_t id : refresh)
        if (const auto p = positionOfRow(id)) {
            Resync(*p);
            RefreshRecord();
        }
    // The bookmark's row id is looked up in the rebuilt view; if that record has gone, the cursor
    // goes to position 0.
    const auto found = here.Empty() ? std::nullopt : positionOfRow(here.Row);
    Resync(found.value_or(0));
}

} // namespace qn
