#pragma once
// Operating-system services of the workspace: opening a folder in the desktop's file manager
// and extracting a ZIP archive.

#include <cstdint>
#include <string>
#include <vector>

namespace qn {

struct TSOVersion {
    std::string SOType;
    std::string VersionDescription;
    std::string VerisonName;
    std::int32_t VersionClass = 0;
    std::int32_t MajorNumber = 0;
    std::int32_t MinorNumber = 0;
    bool Supported = false;
};

inline TSOVersion SOVersion;
inline bool InPlay = false;

// Runs a program with an argument vector, never through a shell, and waits for it to end.
// Returns its exit status, or -1 when it could not be started or did not exit normally.
int RunAndWait(const std::vector<std::string> &argv);

class TDravelundSOUtils {
  public:
    // Hands `FileName` to the desktop's opener ("xdg-open") as one argument and waits for the
    // opener to end; true when it reported success. The window handle and flags are unused.
    static bool executeFile(const std::string &FileName, void *AHandle = nullptr, bool AFlag1 = false,
                            bool AFlag2 = false);
    // The program carries no version resource: always the empty text.
    static std::string GetAppVersionStr();
    // Raises "not implemented".
    static TSOVersion getSOVersion();
    static bool RunAsAdmin(void *AHandle, const std::string &FileName, const std::string &Params);
    // Extracts every entry of the archive below `PathDest`, refusing entries whose names would
    // land outside it (absolute names, ".." steps) or cannot be a path here (a zero byte, too
    // long); returns false in every case, failures included.
    static bool UnzipFile(const std::string &ArcFileName, const std::string &PathDest);
};

} // namespace qn
