#pragma once
// A provider that records what the connection asks of it and answers as its script says. The
// script outlives the providers, which the connection makes and releases as it opens and closes.

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/kvelConnection.h"
#include "platform/data/MemDataSet.h"

namespace qn::test {

struct ProviderScript {
    // What each provider did, in order, across all providers made from this script.
    std::vector<std::string> calls;
    int made = 0;
    int released = 0;

    bool buildResult = true;
    std::string buildFailure;    // raised by BuildConnection when set
    std::string validateFailure; // raised by ValidateAccount when set
    std::string queryFailure;    // raised by every query step when set
    bool closeFails = false;
    std::string lastError; // the provider's LastQueryError from the start
    TValidateAccountResult validation;
    // Answers of OpenQu (one text column per entry) and QuReadFirstField.
    std::vector<std::vector<std::string>> rows;
    std::string firstField = "1";
    TIBOCds *clientDataSet = nullptr;
    // OpenQu fills its client dataset through the connection, as a client dataset opening
    // itself does, instead of through the step.
    bool openQuThroughConnection = false;
};

class FakeProvider : public TBaseProvider {
  public:
    FakeProvider(std::shared_ptr<ProviderScript> script, TConnectionType type) : script_(std::move(script)) {
        ++script_->made;
        SetLastQueryError(script_->lastError);
        script_->calls.push_back("made " + std::to_string(static_cast<int>(type)));
    }
    ~FakeProvider() override { ++script_->released; }

  protected:
    void DoClose() override {
        script_->calls.push_back("close");
        if (script_->closeFails)
            throw std::runtime_error("close failed");
    }
    TValidateAccountResult DoValidateAccount() override {
        script_->calls.push_back("validate");
        if (!script_->validateFailure.empty())
            throw std::runtime_error(script_->validateFailure);
        return script_->validation;
    }
    bool DoBuildConnection(const std::string &ConnString, const std::string &username, const std::string &password,
                           const std::string &CompanyID, std::int32_t readTimeout) override {
        script_->calls.push_back("build " + ConnString + "|" + username + "|" + password + "|" + CompanyID + "|" +
                                 std::to_string(readTimeout));
        if (!script_->buildFailure.empty())
            throw std::runtime_error(script_->buildFailure);
        return script_->buildResult;
    }
    std::unique_ptr<TDataSet> DoOpenQu(const std::string &Qu, bool, const std::string &, TComponent *,
                                       const TStringList *, const std::string &, const std::string &) override {
        step("OpenQu " + Qu);
        // Fills a client dataset the way the real providers do.
        if (script_->openQuThroughConnection)
            Connection()->OpenQuAsCs(Qu);
        else
            DoOpenQuAsCs(Qu, "", nullptr, true, nullptr, nullptr);
        auto ds = std::make_unique<TMemDataSet>();
        const std::size_t columns = script_->rows.empty() ? 1 : script_->rows.front().size();
        for (std::size_t c = 0; c < columns; ++c)
            ds->FieldDefs().Add("C" + std::to_string(c), TFieldType::ftString, 200);
        ds->CreateDataSet();
        for (const auto &row : script_->rows) {
            std::vector<TFieldValue> values(row.begin(), row.end());
            ds->AppendRecord(values);
        }
        return ds;
    }
    std::string DoQuReadFirstField(const std::string &Qu, const std::string &FieldName) override {
        step("QuReadFirstField " + Qu + "|" + FieldName);
        return script_->firstField;
    }
    std::vector<TFieldNameValue> DoQuReadFirstRecord(const std::string &Qu) override {
        step("QuReadFirstRecord " + Qu);
        return {{"A", "1"}};
    }
    void DoCommitTransactions() override { script_->calls.push_back("commit"); }
    std::int32_t DoQuRecCount(const std::string &Qu) override {
        step("QuRecCount " + Qu);
        return 3;
    }
    TIBOCds *DoOpenQuAsCs(const std::string &Qu, const std::string &, TIBOCds *cs, bool, TComponent *,
                          const TStringList *) override {
        step("OpenQuAsCs " + Qu);
        return cs ? cs : script_->clientDataSet;
    }
    TMemoryStreamRef DoGetQuAsZip(const std::string &Qu) override {
        step("GetQuAsZip " + Qu);
        return std::make_shared<TMemoryStream>();
    }
    bool DoExecQu(const std::string &Qu, bool) override {
        step("ExecQu " + Qu);
        return true;
    }
    bool DoApplyDeltaUpdates(const std::string &TableName, TDataSet *, TDataSet *, TDataSet *) override {
        script_->calls.push_back("ApplyDeltaUpdates " + TableName);
        return true;
    }

  private:
    void step(const std::string &call) {
        script_->calls.push_back(call);
        if (!script_->queryFailure.empty()) {
            SetLastQueryError(script_->queryFailure);
            throw std::runtime_error(script_->queryFailure);
        }
    }

    std::shared_ptr<ProviderScript> script_;
};

// Providers for every type but the three that have none (ctWebSoket, ctSoket, ctWebService).
inline TProviderFactory FakeFactory(std::shared_ptr<ProviderScript> script) {
    return [script](TConnectionType type) -> std::unique_ptr<TBaseProvider> {
        if (type == TConnectionType::ctWebSoket || type == TConnectionType::ctSoket ||
            type == TConnectionType::ctWebService)
            return nullptr;
        return std::make_unique<FakeProvider>(script, type);
    };
}

} // namespace qn::test
