// Any bytes in a project file end in a read project or in an error naming the file: never a
// crash, a hang or unbounded memory. A project that reads is saved and read back unchanged, so
// that no file the program opens leaves it with a project it cannot save. Protected passwords
// are opened with a fixed key, which the seed files were sealed with.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/qnJSON.h"
#include "core/qnProjectFile.h"
#include "platform/Exceptions.h"

namespace {

std::string folder;

// A folder in memory where there is one: every input is written, saved and read again.
void setUp() {
    std::string pattern = (::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/qnprj-fuzz-XXXXXX");
    if (!::mkdtemp(pattern.data()))
        std::abort();
    folder = pattern;
    ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    const std::string keyFile = qn::ProjectKeyFileName();
    ::mkdir(keyFile.substr(0, keyFile.rfind('/')).c_str(), 0700);
    std::string key(32, '\0');
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<char>(i);
    std::ofstream(keyFile, std::ios::binary) << key;
    ::chmod(keyFile.c_str(), 0600);
}

void removeFolder() {
    const std::string keyFile = qn::ProjectKeyFileName();
    ::unlink(keyFile.c_str());
    ::rmdir(keyFile.substr(0, keyFile.rfind('/')).c_str());
    ::unlink((folder + "/in.qnprj").c_str());
    ::unlink((folder + "/out.qnprj").c_str());
    ::rmdir(folder.c_str());
}

std::string asJson(const qn::TrcdProject &p) {
    const auto json = qn::TJSONPersistence::RecordToJSON(p);
    return json ? json->toCompact() : std::string();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    setUp();
    std::atexit(removeFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string in = folder + "/in.qnprj";
    const std::string out = folder + "/out.qnprj";
    std::ofstream(in, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    qn::TrcdProject project;
    try {
        project = qn::LoadProjectFile(in);
    } catch (const qn::Exception &) {
        return 0;
    }
    qn::TrcdProject back;
    try {
        qn::SaveProjectFile(project, out);
        back = qn::LoadProjectFile(out);
    } catch (const qn::Exception &) {
        __builtin_trap();
    }
    back.FileName = project.FileName;
    if (asJson(back) != asJson(project) || back.KeptPasswords != project.KeptPasswords)
        __builtin_trap();
    return 0;
}
