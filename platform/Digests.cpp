/*
 * Computes MD5, SHA-1 and SHA-256 through OpenSSL's EVP interface. The exported functions pick the
 * algorithm, and ofBytes or ofFile takes one Digest from construction through update to hex, which
 * finishes the calculation and so comes last. A step that fails raises Exception instead of giving
 * a partial text.
 */
#include "platform/Digests.h"

#include <openssl/evp.h>

#include <fstream>
#include <memory>
#include <vector>

#include "platform/Exceptions.h"

namespace qn {

namespace {

struct ContextDeleter {
    void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};

class Digest {
  public:
    explicit Digest(const EVP_MD *md) : ctx_(EVP_MD_CTX_new()) {
        // ctx_ is already constructed here, so the throw still frees the context.
        if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), md, nullptr) != 1)
            throw Exception("Digest not available");
    }
    void update(const void *data, std::size_t size) {
        if (EVP_DigestUpdate(ctx_.get(), data, size) != 1)
            throw Exception("Digest update failed");
    }
    std::string hex() {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        if (EVP_DigestFinal_ex(ctx_.get(), out, &size) != 1)
            throw Exception("Digest failed");
        static const char *digits = "0123456789abcdef";
        std::string text;
        text.reserve(size * 2);
        for (unsigned int i = 0; i < size; ++i) {
            // High half first: the byte 0xAF gives "af".
            text += digits[out[i] >> 4];
            text += digits[out[i] & 15];
        }
        return text;
    }

  private:
    std::unique_ptr<EVP_MD_CTX, ContextDeleter> ctx_;
};

std::string ofBytes(const EVP_MD *md, std::string_view bytes) {
    Digest d(md);
    d.update(bytes.data(), bytes.size());
    return d.hex();
}

std::string ofFile(const EVP_MD *md, const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Exception("Cannot read the file \"" + path + "\"");
    Digest d(md);
    std::vector<char> block(1 << 16);
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        // A short last read sets the fail state, yet its bytes count: 70000 bytes arrive as 65536
        // and 4464.
        if (in.gcount() > 0)
            d.update(block.data(), static_cast<std::size_t>(in.gcount()));
    }
    // End of file ends the loop too; bad() tells a read error from it.
    if (in.bad())
        throw Exception("Cannot read the file \"" + path + "\"");
    return d.hex();
}

} // namespace

std::string Md5Hex(std::string_view bytes) { return ofBytes(EVP_md5(), bytes); }
std::string Sha1Hex(std::string_view bytes) { return ofBytes(EVP_sha1(), bytes); }
std::string Sha256Hex(std::string_view bytes) { return ofBytes(EVP_sha256(), bytes); }

std::string Md5FileHex(const std::string &path) { return ofFile(EVP_md5(), path); }
std::string Sha1FileHex(const std::string &path) { return ofFile(EVP_sha1(), path); }
std::string Sha256FileHex(const std::string &path) { return ofFile(EVP_sha256(), path); }

} // namespace qn
