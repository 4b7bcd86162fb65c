#pragma once
// A provider over tables held in memory: a query answers the table its script names for it, a
// delta is written into that table by its key field, and every statement is recorded. It stands
// for the database behind a client dataset.

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/IBOCDS.h"

namespace qn::test {

struct TableScript {
    // Answers by statement; `fallback` answers any other statement when set.
    std::map<std::string, TDataPacket> answers;
    std::optional<TDataPacket> fallback;
    // The table deltas are written to, by table name (upper case).
    std::map<std::string, TDataPacket *> tables;
    std::vector<std::string> queries;    // statements of OpenQuAsCs, in order
    std::vector<TStringList> params;     // their parameter lines, empty when none were given
    std::vector<std::string> statements; // ExecQu
    std::vector<std::string> firstFieldQueries;
    std::string firstField = "41";
    // Set: ApplyDeltaUpdates raises it. lastErrorText: leaves it as the last error instead.
    std::string applyFailure;
    std::string lastErrorText;
    std::vector<TDataPacket> deltas;
    std::vector<std::string> applyTables;
};

class TableProvider : public TBaseProvider {
  public:
    explicit TableProvider(std::shared_ptr<TableScript> script) : script_(std::move(script)) {}

  protected:
    bool DoBuildConnection(const std::string &, const std::string &, const std::string &, const std::string &,
                           std::int32_t) override {
        return true;
    }
    TIBOCds *DoOpenQuAsCs(const std::string &Qu, const std::string &IndexFieldNames, TIBOCds *cs, bool,
                          TComponent *Owner, const TStringList *Params) override {
        script_->queries.push_back(Qu);
        script_->params.push_back(Params ? *Params : TStringList{});
        const TDataPacket *answer = nullptr;
        if (auto it = script_->answers.find(Qu); it != script_->answers.end())
            answer = &it->second;
        else if (script_->fallback)
            answer = &*script_->fallback;
        if (!answer)
            throw std::runtime_error("no answer for " + Qu);
        TIBOCds *target = cs ? cs : new TIBOCds(Owner);
        target->SetData(*answer);
        if (!IndexFieldNames.empty())
            target->SetIndexFieldNames(IndexFieldNames);
        return target;
    }
    bool DoExecQu(const std::string &Qu, bool) override {
        script_->statements.push_back(Qu);
        return true;
    }
    std::string DoQuReadFirstField(const std::string &Qu, const std::string &) override {
        script_->firstFieldQueries.push_back(Qu);
        return script_->firstField;
    }
    bool DoApplyDeltaUpdates(const std::string &TableName, TDataSet *, TDataSet *DeltaDS, TDataSet *) override {
        script_->applyTables.push_back(TableName);
        const TDataPacket delta = dynamic_cast<TClientDataSet &>(*DeltaDS).Data();
        script_->deltas.push_back(delta);
        if (!script_->applyFailure.empty())
            throw std::runtime_error(script_->applyFailure);
        if (!script_->lastErrorText.empty()) {
            SetLastQueryError(script_->lastErrorText);
            return false;
        }
        auto table = script_->tables.find(TableName);
        if (table == script_->tables.end())
            return true;
        write(*table->second, delta);
        return true;
    }

  private:
    static std::size_t keyOf(const TDataPacket &p) {
        for (std::size_t i = 0; i < p.Fields.size(); ++i)
            if (p.Fields[i].ProvFlags & ppfInKey)
                return i;
        return 0;
    }
    static void write(TDataPacket &table, const TDataPacket &delta) {
        const std::size_t key = keyOf(table);
        auto find = [&](const TFieldValue &k) {
            for (auto it = table.Rows.begin(); it != table.Rows.end(); ++it)
                if (it->Values[key] && *it->Values[key] == k)
                    return it;
            return table.Rows.end();
        };
        const TDataPacketRow *original = nullptr;
        for (const auto &row : delta.Rows) {
            if (row.RowState == prsOriginal) {
                original = &row;
            } else if (row.RowState & prsModified) {
                auto it = find(*original->Values[key]);
                if (it != table.Rows.end())
                    for (std::size_t i = 0; i < row.Values.size(); ++i)
                        if (row.Values[i])
                            it->Values[i] = row.Values[i];
            } else if (row.RowState & prsInserted) {
                table.Rows.push_back({0, row.Values});
            } else if (row.RowState & prsDeleted) {
                auto it = find(*row.Values[key]);
                if (it != table.Rows.end())
                    table.Rows.erase(it);
            }
        }
    }

    std::shared_ptr<TableScript> script_;
};

} // namespace qn::test
