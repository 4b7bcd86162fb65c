#pragma once
// Dialogs answered by a script instead of a user: messages are recorded, answers taken in turn.

#include "platform/Dialogs.h"

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace qn {

class ScriptedDialogs : public IDialogs {
  public:
    std::vector<std::string> messages;
    // Answers of the message dialogs in turn; without one the first button's answer.
    std::deque<TModalResult> answers;
    // Input query answers in turn; an empty optional is Cancel.
    std::deque<std::optional<std::string>> inputs;
    std::vector<std::string> captions;
    // The folder the folder dialog answers (none: Cancel), and what it was asked.
    std::optional<std::string> folder;
    std::vector<std::string> folderAsks;

    TModalResult MessageDlg(const std::string &text, TMsgDlgType, const TMsgDlgButtons &buttons) override {
        messages.push_back(text);
        if (!answers.empty()) {
            auto a = answers.front();
            answers.pop_front();
            return a;
        }
        return buttons.empty() || buttons.front() == TMsgDlgBtn::mbOK ? mrOk : mrYes;
    }
    void ShowMessage(const std::string &text) override { messages.push_back(text); }
    bool InputQuery(const std::string &caption, const std::vector<std::string> &prompts,
                    std::vector<std::string> &values) override {
        captions.push_back(caption + "|" + prompts.at(0) + "|" + values.at(0));
        if (inputs.empty())
            return false;
        auto a = inputs.front();
        inputs.pop_front();
        if (!a)
            return false;
        values[0] = *a;
        return true;
    }
    std::optional<std::string> OpenFile(const std::string &, const std::string &, const std::string &) override {
        return std::nullopt;
    }
    std::optional<std::string> SaveFile(const std::string &, const std::string &, const std::string &) override {
        return std::nullopt;
    }
    std::optional<std::string> SelectDirectory(const std::string &caption, const std::string &,
                                               const std::string &start) override {
        folderAsks.push_back(caption + "|" + start);
        return folder;
    }
};

} // namespace qn
