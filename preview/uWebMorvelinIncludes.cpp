// Includes of the template engine, and the reading of the site files it expands.
#include <filesystem>

#include "platform/ConfinedFile.h"
#include "platform/Text.h"
#include "preview/EngineText.h"
#include "preview/uWebMorvelinREST.h"

namespace qn {

using namespace engine;

namespace {

// The folder of a file with its closing separator, as the platform's ExtractFilePath gives it.
std::string pathOf(const std::string &fileName) {
    const std::size_t slash = fileName.rfind('/');
    return slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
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

} // namespace

bool TKvelWebEngine::readSiteFile(const std::string &path, std::string &text, bool asLines) const {
    const TConfinedFile file = TConfinedFile::Open(TemplateRoot(), path);
    if (!file.IsOpen())
        return false;
    std::string content = file.ReadAll();
    if (content.starts_with("\xEF\xBB\xBF"))
        content.erase(0, 3);
    if (!asLines) {
        text = std::move(content);
        return true;
    }
    // Lines end at CR LF, LF or CR; each comes back ended by a line feed.
    text.clear();
    text.reserve(content.size() + 1);
    std::size_t start = 0;
    while (start < content.size()) {
        const std::size_t end = content.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            text.append(content, start, std::string::npos);
            text += '\n';
            break;
        }
        text.append(content, start, end - start);
        text += '\n';
        start = end + 1;
        if (content[end] == '\r' && start < content.size() && content[start] == '\n')
            ++start;
    }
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
    std::string result = htmlString;
    const std::string folder = pathOf(baseFileName);
    std::size_t pos = Find(htmlString, IncludeOpen);
    while (pos != std::string::npos) {
        const std::size_t from = pos + IncludeOpen.size();
        const std::size_t close = Find(htmlString, TagClose, from);
        const std::string spec = close == std::string::npos ? std::string() : htmlString.substr(from, close - from);
        const std::string tagText = std::string(IncludeOpen) + spec + std::string(TagClose);

        std::string name = spec;
        bool wanted = true;
        const std::vector<std::string> pieces = engine::Split(spec, '&');
        if (pieces.size() >= 2) {
            name = pieces[0];
            const std::vector<std::string> candidates = engine::Split(pieces[0], ',');
            try {
                std::string value;
                getDataFieldByParam(pieces[1], value);
                wanted = conditionValue(value) > 0;
            } catch (const std::exception &e) {
                TKvelWebTools::writeProcessLog("#### ERROR TESTO INCLUDE ################ -->" + pieces[1] + "   " +
                                               spec + "  " + e.what());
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
        }

        if (!wanted) {
            ReplaceAllInPlace(result, tagText, "");
        } else {
            bool done = false;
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
                                                    TProviderHttp::EscapeQueryValue(Credentials.companyID) +
                                                    "&docId=" + id;
                        ReplaceAllInPlace(result, tagText, fetchRemoteInclude(address));
                        done = true;
                    }
                } catch (const std::exception &e) {
                    TKvelWebTools::writeProcessLog(std::string("Error on include attachment as text ") + e.what());
                    throw Exception("<b>Il file specificato per i termini di utilizzo, cookie policy, policy privacy "
                                    "o condizioni generali di vendita non sono in un formato valido (HTML o "
                                    "TESTO)<b> " +
                                    std::string(e.what()));
                }
            }
            if (!done && spec.starts_with("$")) {
                const std::string rest = withoutAll(spec, "$");
                std::string fileName = rest;
                if (rest.starts_with("#"))
                    getDataFieldByParam(withoutAll(rest, "#"), fileName);
                std::string expanded;
                includeFileContent(result, std::string(IncludeOpen), std::string(TagClose), spec, expanded,
                                   folder + "/" + fileName, fk_custom_report);
                done = true;
            }
            if (!done) {
                const std::string fileName = withoutAll(withoutAll(triedRemote ? id : name, "@"), "#");
                std::string expanded;
                includeFileContent(result, std::string(IncludeOpen), std::string(TagClose), spec, expanded,
                                   folder + "/" + fileName, fk_custom_report);
            }
        }
        if (close == std::string::npos)
            break;
        pos = Find(htmlString, IncludeOpen, close);
    }
    return result;
}

void TKvelWebEngine::includeFileContent(std::string &Result, const std::string &startStr, const std::string &endStr,
                                        const std::string &parametro, std::string &myStr,
                                        const std::string &fileDaIncludere, std::int64_t /*fk_custom_report*/) {
    std::string text;
    if (readSiteFile(fileDaIncludere, text, true)) {
        myStr = parseHtml(fileDaIncludere, text, "");
        ReplaceAllInPlace(Result, startStr + parametro + endStr, myStr);
        return;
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
}

} // namespace qn
