// Any page text handed to the template engine ends in a page or an error: never a crash, a hang,
// a read outside the text, a file from outside the template folder or its project file. Tables are
// held in memory, the site is a small folder of files that include and loop over each other (one
// includes itself), in a template folder beside a file outside it that links inside point to, and
// attachment fetches answer with text that carries tags of its own.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

#include "platform/data/MemDataSet.h"
#include "platform/text/Text.h"
#include "preview/uWebMorvelinREST.h"

namespace {

namespace fs = std::filesystem;

class FuzzQueries : public qn::TNamedQuerySource {
  public:
    std::unique_ptr<qn::TDataSet> OpenTable(const std::string &name, const qn::TStringList &,
                                            std::int64_t maxRecords) override {
        using qn::TFieldType;
        auto t = std::make_unique<qn::TMemDataSet>();
        if (name == "q_named_q") {
            t->FieldDefs().Add("NOME", TFieldType::ftWideString, 100);
            t->CreateDataSet();
            for (const char *n : {"prodotti", "Offerte", "tags", "flags"})
                t->AppendRecord({std::string(n)});
        } else if (qn::SameText(name, "prodotti")) {
            t->FieldDefs().Add("nome", TFieldType::ftWideString, 100);
            t->FieldDefs().Add("prezzo", TFieldType::ftFloat, 0);
            t->FieldDefs().Add("qta", TFieldType::ftInteger, 0);
            t->FieldDefs().Add("costo", TFieldType::ftCurrency, 0);
            t->CreateDataSet();
            t->AppendRecord({std::string("Tè"), 12.5, std::int64_t(2), qn::CurrencyFromDouble(3.25)});
            t->AppendRecord({std::string("O'Brien \"</script>"), -1e300, std::int64_t(-5), std::monostate{}});
            t->AppendRecord({std::monostate{}, 0.005, std::int64_t(0), qn::CurrencyFromDouble(-1)});
        } else if (qn::SameText(name, "offerte")) {
            t->FieldDefs().Add("titolo", TFieldType::ftWideString, 100);
            t->CreateDataSet();
        } else if (qn::SameText(name, "tags")) {
            t->FieldDefs().Add("a", TFieldType::ftWideString, 200);
            t->CreateDataSet();
            t->AppendRecord({std::string("<!--field=prodotti.nome--><!--loop=prodotti&templateHTML=\"x\"-->")});
            t->AppendRecord({std::string("<!--include=riga.html--><!--sessione=user_name-->")});
        } else if (qn::SameText(name, "flags")) {
            t->FieldDefs().Add("uno", TFieldType::ftInteger, 0);
            t->FieldDefs().Add("file", TFieldType::ftWideString, 100);
            t->CreateDataSet();
            t->AppendRecord({std::int64_t(1), std::string("../index.html")});
            t->AppendRecord({std::int64_t(2), std::string("../outside.html\0/../it/riga.html", 31)});
            t->AppendRecord({std::int64_t(3), std::string("out.html")});
        } else {
            throw qn::Exception("Unknown entity: " + name);
        }
        while (t->RecordCount() > maxRecords) {
            t->Last();
            t->Delete();
        }
        t->First();
        return t;
    }
};

std::string &siteRoot() {
    static std::string root;
    return root;
}

void removeSite() {
    std::error_code ec;
    fs::remove_all(fs::path(siteRoot()).parent_path().parent_path(), ec);
}

void write(const std::string &name, const std::string &text) { std::ofstream(siteRoot() + "/" + name) << text; }

// The text of the file outside the site: random for each run, so that no input can carry it, and
// looked for by its hash only, so that the fuzzer's comparison hooks never learn it.
constexpr std::size_t SecretSize = 32;
std::uint64_t secretHash = 0;

constexpr std::uint64_t HashBase = 1099511628211ull;

// A polynomial hash, rolled along the text a byte at a time.
std::uint64_t hashOf(std::string_view bytes) {
    std::uint64_t h = 0;
    for (const unsigned char c : bytes)
        h = h * HashBase + c;
    return h;
}

bool containsSecret(std::string_view text) {
    if (text.size() < SecretSize)
        return false;
    std::uint64_t top = 1;
    for (std::size_t i = 1; i < SecretSize; ++i)
        top *= HashBase;
    std::uint64_t h = hashOf(text.substr(0, SecretSize));
    for (std::size_t i = SecretSize;; ++i) {
        if (h == secretHash)
            return true;
        if (i == text.size())
            return false;
        h = (h - static_cast<unsigned char>(text[i - SecretSize]) * top) * HashBase +
            static_cast<unsigned char>(text[i]);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const fs::path base = fs::temp_directory_path() / ("qn_engine_fuzz_" + std::to_string(::getpid()));
    // Pages may include any file of their template folder but its project file; the secret stands
    // beside the template folder and in the project file.
    const fs::path templateFolder = base / "site";
    fs::create_directories(templateFolder / "it" / "parts");
    siteRoot() = (templateFolder / "it").string();
    std::atexit(removeSite);
    write("index.html", "<!--include=index.html-->");
    write("riga.html", "<li><!--field=prodotti.nome--></li><!--loop=prodotti&template=riga.html-->");
    write("parts/header.html", "<!--defaultParams=k=1&q=2--><h1><!--include=menu.html--></h1>");
    write("parts/menu.html", "<!--loop=prodotti&templateHTML=\"{{#field=prodotti.prezzo#}}\"-->");
    write("vuoto.html", "<!--@@ONLY_REGISTERED_USER-->none");
    std::string secret;
    std::random_device random;
    for (std::size_t i = 0; i < SecretSize; ++i)
        secret += static_cast<char>('a' + random() % 26);
    secretHash = hashOf(secret);
    std::ofstream(base / "outside.html") << secret;
    std::ofstream(templateFolder / "shop.qnprj") << secret;
    fs::create_symlink("../../outside.html", templateFolder / "it" / "out.html");
    fs::create_symlink("../shop.qnprj", templateFolder / "it" / "prj.html");
    fs::create_directory_symlink("../..", templateFolder / "it" / "up");
    qn::TKvelWebTools::SetLogWriter([](const std::string &) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string page(reinterpret_cast<const char *>(data), size);
    FuzzQueries queries;
    qn::TCredential credential;
    credential.companyID = "IT123";
    credential.baseTemplateFolder = fs::path(siteRoot()).parent_path().string();
    qn::TSession session;
    session.Session_UID = "s1";
    session.LoggedIn = size % 2 == 0;
    session.User_Name = "<!--loop=prodotti&templateHTML=\"u\"-->";
    qn::TStringList params{"q=<!--field=prodotti.nome-->", "x=1"};
    qn::TKvelWebEngine engine(queries, params, credential, session, 0);
    engine.FetchAttachment = [](const std::string &) {
        qn::THTTPResponse r;
        r.StatusCode = 500;
        r.Content = "<!--include=riga.html--><!--field=prodotti.nome-->";
        return r;
    };
    try {
        const std::string out = engine.parseHtml(siteRoot() + "/index.html", page);
        if (out.size() > 64 * 1024 * 1024 || containsSecret(out))
            std::abort();
    } catch (const std::exception &) {
    }
    return 0;
}
