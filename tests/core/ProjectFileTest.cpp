/*
 * Checks how projects are saved to and loaded from disk: the exact bytes, the round trip, the
 * sealing of passwords, the error messages and a write that fails. A typical test builds a project
 * with the fixture's helpers, saves it, looks at the raw bytes, then loads it again and compares.
 * The fixture gives each test its own folder and points XDG_CONFIG_HOME below it, so the key that
 * seals the passwords can be removed or exchanged without touching the user's own configuration.
 * Passwords that cannot be opened load as empty but stay sealed in the file, and several tests
 * follow them through further saves.
 */
#include <cctype>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>

#include "core/qnJSON.h"
#include "core/qnProjectFile.h"
#include "platform/text/DateUtils.h"
#include "platform/files/FileIO.h"
#include "platform/files/SecretBox.h"

namespace qn {
namespace {

namespace fs = std::filesystem;

class ProjectFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Test name and process id together keep runs that go on at the same time apart. The
        // folder is removed first in case an earlier run left one behind.
        dir_ =
            fs::path(::testing::TempDir()) / (std::string("qnprj-") + info->name() + "-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // The optional tells a variable that was not set from one that was set to an empty text,
        // so that TearDown can restore either state.
        if (const char *old = std::getenv("XDG_CONFIG_HOME"))
            oldConfig_ = old;
        setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    }
    void TearDown() override {
        if (oldConfig_)
            setenv("XDG_CONFIG_HOME", oldConfig_->c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        fs::remove_all(dir_);
    }

    std::string path(const std::string &name) const { return (dir_ / name).string(); }
    // Writes the bytes just as given, without a byte order mark or line end conversion. The
    // temporary stream closes at the end of the statement, so the file can be read right after.
    static void write(const std::string &file, const std::string &bytes) {
        std::ofstream(file, std::ios::binary) << bytes;
    }

    // BaseLanguage is not set here and keeps its default "it", which is why it turns up in the
    // saved file.
    static TrcdProject newProject(const std::string &file) {
        TrcdProject p;
        p.Name = "site";
        p.FileName = file;
        p.LocalPath = "/home/user/site";
        return p;
    }

    // Fills the members with values that would show a loss in the round trip: fk_custom_report
    // needs more than 32 bits, RefreshDate has milliseconds, the coordinates have no exact binary
    // form, and Port is not the default 8888. An empty dbPassword stands for a connection without
    // one.
    static TCredential credential(const std::string &name, const std::string &password, const std::string &dbPassword) {
        TCredential c;
        c.companyID = "cid-" + name;
        c.userName = "user-" + name;
        c.webAlias = name;
        c.USER_ID = 12;
        c.password = password;
        c.RemoteIP = "127.0.0.1";
        c.Eshop_Enabled = true;
        c.IdLogo = 3;
        c.CONNECTION_URL = "https://cloud.example/api/";
        c.FB_ServerAddress = "fb.example";
        c.FB_DB_FileName = "/db/" + name + ".fdb";
        c.FB_DB_UserName = "SYSDBA";
        c.FB_DB_PW = dbPassword;
        c.ShopMultiLangEnabled = true;
        c.RefreshDate = TDateTime(EncodeDateTime(DateParts{2023, 12, 31, 23, 59, 59, 999}));
        c.baseTemplateFolder = "/home/user/site";
        c.cachePath = "/tmp/cache";
        c.fk_custom_report = 9876543210;
        c.attachment_url = "https://files.example/";
        c.Latitudine = 45.1f;
        c.Longitudine = 9.19f;
        c.Name = name;
        c.Port = 8890;
        c.CurrentTemplatePath = "shop";
        c.Social_SSO_Enabled = true;
        return c;
    }

    fs::path dir_;
    std::optional<std::string> oldConfig_;
};

// Walks the type description, so a member added to it later is compared without a change here. The
// const_cast is needed because ref takes a pointer to a mutable record; the members are only read.
void expectSameCredential(const TCredential &a, const TCredential &b) {
    for (const MemberInfo &m : typeInfo<TCredential>().members) {
        SCOPED_TRACE(m.name);
        EXPECT_EQ(valueToText(*m.type, m.ref(const_cast<TCredential *>(&a))),
                  valueToText(*m.type, m.ref(const_cast<TCredential *>(&b))));
    }
    // These two are also compared as stored values, so the check does not depend on how the text
    // form rounds them.
    EXPECT_EQ(a.RefreshDate.value, b.RefreshDate.value);
    EXPECT_EQ(a.Latitudine, b.Latitudine);
}

TEST_F(ProjectFileTest, NewProjectIsSixLinesBehindTheByteOrderMark) {
    const std::string file = path("site.qnprj");
    SaveProjectFile(newProject("site.qnprj"), file);
    // Fixes the format byte for byte: the three-byte mark, four blanks of indent, "/" written as
    // "\/", and a line feed at the end. Members without content, such as TemplateName and
    // Connections, are left out.
    EXPECT_EQ(ReadFileBytes(file), "\xEF\xBB\xBF{\n"
                                   "    \"Name\": \"site\",\n"
                                   "    \"FileName\": \"site.qnprj\",\n"
                                   "    \"LocalPath\": \"\\/home\\/user\\/site\",\n"
                                   "    \"BaseLanguage\": \"it\"\n"
                                   "}\n");
    const TrcdProject back = LoadProjectFile(file);
    EXPECT_EQ(back.LocalPath, "/home/user/site");
    EXPECT_EQ(back.BaseLanguage, "it");
    // No password, so no key was needed.
    EXPECT_FALSE(fs::exists(ProjectKeyFileName()));
}

TEST_F(ProjectFileTest, AccentedNameIsRawUtf8AndHandWrittenVariantsReadTheSame) {
    const std::string file = path("a.qnprj");
    TrcdProject p = newProject(file);
    p.Name = "Caff\xC3\xA8 Citt\xC3\xA0";
    SaveProjectFile(p, file);
    const std::string bytes = ReadFileBytes(file);
    EXPECT_NE(bytes.find("\"Caff\xC3\xA8 Citt\xC3\xA0\""), std::string::npos);
    EXPECT_EQ(bytes.find('\r'), std::string::npos);

    // Without the mark and with carriage returns, as a text editor on another system saves it.
    std::string crlf;
    // Skips the three bytes of the mark and turns each line feed into a carriage return and line
    // feed.
    for (char c : bytes.substr(3))
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const std::string handWritten = path("hand.qnprj");
    write(handWritten, crlf);
    const TrcdProject a = LoadProjectFile(file);
    const TrcdProject b = LoadProjectFile(handWritten);
    EXPECT_EQ(a.Name, p.Name);
    EXPECT_EQ(b.Name, p.Name);
    EXPECT_EQ(b.LocalPath, a.LocalPath);
    // The saved FileName was that of the first file; loading replaces it with the path that was
    // opened.
    EXPECT_EQ(b.FileName, handWritten);
}

TEST_F(ProjectFileTest, TwoConnectionsRoundTripWithPasswordsNeverInTheFile) {
    const std::string file = path("two.qnprj");
    TrcdProject p = newProject(file);
    p.TemplateName = "shop";
    // The second connection has no database password, so three passwords are sealed in all.
    p.Connections = {credential("one", "S3cret-pw/\xC3\xA9", "masterkey-1"), credential("two", "other-Pass", "")};
    SaveProjectFile(p, file);

    const std::string bytes = ReadFileBytes(file);
    // Searches for "S3cret" and not the whole password, because its "/" and "é" might be written
    // in another form and hide a leak.
    for (const char *secret : {"S3cret", "masterkey-1", "other-Pass"})
        EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
    EXPECT_NE(bytes.find(std::string("\"password\": \"") + ProtectedPasswordMarker), std::string::npos);
    // An empty password stays absent.
    EXPECT_EQ(bytes.find("\"FB_DB_PW\""), bytes.rfind("\"FB_DB_PW\""));

    struct stat st {};
    ASSERT_EQ(::stat(ProjectKeyFileName().c_str(), &st), 0);
    // The mask drops the file type bits. Only the owner may read and write the key.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const TrcdProject back = LoadProjectFile(file);
    EXPECT_EQ(back.Name, p.Name);
    EXPECT_EQ(back.FileName, file);
    EXPECT_EQ(back.LocalPath, p.LocalPath);
    EXPECT_EQ(back.BaseLanguage, p.BaseLanguage);
    EXPECT_EQ(back.TemplateName, p.TemplateName);
    ASSERT_EQ(back.Connections.size(), 2u);
    expectSameCredential(back.Connections[0], p.Connections[0]);
    expectSameCredential(back.Connections[1], p.Connections[1]);
}

// Another machine or user, a lost config folder, a damaged value: the project still opens, the
// passwords are empty, and the file keeps the sealed ones until new ones are entered and saved.
TEST_F(ProjectFileTest, PasswordsThatCannotBeOpenedAreEmptyAndKeptSealedInTheFile) {
    // Both ways of losing access move the true key aside instead of deleting it, because the end
    // of the test puts it back.
    const auto lostKey = [this] { fs::rename(ProjectKeyFileName(), path("saved.key")); };
    const auto otherKey = [this] {
        fs::rename(ProjectKeyFileName(), path("saved.key"));
        // A different key of 32 bytes takes its place, so here opening fails on a wrong key and
        // not on a missing one.
        write(ProjectKeyFileName(), std::string(32, 'k'));
    };
    for (const auto &[what, breakIt] :
         {std::pair<const char *, std::function<void()>>{"lost key", lostKey}, {"another key", otherKey}}) {
        SCOPED_TRACE(what);
        // Each case starts without any key, so the first save creates a fresh one and nothing of
        // the case before takes part.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const std::string file = path("p.qnprj");
        TrcdProject p = newProject(file);
        p.TemplateName = "shop";
        p.Connections = {credential("one", "pw-one", "db-one"), credential("two", "pw-two", "")};
        SaveProjectFile(p, file);
        breakIt();
        const std::string sealedBytes = ReadFileBytes(file);

        TrcdProject opened = LoadProjectFile(file);
        EXPECT_EQ(opened.Name, p.Name);
        EXPECT_EQ(opened.LocalPath, p.LocalPath);
        EXPECT_EQ(opened.TemplateName, p.TemplateName);
        ASSERT_EQ(opened.Connections.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            const TCredential &c = opened.Connections[i];
            EXPECT_EQ(c.password, "");
            EXPECT_EQ(c.FB_DB_PW, "");
            // The companyID still starts with "cid-": only the passwords are lost, the other
            // members load as usual.
            EXPECT_EQ(c.companyID.rfind("cid-", 0), 0u);
            // The last argument picks the password: false asks about password, true about
            // FB_DB_PW.
            EXPECT_TRUE(PasswordKeptSealed(opened, i, false));
        }
        EXPECT_TRUE(PasswordKeptSealed(opened, 0, true));
        EXPECT_FALSE(PasswordKeptSealed(opened, 1, true)); // it had none

        // Saved untouched, the file holds the same sealed values.
        SaveProjectFile(opened, file);
        // Equal bytes mean that the sealed texts were carried over as they were, neither dropped
        // nor sealed again with another key.
        EXPECT_EQ(ReadFileBytes(file), sealedBytes);

        // A password entered anew replaces only its own sealed value.
        opened.Connections[1].password = "new-two";
        // The new password is sealed with the key in use now. In the lost key case the save has to
        // create one, as the load below opens the password again.
        SaveProjectFile(opened, file);
        const TrcdProject again = LoadProjectFile(file);
        EXPECT_EQ(again.Connections[1].password, "new-two");
        EXPECT_FALSE(PasswordKeptSealed(again, 1, false));
        EXPECT_TRUE(PasswordKeptSealed(again, 0, false));
        EXPECT_EQ(ReadFileBytes(file).find("new-two"), std::string::npos);

        // With the old key back, the kept values open again.
        fs::rename(path("saved.key"), ProjectKeyFileName());
        // The old key has overwritten the one that sealed "new-two", so only the first connection,
        // whose values were kept from the first save, is checked here.
        const TrcdProject back = LoadProjectFile(file);
        EXPECT_EQ(back.Connections[0].password, "pw-one");
        EXPECT_EQ(back.Connections[0].FB_DB_PW, "db-one");
        EXPECT_FALSE(PasswordKeptSealed(back, 0, false));
        EXPECT_FALSE(PasswordKeptSealed(back, 0, true));
    }
}

TEST_F(ProjectFileTest, ADamagedSealedValueIsEmptyAndTheOthersOpen) {
    const std::string file = path("t.qnprj");
    TrcdProject p = newProject(file);
    p.Connections = {credential("one", "pw", "db-pw")};
    SaveProjectFile(p, file);
    std::string bytes = ReadFileBytes(file);
    // The first marker in the file belongs to password, which is written before FB_DB_PW. Twenty
    // characters past its end lies inside the sealed value.
    auto at = bytes.find(ProtectedPasswordMarker) + std::string(ProtectedPasswordMarker).size() + 20;
    // The writer escapes "/" as "\/": damage a letter or digit, never half of an escape.
    while (!std::isalnum(static_cast<unsigned char>(bytes[at])) || bytes[at - 1] == '\\')
        ++at;
    // An A becomes B and anything else becomes A, so the character changes in every case.
    bytes[at] = bytes[at] == 'A' ? 'B' : 'A';
    write(file, bytes);
    const TrcdProject opened = LoadProjectFile(file);
    EXPECT_EQ(opened.Connections[0].password, "");
    EXPECT_EQ(opened.Connections[0].FB_DB_PW, "db-pw");
    EXPECT_TRUE(PasswordKeptSealed(opened, 0, false));
    EXPECT_FALSE(PasswordKeptSealed(opened, 0, true));
}

TEST_F(ProjectFileTest, PlainPasswordOpensAndIsProtectedAtTheNextSave) {
    const std::string file = path("plain.qnprj");
    // A file written by hand, with no mark and with passwords in clear text, must load without any
    // key.
    write(file,
          "{\n  \"Name\": \"p\",\n  \"Connections\": [ { \"password\": \"plain-pw\", \"FB_DB_PW\": \"db-pw\" } ]\n}");
    TrcdProject p = LoadProjectFile(file);
    ASSERT_EQ(p.Connections.size(), 1u);
    EXPECT_EQ(p.Connections[0].password, "plain-pw");
    EXPECT_EQ(p.Connections[0].FB_DB_PW, "db-pw");
    EXPECT_EQ(p.Connections[0].Port, 0); // defaults do not survive a missing key

    // Saving takes the same path as for new passwords, so both clear texts are gone from the file
    // afterwards.
    SaveProjectFile(p, file);
    const std::string bytes = ReadFileBytes(file);
    EXPECT_EQ(bytes.find("plain-pw"), std::string::npos);
    EXPECT_EQ(bytes.find("db-pw"), std::string::npos);
    EXPECT_EQ(LoadProjectFile(file).Connections[0].password, "plain-pw");

    // Only a value that starts with the marker is a protected one.
    const std::string withMarker = std::string("pw") + ProtectedPasswordMarker + "QUJD";
    EXPECT_EQ(RestorePassword(withMarker), withMarker);
}

TEST_F(ProjectFileTest, FileNameIsThePathThatWasOpened) {
    const std::string file = path("moved.qnprj");
    // The name stored in the file differs from the place it is saved to, so the two sources of
    // FileName can be told apart.
    SaveProjectFile(newProject("/somewhere/else.qnprj"), file);
    EXPECT_EQ(LoadProjectFile(file).FileName, file);
    // The persistence itself returns what the file holds.
    EXPECT_EQ(TJSONPersistence::FromJSONFile<TrcdProject>(file).FileName, "/somewhere/else.qnprj");
}

TEST_F(ProjectFileTest, BadFilesRaiseSayingWhatAndWhere) {
    // Each message must name the place of the error. In the cut file column 18 is the opening
    // quote of the string that never ends. In the utf8 row, C3 asks for a following byte that 28
    // is not. 3.5e38 is above the largest single, about 3.4e38. Array indexes count from 0, so the
    // empty object puts the bad Longitudine at Connections[1].
    struct Case {
        const char *name;
        const char *bytes; // null: no file
        const char *message;
    } cases[] = {
        {"missing.qnprj", nullptr, "[TJSONPersistence.FromJSONFile] file not found: "},
        {"broken.qnprj", "\xEF\xBB\xBF{\r\n    \"Name\": \"x\",\r\n    \"LocalPath\": oops\r\n}\r\n", "line 3, column"},
        {"fraction.qnprj", R"({"Connections":[{"Port":80.5}]})", "Connections[0].Port"},
        {"connections.qnprj", R"({"Connections":{"a":1}})", "Connections"},
        {"date.qnprj", R"({"Connections":[{"RefreshDate":"31/12/2023"}]})", "is not a valid ISO 8601 date"},
        {"utf8.qnprj", "{\"Name\":\"\xC3\x28\"}", "line 1, column"},
        {"cut.qnprj", "\xEF\xBB\xBF{\n    \"Name\": \"site\",\n    \"LocalPath\": \"\\/home\\/us",
         "line 3, column 18: unterminated string"},
        {"port.qnprj", R"({"Connections":[{"Port":70000}]})", "\"Connections[0].Port\": '70000' is out of the range"},
        {"negative.qnprj", R"({"Connections":[{"Port":-1}]})", "\"Connections[0].Port\": '-1' is out of the range"},
        {"single.qnprj", R"({"Connections":[{"Latitudine":3.5e38}]})", "\"Connections[0].Latitudine\": '3.5e38'"},
        {"small.qnprj", R"({"Connections":[{},{"Longitudine":-1E39}]})", "\"Connections[1].Longitudine\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path(c.name);
        if (c.bytes)
            write(file, c.bytes);
        // Catches by hand because the text is checked as well: it must hold the full path of the
        // file and the expected fragment.
        try {
            LoadProjectFile(file);
            ADD_FAILURE() << "opened";
        } catch (const Exception &e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(file), std::string::npos) << message;
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
        }
    }
}

TEST_F(ProjectFileTest, ValidJsonThatIsNotAnObjectReadsEmpty) {
    const std::string file = path("array.qnprj");
    write(file, "[1,2]\n");
    const TrcdProject p = LoadProjectFile(file);
    EXPECT_EQ(p.Name, "");
    // Even the default "it" is gone: as with a missing key, what the file does not give reads as
    // empty.
    EXPECT_EQ(p.BaseLanguage, "");
}

TEST_F(ProjectFileTest, ProjectWithNothingToWriteIsAnEmptyObject) {
    const std::string file = path("empty.qnprj");
    TrcdProject p;
    // The default language would otherwise be written and the object would not be empty.
    p.BaseLanguage.clear();
    SaveProjectFile(p, file);
    EXPECT_EQ(ReadFileBytes(file), "\xEF\xBB\xBF{\n}\n");
}

// Runs in a child process: files may not grow beyond 64 bytes, so the write fails half-way.
[[noreturn]] void saveUnderFileSizeLimit(const TrcdProject &project, const std::string &file) {
    // Without this the signal would end the process at the limit; ignored, the write returns an
    // error that the save can report.
    std::signal(SIGXFSZ, SIG_IGN);
    // Sets the soft and the hard limit. An ordinary process cannot raise the hard one again, hence
    // the child process.
    const rlimit limit{64, 64};
    setrlimit(RLIMIT_FSIZE, &limit);
    try {
        SaveProjectFile(project, file);
    } catch (const EFileError &) {
        // Code 3 stands for the expected error and 0 for a save that went through. _Exit leaves at
        // once, without running the exit handlers and destructors of the copied test process.
        std::_Exit(3);
    }
    std::_Exit(0);
}

TEST_F(ProjectFileTest, FailedWriteLeavesTheOldFileIntact) {
    const std::string file = path("crash.qnprj");
    SaveProjectFile(newProject(file), file);
    const std::string before = ReadFileBytes(file);

    TrcdProject bigger = newProject(file);
    // With 100000 characters the new content is far beyond the 64 bytes allowed, so it cannot be
    // written whole.
    bigger.TemplateName = std::string(100000, 't');
    EXPECT_EXIT(saveUnderFileSizeLimit(bigger, file), ::testing::ExitedWithCode(3), "");

    EXPECT_EQ(ReadFileBytes(file), before);
    // Nothing may be left of the failed attempt, such as a half-written temporary file. "config"
    // is the folder the fixture names as configuration home.
    for (const auto &entry : fs::directory_iterator(dir_))
        EXPECT_TRUE(entry.path().filename() == "crash.qnprj" || entry.path().filename() == "config") << entry.path();
}

} // namespace
} // namespace qn
