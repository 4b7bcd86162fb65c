#pragma once
// Message digests as lower-case hexadecimal text, of a byte string or of a file's content.

#include <memory>
#include <string>
#include <string_view>

namespace qn {

std::string Md5Hex(std::string_view bytes);
std::string Sha1Hex(std::string_view bytes);
std::string Sha256Hex(std::string_view bytes);

// The file is read in blocks; a file that cannot be read raises qn::Exception naming it.
std::string Md5FileHex(const std::string &path);
std::string Sha1FileHex(const std::string &path);
std::string Sha256FileHex(const std::string &path);

// Hashes file after file with one digest context and one read buffer that it keeps, for a
// thread that hashes many files: setting both up again for each small file costs more than
// hashing it. One object per thread.
class Sha256FileHasher {
  public:
    Sha256FileHasher();
    ~Sha256FileHasher();
    Sha256FileHasher(const Sha256FileHasher &) = delete;
    Sha256FileHasher &operator=(const Sha256FileHasher &) = delete;
    // The same text and the same failure as Sha256FileHex.
    std::string Hex(const std::string &path);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace qn
