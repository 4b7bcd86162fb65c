/*
 * Pins down the initial values of the shared record types and the results of their small methods.
 * The first tests create records and compare members with fixed numbers, also after init has put a
 * changed record back. The others run tables of cases through one method each, mostly at the edges
 * of its rule. Apart from one look at the path of the running program, the tests need nothing from
 * outside.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/qnCommonTypes.h"
#include "core/uCommonTypes.h"
#include "core/uWebMorvelinTypes.h"

namespace qn {
namespace {

TEST(RecordDefaults, FreshRecordsCarryTheirInitialValues) {
    TConnectionParam cp;
    EXPECT_EQ(cp.readTimeOut, 20000);
    EXPECT_EQ(cp.connectionTimeOut, 500);
    EXPECT_TRUE(cp.ServerAddress.empty());

    TValidateAccount va;
    EXPECT_EQ(va.UserId, -1);
    EXPECT_EQ(va.accesslevel, 1000000);
    EXPECT_FALSE(va.Success);
    EXPECT_FALSE(va.Ok);

    TDataBaseConnectionParam db;
    EXPECT_EQ(db.readTimeOut, 20000);
    // Differs from the 500 of TConnectionParam above, although the read time is the same in both.
    EXPECT_EQ(db.connectionTimeOut, 5000);
    EXPECT_EQ(db.connection_protocol, TConnectionProtocols::cpDudiVozad);
    EXPECT_EQ(db.ConnectionType, TConnectionType::ctHTTP);

    TCredential c;
    EXPECT_EQ(c.Port, 8888);
    EXPECT_EQ(c.CONNECTION_URL, settings::DefaultApiEndpoint);
    EXPECT_EQ(c.attachment_url, settings::DefaultApiEndpoint);
    // rfind with position 0 looks only at the start of the text, so this checks the prefix.
    EXPECT_EQ(std::string(settings::DefaultApiEndpoint).rfind("https://", 0), 0u);
    EXPECT_FALSE(c.Eshop_Enabled || c.ShopMultiLangEnabled || c.Social_SSO_Enabled);
    EXPECT_EQ(c.USER_ID, 0);
    EXPECT_EQ(c.RefreshDate.value, 0.0);
    EXPECT_TRUE(c.companyID.empty() && c.password.empty() && c.Name.empty());

    TrcdProject p;
    EXPECT_EQ(p.BaseLanguage, "it");
    EXPECT_TRUE(p.Connections.empty());

    // Defaults also hold for records held inside other records and arrays.
    p.Connections.resize(2);
    EXPECT_EQ(p.Connections[1].Port, 8888);
}

TEST(RecordDefaults, InitPutsChangedRecordsBack) {
    TConnectionParam cp;
    cp.readTimeOut = 1;
    cp.userName = "x";
    // init sets numbers and texts back to the values of a fresh record, and not just to zero.
    cp.init();
    EXPECT_EQ(cp.readTimeOut, 20000);
    EXPECT_TRUE(cp.userName.empty());

    TValidateAccount va;
    va.Ok = true;
    va.UserId = 7;
    va.init();
    EXPECT_FALSE(va.Ok);
    EXPECT_EQ(va.UserId, -1);
}

TEST(RecordOperations, CompilatoNeedsTheFiveAccountMembers) {
    // Gives a fresh, complete record on each call, so each check below changes exactly one member.
    auto full = [] {
        TCreateQNAccountParams p;
        p.reg_ragione_sociale = "Acme";
        p.reg_PIVA = "IT1";
        p.reg_username = "u";
        p.reg_password = "p";
        p.reg_mail = "m@x";
        return p;
    };
    EXPECT_TRUE(full().compilato());
    TCreateQNAccountParams blanks = full();
    blanks.reg_PIVA = " ";
    EXPECT_TRUE(blanks.compilato()) << "a text of blanks counts as filled";

    // Pointers to members let the loop empty one member at a time, which proves that each of the
    // five is needed by itself.
    std::string TCreateQNAccountParams::*required[] = {
        &TCreateQNAccountParams::reg_ragione_sociale, &TCreateQNAccountParams::reg_PIVA,
        &TCreateQNAccountParams::reg_username, &TCreateQNAccountParams::reg_password,
        &TCreateQNAccountParams::reg_mail};
    for (auto member : required) {
        TCreateQNAccountParams p = full();
        p.*member = "";
        EXPECT_FALSE(p.compilato());
    }

    TLoginQNAccountParams login{"IT1", "u", "p"};
    EXPECT_TRUE(login.compilato());
    login.reg_password.clear();
    EXPECT_FALSE(login.compilato());
}

TEST(RecordOperations, CompletedNeedsIdStatusAndNoError) {
    // Completed needs an id above 0, a status from 200 to 299 and an empty error. Each failing row
    // breaks just one of these: 199 and 300 lie right outside the range, and 0 and -3 are no valid
    // ids.
    struct Case {
        std::int64_t id;
        int status;
        std::string error;
        bool completed;
    } cases[] = {
        {0, 200, "", false}, {5, 300, "", false}, {5, 200, "failed", false}, {1, 299, "", true},
        {1, 200, "", true},  {1, 199, "", false}, {-3, 200, "", false},
    };
    for (const Case &c : cases) {
        TRecUploadAllegatoResult r;
        r.pk_id = c.id;
        r.http_status_code = c.status;
        r.Error = c.error;
        EXPECT_EQ(r.Completed(), c.completed) << c.id << " " << c.status << " " << c.error;
    }
}

TEST(RecordOperations, ProtocolAsString) {
    // The Firebird and InterBase variants share a text: both embedded ones give "Local" and both
    // TCP ones "TCPIP".
    std::pair<TConnectionProtocols, const char *> cases[] = {
        {TConnectionProtocols::cpDudiVozad, "dudiVozad"}, {TConnectionProtocols::cpFBEmbedded, "Local"},
        {TConnectionProtocols::cpIBEmbedded, "Local"},    {TConnectionProtocols::cpFBTCP, "TCPIP"},
        {TConnectionProtocols::cpIBTCP, "TCPIP"},
    };
    for (auto [protocol, text] : cases) {
        TDataBaseConnectionParam p;
        p.connection_protocol = protocol;
        EXPECT_EQ(p.protocolAsString(), text);
    }
}

TEST(RecordOperations, DatabaseLocationFullPathExpandsOnlyALeadingRelativePrefix) {
    // On Linux this link leads to the running program. Its folder is the base that the method
    // falls back to when no application path is given.
    const std::string exeDir = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
    // Only a leading "./" or ".\" is replaced by the base path and a "/". So ".\data\site.fdb"
    // with "/srv/db" gives "/srv/db/data\site.fdb", where the inner backslash stays. "../", a "./"
    // further inside, absolute paths and an empty text come back unchanged.
    struct Case {
        std::string location;
        std::string appPath;
        std::string expected;
    } cases[] = {
        {"./data/site.fdb", "", exeDir + "/data/site.fdb"},
        {"./data/site.fdb", "/srv/db", "/srv/db/data/site.fdb"},
        {".\\data\\site.fdb", "/srv/db", "/srv/db/data\\site.fdb"},
        {"../db.fdb", "/srv/db", "../db.fdb"},
        {"a/./b", "/srv/db", "a/./b"},
        {"/var/lib/site.fdb", "/srv/db", "/var/lib/site.fdb"},
        {"", "/srv/db", ""},
    };
    for (const Case &c : cases) {
        TDataBaseConnectionParam p;
        p.DataBaseLocation = c.location;
        EXPECT_EQ(p.DatabaseLocationFullPath(c.appPath), c.expected) << c.location << " with " << c.appPath;
        // The method returns a new text and leaves the member as it was stored.
        EXPECT_EQ(p.DataBaseLocation, c.location);
    }
}

TEST(RecordOperations, FullAddressKeepsTheBlanksOfEmptyParts) {
    TAddressInfo a;
    a.indirizzo = "Via Roma";
    // Five parts are joined by four blanks even when parts are empty, so the street alone is
    // followed by four blanks.
    EXPECT_EQ(a.FullAddress(), "Via Roma    ");
    a.numero_civico = "1";
    a.cap = "00100";
    a.localita = "Roma";
    a.prov_nome_esteso = "Roma";
    EXPECT_EQ(a.FullAddress(), "Via Roma 1 00100 Roma Roma");
}

TEST(RecordOperations, CopiesShareTheDownloadedStream) {
    TRecAllegatoProp a;
    a.MS = std::make_shared<TMemoryStream>();
    // The copy takes over the shared pointer and not the content, so what is written through b is
    // seen through a. Code that needs a separate stream must create one.
    TRecAllegatoProp b = a;
    b.MS->bytes() = "content";
    EXPECT_EQ(a.MS->bytes(), "content");
}

} // namespace
} // namespace qn
