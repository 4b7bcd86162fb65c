// The source editor's document tree, node memo, editable switch and section editing.
#include "editors/uFrmEditSingleFile.h"

#include "platform/files/Digests.h"
#include "platform/text/Guid.h"
#include "platform/html/HtmlScan.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string_view>

namespace qn {

namespace {

using htmlscan::startsWithNoCase;

constexpr const char *BasePageMarker = "<!--$$basepage$$-->";
constexpr const char *BasePageTag = "[[#$$basepage$$#]]";

bool inList(const std::string &name, std::initializer_list<const char *> list) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::any_of(list.begin(), list.end(), [&](const char *n) { return lower == n; });
}

bool receivesId(const std::string &name) {
    return inList(name, {"a", "img", "div", "pre", "h3", "h1", "li", "p", "h2", "span"});
}

bool isBlank(const std::string &s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return c <= ' '; });
}

void removeAll(std::string &s, const std::string &what) {
    for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at))
        s.erase(at, what.size());
}

std::string trimmed(const std::string &s) {
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ')
        --e;
    return s.substr(b, e - b);
}

// The names of what a part of the page holds, "title, 2 link, script", in their order.
class TPartList {
  public:
    void add(const std::string &name) {
        auto it = std::find_if(FItems.begin(), FItems.end(), [&](const auto &i) { return i.first == name; });
        if (it == FItems.end())
            FItems.emplace_back(name, 1);
        else
            ++it->second;
    }
    bool empty() const { return FItems.empty(); }
    std::string text() const {
        std::string out;
        for (const auto &[name, count] : FItems)
            out += (out.empty() ? "" : ", ") + (count > 1 ? std::to_string(count) + " " : std::string()) + name;
        return out;
    }

  private:
    std::vector<std::pair<std::string, int>> FItems;
};

// The PHP blocks and template tags of a text, in their order, each written out in full.
std::vector<std::string> embeddedParts(std::string_view text) {
    // The comment-form tags of the site's template language.
    static constexpr std::string_view Keywords[] = {"@@ONLY_REGISTERED_USER",
                                                    "defaultParams=",
                                                    "include=",
                                                    "param=",
                                                    "field=",
                                                    "loop=",
                                                    "main=",
                                                    "sessione=",
                                                    "$$content$$"};
    std::vector<std::string> parts;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t end = htmlscan::embeddedEnd(text, i);
        if (end == std::string_view::npos && htmlscan::startsWithAt(text, i, "<!--") &&
            std::any_of(std::begin(Keywords), std::end(Keywords),
                        [&](std::string_view k) { return htmlscan::startsWithAt(text, i + 4, k); }))
            end = htmlscan::closeOf(text, i + 4, "-->");
        if (end == std::string_view::npos) {
            ++i;
            continue;
        }
        parts.emplace_back(text.substr(i, end - i));
        i = end;
    }
    return parts;
}

// How the question names a PHP block or template tag: what it is and its first characters, on
// one line.
std::string namedPart(const std::string &part) {
    constexpr std::size_t Shown = 34;
    std::string line;
    for (char c : part) {
        if (htmlscan::isSpace(c)) {
            if (!line.empty() && line.back() != ' ')
                line += ' ';
        } else {
            line += c;
        }
    }
    if (line.size() > Shown) {
        std::size_t cut = Shown;
        // Not inside a character of several bytes.
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
            --cut;
        line = line.substr(0, cut) + "...";
    }
    return (part.rfind("<?", 0) == 0 ? "the PHP block " : "the template tag ") + line;
}

// Names the PHP blocks and template tags that leave the file, a few of each kind in full, the
// rest counted.
class TEmbeddedList {
  public:
    void add(const std::string &text) {
        for (const auto &part : embeddedParts(text)) {
            if (part == BasePageMarker || part == BasePageTag)
                continue;
            const bool php = part.rfind("<?", 0) == 0;
            if (FNamed[php] < Named) {
                ++FNamed[php];
                FItems.push_back(namedPart(part));
            } else {
                ++FMore[php];
            }
        }
    }
    // Whether the whole text is one PHP block or template tag.
    static bool whole(const std::string &text) {
        const auto parts = embeddedParts(text);
        return parts.size() == 1 && parts.front() == text;
    }
    std::vector<std::string> items() const {
        std::vector<std::string> out = FItems;
        if (FMore[1])
            out.push_back(std::to_string(FMore[1]) + " more PHP block" + (FMore[1] > 1 ? "s" : ""));
        if (FMore[0])
            out.push_back(std::to_string(FMore[0]) + " more template tag" + (FMore[0] > 1 ? "s" : ""));
        return out;
    }

  private:
    static constexpr int Named = 3;
    std::vector<std::string> FItems;
    int FNamed[2] = {0, 0};
    int FMore[2] = {0, 0};
};

// What a section write-back leaves out of the page: what stands around the body's content,
// besides the tags of html, head and body and a base-page marker the write-back puts back. PHP
// blocks and template tags among it are named first, as what they are: one of them may be the
// page's guard.
std::vector<std::string> sectionLosses(const std::string &beforeBody, const std::string &afterBody) {
    TPartList head, outside;
    TEmbeddedList embedded;
    bool htmlAttributes = false;
    std::string lower = beforeBody;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const bool doctype = lower.find("<!doctype") != std::string::npos;
    const THtmlDocument doc(beforeBody);
    auto kind = [&](THtmlNode *node, TPartList &into) {
        const std::string text = trimmed(doc.FormatNode(node, 0));
        embedded.add(text);
        if (THtmlDocument::IsElement(node)) {
            into.add(THtmlDocument::Name(node));
            return;
        }
        if (text.empty() || text == BasePageMarker || text == BasePageTag || TEmbeddedList::whole(text))
            return;
        // The document type is named from the text: a parser need not keep it as a node.
        if (!startsWithNoCase(text, 0, "<!doctype"))
            into.add(startsWithNoCase(text, 0, "<!--") ? "comment" : "text");
    };
    std::function<void(THtmlNode *)> walk = [&](THtmlNode *node) {
        const std::string name = THtmlDocument::IsElement(node) ? THtmlDocument::Name(node) : "";
        if (name == "body")
            return;
        if (name == "html") {
            htmlAttributes = htmlAttributes || THtmlDocument::HasAttributes(node);
            if (THtmlDocument::HasAttributes(node))
                embedded.add(doc.AttributesText(node));
            for (auto *child : THtmlDocument::Children(node))
                walk(child);
        } else if (name == "head") {
            for (auto *child : THtmlDocument::Children(node))
                kind(child, head);
        } else {
            kind(node, outside);
        }
    };
    for (auto *node : doc.TopNodes())
        walk(node);
    std::string after = trimmed(afterBody);
    for (const char *tag : {"</body>", "</html>"})
        if (startsWithNoCase(after, 0, tag))
            after = trimmed(after.substr(std::string(tag).size()));
    embedded.add(after);
    std::vector<std::string> parts = embedded.items();
    if (doctype)
        parts.push_back("the document type");
    if (htmlAttributes)
        parts.push_back("the attributes of <html>");
    if (!head.empty())
        parts.push_back("the head (" + head.text() + ")");
    if (!outside.empty())
        parts.push_back("what stands outside the head (" + outside.text() + ")");
    if (!after.empty() && !TEmbeddedList::whole(after))
        parts.push_back("what follows the body");
    return parts;
}

// Names what will leave the file, "a, b and c".
std::string sectionQuestion(const std::vector<std::string> &parts) {
    std::string list;
    for (std::size_t i = 0; i < parts.size(); ++i)
        list += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
    return "Saving the section keeps only the content of the page's body: " + list +
           " will leave the file.\nSave the section?";
}

} // namespace

bool TfrmEditSingleFile::editableTag(const std::string &name) {
    return inList(name, {"a", "div", "pre", "h3", "h1", "li", "p", "h2", "span"});
}

void TfrmEditSingleFile::EnsureTree() {
    if (FTreePending)
        btnRefreshDOMClick();
}

void TfrmEditSingleFile::btnRefreshDOMClick() {
    FTreePending = false;
    Doc.reset();
    ++FDocGeneration;
    if (MemoElement)
        MemoElement->SetText("");
    MemoElementHeight = 2;
    Doc = std::make_unique<THtmlDocument>(MemoCode ? MemoCode->Text() : std::string());
    tvDOM.Selected = -1;
    rewalkTree(true);
    changed();
}

void TfrmEditSingleFile::writeDomNode(THtmlNode *node, int parentItem, bool applyRules) {
    const std::string name = THtmlDocument::Name(node);
    const bool listed = !name.empty() && name != "!";
    int item = TDomTreeItem::NoParent;
    // Elements inside a pre are listed, but the pre's bytes stay as the page writes them.
    if (listed && applyRules && !THtmlDocument::InPreformatted(node)) {
        if (Doc->Attr(node, "id").empty() && receivesId(name))
            Doc->SetAttr(node, "id", "qn" + NewTimeGuidText());
        if (editableTag(name)) {
            if (swEditable) {
                Doc->SetAttr(node, "contenteditable", "true");
                Doc->SetAttr(node, "oninput", "modIn(this);");
            } else {
                THtmlDocument::RemoveAttr(node, "contenteditable");
                THtmlDocument::RemoveAttr(node, "oninput");
            }
        }
    }
    if (listed) {
        TDomTreeItem entry;
        entry.Text =
            THtmlDocument::HasAttributes(node) ? "<" + name + " " + Doc->AttributesText(node) + ">" : "<" + name + ">";
        entry.Node = node;
        entry.Parent = parentItem;
        item = tvDOM.Add(std::move(entry));
    }
    for (auto *child : THtmlDocument::Children(node))
        writeDomNode(child, item, applyRules);
}

THtmlNode *TfrmEditSingleFile::selectedElement() const {
    if (!Doc || tvDOM.Selected < 0 || static_cast<std::size_t>(tvDOM.Selected) >= tvDOM.Items.size())
        return nullptr;
    THtmlNode *node = tvDOM.Items[tvDOM.Selected].Node;
    return THtmlDocument::IsElement(node) ? node : nullptr;
}

void TfrmEditSingleFile::tvDOMClick() {
    EnsureTree();
    THtmlNode *node = selectedElement();
    if (!node)
        return;
    const std::string inner = Doc->InnerHtml(node);
    if (isBlank(inner)) {
        nodeHash.clear();
        if (MemoElement)
            MemoElement->SetText("");
        MemoElementHeight = 2;
    } else {
        if (MemoElement) {
            MemoElement->SetText(inner);
            nodeHash = Sha256Hex(MemoElement->Text());
        }
        MemoElementHeight = std::max(MemoElementHeight, 120);
    }
    changed();
}

void TfrmEditSingleFile::sbSaveNodeModificationsClick() {
    EnsureTree();
    if (!MemoElement)
        return;
    std::string text = MemoElement->Text();
    removeAll(text, "\n");
    removeAll(text, "\r");
    if (nodeHash.empty() && trimmed(text).empty())
        return;
    if (swEditable) {
        // Switched off without its handler: the page is not rewritten for it.
        swEditable = false;
        changed();
    }
    applyNodeModification(false);
}

void TfrmEditSingleFile::applyNodeModification(bool ask) { applyNodeModification(ask, selectedElement()); }

void TfrmEditSingleFile::applyNodeModification(bool ask, THtmlNode *node) {
    EnsureTree();
    if (!MemoElement || Sha256Hex(MemoElement->Text()) == nodeHash)
        return;
    if (ask) {
        auto *d = Host ? &Host->EditorDialogs() : nullptr;
        if (!d || d->MessageDlg("Apply changes?", TMsgDlgType::mtConfirmation,
                                {TMsgDlgBtn::mbOK, TMsgDlgBtn::mbCancel}) != mrOk)
            return;
    }
    if (!node || !Doc)
        return;
    Doc->SetInnerHtml(node, MemoElement->Text());
    ++FDocGeneration;
    applyDomModification(false);
}

void TfrmEditSingleFile::applyDomModification(bool onlyContent) {
    EnsureTree();
    if (!Doc || !MemoCode)
        return;
    std::string text;
    if (onlyContent) {
        text = Doc->FormatNode(Doc->Body(), 2);
        if (text.find(BasePageMarker) == std::string::npos && text.find(BasePageTag) == std::string::npos)
            text = std::string(BasePageMarker) + "\n\r" + text;
        removeAll(text, "<body>");
        removeAll(text, "</body>");
        text = trimmed(text);
    } else {
        text = Doc->Format(2);
    }
    MemoCode->SetText(text);
    if (!Unloadable && !FFileName.empty())
        writeMemoToFile();
    updateFileStatus(true, false);
    rewalkTree();
    changed();
    sbRefreshClick();
}

void TfrmEditSingleFile::rewalkTree(bool applyRules) {
    // Elements a change replaced are gone from the document (their items hold freed nodes, only
    // compared here): the tree shows what the document now holds, keeping the selection. Ids
    // and editing attributes wait for the next rebuild, so a write-back writes the document
    // as the last rebuild left it plus the change.
    const THtmlNode *selected = tvDOM.Selected >= 0 && static_cast<std::size_t>(tvDOM.Selected) < tvDOM.Items.size()
                                    ? tvDOM.Items[tvDOM.Selected].Node
                                    : nullptr;
    tvDOM.Clear();
    TDomTreeItem root;
    root.Text = "<HTML>";
    root.ImageIndex = 9;
    root.Tag = 1;
    root.Expanded = true;
    const int rootItem = tvDOM.Add(root);
    if (Doc)
        for (auto *node : Doc->TopNodes())
            writeDomNode(node, rootItem, applyRules);
    for (std::size_t i = 0; i < tvDOM.Items.size(); ++i) {
        if (swEditable)
            tvDOM.Items[i].Expanded = true;
        if (selected && tvDOM.Items[i].Node == selected)
            tvDOM.Selected = static_cast<int>(i);
    }
}

void TfrmEditSingleFile::swEditableClick() {
    btnRefreshDOMClick();
    applyDomModification(false);
    lblNavgation = GetEditing() ? "Navigation Disabled" : "Navigation Enabled ";
    changed();
}

TfrmHTMLEditor &TfrmEditSingleFile::newHTMLEditor(std::unique_ptr<TfrmHTMLEditor> &slot) {
    slot = std::make_unique<TfrmHTMLEditor>();
    slot->Dialogs = Host ? &Host->EditorDialogs() : nullptr;
    if (CreateHTMLEditorView)
        CreateHTMLEditorView(*slot);
    return *slot;
}

void TfrmEditSingleFile::btnEditSectionClick() {
    EnsureTree();
    if (!frmHTMLEdit)
        newHTMLEditor(frmHTMLEdit);
    SetEditing(true);
    if (!Doc || !MemoCode)
        return;
    TfrmHTMLEditor &editor = *frmHTMLEdit;
    editor.SetHtmlEditEnabled(false);
    editor.SetHtmlEditVisible(false);
    editor.SetDocumentInnerHtml(MemoCode->Text());
    editor.SetHtmlEditEnabled(true);
    editor.SetHtmlEditVisible(true);
    editor.SetcurrentFileDir(std::filesystem::path(FFileName).parent_path().string());
    editor.Show();
    editor.onApplyChanges = [this](TfrmHTMLEditor &e) {
        if (!Doc)
            return;
        // Only the body's content is kept: what else the page holds goes only when the user
        // agrees, and a refusal leaves page, file and editor as they are.
        if (const auto losses = sectionLosses(e.BeforeBodyContent(), e.AfterBodyContent()); !losses.empty()) {
            // Asked over the visual editor, whose save button raised it.
            IDialogs *d = e.Dialogs ? e.Dialogs : dialogs();
            if (!d || d->MessageDlg(sectionQuestion(losses), TMsgDlgType::mtConfirmation,
                                    {TMsgDlgBtn::mbOK, TMsgDlgBtn::mbCancel}) != mrOk)
                return;
        }
        // The edited content becomes the body's content: the body keeps its own attributes, and a
        // template tag or comment the content starts with stays inside it.
        if (!Doc->Body())
            Doc->SetHtml("<html><body></body></html>");
        Doc->SetInnerHtml(Doc->Body(), e.BodyInnerHtml());
        ++FDocGeneration;
        applyDomModification(true);
        SetEditing(false);
        e.Hide();
    };
}

void TfrmEditSingleFile::btnEditSingleElementClick() {
    EnsureTree();
    // One visual editor per source editor: an element edit takes over the window of any edit
    // before it.
    TfrmHTMLEditor &editor = frmHTMLEdit ? *frmHTMLEdit : newHTMLEditor(frmHTMLEdit);
    if (!Doc)
        return;
    // The edit goes back to the element selected now, also when the selection has moved on;
    // when that element is gone from the document, to the element that has its id.
    THtmlNode *node = selectedElement();
    const unsigned generation = FDocGeneration;
    const std::string id = node ? Doc->Attr(node, "id") : std::string();
    editor.SetcurrentFileDir(std::filesystem::path(FFileName).parent_path().string());
    editor.SetBodyInnerHtml(MemoElement ? MemoElement->Text() : std::string(),
                            node ? THtmlDocument::Name(node) : std::string());
    editor.Show();
    editor.onApplyChanges = [this, node, generation, id](TfrmHTMLEditor &e) {
        if (MemoElement)
            MemoElement->SetText(e.BodyInnerHtml());
        THtmlNode *target = generation == FDocGeneration ? node : nullptr;
        if (!target && Doc && !id.empty())
            target = Doc->FindById(id);
        applyNodeModification(false, target);
        e.Close();
    };
}

int TfrmEditSingleFile::SelectDOMElementByID(const std::string &id) {
    EnsureTree();
    if (!Doc)
        return -1;
    for (std::size_t i = 0; i < tvDOM.Items.size(); ++i) {
        THtmlNode *node = tvDOM.Items[i].Node;
        if (THtmlDocument::IsElement(node) && THtmlDocument::HasAttr(node, "id") && Doc->Attr(node, "id") == id) {
            tvDOM.Selected = static_cast<int>(i);
            changed();
            return static_cast<int>(i);
        }
    }
    return -1;
}

void TfrmEditSingleFile::domMessage(const std::string &message) {
    // The control key is never reported pressed here, so a message never selects by id alone.
    if (message.empty() || message[0] != '@')
        return;
    const auto eq = message.find('=', 1);
    if (eq == std::string::npos)
        return;
    const std::string id = message.substr(1, eq - 1);
    const std::string content = message.substr(eq + 1);
    const int item = SelectDOMElementByID(id);
    if (item < 0)
        return;
    Doc->SetInnerHtml(tvDOM.Items[item].Node, content);
    ++FDocGeneration;
    nodeHash = Sha256Hex(content);
    MemoElementHeight = std::max(MemoElementHeight, 120);
    if (MemoElement)
        MemoElement->SetText(content);
    rewalkTree();
    changed();
}

} // namespace qn
