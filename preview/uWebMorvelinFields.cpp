// Data fields and loops of the template engine.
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
    std::set<std::string> fields;
    std::set<std::string> loops;

    explicit UsedNames(const std::string &text) {
        // Both openings start with "<!--", which has no case.
        for (std::size_t pos = Find(text, "<!--"); pos != std::string::npos; pos = Find(text, "<!--", pos + 4)) {
            if (matches(text, pos, FieldOpen))
                collect(text, pos + FieldOpen.size(), '.', fields);
            else if (matches(text, pos, LoopOpen))
                collect(text, pos + LoopOpen.size(), '&', loops);
        }
    }
    static bool matches(const std::string &text, std::size_t pos, std::string_view open) {
        return text.size() - pos >= open.size() && SameText(std::string_view(text).substr(pos, open.size()), open);
    }
    static void collect(const std::string &text, std::size_t from, char end, std::set<std::string> &into) {
        std::size_t stop = from;
        while (stop < text.size() && IsValidDatasetName(std::string_view(&text[stop], 1)))
            ++stop;
        if (stop < text.size() && text[stop] == end)
            into.insert(AsciiLower(std::string_view(text).substr(from, stop - from)));
    }
};

// Whether the text ends with the beginning of a field opening ("<", "<!", ... "<!--field").
bool endsWithPartialOpening(std::string_view text) {
    for (std::size_t k = 1; k < FieldOpen.size(); ++k)
        if (text.ends_with(FieldOpen.substr(0, k)))
            return true;
    return false;
}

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
    if (const auto *dec = std::get_if<TDecimal>(&v))
        return dec->ToString();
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
    struct Tag {
        std::size_t start, end; // the tag's bytes in the given text
        std::string_view param;
        std::size_t value; // index in `values`
    };
    std::vector<Tag> tags;
    std::vector<std::string> values;
    // A parameter's value does not change while the tags of one text are read (nothing here
    // moves a table), so a repeated tag takes the value its first copy got.
    std::unordered_map<std::string_view, std::size_t> valueOf;
    bool nested = false;     // a parameter holding another field opening
    bool tagInValue = false; // a value that could start a tag
    const std::string_view text(htmlString);
    std::size_t pos = Find(text, FieldOpen);
    while (pos != std::string::npos) {
        const std::size_t from = pos + FieldOpen.size();
        const std::size_t close = Find(text, TagClose, from);
        Tag tag{pos, close == std::string::npos ? text.size() : close + TagClose.size(),
                close == std::string::npos ? std::string_view() : text.substr(from, close - from), 0};
        const auto known = valueOf.find(tag.param);
        if (known != valueOf.end()) {
            tag.value = known->second;
        } else {
            std::string value;
            try {
                getDataFieldByParam(std::string(tag.param), value);
            } catch (const std::exception &e) {
                throw Exception("[TKvelWebEngine.replaceFieldsInternal] (" + std::string(tag.param) + ")" + e.what());
            }
            nested = nested || Contains(tag.param, FieldOpen);
            tagInValue = tagInValue || Contains(value, FieldOpen) || endsWithPartialOpening(value);
            tag.value = values.size();
            valueOf.emplace(tag.param, values.size());
            values.push_back(std::move(value));
        }
        // Whether the text before this tag could join its value into a field opening that the
        // page did not have.
        const std::size_t segmentStart = tags.empty() ? 0 : tags.back().end;
        tagInValue = tagInValue || endsWithPartialOpening(text.substr(segmentStart, pos - segmentStart));
        tags.push_back(tag);
        if (close == std::string::npos)
            break;
        pos = Find(text, FieldOpen, close);
    }
    if (tags.empty())
        return htmlString;

    if (nested || tagInValue) {
        // The general rule: each tag in turn replaces every copy of itself in the working text,
        // which also reaches copies that earlier values brought in.
        std::string work = htmlString;
        for (const Tag &tag : tags)
            ReplaceAllInPlace(work, std::string(FieldOpen) + std::string(tag.param) + std::string(TagClose),
                              values[tag.value]);
        return work;
    }
    // No value can start a tag and no tag holds another: every copy of a tag in the working
    // text is one of the tags found, and takes the value of its parameter. One pass gives the
    // same text.
    std::string work;
    work.reserve(htmlString.size());
    std::size_t last = 0;
    for (const Tag &tag : tags) {
        work.append(htmlString, last, tag.start - last);
        // A tag without "-->" raised above, so every tag here is whole.
        work.append(values[tag.value]);
        last = tag.end;
    }
    work.append(htmlString, last, std::string::npos);
    return work;
}

std::string TKvelWebEngine::replaceFields(const std::string &currentFileName, const std::string &htmlString) {
    try {
        std::string text;
        try {
            text = replaceFieldsInternal(htmlString);
        } catch (const std::exception &e) {
            const std::string prefix = "[TKvelWebEngine.replaceFields] replaceFields in [" + currentFileName + "]";
            TKvelWebTools::writeLog(prefix, "", &e, false);
            throw Exception(prefix + e.what());
        }
        if (Contains(text, LoopOpen)) {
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
                            try {
                                replaceLoopsIn(currentFileName, text, name);
                            } catch (const std::exception &e) {
                                const std::string prefix = "[TKvelWebEngine.replaceFields] (1)loop[" + name + "] ";
                                TKvelWebTools::writeLog(prefix, "", &e, false);
                                throw Exception(prefix + e.what());
                            }
                            catalogue->GotoBookmark(at);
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
        }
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

void TKvelWebEngine::replaceLoopsIn(const std::string &baseFileName, std::string &text,
                                    const std::string &DataSetName) {
    const std::string name = LocaleLower(DataSetName);
    if (name.empty())
        throw Exception("[TKvelWebEngine.ReplaceLoopDataSet] --> datasetName is empty");
    const std::string folder = folderOf(baseFileName);
    std::size_t pos = findLoopOpening(text, name, 0);
    while (pos != std::string::npos) {
        const std::size_t close = Find(text, TagClose, pos + 1);
        if (close == std::string::npos)
            throw Exception("[TKvelWebEngine.ReplaceLoopDataSet] --> loop tag not closed: " + DataSetName);
        const std::string tagText = text.substr(pos, close + TagClose.size() - pos);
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
        ReplaceAllInPlace(text, tagText, output);
        // Go on after what was inserted: a row that brought in the same tag again (a value that
        // only the constants step expanded into one) would otherwise be expanded without end.
        pos = findLoopOpening(text, name, pos + output.size());
    }
}

} // namespace qn
