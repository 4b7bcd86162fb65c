#include "core/qnProjectFile.h"

#include "core/qnJSON.h"
#include "platform/Base64.h"
#include "platform/SecretBox.h"

namespace qn {

namespace {

SecretBox projectSecrets() { return SecretBox(ProjectKeyFileName()); }

bool isProtected(const std::string &value) { return value.rfind(ProtectedPasswordMarker, 0) == 0; }

} // namespace

std::string ProjectKeyFileName() { return SecretBox::configFolder("quenlox-web-builder") + "/project.key"; }

std::string ProtectPassword(const std::string &APlain) {
    if (APlain.empty())
        return APlain;
    return ProtectedPasswordMarker + Base64Encode(projectSecrets().seal(APlain));
}

std::string RestorePassword(const std::string &AStored) {
    if (!isProtected(AStored))
        return AStored;
    std::string sealed;
    try {
        sealed =
            Base64Decode(std::string_view(AStored).substr(std::char_traits<char>::length(ProtectedPasswordMarker)));
    } catch (const EConvertError &) {
        throw ESecretError("The protected value is damaged");
    }
    return projectSecrets().open(sealed);
}

void SaveProjectFile(const TrcdProject &AProject, const std::string &AFileName) {
    TrcdProject stored = AProject;
    for (TCredential &c : stored.Connections) {
        c.password = ProtectPassword(c.password);
        c.FB_DB_PW = ProtectPassword(c.FB_DB_PW);
    }
    TJSONPersistence::ToJSONFile(stored, AFileName);
}

TrcdProject LoadProjectFile(const std::string &AFileName) {
    TrcdProject project = TJSONPersistence::FromJSONFile<TrcdProject>(AFileName);
    try {
        for (TCredential &c : project.Connections) {
            c.password = RestorePassword(c.password);
            c.FB_DB_PW = RestorePassword(c.FB_DB_PW);
        }
    } catch (const ESecretError &e) {
        throw Exception("Cannot restore the passwords of the project file \"" + AFileName + "\": " + e.what());
    }
    project.FileName = AFileName;
    return project;
}

} // namespace qn
