/*
 * Saves and loads project files with the two passwords of each connection sealed. Saving seals
 * them in a copy and writes that as JSON; loading reads the JSON and opens them again. A password
 * that cannot be opened is blanked and its sealed text kept by position, so a later save can write
 * it back unchanged.
 */
#include "core/qnProjectFile.h"

#include "core/qnJSON.h"
#include "platform/text/Base64.h"
#include "platform/files/SecretBox.h"

namespace qn {

namespace {

SecretBox projectSecrets() { return SecretBox(ProjectKeyFileName()); }

bool isProtected(const std::string &value) { return value.rfind(ProtectedPasswordMarker, 0) == 0; }

const std::string *keptPassword(const TrcdProject &project, std::size_t connection, bool database) {
    // Two slots per connection, password first and FB_DB_PW second: the database password of
    // connection 1 is at 3. The slots must stay in step with Connections.
    const std::size_t at = connection * 2 + (database ? 1 : 0);
    if (at >= project.KeptPasswords.size() || project.KeptPasswords[at].empty())
        return nullptr;
    return &project.KeptPasswords[at];
}

// A protected form that could not be restored goes back into the file as it was read, unless
// a new password was entered in the meantime.
std::string storedPassword(const std::string &plain, const std::string *kept) {
    return plain.empty() && kept ? *kept : ProtectPassword(plain);
}

// The password restored, or empty with its protected form returned to be kept.
std::string restoreOrKeep(std::string &password) {
    try {
        password = RestorePassword(password);
        return std::string();
    } catch (const ESecretError &) {
        // When RestorePassword throws, the assignment has not happened, so the sealed text is
        // still here to move out.
        std::string kept = std::move(password);
        // A moved-from string has no guaranteed content, and storedPassword falls back to the kept
        // text only when the password is empty.
        password.clear();
        return kept;
    }
}

} // namespace

std::string ProjectKeyFileName() { return SecretBox::configFolder("quenlox-web-builder") + "/project.key"; }

std::string ProtectPassword(const std::string &APlain) {
    if (APlain.empty())
        return APlain;
    return ProtectedPasswordMarker + Base64Encode(projectSecrets().seal(APlain));
}

std::string RestorePassword(const std::string &AStored) {
    // Text without the marker passes through unchanged, so a plain password in a file loads and is
    // sealed on the next save.
    if (!isProtected(AStored))
        return AStored;
    std::string sealed;
    try {
        sealed =
            Base64Decode(std::string_view(AStored).substr(std::char_traits<char>::length(ProtectedPasswordMarker)));
    } catch (const EConvertError &) {
        // restoreOrKeep catches only ESecretError; a decoding error left as it is would abort the
        // whole load.
        throw ESecretError("The protected value is damaged");
    }
    return projectSecrets().open(sealed);
}

void SaveProjectFile(const TrcdProject &AProject, const std::string &AFileName) {
    TrcdProject stored = AProject;
    for (std::size_t i = 0; i < stored.Connections.size(); ++i) {
        TCredential &c = stored.Connections[i];
        c.password = storedPassword(c.password, keptPassword(AProject, i, false));
        c.FB_DB_PW = storedPassword(c.FB_DB_PW, keptPassword(AProject, i, true));
    }
    TJSONPersistence::ToJSONFile(stored, AFileName);
}

TrcdProject LoadProjectFile(const std::string &AFileName) {
    TrcdProject project = TJSONPersistence::FromJSONFile<TrcdProject>(AFileName);
    std::vector<std::string> kept;
    bool anyKept = false;
    for (TCredential &c : project.Connections) {
        // This order must match the slot numbering in keptPassword.
        kept.push_back(restoreOrKeep(c.password));
        kept.push_back(restoreOrKeep(c.FB_DB_PW));
        anyKept = anyKept || !kept[kept.size() - 2].empty() || !kept.back().empty();
    }
    if (anyKept)
        project.KeptPasswords = std::move(kept);
    project.FileName = AFileName;
    return project;
}

bool PasswordKeptSealed(const TrcdProject &AProject, std::size_t AConnection, bool ADatabase) {
    return keptPassword(AProject, AConnection, ADatabase) != nullptr;
}

} // namespace qn
