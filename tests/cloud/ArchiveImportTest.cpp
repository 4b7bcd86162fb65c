/*
 * Tests the import of a ZIP archive into a cloud folder, against the fake cloud of the drive
 * fixture. Each test writes an archive into the fixture's folder, imports it under "/base" through
 * run, then compares the requests the fake received with the log and the callbacks that run
 * recorded. Many cases check that a bad archive is refused as a whole: the fake must have seen no
 * request, even when good entries stand before the bad one.
 */
#include <sys/resource.h>
#include <zip.h>
#include <zlib.h>

#include <cstdlib>
#include <random>
#include <utility>
#include <vector>

#include "tests/cloud/DriveFixture.h"

namespace qn::test {
namespace {

namespace fs = std::filesystem;

// Builds the archives and records what the import reports. The records pile up over several runs,
// so a test that loops clears those it checks for each case.
class ArchiveImportTest : public DriveTest {
  protected:
    // Writes a ZIP archive of (name, content) entries, deflated, in this order.
    std::string archive(const std::vector<std::pair<std::string, std::string>> &entries) {
        // The name is fixed, so a second archive in the same test replaces the first.
        const std::string path = (folder / "site.zip").string();
        zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
        EXPECT_NE(zf, nullptr);
        for (const auto &[name, content] : entries) {
            zip_fileinfo info{};
            // A name ending in "/" with empty content, such as "css/", makes a folder entry.
            EXPECT_EQ(zipOpenNewFileInZip64(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                            Z_DEFAULT_COMPRESSION, 0),
                      ZIP_OK);
            EXPECT_EQ(zipWriteInFileInZip(zf, content.data(), static_cast<unsigned>(content.size())), ZIP_OK);
            EXPECT_EQ(zipCloseFileInZip(zf), ZIP_OK);
        }
        EXPECT_EQ(zipClose(zf, nullptr), ZIP_OK);
        return path;
    }

    // One entry of a bomb archive. The two sizes are independent, so the headers can tell less
    // than the entry really inflates to.
    struct Bomb {
        std::string name;
        std::uint64_t mebibytes; // of zeros, as inflated
        std::uint64_t declared;  // the size the headers give
    };
    // Writes an archive of zero-filled entries without ever holding them: one deflated mebibyte,
    // ended by a full flush so that each copy stands alone, is repeated. A few KiB per GiB.
    std::string bombArchive(const std::vector<Bomb> &entries) {
        const std::string zeros(1 << 20, '\0');
        std::string block, tail;
        z_stream z{};
        // Negative window bits give raw deflate data without the zlib header, which is the form
        // ZIP entries hold.
        EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
        const auto deflateInto = [&z](std::string &out, const std::string &in, int flush) {
            std::vector<unsigned char> buffer(1 << 16);
            z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
            z.avail_in = static_cast<uInt>(in.size());
            // A full output buffer means deflate may have more to give; a buffer with room left
            // ends the loop.
            do {
                z.next_out = buffer.data();
                z.avail_out = static_cast<uInt>(buffer.size());
                deflate(&z, flush);
                out.append(reinterpret_cast<char *>(buffer.data()), buffer.size() - z.avail_out);
            } while (z.avail_out == 0);
        };
        deflateInto(block, zeros, Z_FULL_FLUSH);
        // The tail is just the end of the stream. An entry is the block repeated, then one tail.
        deflateInto(tail, "", Z_FINISH);
        deflateEnd(&z);
        const uLong blockCrc = crc32(0, reinterpret_cast<const Bytef *>(zeros.data()), zeros.size());

        const std::string path = (folder / "bomb.zip").string();
        zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
        EXPECT_NE(zf, nullptr);
        for (const auto &e : entries) {
            zip_fileinfo info{};
            // The first 1 at the end is raw mode: minizip stores the bytes as they come, so the
            // size and checksum must be given on closing. The second allows ZIP64 sizes.
            EXPECT_EQ(zipOpenNewFileInZip2_64(zf, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                              Z_BEST_COMPRESSION, 1, 1),
                      ZIP_OK);
            uLong crc = crc32(0, nullptr, 0);
            for (std::uint64_t i = 0; i < e.mebibytes; ++i) {
                zipWriteInFileInZip(zf, block.data(), static_cast<unsigned>(block.size()));
                // Joins the checksums by length alone, without the zeros themselves. An entry of 3
                // MiB combines the block's checksum three times and ends with the right one for
                // all 3145728 bytes.
                crc = crc32_combine(crc, blockCrc, static_cast<z_off_t>(zeros.size()));
            }
            zipWriteInFileInZip(zf, tail.data(), static_cast<unsigned>(tail.size()));
            // The declared size goes into the headers unchecked, which is how an entry of 3 GiB
            // can claim 1000 bytes.
            EXPECT_EQ(zipCloseFileInZipRaw64(zf, e.declared, crc), ZIP_OK);
        }
        EXPECT_EQ(zipClose(zf, nullptr), ZIP_OK);
        return path;
    }

    // Linux gives this peak in KiB. It never falls during the process, so a test compares two
    // readings.
    static long peakKiB() {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_maxrss;
    }

    // Imports into "/base". The log is filled by the import itself, the other three records by the
    // callbacks. An exception from the import passes through to the test.
    std::int64_t run(const std::string &arc) {
        return drive.importZipFiles(
            "/base", arc, &log, [this](std::int64_t i, std::int64_t v) { progress.emplace_back(i, v); },
            [this](const std::string &name, std::int64_t count) { before.emplace_back(name, count); },
            [this](std::int32_t code) { ends.push_back(code); });
    }

    std::vector<std::string> log;
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    std::vector<std::pair<std::string, std::int64_t>> before;
    std::vector<std::int32_t> ends;
};

TEST_F(ArchiveImportTest, UploadsFilesUnderTheirFoldersAndLogs) {
    // The folder entry is logged and counted, giving two entries in before and two progress
    // reports, but a single upload. The style sheet's text is 19 bytes long, as the log must say.
    const std::string arc = archive({{"css/", ""}, {"css/site.css", "body { color: red }"}});
    run(arc);
    const auto uploads = cloud.requestsFor("UploadAttachment");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].param("filename"), "site.css");
    EXPECT_NE(uploads[0].query.find("&fullpath=%2Fbase%2Fcss&"), std::string::npos) << uploads[0].query;
    ASSERT_EQ(uploads[0].parts.size(), 1u);
    EXPECT_EQ(uploads[0].parts[0].content, "body { color: red }");
    const std::int64_t id = cloud.files().back().id;
    EXPECT_EQ(log, (std::vector<std::string>{"##### START ON BASE DIR /base#####", "### css/ --> 0bytes",
                                             "[" + std::to_string(id) + "]css/site.css --> 19bytes",
                                             "##### END /base#####"}));
    EXPECT_EQ(progress, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 0}, {1, 0}}));
    EXPECT_EQ(before, (std::vector<std::pair<std::string, std::int64_t>>{{arc, 2}}));
    EXPECT_EQ(ends, std::vector<std::int32_t>{200});
    EXPECT_EQ(cloud.files().back().fullName(), "/base/css/site.css");
}

TEST_F(ArchiveImportTest, RootAndNestedEntries) {
    // A file at the root is sent with the path "/base/", ending in a slash, while a nested one
    // gets "/base/a/b" without. The two dots inside "a..b.txt" are part of a name and must not be
    // taken for a step up.
    run(archive({{"index.html", "<p>"}, {"a/b/c.txt", "c"}, {"a..b.txt", "d"}}));
    const auto uploads = cloud.requestsFor("UploadAttachment");
    ASSERT_EQ(uploads.size(), 3u);
    EXPECT_EQ(uploads[0].param("fullpath"), "/base/");
    EXPECT_EQ(uploads[1].param("fullpath"), "/base/a/b");
    EXPECT_EQ(uploads[1].param("filename"), "c.txt");
    EXPECT_EQ(uploads[2].param("filename"), "a..b.txt");
    EXPECT_EQ(ends, std::vector<std::int32_t>{200});
}

TEST_F(ArchiveImportTest, EmptyArchive) {
    // Even with nothing to upload, the callbacks before and at the end are made, with a count of 0
    // and the code 200.
    run(archive({}));
    EXPECT_EQ(log, (std::vector<std::string>{"##### START ON BASE DIR /base#####", "##### END /base#####"}));
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0].second, 0);
    EXPECT_EQ(ends, std::vector<std::int32_t>{200});
    EXPECT_EQ(cloud.requestCount(), 0u);
}

TEST_F(ArchiveImportTest, NamesLeavingTheFolderRefuseTheWholeArchive) {
    // The names climb out at once, climb out after going down, are absolute, or use a backslash.
    // Each follows a good entry, so no request at all shows that the names are checked before the
    // first upload.
    for (const char *bad : {"../x", "css/../../x", "..", "/etc/passwd", "css\\site.css", "../"}) {
        cloud.clearLog();
        log.clear();
        ends.clear();
        before.clear();
        const std::string arc = archive({{"index.html", "ok"}, {bad, "x"}});
        EXPECT_NE(errorOf([&] { run(arc); }).find("holds an entry outside its folder"), std::string::npos) << bad;
        EXPECT_EQ(cloud.requestCount(), 0u) << bad;
        EXPECT_TRUE(before.empty());
        EXPECT_TRUE(ends.empty());
    }
}

TEST_F(ArchiveImportTest, MissingOrInvalidArchiveRaises) {
    const fs::path notZip = folder / "notes.zip";
    std::ofstream(notZip) << "not an archive";
    // A missing file, a file that is no archive and a folder all fail alike. The start line is
    // logged before the archive is opened, so it is there in each case.
    for (const fs::path &arc : {folder / "none.zip", notZip, folder}) {
        log.clear();
        EXPECT_NE(errorOf([&] { run(arc.string()); }).find("Cannot open the archive"), std::string::npos) << arc;
        EXPECT_EQ(log, std::vector<std::string>{"##### START ON BASE DIR /base#####"});
    }
    EXPECT_TRUE(ends.empty());
    EXPECT_TRUE(before.empty());
}

TEST_F(ArchiveImportTest, FailedUploadEndsTheImportThere) {
    // The failure meets the first of two files: one request shows that the second was not tried,
    // and neither progress nor an end is reported.
    cloud.script("POST", "UploadAttachment", reply(500, "boom"));
    const std::string arc = archive({{"a.txt", "a"}, {"b.txt", "b"}});
    EXPECT_EQ(errorOf([&] { run(arc); }),
              "[TqnDriveCommands.uploadFile] Error: boom-->[TKvelConnection.uploadAllegato] ERRORE: boom");
    EXPECT_EQ(cloud.requestsFor("UploadAttachment").size(), 1u);
    EXPECT_TRUE(progress.empty());
    EXPECT_TRUE(ends.empty());
    EXPECT_EQ(log.back(), "##### START ON BASE DIR /base#####");
}

// The limit counts the inflated bytes of all entries together and is itself allowed: 60 + 0 + 40 =
// 100 passes, 60 + 41 = 101 is refused. A single entry of 101 is refused too, and an empty file
// passes with a limit of 0.
TEST_F(ArchiveImportTest, AnArchiveThatInflatesPastTheLimitIsRefusedBeforeAnyUpload) {
    struct Case {
        std::int64_t limit;
        std::vector<std::pair<std::string, std::string>> entries;
        bool refused;
    } cases[] = {
        {100, {{"a.txt", std::string(60, 'a')}, {"css/", ""}, {"b.txt", std::string(40, 'b')}}, false},
        {100, {{"a.txt", std::string(60, 'a')}, {"css/", ""}, {"b.txt", std::string(41, 'b')}}, true},
        {100, {{"a.txt", std::string(101, 'a')}}, true},
        {0, {{"empty.txt", ""}}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.limit) + " / " + std::to_string(c.entries.size()) + " entries");
        cloud.clearLog();
        before.clear();
        ends.clear();
        drive.MaxArchiveExpandedSize = c.limit;
        const std::string arc = archive(c.entries);
        const std::string error = errorOf([&] { run(arc); });
        if (c.refused) {
            EXPECT_EQ(error, "The archive \"" + arc + "\" expands to more than " + std::to_string(c.limit) + " bytes");
            EXPECT_EQ(cloud.requestCount(), 0u);
            EXPECT_TRUE(before.empty());
            EXPECT_TRUE(ends.empty());
        } else {
            // This is what errorOf gives when nothing was raised.
            EXPECT_EQ(error, "(no error)");
            // The folder entry is not uploaded, so the case with three entries makes two uploads.
            EXPECT_EQ(cloud.requestsFor("UploadAttachment").size(), c.entries.size() == 1 ? 1u : 2u);
        }
    }
}

// A few KiB of archive that would inflate to gigabytes, whether its headers say so or not.
TEST_F(ArchiveImportTest, AZipBombIsRefusedBeforeAnyUploadWithoutInflatingIt) {
    const std::uint64_t GiB = 1ull << 30;
    // In the second case no entry is too large alone, but 1024 + 1024 + 1 MiB together are. In the
    // third the headers add up to 1048576 + 1000 bytes, well within the limit, so the refusal has
    // to come from reading the entry.
    struct Case {
        const char *what;
        std::vector<Bomb> entries;
        std::string error;
    } cases[] = {
        {"one entry past the limit", {{"zeros.bin", 3072, 3 * GiB}}, "expands to more than"},
        {"entries past the limit together",
         {{"a.bin", 1024, GiB}, {"b.bin", 1024, GiB}, {"c.bin", 1, 1 << 20}},
         "expands to more than"},
        {"headers that understate the content",
         {{"ok.bin", 1, 1 << 20}, {"zeros.bin", 3072, 1000}},
         "Cannot read \"zeros.bin\" from the archive"},
    };
    // The cases rest on these bounds: with a limit of 3 GiB or more, the first one would no longer
    // be past it.
    ASSERT_GE(settings::MaxArchiveExpandedSize, 1 << 30) << "the default is generous";
    ASSERT_LT(settings::MaxArchiveExpandedSize, 3 * GiB);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        cloud.clearLog();
        before.clear();
        const std::string arc = bombArchive(c.entries);
        // Makes sure the archive itself is small, so that its own size cannot explain a higher
        // peak.
        ASSERT_LT(fs::file_size(arc), 8u << 20);
        // Read after the archive is built, so the memory used for building it is not counted
        // against the import.
        const long peakBefore = peakKiB();
        EXPECT_NE(errorOf([&] { run(arc); }).find(c.error), std::string::npos);
        EXPECT_LT(peakKiB() - peakBefore, 64 * 1024) << "KiB more at the peak";
        EXPECT_EQ(cloud.requestCount(), 0u);
        EXPECT_TRUE(before.empty());
    }
}

TEST_F(ArchiveImportTest, ALargeEntryArrivesWholeAndLeavesNoTemporaryFile) {
    // An empty folder of the test's own stands in for the temporary one, so any file left behind
    // shows up at the end.
    const fs::path temp = folder / "tmp";
    fs::create_directories(temp);
    const char *oldTmp = std::getenv("TMPDIR");
    // Copied because the pointer from getenv may no longer hold once setenv changes the variable.
    const std::string restore = oldTmp ? oldTmp : "";
    setenv("TMPDIR", temp.c_str(), 1);
    std::string big(3 << 20, '\0');
    // The fixed seed gives the same bytes in each run, and random bytes hardly compress, so the
    // entry stays about 3 MiB in the archive as well.
    std::mt19937 random(7);
    for (auto &ch : big)
        ch = static_cast<char>(random());
    const std::string arc = archive({{"img/big.bin", big}, {"small.txt", "s"}});
    run(arc);
    // Put back before the first ASSERT, which would leave the test on failure and skip this.
    if (oldTmp)
        setenv("TMPDIR", restore.c_str(), 1);
    else
        unsetenv("TMPDIR");
    const auto uploads = cloud.requestsFor("UploadAttachment");
    ASSERT_EQ(uploads.size(), 2u);
    ASSERT_EQ(uploads[0].parts.size(), 1u);
    // Compared as a bool so that a failure does not print megabytes of bytes.
    EXPECT_TRUE(uploads[0].parts[0].content == big) << "the entry arrived changed";
    EXPECT_EQ(uploads[1].parts[0].content, "s");
    EXPECT_EQ(log[1],
              "[" + std::to_string(cloud.files()[0].id) + "]img/big.bin --> " + std::to_string(big.size()) + "bytes");
    EXPECT_TRUE(fs::is_empty(temp));
}

TEST_F(ArchiveImportTest, ADamagedEntryRefusesTheArchiveBeforeAnyUpload) {
    const std::string arc = archive({{"ok.txt", "fine"}, {"a.txt", std::string(4000, 'a')}});
    // Flip a byte of the second entry's deflated data: inflating it fails or its checksum does
    // not match.
    std::string bytes = readFile(arc);
    // The search starts at 4 to pass the first entry's signature at 0 and find the second's.
    const auto second = bytes.find("PK\x03\x04", 4);
    ASSERT_NE(second, std::string::npos);
    // A local header takes 30 bytes and the name "a.txt" 5, so this is the third byte of the
    // deflated data.
    bytes[second + 30 + 5 + 2] = '\x7f';
    std::ofstream(arc, std::ios::binary | std::ios::trunc) << bytes;
    EXPECT_NE(errorOf([&] { run(arc); }).find("Cannot read \"a.txt\""), std::string::npos);
    // The intact first entry was not sent either: the contents are checked before any upload.
    EXPECT_EQ(cloud.requestCount(), 0u);
    EXPECT_TRUE(ends.empty());
}

TEST_F(ArchiveImportTest, DamagedEntryRaises) {
    const std::string arc = archive({{"a.txt", std::string(4000, 'a')}});
    // Flip a byte of the deflated data: inflating it fails or its checksum does not match.
    std::fstream f(arc, std::ios::in | std::ios::out | std::ios::binary);
    // The single entry's header starts at 0, which puts the changed byte at 37.
    f.seekp(30 + 5 + 2);
    f.put('\x7f');
    // Closing writes the byte out before the import reads the file.
    f.close();
    EXPECT_NE(errorOf([&] { run(arc); }).find("Cannot read \"a.txt\""), std::string::npos);
    EXPECT_EQ(cloud.requestCount(), 0u);
    EXPECT_TRUE(ends.empty());
}

} // namespace
} // namespace qn::test
