#pragma once
// The project file (".qnprj"): the project record as pretty-printed JSON, UTF-8 with a
// byte-order mark, line feeds only. The connections' passwords are never in the file in plain
// text: each is sealed under a per-user key kept outside the file.

#include <string>

#include "core/uCommonTypes.h"

namespace qn {

// Starts every protected password in the file; no plain password plausibly starts with it.
inline constexpr const char *ProtectedPasswordMarker = "{QNPROT1}";

// The per-user key file: <config folder>/quenlox-web-builder/project.key, mode 0600, created
// on the first save that has a password to protect.
std::string ProjectKeyFileName();

// Writes the project with its passwords protected, replacing the file atomically.
void SaveProjectFile(const TrcdProject &AProject, const std::string &AFileName);

// Reads a project and restores its passwords; a password found in plain text is taken as it
// is (and protected at the next save). `FileName` is set to `AFileName`, the file actually
// read, so that a later save never writes somewhere the user did not open. A protected
// password that cannot be restored (no key file, another user's key, a damaged value) is read
// as empty and its protected form kept in the project (TrcdProject::KeptPasswords).
TrcdProject LoadProjectFile(const std::string &AFileName);

// Whether the password (or, with `ADatabase`, the database password) of connection
// `AConnection` could not be restored when the project was read and must be entered again.
bool PasswordKeptSealed(const TrcdProject &AProject, std::size_t AConnection, bool ADatabase);

// A password's protected form, and back; plain text passes through RestorePassword unchanged.
std::string ProtectPassword(const std::string &APlain);
std::string RestorePassword(const std::string &AStored);

} // namespace qn
