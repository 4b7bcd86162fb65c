/*
 * Computes a file's SHA-256 by streaming it through OpenSSL in fixed-size chunks, so memory use
 * does not grow with the file. Two small owner types release the descriptor and the digest context
 * on return and on a throw alike.
 */
#include "workspace/FileDigest.h"

#include "platform/Exceptions.h"

#include <openssl/evp.h>

#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace qn {

namespace {

struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

struct MdCtxFree {
    void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};

} // namespace

std::string FileSha256Hex(const std::string &path) {
    Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (f.fd < 0)
        throw Exception("Cannot open file \"" + path + "\". No such file or directory");
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        throw Exception("SHA-256 is not available");
    std::vector<unsigned char> buf(256 * 1024);
    for (;;) {
        // A read may return fewer bytes than asked for, so only a count of zero ends the loop and
        // just the n bytes received are hashed.
        ssize_t n = ::read(f.fd, buf.data(), buf.size());
        if (n < 0)
            throw Exception("Cannot read file \"" + path + "\"");
        if (n == 0)
            break;
        EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n));
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), md, &len);
    static const char *hex = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    // High half first: byte 0x3f becomes "3f", so 32 digest bytes give 64 characters.
    for (unsigned i = 0; i < len; ++i) {
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

} // namespace qn
