#pragma once
// Test doubles of the publish window's host and cloud side: a cloud of files and folders held in
// memory, a drive that records what it was asked, and a host whose pending events a test can use
// to act in the middle of a transfer.

#include "platform/files/Digests.h"
#include "platform/Exceptions.h"
#include "workspace/uFrmFileTrnasfert2.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qn::test {

class FakePublishHost : public IPublishWindowHost {
  public:
    int processed = 0;
    // Runs at every ProcessMessages, as events the user caused would.
    std::function<void()> onProcess;
    struct Task {
        std::string instruction;
        std::vector<std::pair<int, std::string>> radios;
        int preselected;
    };
    std::vector<Task> tasks;
    std::deque<std::pair<TModalResult, int>> taskAnswers; // empty: Cancel
    int shows = 0, hides = 0;

    void ProcessMessages() override {
        ++processed;
        if (onProcess)
            onProcess();
    }
    TModalResult TaskDialog(const std::string &instruction, const std::vector<std::pair<int, std::string>> &radios,
                            int &radio) override {
        tasks.push_back({instruction, radios, radio});
        if (taskAnswers.empty())
            return mrCancel;
        auto [result, chosen] = taskAnswers.front();
        taskAnswers.pop_front();
        radio = chosen;
        return result;
    }
    void ShowWindow() override { ++shows; }
    void HideWindow() override { ++hides; }
};

// Files and folders of the cloud in memory; listing calls are counted.
class FakeCloudLists : public ICloudFiles, public ICloudFolders {
  public:
    std::vector<TCloudFileRow> recursiveRows;                       // what the file list returns
    std::map<std::int64_t, std::vector<TCloudFileRow>> folderFiles; // files of one folder
    std::map<std::int64_t, std::vector<TCloudFolderRow>> subfolders;
    std::vector<std::int64_t> folderCalls;
    std::vector<std::pair<std::int64_t, bool>> fileCalls;
    std::function<void()> failFolders; // throws when set

    std::vector<TCloudFileRow> LastRevisions(std::int64_t folderId, bool recursive, int maxRecords) override {
        fileCalls.push_back({folderId, recursive});
        auto rows = recursive ? recursiveRows : folderFiles[folderId];
        if (rows.size() > static_cast<size_t>(maxRecords))
            rows.resize(static_cast<size_t>(maxRecords));
        return rows;
    }
    std::vector<TCloudFolderRow> Subfolders(std::int64_t parentId, int) override {
        folderCalls.push_back(parentId);
        if (failFolders)
            failFolders();
        return subfolders[parentId];
    }
};

// A drive that answers from tables and records each command.
class FakePublishDrive : public IPublishDrive {
  public:
    struct Upload {
        std::string fileName, logicalName, fullPath, content;
        std::int64_t folder;
    };
    std::vector<Upload> uploads;
    std::int64_t nextId = 9000;
    std::function<std::int64_t(const Upload &)> uploadAnswer; // default: the next id
    std::map<std::int64_t, std::string> downloads;            // id -> content; others fail
    std::vector<std::int64_t> downloaded, deletedFiles, deletedFolders;
    std::map<std::string, std::int64_t> folders{{"/@web/custom_template", 10}};
    std::vector<std::string> folderQueries;
    std::vector<TRecFolderProp> templates;
    std::vector<std::pair<std::int64_t, std::int64_t>> builds;

    std::int64_t folderExists(const std::string &path, bool create) override {
        folderQueries.push_back(path);
        auto it = folders.find(path);
        if (it != folders.end())
            return it->second;
        if (!create)
            return 0;
        return folders[path] = 100 + static_cast<std::int64_t>(folders.size());
    }
    std::vector<int> templateLimits;
    // As the cloud does: at most the rows asked for.
    std::vector<TRecFolderProp> getWebTemplateNames(int maxRecords) override {
        templateLimits.push_back(maxRecords);
        auto out = templates;
        if (out.size() > static_cast<std::size_t>(maxRecords))
            out.resize(static_cast<std::size_t>(maxRecords));
        return out;
    }
    std::string buildcustomweb(std::int64_t folder, std::int64_t file) override {
        builds.push_back({folder, file});
        return "ok";
    }
    std::int64_t uploadFile(const std::string &fileName, const std::string &logical, std::int64_t folder,
                            const std::string &, const std::string &fullPath, const std::string &) override {
        Upload u{fileName, logical, fullPath, ReadFileBytes(fileName), folder};
        uploads.push_back(u);
        return uploadAnswer ? uploadAnswer(u) : nextId++;
    }
    // Writes the content of a known id; the digest is not checked.
    TRecAllegatoProp dloadFileTo(std::int64_t pk, const std::string &localFileName, const std::string &, std::int64_t,
                                 bool *) override {
        downloaded.push_back(pk);
        TRecAllegatoProp r;
        auto it = downloads.find(pk);
        r.Downloaded = it != downloads.end();
        if (r.Downloaded)
            WriteFileAtomic(localFileName, it->second);
        return r;
    }
    std::function<void(bool &)> tick;
    void SetTransferTick(std::function<void(bool &)> t) override { tick = std::move(t); }
    bool deleteFile(std::int64_t pk) override {
        deletedFiles.push_back(pk);
        return true;
    }
    bool deleteFolder(std::int64_t pk) override {
        deletedFolders.push_back(pk);
        return true;
    }
};

// What a publish window needs around it in a test.
struct PublishFakes {
    FakePublishHost host;
    FakePublishDrive drive;
    FakeCloudLists cloud;
    std::unique_ptr<TfrmFileTrnasfert2> window;
};

} // namespace qn::test
