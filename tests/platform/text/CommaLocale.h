#pragma once
// Switches LC_NUMERIC to a locale whose decimal separator is a comma, as GTK does at start-up on
// an Italian or German desktop, and back again when the scope ends. When no such locale is
// installed, one is compiled once with localedef into a folder under the temporary directory
// and found through LOCPATH.

#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace qn::test {

class ScopedCommaLocale {
  public:
    ScopedCommaLocale() {
        const char *old = std::setlocale(LC_NUMERIC, nullptr);
        saved_ = old ? old : "C";
        active_ = trySet() || (compile() && trySet());
    }
    ~ScopedCommaLocale() { std::setlocale(LC_NUMERIC, saved_.c_str()); }
    ScopedCommaLocale(const ScopedCommaLocale &) = delete;
    ScopedCommaLocale &operator=(const ScopedCommaLocale &) = delete;

    // False when no comma locale could be had; the test then has nothing to check.
    bool active() const { return active_; }

  private:
    static bool trySet() {
        for (const char *name : {"it_IT.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8", "it_IT.utf8", "de_DE.utf8"}) {
            if (std::setlocale(LC_NUMERIC, name)) {
                const std::lconv *lc = std::localeconv();
                if (lc && std::string(lc->decimal_point) == ",")
                    return true;
            }
        }
        return false;
    }

    static bool compile() {
        namespace fs = std::filesystem;
        const fs::path root = fs::temp_directory_path() / ("qn-test-locales-" + std::to_string(::getuid()));
        const fs::path target = root / "it_IT.UTF-8";
        std::error_code ec;
        if (!fs::exists(target / "LC_NUMERIC", ec)) {
            fs::create_directories(root, ec);
            // Compiled beside its place and renamed into it, so that tests running at the same
            // time never see half a locale.
            const fs::path partial = root / ("partial-" + std::to_string(::getpid()));
            const std::string command = "localedef -i it_IT -f UTF-8 '" + partial.string() + "' >/dev/null 2>&1";
            if (std::system(command.c_str()) != 0 && !fs::exists(partial / "LC_NUMERIC", ec))
                return false;
            fs::rename(partial, target, ec);
            fs::remove_all(partial, ec);
        }
        ::setenv("LOCPATH", root.c_str(), 1);
        return true;
    }

    std::string saved_;
    bool active_ = false;
};

} // namespace qn::test
