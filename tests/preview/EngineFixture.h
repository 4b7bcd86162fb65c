/*
 * Lets a test expand template text without a cloud. EngineTest::SetUp makes an empty folder for
 * the test, fills MemoryQuerySource with three queries and sends the log lines to a vector. Tests
 * add queries and files, then call expand or errorOf, which share one engine built at the first
 * use; resetting engine_ gives the next call a new one. Afterwards the recorded opens and log
 * lines show what the engine did.
 */
#pragma once
// The template engine over named queries held in memory, a site folder of its own and a
// captured log.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/MemDataSet.h"
#include "platform/text/Text.h"
#include "preview/uWebMorvelinREST.h"

namespace qn::test {

struct MemQuery {
    std::vector<TFieldDef> fields;
    std::vector<std::vector<TFieldValue>> rows;
};

// Named queries as memory tables; the catalogue lists every query unless one is given by that
// name. Every open is recorded.
class MemoryQuerySource : public TNamedQuerySource {
  public:
    struct Open {
        std::string name;
        TStringList params;
        std::int64_t maxRecords;
    };

    std::unique_ptr<TDataSet> OpenTable(const std::string &name, const TStringList &params,
                                        std::int64_t maxRecords) override {
        // Recorded before the lookup, so opens that fail count as well.
        opened.push_back({name, params, maxRecords});
        MemQuery q;
        const MemQuery *found = nullptr;
        for (const auto &[n, query] : queries)
            if (SameText(n, name))
                found = &query;
        if (!found && SameText(name, "q_named_q")) {
            q.fields = {{"NOME", TFieldType::ftWideString, 200}};
            for (const auto &n : order)
                q.rows.push_back({n});
            // q is declared outside this block so that found stays valid while the table is
            // filled.
            found = &q;
        }
        if (!found)
            throw Exception("[TqnDatasetEntity.SetActive] Error on open query: Unknown entity: " + name);
        auto table = std::make_unique<TMemDataSet>();
        for (const TFieldDef &f : found->fields)
            table->FieldDefs().Add(f.Name, f.DataType, f.Size);
        table->CreateDataSet();
        // Stops at maxRecords: with 1, prodotti gives only the row Tè; with 0, the table has no
        // rows.
        for (std::size_t i = 0; i < found->rows.size() && static_cast<std::int64_t>(i) < maxRecords; ++i)
            table->AppendRecord(found->rows[i]);
        table->First();
        return table;
    }

    void add(const std::string &name, MemQuery q) {
        queries[name] = std::move(q);
        // Keeps the order of the add calls, which the map, sorted by name, loses; the catalogue
        // lists the queries in this order.
        order.push_back(name);
    }
    std::size_t opensOf(const std::string &name) const {
        std::size_t n = 0;
        for (const auto &o : opened)
            n += SameText(o.name, name);
        return n;
    }

    std::map<std::string, MemQuery> queries;
    std::vector<std::string> order;
    std::vector<Open> opened;
};

class EngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Suite and test names keep tests out of each other's files. A parameterised test has "/"
        // in its names, which makes nested folders.
        folder = std::filesystem::path(::testing::TempDir()) /
                 (std::string("engine_") + info->test_suite_name() + "_" + info->name());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder / "it");
        site = (folder / "it").string();
        page = site + "/index.html";

        credential.companyID = "IT123";
        credential.webAlias = "MySite";
        credential.IdLogo = 7;
        credential.baseTemplateFolder = folder.string();
        credential.attachment_url = "http://127.0.0.1:1";
        session.Session_UID = "s1";
        session.LoggedIn = true;
        session.User_Id = -1;
        params = {"q=abc"};

        queries.add("prodotti", {{{"nome", TFieldType::ftWideString, 100},
                                  {"prezzo", TFieldType::ftFloat, 0},
                                  {"note", TFieldType::ftWideString, 100}},
                                 {{std::string("Tè"), 12.5, std::string("O'Brien")},
                                  {std::string("Caffè"), 3.0, std::string("x")}}});
        queries.add("offerte", {{{"titolo", TFieldType::ftWideString, 100}}, {}});
        queries.add("filtri", {{{"cat", TFieldType::ftWideString, 20}}, {{std::string("bio")}}});

        // The lambda holds this, so TearDown must replace the writer before the fixture is
        // destroyed.
        TKvelWebTools::SetLogWriter([this](const std::string &line) { log.push_back(line); });
    }

    void TearDown() override {
        TKvelWebTools::SetLogWriter({});
        std::filesystem::remove_all(folder);
    }

    void write(const std::string &relative, const std::string &content) {
        const auto path = std::filesystem::path(site) / relative;
        std::filesystem::create_directories(path.parent_path());
        // Binary mode keeps line ends as given, and the temporary stream closes at the end of the
        // statement, so the file is complete before the engine reads it.
        std::ofstream(path, std::ios::binary) << content;
    }

    TKvelWebEngine &engine() {
        // Built late so that a test or a derived SetUp can still change credential and params
        // first.
        if (!engine_)
            engine_ = std::make_unique<TKvelWebEngine>(queries, params, credential, session, 0);
        return *engine_;
    }

    std::string expand(const std::string &text) { return engine().parseHtml(page, text); }

    std::string errorOf(const std::string &text) {
        try {
            expand(text);
        } catch (const std::exception &e) {
            return e.what();
        }
        return "(no error)";
    }

    // Counts lines, not occurrences: a line holding the text twice counts once.
    std::size_t logLinesWith(const std::string &part) const {
        std::size_t n = 0;
        for (const auto &l : log)
            n += l.find(part) != std::string::npos;
        return n;
    }

    std::filesystem::path folder;
    std::string site;
    std::string page;
    TCredential credential;
    TSession session;
    TStringList params;
    MemoryQuerySource queries;
    std::vector<std::string> log;
    // Declared last so that it is destroyed first, before the queries it was built on.
    std::unique_ptr<TKvelWebEngine> engine_;
};

} // namespace qn::test
