#pragma once

#include "core/uCommonTypes.h"

#include <string>

namespace qn {

// Reading and writing of project files, as the workspace windows use them.
class IProjectFiles {
  public:
    virtual ~IProjectFiles() = default;
    // Throws when the file cannot be read; a text that is not JSON gives the initial project.
    virtual TrcdProject Read(const std::string &fileName) = 0;
    // Throws when the file cannot be written.
    virtual void Write(const TrcdProject &project, const std::string &fileName) = 0;
};

// The program's project file format.
IProjectFiles &DefaultProjectFiles();

} // namespace qn
