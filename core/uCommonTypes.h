#pragma once
// The project record: what the project file holds.

#include <string>
#include <vector>

#include "core/uWebMorvelinTypes.h"
#include "platform/text/TypeInfo.h"

namespace qn {

struct TrcdProject {
    std::string Name;
    std::string FileName;
    std::string LocalPath;
    std::string BaseLanguage = "it";
    std::string TemplateName;
    std::vector<TCredential> Connections;
    // The protected forms of passwords the file holds but that could not be restored here (the
    // key file is missing or is another user's), two per connection: `password`, `FB_DB_PW`;
    // empty where the password was restored. Those passwords read as empty, and a save writes
    // these forms back unchanged until new passwords are entered, so that the project opens
    // whole again once the key is back. Private: never written to or read from the file.
    std::vector<std::string> KeptPasswords;
};

template <> struct TypeDescriber<TrcdProject> {
    static TypeInfo describe() {
        return RecordBuilder<TrcdProject>("TrcdProject")
            .field<&TrcdProject::Name>("Name")
            .field<&TrcdProject::FileName>("FileName")
            .field<&TrcdProject::LocalPath>("LocalPath")
            .field<&TrcdProject::BaseLanguage>("BaseLanguage")
            .field<&TrcdProject::TemplateName>("TemplateName")
            .field<&TrcdProject::Connections>("Connections")
            .field<&TrcdProject::KeptPasswords>("KeptPasswords", Visibility::Private)
            .build();
    }
};

} // namespace qn
