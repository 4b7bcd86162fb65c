#pragma once
// Authenticated encryption (AES-256-GCM) of small secrets under a random key kept in a file
// of its own, readable by its owner only. A sealed secret is the 12-byte nonce, the cipher
// text and the 16-byte tag.

#include <string>
#include <string_view>

#include "platform/Exceptions.h"

namespace qn {

// A secret that cannot be sealed or restored: missing or damaged key file, changed key,
// altered text. The message never holds the secret.
class ESecretError : public Exception {
  public:
    using Exception::Exception;
};

class SecretBox {
  public:
    explicit SecretBox(std::string keyFile) : keyFile_(std::move(keyFile)) {}

    const std::string &keyFile() const { return keyFile_; }

    // Creates the key file (and its folder, mode 0700) with mode 0600 on first use.
    std::string seal(std::string_view plain) const;
    // Never creates a key: without the key file nothing can be restored.
    std::string open(std::string_view sealed) const;

    // $XDG_CONFIG_HOME (when set and absolute) or ~/.config, joined with `folder`.
    static std::string configFolder(std::string_view folder);

  private:
    std::string loadKey(bool create) const;
    std::string keyFile_;
};

} // namespace qn
