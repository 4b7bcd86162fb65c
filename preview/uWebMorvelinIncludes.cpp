// Includes of the template engine, and the reading of the site files it expands.
#include <filesystem>
#include <functional>
#include <optional>
#include <unordered_map>

#include "platform/files/ConfinedFile.h"
#include "platform/text/Text.h"
#include "preview/EngineText.h"
#include "preview/FileBody.h"
#include "preview/uWebMorvelinREST.h"

namespace qn {

using namespace engine;

namespace {

// The folder of a file with its closing separator, as the platform's ExtractFilePath gives it.
std::string pathOf(const std::string &fileName) {
    const std::size_t slash = fileName.rfind('/');
    return slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
}

// A project file (".qnprj", in any case).
bool isProjectFile(std::string_view name) {
    constexpr std::string_view extension = ".qnprj";
    return name.size() >= extension.size() && SameText(name.substr(name.size() - extension.size()), extension);
}

std::string withoutAll(std::string text, std::string_view what) {
    ReplaceAllInPlace(text, what, "");
    return text;
}

std::int32_t conditionValue(const std::string &text) {
    long long v = 0;
    if (!engine::TryParseInt64(text, v) || v < INT32_MIN || v > INT32_MAX)
        throw EConvertError("'" + text + "' is not a valid integer value");
    return static_cast<std::int32_t>(v);
}

// The media type of an answer, without its parameters.
std::string mimeType(const THTTPResponse &response) {
    std::string type = response.HeaderValue("Content-Type");
    const std::size_t semi = type.find(';');
    if (semi != std::string::npos)
        type.erase(semi);
    return Trim(type);
}

// Whether the include is wanted, and the name it takes: a choice between two files or a
// condition on a data value read by `field`.
bool includeWanted(const std::string &spec, std::string &name,
                   const std::function<void(const std::string &, std::string &)> &field) {
    name = spec;
    bool wanted = true;
    const std::vector<std::string> pieces = engine::Split(spec, '&');
    if (pieces.size() < 2)
        return true;
    name = pieces[0];
    const std::vector<std::string> candidates = engine::Split(pieces[0], ',');
    try {
        std::string value;
        field(pieces[1], value);
        wanted = conditionValue(value) > 0;
    } catch (const std::exception &e) {
        TKvelWebTools::writeProcessLog("#### ERROR TESTO INCLUDE ################ -->" + pieces[1] + "   " + spec +
                                       "  " + e.what());
        wanted = false;
        name = pieces[0];
    }
    if (candidates.size() >= 2) {
        if (wanted) {
            name = candidates[0];
        } else {
            name = candidates[1];
            wanted = true;
        }
    }
    return wanted;
}

} // namespace

bool TKvelWebEngine::readSiteFile(const std::string &path, std::string &text, bool asLines, TNamedBy namedBy) const {
    // Each folder is opened once for every file the engine reads from it.
    const bool byAuthor = namedBy == TNamedBy::Author;
    const std::string root = byAuthor ? TemplateFolderRoot() : TemplateRoot();
    std::unique_ptr<TConfinedRoot> &opened = byAuthor ? folderRoot_ : siteRoot_;
    if (!opened || opened->Root() != root)
        opened = std::make_unique<TConfinedRoot>(root);
    const TConfinedFile file = opened->Open(path);
    if (!file.IsOpen())
        return false;
    // The project file holds the account's connection: no page shows it, by its name or through
    // a link to it.
    if (byAuthor && (isProjectFile(path) || isProjectFile(file.Path())))
        return false;
    text = file.ReadAll();
    if (asLines)
        ToLinesInPlace(text);
    else if (text.starts_with("\xEF\xBB\xBF"))
        text.erase(0, 3);
    return true;
}

std::string TKvelWebEngine::fetchRemoteInclude(const std::string &address) {
    TKvelWebTools::writeProcessLog("#### include remote attachmente content text [" + address + "]");
    const THTTPResponse response = FetchAttachment(address);
    TKvelWebTools::writeProcessLog("#### include remote attachmente [" + mimeType(response) + "] as content text [" +
                                   address + "]");
    return response.ContentAsString();
}

std::string TKvelWebEngine::replaceIncludes(const std::string &baseFileName, const std::string &htmlString) {
    // Each tag in turn replaces every copy of its text in the working text (a tag that stays
    // replaces nothing); what it is replaced by does not depend on the working text, so the tags
    // are expanded first, in turn, and the text is put together after.
    struct Tag {
        std::size_t start, end;
        std::string text;
        std::optional<std::string> value;
    };
    std::vector<Tag> tags;
    bool nested = false;
    const std::string folder = pathOf(baseFileName);
    std::size_t pos = Find(htmlString, IncludeOpen);
    while (pos != std::string::npos) {
        const std::size_t from = pos + IncludeOpen.size();
        const std::size_t close = Find(htmlString, TagClose, from);
        const std::string spec = close == std::string::npos ? std::string() : htmlString.substr(from, close - from);
        Tag &tag = tags.emplace_back();
        tag.start = pos;
        tag.end = close == std::string::npos ? htmlString.size() : close + TagClose.size();
        tag.text = std::string(IncludeOpen) + spec + std::string(TagClose);
        nested = nested || close == std::string::npos || Contains(spec, IncludeOpen);
        tag.value = expandInclude(folder, spec);
        if (close == std::string::npos)
            break;
        pos = Find(htmlString, IncludeOpen, close);
    }
    if (tags.empty())
        return htmlString;

    std::string result;
    if (!nested) {
        // Every copy of a tag's text in the given text is one of the tags found: all of them take
        // the value of the first of them that replaces.
        std::unordered_map<std::string_view, const std::string *> first;
        std::vector<TFoundTag> found;
        found.reserve(tags.size());
        for (const Tag &tag : tags)
            if (tag.value)
                first.emplace(tag.text, &*tag.value);
        for (const Tag &tag : tags) {
            const auto it = first.find(tag.text);
            found.push_back({tag.start, tag.end, it == first.end() ? nullptr : it->second});
        }
        if (ReplaceFoundTags(htmlString, found, IncludeOpen, result))
            return result;
    }
    result = htmlString;
    for (const Tag &tag : tags)
        if (tag.value)
            ReplaceAllInPlace(result, tag.text, *tag.value);
    return result;
}

std::optional<std::string> TKvelWebEngine::expandInclude(const std::string &folder, const std::string &spec) {
    std::string name;
    const bool wanted =
        includeWanted(spec, name, [this](const std::string &p, std::string &v) { getDataFieldByParam(p, v); });
    if (!wanted)
        return std::string();

    bool triedRemote = false;
    std::string id;
    if (spec.starts_with("@")) {
        triedRemote = true;
        try {
            const std::string rest = withoutAll(spec, "@");
            if (rest.starts_with("#"))
                getDataFieldByParam(withoutAll(rest, "#"), id);
            else
                id = rest;
            long long number = 0;
            if (engine::TryParseInt64(id, number)) {
                const std::string address = Credentials.attachment_url + "/downloadattachmentpub?cid=" +
                                            TProviderHttp::EscapeQueryValue(Credentials.companyID) + "&docId=" + id;
                return fetchRemoteInclude(address);
            }
        } catch (const std::exception &e) {
            TKvelWebTools::writeProcessLog(std::string("Error on include attachment as text ") + e.what());
            throw Exception("<b>Il file specificato per i termini di utilizzo, cookie policy, policy privacy "
                            "o condizioni generali di vendita non sono in un formato valido (HTML o "
                            "TESTO)<b> " +
                            std::string(e.what()));
        }
    }
    std::string fileName;
    // A name read from a field stays within the folder the preview serves.
    TNamedBy namedBy = TNamedBy::Author;
    if (spec.starts_with("$")) {
        const std::string rest = withoutAll(spec, "$");
        fileName = rest;
        if (rest.starts_with("#")) {
            getDataFieldByParam(withoutAll(rest, "#"), fileName);
            namedBy = TNamedBy::Data;
        }
    } else {
        if (triedRemote && withoutAll(spec, "@").starts_with("#"))
            namedBy = TNamedBy::Data;
        fileName = withoutAll(withoutAll(triedRemote ? id : name, "@"), "#");
    }
    std::string expanded;
    if (!expandIncludedFile(folder + "/" + fileName, expanded, namedBy))
        return std::nullopt;
    return expanded;
}

void TKvelWebEngine::includeFileContent(std::string &Result, const std::string &startStr, const std::string &endStr,
                                        const std::string &parametro, std::string &myStr,
                                        const std::string &fileDaIncludere, std::int64_t /*fk_custom_report*/) {
    if (expandIncludedFile(fileDaIncludere, myStr))
        ReplaceAllInPlace(Result, startStr + parametro + endStr, myStr);
}

bool TKvelWebEngine::expandIncludedFile(const std::string &fileDaIncludere, std::string &myStr, TNamedBy namedBy) {
    std::string text;
    if (readSiteFile(fileDaIncludere, text, true, namedBy)) {
        myStr = parseHtml(fileDaIncludere, text, "");
        return true;
    }
    TKvelWebTools::writeLog("##INCLUDE ERROR, FILE NOT FOUND (0): " + fileDaIncludere, Sessione.WebAlias, nullptr,
                            true);
    TKvelWebTools::writeLog("##INCLUDE ERROR, FILE NOT FOUND (1) current template path: " +
                                current_custom_template_path(),
                            Sessione.WebAlias, nullptr, true);
    TKvelWebTools::writeLog("##INCLUDE ERROR, FILE NOT FOUND (2)Settings.path_template_store : " +
                                Settings.path_template_store,
                            Sessione.WebAlias, nullptr, true);
    TKvelWebTools::flushlogNow();
    return false;
}

} // namespace qn
