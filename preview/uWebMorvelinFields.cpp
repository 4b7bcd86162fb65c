// Data fields and loops of the template engine.
#include <deque>
#include <map>
#include <set>
#include <unordered_map>

#include "cloud/qnDatasetEntity.h"
#include "platform/Text.h"
#include "preview/EngineText.h"
#include "preview/uWebMorvelinREST.h"

namespace qn {

using namespace engine;

namespace {

// Kinds whose text is a number and stays as it is in JavaScript mode.
bool isPlainNumber(TFieldType t) {
    using enum TFieldType;
    return t == ftFloat || t == ftCurrency || t == ftExtended || t == ftSingle;
}

// The names that field tags ("<!--field=" name ".") and loop tags ("<!--loop=" name "&") of a
// text use, in lower case. A catalogue walk asks for each of its names whether the text uses it;
// collecting them once spares a search of the whole page per catalogue row.
struct UsedNames {
    // How many tags use each name.
    std::map<std::string, int, std::less<>> fields;
    std::map<std::string, int, std::less<>> loops;

    explicit UsedNames(const std::string &text) {
        std::string name;
        // Both openings start with "<!--", which has no case.
        for (std::size_t pos = Find(text, "<!--"); pos != std::string::npos; pos = Find(text, "<!--", pos + 4)) {
            if (matches(text, pos, FieldOpen))
                collect(text, pos + FieldOpen.size(), '.', fields, name);
            else if (matches(text, pos, LoopOpen))
                collect(text, pos + LoopOpen.size(), '&', loops, name);
        }
    }
    // The loop tags of a name that were replaced by what uses no name.
    void dropLoops(const std::string &lower, int count) {
        const auto it = loops.find(lower);
        if (it != loops.end() && (it->second -= count) <= 0)
            loops.erase(it);
    }
    static bool matches(const std::string &text, std::size_t pos, std::string_view open) {
        return text.size() - pos >= open.size() && SameText(std::string_view(text).substr(pos, open.size()), open);
    }
    // The letters, digits and "_" of a dataset name, as IsValidDatasetName takes them.
    static bool nameChar(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    }
    static void collect(const std::string &text, std::size_t from, char end,
                        std::map<std::string, int, std::less<>> &into, std::string &name) {
        std::size_t stop = from;
        while (stop < text.size() && nameChar(text[stop]))
            ++stop;
        if (stop >= text.size() || text[stop] != end)
            return;
        // Pages repeat their names: the lowered name is made in a buffer and counted.
        name.assign(text, from, stop - from);
        for (char &c : name)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        if (const auto it = into.find(name); it != into.end())
            ++it->second;
        else
            into.emplace(name, 1);
    }
};

// Position of the opening of a loop tag over `name` (the name's case ignored), from `from`.
std::size_t findLoopOpening(const std::string &text, const std::string &name, std::size_t from) {
    for (std::size_t pos = Find(text, LoopOpen, from); pos != std::string::npos; pos = Find(text, LoopOpen, pos + 1)) {
        const std::size_t n = pos + LoopOpen.size();
        if (n + name.size() < text.size() && SameText(std::string_view(text).substr(n, name.size()), name) &&
            text[n + name.size()] == '&')
            return pos;
    }
    return std::string::npos;
}

std::string folderOf(const std::string &fileName) {
    const std::size_t slash = fileName.rfind('/');
    return slash == std::string::npos ? std::string() : fileName.substr(0, slash);
}

// Drops the first and the last character (code points, not bytes).
std::string withoutEnds(const std::string &value) {
    std::size_t start = 0;
    NextCodePoint(value, start);
    std::size_t end = value.size();
    while (end > start && (static_cast<unsigned char>(value[end - 1]) & 0xC0) == 0x80)
        --end;
    if (end > start)
        --end;
    return end > start ? value.substr(start, end - start) : std::string();
}

std::size_t codePointCount(const std::string &value) {
    std::size_t n = 0;
    for (const char c : value)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// The message goes in as it is: the path in it is the page's own text, as the tag spells it.
std::string missingTemplateScript(const std::string &message) {
    return "<script>console.log(\"" + message + "\")</script>";
}

// A field's value as a query parameter: numbers with "." as decimal separator whatever the
// locale, like the numbers the engine shows.
std::string parameterText(const TField &field) {
    const TFieldValue v = field.Value();
    TFormatSettings point = FormatSettings();
    point.DecimalSeparator = ".";
    point.ThousandSeparator = ",";
    if (const auto *d = std::get_if<double>(&v))
        return FloatToStr(*d, point);
    if (const auto *c = std::get_if<TCurrency>(&v))
        return FloatToStr(CurrencyToDouble(*c), point);
    return field.AsString();
}

} // namespace

void TKvelWebEngine::getDataFieldByParam(const std::string &parametro, std::string &myStr) {
    if (!parametro.empty() && parametro[0] == '#') {
        std::string constant = parametro.substr(1);
        ReplaceAllInPlace(constant, ".", "=");
        myStr = "<!--" + constant + "-->";
        ReplaceSystemConstants(myStr);
        return;
    }
    const std::vector<std::string> parts = engine::Split(parametro, '.');
    if (parts.size() < 2) {
        const std::string message = "Malformed \"field\" definition " + parametro;
        TKvelWebTools::writeProcessLog(message);
        throw Exception(message);
    }
    const std::string dataSetName = engine::LocaleLower(parts[0]);
    std::string fieldName = parts[1];
    bool jsMode = false;
    const std::string upper = AsciiUpper(fieldName);
    if (upper.size() >= 3 && upper.compare(upper.size() - 3, 3, "#JS") == 0) {
        jsMode = true;
        fieldName = upper;
        ReplaceAllInPlace(fieldName, "#JS", "");
    }
    myStr.clear();
    if (dataSetName.empty() || fieldName.empty())
        throw Exception("Arogmento non specificato in <!--field dataset o fieldname mancanti in \"" + parametro + "\"");
    const std::shared_ptr<TDataSet> table = CreateDataSet(dataSetName, "", nullptr, true, nullptr);
    if (table->IsEmpty())
        return;
    const TField *field = table->FindField(fieldName);
    if (!field)
        throw Exception("Field not found \"" + fieldName + "\" in dataset:\"" + dataSetName + "\"");
    myStr = fieldText(*field);
    if (jsMode && !isPlainNumber(field->DataType()))
        myStr = engine::JsStringEscape(myStr);
}

std::string TKvelWebEngine::replaceFieldsInternal(const std::string &htmlString) {
    // The tags found, each with the value of its parameter; values keep their place as more come.
    std::vector<TFoundTag> tags;
    std::deque<std::string> values;
    // A parameter's value does not change while the tags of one text are read (nothing here
    // moves a table), so a repeated tag takes the value its first copy got.
    std::unordered_map<std::string_view, const std::string *> valueOf;
    bool nested = false; // a parameter holding another field opening
    const std::string_view text(htmlString);
    std::size_t pos = Find(text, FieldOpen);
    while (pos != std::string::npos) {
        const std::size_t from = pos + FieldOpen.size();
        const std::size_t close = Find(text, TagClose, from);
        const std::string_view param =
            close == std::string::npos ? std::string_view() : text.substr(from, close - from);
        const std::string *value;
        if (const auto known = valueOf.find(param); known != valueOf.end()) {
            value = known->second;
        } else {
            std::string found;
            try {
                getDataFieldByParam(std::string(param), found);
            } catch (const std::exception &e) {
                throw Exception("[TKvelWebEngine.replaceFieldsInternal] (" + std::string(param) + ")" + e.what());
            }
            nested = nested || Contains(param, FieldOpen);
            value = &values.emplace_back(std::move(found));
            valueOf.emplace(param, value);
        }
        // A tag without "-->" raised above: every tag here is whole.
        tags.push_back({pos, close + TagClose.size(), value});
        pos = Find(text, FieldOpen, close);
    }
    if (tags.empty())
        return htmlString;

    // Unless a tag holds another, every copy of a tag in the working text is one of the tags
    // found or touches a value.
    std::string work;
    if (!nested && ReplaceFoundTags(htmlString, tags, FieldOpen, work))
        return work;
    // The general rule: each tag in turn replaces every copy of itself in the working text,
    // which also reaches copies that earlier values brought in.
    work = htmlString;
    for (const TFoundTag &tag : tags)
        ReplaceAllInPlace(work, htmlString.substr(tag.start, tag.end - tag.start), *tag.value);
    return work;
}

std::string TKvelWebEngine::replaceFields(const std::string &currentFileName, const std::string &htmlString) {
    unsigned kinds = TagKinds(htmlString);
    return replaceFields(currentFileName, htmlString, kinds);
}

std::string TKvelWebEngine::replaceFields(const std::string &currentFileName, std::string htmlString, unsigned &kinds) {
    try {
        std::string text = std::move(htmlString);
        // A text without field tags is the text itself.
        if (kinds & HasField) {
            try {
                text = replaceFieldsInternal(text);
            } catch (const std::exception &e) {
                const std::string prefix = "[TKvelWebEngine.replaceFields] replaceFields in [" + currentFileName + "]";
                TKvelWebTools::writeLog(prefix, "", &e, false);
                throw Exception(prefix + e.what());
            }
            kinds = TagKinds(text);
        }
        if (kinds & HasLoop) {
            std::string name;
            try {
                const std::shared_ptr<TDataSet> catalogue = CreateDataSet(CatalogueName, "", nullptr, true, nullptr);
                catalogue->First();
                UsedNames used(text);
                while (!catalogue->Eof()) {
                    try {
                        name = catalogue->FieldByName("NOME").AsString();
                        const std::string lower = engine::LocaleLower(name);
                        std::shared_ptr<TDataSet> table;
                        if (!IsValidDatasetName(name))
                            table = CreateDataSetIfNeed(text, name, "", nullptr, true);
                        else if (used.fields.count(lower) || used.loops.count(lower))
                            table = openUsedDataSet(name, "", nullptr, true);
                        if (table && findLoopOpening(text, name, 0) != std::string::npos) {
                            const TBookmark at = catalogue->GetBookmark();
                            int replacedTags = -1;
                            try {
                                replaceLoopsIn(currentFileName, text, name, &replacedTags);
                            } catch (const std::exception &e) {
                                const std::string prefix = "[TKvelWebEngine.replaceFields] (1)loop[" + name + "] ";
                                TKvelWebTools::writeLog(prefix, "", &e, false);
                                throw Exception(prefix + e.what());
                            }
                            catalogue->GotoBookmark(at);
                            // The tags of a plain name are the ones its loops counted.
                            if (replacedTags >= 0 && IsValidDatasetName(name))
                                used.dropLoops(lower, replacedTags);
                            else
                                used = UsedNames(text);
                        }
                    } catch (const std::exception &e) {
                        const std::string prefix = "[TKvelWebEngine.replaceFields] (2)loop[" + name + "]";
                        TKvelWebTools::writeLog(prefix, "", &e, false);
                        throw Exception(prefix + e.what());
                    }
                    catalogue->Next();
                }
            } catch (const std::exception &e) {
                const std::string prefix = "[TKvelWebEngine.replaceFields] (3)loop[" + name + "]";
                TKvelWebTools::writeLog(prefix, "", &e, false);
                throw Exception(prefix + e.what());
            }
            kinds = TagKinds(text);
        }
        if (kinds & (HasField | HasLoop))
            LogTagOrfani(currentFileName, text);
        return text;
    } catch (const std::exception &e) {
        TKvelWebTools::writeLog("[TKvelWebEngine.replaceFields] replaceFields", "", &e, false);
        throw Exception("[TKvelWebEngine.replaceFields] replaceFields (in filename:" + currentFileName + ")" +
                        e.what());
    }
}

std::string TKvelWebEngine::ReplaceLoopDataSet(const std::string &baseFileName, const std::string &HtmlDoc,
                                               const std::string &DataSetName) {
    std::string text = HtmlDoc;
    replaceLoopsIn(baseFileName, text, DataSetName);
    return text;
}

void TKvelWebEngine::replaceLoopsIn(const std::string &baseFileName, std::string &text, const std::string &DataSetName,
                                    int *replacedTags) {
    const std::string name = LocaleLower(DataSetName);
    if (name.empty())
        throw Exception("[TKvelWebEngine.ReplaceLoopDataSet] --> datasetName is empty");
    const std::string folder = folderOf(baseFileName);
    const auto closeOf = [&](const std::string &in, std::size_t pos) {
        const std::size_t close = Find(in, TagClose, pos + 1);
        if (close == std::string::npos)
            throw Exception("[TKvelWebEngine.ReplaceLoopDataSet] --> loop tag not closed: " + DataSetName);
        return close;
    };

    // The rule: each tag in turn, from the first, replaces every copy of its text with its
    // output, and the next tag is looked for after what was inserted. Built in one pass while
    // no output brings a loop opening: then the copies of a tag are later tags of the text,
    // which take the output of the first without being expanded again.
    // The text is rebuilt in a buffer of this nesting level, which keeps the size of the last
    // text it held: a large page is not laid out in new memory for each dataset.
    if (loopBuffers_.size() < static_cast<std::size_t>(depth_) + 1)
        loopBuffers_.resize(static_cast<std::size_t>(depth_) + 1);
    std::string &out = loopBuffers_[static_cast<std::size_t>(depth_)];
    out.clear();
    out.reserve(text.size());
    std::size_t copied = 0;                                   // what of `text` is in `out`
    std::size_t resumeAt = 0;                                 // in `out`: where the rule looks for the next tag
    std::deque<std::pair<std::string, std::string>> expanded; // tag text and output, in turn
    std::unordered_map<std::string_view, std::size_t> outputOf;
    // Whether an output put after what `out` holds, and before what follows at `after` in
    // `text`, can make an opening that was not there.
    const auto joins = [&](const std::string &output, std::size_t after, std::string_view opening) {
        if (Contains(output, opening))
            return true;
        const std::size_t reach = opening.size() - 1;
        std::string edge = out.substr(out.size() - std::min(reach, out.size()));
        if (output.size() < 2 * reach) {
            edge += output;
        } else {
            edge.append(output, 0, reach);
            if (Contains(edge, opening))
                return true;
            edge.assign(output, output.size() - reach, reach);
        }
        edge.append(text, after, reach);
        return Contains(edge, opening);
    };
    const auto joinsAnOpening = [&](const std::string &output, std::size_t after) {
        return joins(output, after, LoopOpen);
    };
    // Whether the names that the text's field and loop tags use stay those of the text before,
    // less the tags replaced: no output holds or makes a tag opening, and no tag follows a name or
    // the beginning of an opening that its output could continue.
    const auto leavesNames = [&](std::string_view tagText, const std::string &output, std::size_t after) {
        if (Find(tagText, "<!--", 1) != std::string_view::npos)
            return false;
        if (!out.empty()) {
            const char c = out.back();
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '=' ||
                c == '-' || c == '!' || c == '<')
                return false;
        }
        return !joins(output, after, "<!--");
    };
    std::size_t pos = findLoopOpening(text, name, 0);
    bool general = false;
    bool namesKept = true;
    int replaced = 0;
    while (pos != std::string::npos) {
        const std::size_t close = closeOf(text, pos);
        const std::size_t end = close + TagClose.size();
        const std::string_view tagText(text.data() + pos, end - pos);
        const auto known = outputOf.find(tagText);
        if (known != outputOf.end()) {
            const std::string &output = expanded[known->second].second;
            out.append(text, copied, pos - copied);
            if (joinsAnOpening(output, end)) {
                general = true;
                break;
            }
            namesKept = namesKept && leavesNames(tagText, output, end);
            ++replaced;
            out += output;
            copied = end;
            pos = findLoopOpening(text, name, copied);
            continue;
        }
        // A tag that holds another opening: an earlier tag's copy inside it was replaced by the
        // rule, so its text is no longer what is read here.
        if (Find(tagText, LoopOpen, 1) != std::string_view::npos) {
            general = true;
            break;
        }
        std::string output = expandLoopTag(folder, std::string(tagText), DataSetName);
        out.append(text, copied, pos - copied);
        const bool joins = joinsAnOpening(output, end);
        namesKept = namesKept && leavesNames(tagText, output, end);
        ++replaced;
        const std::size_t at = out.size();
        out += output;
        copied = end;
        resumeAt = out.size();
        expanded.emplace_back(std::string(tagText), std::move(output));
        outputOf.emplace(expanded.back().first, expanded.size() - 1);
        if (joins) {
            general = true;
            resumeAt = at + expanded.back().second.size();
            break;
        }
        pos = findLoopOpening(text, name, copied);
    }
    if (!general) {
        if (!expanded.empty()) {
            out.append(text, copied, std::string::npos);
            text.swap(out);
        }
        if (replacedTags)
            *replacedTags = namesKept ? replaced : -1;
        return;
    }
    if (replacedTags)
        *replacedTags = -1;
    // The rule from here on, on the text as it stands after the tags expanded so far.
    for (const auto &[tagText, output] : expanded)
        ReplaceAllInPlace(text, tagText, output);
    pos = findLoopOpening(text, name, resumeAt);
    while (pos != std::string::npos) {
        const std::size_t close = closeOf(text, pos);
        const std::string tagText = text.substr(pos, close + TagClose.size() - pos);
        const std::string output = expandLoopTag(folder, tagText, DataSetName);
        ReplaceAllInPlace(text, tagText, output);
        // Go on after what was inserted: a row that brought in the same tag again (a value that
        // only the constants step expanded into one) would otherwise be expanded without end.
        pos = findLoopOpening(text, name, pos + output.size());
    }
}

std::string TKvelWebEngine::expandLoopTag(const std::string &folder, const std::string &tagText,
                                          const std::string &DataSetName) {
    std::string command = tagText;
    ReplaceAllInPlace(command, LoopOpen, "");
    ReplaceAllInPlace(command, TagClose, "");
    const std::vector<std::string> sections = engine::Split(command, '?');
    const std::vector<std::string> options = engine::Split(sections[0], '&');

    std::string templateFile;
    std::string rowTemplate;
    if (options.size() >= 2 && options[1].starts_with("template=")) {
        std::string path = options[1];
        ReplaceAllInPlace(path, "template=", "");
        templateFile = folder + "/" + path;
        if (!readSiteFile(templateFile, rowTemplate, true)) {
            const std::string message =
                "##### quenloxStoreServer LOOP ERROR, TEMPLATE FILE NOT FOUND --> " + templateFile;
            TKvelWebTools::writeLog(message, "", nullptr, false);
            rowTemplate = missingTemplateScript(message);
        }
    } else if (options.size() >= 2 && options[1].starts_with("templateHTML=")) {
        rowTemplate = options[1];
        ReplaceAllInPlace(rowTemplate, "templateHTML=", "");
        if (codePointCount(rowTemplate) > 1) {
            rowTemplate = withoutEnds(rowTemplate);
            ReplaceAllInPlace(rowTemplate, "{{#", "<!--");
            ReplaceAllInPlace(rowTemplate, "#}}", "-->");
        }
    }
    std::string emptyFile;
    if (options.size() >= 3 && options[2].starts_with("emptyTemplate=") &&
        options[2].size() > std::string_view("emptyTemplate=").size())
        emptyFile = folder + "/" + options[2].substr(std::string_view("emptyTemplate=").size());

    std::shared_ptr<TDataSet> table;
    if (sections.size() < 2) {
        // The text holds this loop's tag, so the dataset is one it uses.
        table = openUsedDataSet(DataSetName, "", nullptr, true);
    } else {
        TStringList list = engine::Split(sections[1], '&');
        for (const std::string &line : Params)
            if (ParamIndexOfName(list, ParamLineName(line)) < 0)
                list.push_back(ParamLineName(line) + "=" + ParamLineValue(line));
        TStringList kept;
        for (const std::string &line : list) {
            std::string value = ParamLineValue(line);
            if (value.starts_with("@")) {
                ReplaceAllInPlace(value, "@", "");
                const std::vector<std::string> ref = engine::Split(value, '.');
                if (ref.size() >= 2) {
                    const std::shared_ptr<TDataSet> source = CreateDataSet(ref[0], "", nullptr, true, nullptr);
                    value = parameterText(source->FieldByName(ref[1]));
                }
            }
            if (!value.empty())
                kept.push_back(ParamLineName(line) + "=" + value);
        }
        table = CreateDataSet(DataSetName, "", &kept, true, nullptr);
    }
    if (!table)
        throw Exception("Query [" + DataSetName + "] non disponibile");

    std::string output;
    table->First();
    if (!table->IsEmpty()) {
        while (!table->Eof()) {
            const TBookmark at = table->GetBookmark();
            output += parseHtml(templateFile, rowTemplate, "");
            table->GotoBookmark(at);
            table->Next();
        }
    } else if (!emptyFile.empty()) {
        std::string emptyTemplate;
        if (!readSiteFile(emptyFile, emptyTemplate, false)) {
            const std::string message =
                "##### quenloxStoreServer LOOP ERROR, EMPTYTEMPLATE FILE NOT FOUND --> " + emptyFile;
            TKvelWebTools::writeLog(message, "", nullptr, false);
            emptyTemplate = missingTemplateScript(message);
        }
        output = parseHtml(emptyFile, emptyTemplate, "");
    }
    return output;
}

} // namespace qn
