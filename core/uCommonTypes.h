#pragma once
// The project record: what the project file holds.

#include <string>
#include <vector>

#include "core/uWebMorvelinTypes.h"
#include "platform/TypeInfo.h"

namespace qn {

struct TrcdProject {
    std::string Name;
    std::string FileName;
    std::string LocalPath;
    std::string BaseLanguage = "it";
    std::string TemplateName;
    std::vector<TCredential> Connections;
};
QN_RECORD(TrcdProject, Name, FileName, LocalPath, BaseLanguage, TemplateName, Connections)

} // namespace qn
