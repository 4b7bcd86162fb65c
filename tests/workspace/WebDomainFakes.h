#pragma once
// Stand-ins for the template list (any names, repeated ones included) and for the window that
// shows the remote-templates dialog.

#include "workspace/uDlgRemoteTemplates.h"
#include "workspace/uDlgWebDomains.h"

#include <functional>
#include <string>
#include <vector>

namespace qn::test {

class FakeTemplateSource : public IWebTemplateSource {
  public:
    std::vector<std::string> names;
    int calls = 0;
    std::vector<TRecFolderProp> getWebTemplateNames(int maxRecords) override {
        ++calls;
        std::vector<TRecFolderProp> out;
        std::int64_t id = 100;
        for (const auto &n : names) {
            if (out.size() >= static_cast<std::size_t>(maxRecords))
                break;
            TRecFolderProp f;
            f.FolderName = n;
            f.FolderFullPath = "/@web/custom_template/" + n;
            f.PK_ID = id++;
            out.push_back(f);
        }
        return out;
    }
};

// Answers the remote-templates dialog as the user would.
class FakeWebDomainsHost : public IWebDomainsHost {
  public:
    std::function<TModalResult(TDlgRemoteTemplates &)> answer = [](TDlgRemoteTemplates &) { return mrCancel; };
    std::vector<std::string> shownDomains;
    std::vector<std::vector<std::string>> shownLists;
    std::vector<int> shownSelections;
    TModalResult ShowRemoteTemplatesModal(TDlgRemoteTemplates &dialog) override {
        shownDomains.push_back(dialog.lblDomain);
        shownLists.push_back(dialog.cbWebTemplates);
        shownSelections.push_back(dialog.cbWebTemplatesIndex);
        return answer(dialog);
    }
};

} // namespace qn::test
