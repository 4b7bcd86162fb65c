#include "workspace/ProjectFiles.h"

#include "platform/Exceptions.h"

namespace qn {

namespace {

// Stand-in until the project file format is part of core.
class ProjectFiles final : public IProjectFiles {
  public:
    TrcdProject Read(const std::string &fileName) override {
        throw Exception("Cannot read project file \"" + fileName + "\": project files are not supported yet");
    }
    void Write(const TrcdProject &, const std::string &fileName) override {
        throw Exception("Cannot write project file \"" + fileName + "\": project files are not supported yet");
    }
};

} // namespace

IProjectFiles &DefaultProjectFiles() {
    static ProjectFiles files;
    return files;
}

} // namespace qn
