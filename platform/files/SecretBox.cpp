/*
 * Encrypts and decrypts values with AES-256-GCM under a key kept in a file. seal returns the
 * nonce, the ciphertext and the tag in one string, and open cuts it apart by the same sizes, so a
 * change to the layout makes values sealed earlier unreadable. Each call reads the key anew
 * through loadKey: seal lets it create a missing key file, open does not, because a new key could
 * not decrypt an old value. Failures are raised as ESecretError.
 */
#include "platform/files/SecretBox.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/FileIO.h"

namespace qn {

namespace {

// AES-256 takes a key of exactly 256 bits.
constexpr std::size_t KeySize = 32;
// The default nonce length of GCM in OpenSSL, which is why no call below sets a length.
constexpr std::size_t NonceSize = 12;
constexpr std::size_t TagSize = 16;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext newContext() {
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx)
        throw ESecretError("Cannot set up the cipher");
    return ctx;
}

const unsigned char *bytesOf(std::string_view s) { return reinterpret_cast<const unsigned char *>(s.data()); }
unsigned char *bytesOf(std::string &s) { return reinterpret_cast<unsigned char *>(s.data()); }

// Creates each level in turn: "/a/b" makes "/a", then "/a/b". The search starts at 1 to step over
// a leading separator. Levels that exist are left as they are, new ones are open to the owner
// only.
void makeFolders(const std::string &folder) {
    std::size_t pos = 1;
    while (pos <= folder.size()) {
        pos = folder.find('/', pos);
        if (pos == std::string::npos)
            pos = folder.size();
        const std::string part = folder.substr(0, pos);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            throw ESecretError("Cannot create the folder \"" + part + "\": " + std::strerror(errno));
        ++pos;
    }
}

// OPENSSL_cleanse is used because the compiler may drop a plain memset on memory that is not read
// again.
void wipe(std::string &s) { OPENSSL_cleanse(s.data(), s.size()); }

} // namespace

std::string SecretBox::configFolder(std::string_view folder) {
    std::string base;
    const char *xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as if it were not set.
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char *home = std::getenv("HOME");
        // Without a usable HOME the user database is asked, and "/" is the last resort.
        if (!home || !home[0]) {
            const passwd *pw = ::getpwuid(::getuid());
            home = pw ? pw->pw_dir : "/";
        }
        base = std::string(home) + "/.config";
    }
    return base + "/" + std::string(folder);
}

std::string SecretBox::loadKey(bool create) const {
    if (!FileExists(keyFile_)) {
        if (!create)
            throw ESecretError("The key file \"" + keyFile_ + "\" is missing");
        const auto slash = keyFile_.rfind('/');
        if (slash != std::string::npos && slash > 0)
            makeFolders(keyFile_.substr(0, slash));
        std::string key(KeySize, '\0');
        if (RAND_bytes(bytesOf(key), static_cast<int>(key.size())) != 1)
            throw ESecretError("Cannot make a random key");
        // Written under a temporary name and linked into place, so that two programs creating
        // the key at once agree on one of them and nobody reads half a key.
        const std::string temp =
            keyFile_ + ".new" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device()());
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            throw ESecretError("Cannot create the key file \"" + keyFile_ + "\": " + std::strerror(errno));
        // A short write counts as a failure; fchmod sets the mode to 0600 whatever the umask took
        // away.
        const bool written = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) &&
                             ::fchmod(fd, 0600) == 0 && ::fsync(fd) == 0;
        // Kept before close and the wipe, which may change errno.
        const int error = errno;
        ::close(fd);
        // The new key is not returned from here but read back from the file below: if another
        // program linked its key first, that one must be used.
        wipe(key);
        // link fails with EEXIST when the key file is already there, which is fine here. A rename
        // would replace the other program's key, and what was sealed with it could not be opened
        // any more.
        if (!written || (::link(temp.c_str(), keyFile_.c_str()) != 0 && errno != EEXIST)) {
            const int linkError = written ? errno : error;
            ::unlink(temp.c_str());
            throw ESecretError("Cannot create the key file \"" + keyFile_ + "\": " + std::strerror(linkError));
        }
        ::unlink(temp.c_str());
    }
    std::string key;
    try {
        key = ReadFileBytes(keyFile_);
    } catch (const EFileError &e) {
        throw ESecretError(e.what());
    }
    // The cipher is given only a pointer to the key and reads 32 bytes from it, so a shorter one
    // would be read past its end.
    if (key.size() != KeySize) {
        wipe(key);
        throw ESecretError("The key file \"" + keyFile_ + "\" is damaged");
    }
    return key;
}

std::string SecretBox::seal(std::string_view plain) const {
    std::string key = loadKey(true);
    // GCM adds no padding, so the ciphertext is as long as the plain text: 5 bytes become 12 + 5 +
    // 16 = 33.
    std::string out(NonceSize + plain.size() + TagSize, '\0');
    unsigned char *nonce = bytesOf(out);
    unsigned char *cipher = nonce + NonceSize;
    // Drawn anew for each value: GCM loses its protection when a nonce repeats under the same key.
    bool ok = RAND_bytes(nonce, static_cast<int>(NonceSize)) == 1;
    CipherContext ctx = newContext();
    int len = 0;
    // The cipher is chosen first, then key and nonce are set. The tag can be fetched only after
    // the final step, and the first failure skips the rest.
    ok = ok && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
         EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytesOf(key), nonce) == 1 &&
         EVP_EncryptUpdate(ctx.get(), cipher, &len, bytesOf(plain), static_cast<int>(plain.size())) == 1 &&
         EVP_EncryptFinal_ex(ctx.get(), cipher + len, &len) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(TagSize), cipher + plain.size()) == 1;
    wipe(key);
    if (!ok)
        throw ESecretError("Cannot encrypt the secret");
    return out;
}

std::string SecretBox::open(std::string_view sealed) const {
    // An empty plain text still takes 28 bytes. Without this check the subtraction for plainSize
    // would wrap around to a huge number.
    if (sealed.size() < NonceSize + TagSize)
        throw ESecretError("The protected value is damaged");
    std::string key = loadKey(false);
    const std::size_t plainSize = sealed.size() - NonceSize - TagSize;
    const unsigned char *nonce = bytesOf(sealed);
    const unsigned char *cipher = nonce + NonceSize;
    // A copy, because the call that sets the tag takes a pointer to writable memory.
    std::string tag(sealed.substr(NonceSize + plainSize));
    std::string plain(plainSize, '\0');
    CipherContext ctx = newContext();
    int len = 0;
    // The tag has to be set before the final step, which compares it. Until that step succeeds,
    // the bytes in `plain` are unverified.
    const bool ok =
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytesOf(key), nonce) == 1 &&
        EVP_DecryptUpdate(ctx.get(), bytesOf(plain), &len, cipher, static_cast<int>(plainSize)) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(TagSize), bytesOf(tag)) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), bytesOf(plain) + len, &len) == 1;
    wipe(key);
    if (!ok) {
        // Decryption has already filled `plain` when the tag turns out wrong, so its bytes are
        // erased and not handed out.
        wipe(plain);
        throw ESecretError("The protected value does not match the key in \"" + keyFile_ +
                           "\": the key has changed or the value was altered");
    }
    return plain;
}

} // namespace qn
