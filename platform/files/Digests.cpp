/*
 * Turns bytes or the content of files into lower-case hexadecimal digests through OpenSSL's EVP
 * interface. The one-shot functions build a Digest, feed it and take its text; for files the bytes
 * pass through a 64 KiB heap block. Sha256FileHasher runs the same steps but keeps the context,
 * the block and the algorithm between calls. A failure of OpenSSL or of reading a file is raised
 * as Exception.
 */
#include "platform/files/Digests.h"

#include <openssl/evp.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

#include "platform/Exceptions.h"

namespace qn {

namespace {

struct ContextDeleter {
    void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};

struct MdDeleter {
    void operator()(EVP_MD *m) const { EVP_MD_free(m); }
};

class Digest {
  public:
    explicit Digest(const EVP_MD *md) : ctx_(EVP_MD_CTX_new()) { restart(md); }
    // Makes the context ready for a new message; the context's memory is kept.
    void restart(const EVP_MD *md) {
        // A context that could not be allocated shows up here as null, since the constructor
        // leaves that check to this call.
        if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), md, nullptr) != 1)
            throw Exception("Digest not available");
    }
    void update(const void *data, std::size_t size) {
        if (EVP_DigestUpdate(ctx_.get(), data, size) != 1)
            throw Exception("Digest update failed");
    }
    // Ends the message: the context takes no further data after this until restart is called, so
    // call it once per message.
    std::string hex() {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        if (EVP_DigestFinal_ex(ctx_.get(), out, &size) != 1)
            throw Exception("Digest failed");
        static const char *digits = "0123456789abcdef";
        std::string text;
        text.reserve(size * 2);
        for (unsigned int i = 0; i < size; ++i) {
            // High four bits first: the byte 0xAF gives the indexes 10 and 15 and so the text
            // "af".
            text += digits[out[i] >> 4];
            text += digits[out[i] & 15];
        }
        return text;
    }

  private:
    std::unique_ptr<EVP_MD_CTX, ContextDeleter> ctx_;
};

// Closes the descriptor on every way out of feedFile, including a throw from a failed read or a
// failed digest update.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

[[noreturn]] void unreadable(const std::string &path) { throw Exception("Cannot read the file \"" + path + "\""); }

// Feeds the file's bytes to `d` through `block`, whose bytes need no initial value.
void feedFile(Digest &d, const std::string &path, char *block, std::size_t blockSize) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        unreadable(path);
    for (;;) {
        // A read may return fewer bytes than asked before the end of the file, so only 0 ends the
        // loop; an interrupted read is repeated.
        const ssize_t got = ::read(fd.get(), block, blockSize);
        if (got > 0)
            d.update(block, static_cast<std::size_t>(got));
        else if (got == 0)
            return;
        else if (errno != EINTR)
            unreadable(path);
    }
}

constexpr std::size_t kBlockSize = 1 << 16;

std::string ofBytes(const EVP_MD *md, std::string_view bytes) {
    Digest d(md);
    d.update(bytes.data(), bytes.size());
    return d.hex();
}

std::string ofFile(const EVP_MD *md, const std::string &path) {
    Digest d(md);
    std::unique_ptr<char[]> block(new char[kBlockSize]);
    feedFile(d, path, block.get(), kBlockSize);
    return d.hex();
}

} // namespace

std::string Md5Hex(std::string_view bytes) { return ofBytes(EVP_md5(), bytes); }
std::string Sha1Hex(std::string_view bytes) { return ofBytes(EVP_sha1(), bytes); }
std::string Sha256Hex(std::string_view bytes) { return ofBytes(EVP_sha256(), bytes); }

std::string Md5FileHex(const std::string &path) { return ofFile(EVP_md5(), path); }
std::string Sha1FileHex(const std::string &path) { return ofFile(EVP_sha1(), path); }
std::string Sha256FileHex(const std::string &path) { return ofFile(EVP_sha256(), path); }

// The algorithm is fetched once: looking it up again at every start of a message takes a lock
// that threads hashing side by side would queue on.
struct Sha256FileHasher::State {
    std::unique_ptr<EVP_MD, MdDeleter> md{EVP_MD_fetch(nullptr, "SHA256", nullptr)};
    std::unique_ptr<Digest> digest;
    std::unique_ptr<char[]> block{new char[kBlockSize]};
};

Sha256FileHasher::Sha256FileHasher() : state_(std::make_unique<State>()) {
    if (!state_->md)
        throw Exception("Digest not available");
    // Comes after the null check because building the Digest already starts a message with this
    // algorithm.
    state_->digest = std::make_unique<Digest>(state_->md.get());
}

// Defined here, where State is complete: the unique_ptr needs the whole type to delete it.
Sha256FileHasher::~Sha256FileHasher() = default;

std::string Sha256FileHasher::Hex(const std::string &path) {
    auto &d = *state_->digest;
    // Drops whatever the last call left in the context, whether it finished or threw halfway
    // through a file.
    d.restart(state_->md.get());
    feedFile(d, path, state_->block.get(), kBlockSize);
    return d.hex();
}

} // namespace qn
