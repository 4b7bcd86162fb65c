/*
 * Forwards the reading and writing of projects to the core load and save functions, through one
 * stateless object made on the first call and shared afterwards.
 */
#include "workspace/ProjectFiles.h"

#include "core/qnProjectFile.h"

namespace qn {

namespace {

class ProjectFiles final : public IProjectFiles {
  public:
    TrcdProject Read(const std::string &fileName) override { return LoadProjectFile(fileName); }
    void Write(const TrcdProject &project, const std::string &fileName) override { SaveProjectFile(project, fileName); }
};

} // namespace

IProjectFiles &DefaultProjectFiles() {
    static ProjectFiles files;
    return files;
}

} // namespace qn
