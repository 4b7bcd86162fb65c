// Data fields and loops of the template engine.
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

#include "cloud/qnDatasetEntity.h"
#include "platform/text/Text.h"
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
    if (const auto *dec = std::get_if<TDecimal>(&v))
        return dec->ToString();
    return field.AsString();
}

// Whether text made of `before`, `output` and `after` holds `opening` anywhere it touches the
// output: within it or across either of its edges.
bool joinsAround(std::string_view before, const std::string &output, std::string_view after, std::string_view opening) {
    if (Contains(output, opening))
        return true;
    const std::size_t reach = opening.size() - 1;
    std::string edge(before.substr(before.size() - std::min(reach, before.size())));
    if (output.size() < 2 * reach) {
        edge += output;
    } else {
        edge.append(output, 0, reach);
        if (Contains(edge, opening))
            return true;
        edge.assign(output, output.size() - reach, reach);
    }
    edge.append(after.substr(0, std::min(reach, after.size())));
    return Contains(edge, opening);
}

// Whether a tag replaced by `output` leaves the names that the text's field and loop tags use as
// they were, less its own: the tag holds no other opening, no output holds or makes one, and the
// tag follows no name or beginning of an opening that the output could continue.
bool leavesNamesAround(std::string_view tagText, std::string_view before, const std::string &output,
                       std::string_view after) {
    if (Find(tagText, "<!--", 1) != std::string_view::npos)
        return false;
    if (!before.empty()) {
        const char c = before.back();
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '=' ||
            c == '-' || c == '!' || c == '<')
            return false;
    }
    return !joinsAround(before, output, after, "<!--");
}

// The loop tags of a text and the outputs of those expanded so far: the text as the loop step
// has made it, put together once at the end instead of once per dataset. Usable while every tag
// has its end and holds no other loop opening; the text must not change meanwhile.
class PendingLoops {
  public:
    explicit PendingLoops(const std::string &text) : text_(text) {
        for (std::size_t pos = Find(text, LoopOpen); pos != std::string::npos;) {
            const std::size_t close = Find(text, TagClose, pos + 1);
            if (close == std::string::npos ||
                Find(std::string_view(text).substr(pos + 1, close - pos - 1), LoopOpen) != std::string_view::npos) {
                usable_ = false;
                return;
            }
            tags_.push_back({pos, close + TagClose.size(), nullptr});
            pos = Find(text, LoopOpen, close + TagClose.size());
        }
    }
    bool usable() const { return usable_; }

    // The tag's opening names the dataset, as the loop step compares names.
    bool names(std::size_t i, const std::string &name) const {
        const std::size_t n = tags_[i].start + LoopOpen.size();
        return n + name.size() < text_.size() && SameText(std::string_view(text_).substr(n, name.size()), name) &&
               text_[n + name.size()] == '&';
    }
    bool has(const std::string &name) const {
        for (std::size_t i = 0; i < tags_.size(); ++i)
            if (!tags_[i].output && names(i, name))
                return true;
        return false;
    }
    std::size_t size() const { return tags_.size(); }
    bool replaced(std::size_t i) const { return tags_[i].output != nullptr; }
    std::string_view tagText(std::size_t i) const {
        return std::string_view(text_).substr(tags_[i].start, tags_[i].end - tags_[i].start);
    }
    void replace(std::size_t i, const std::string *output) { tags_[i].output = output; }

    // Up to `k` bytes of the text as it stands before tag `i`, and after it.
    std::string before(std::size_t i, std::size_t k) const {
        std::string out;
        std::size_t limit = tags_[i].start; // the end of the stretch of original text being read
        for (std::size_t j = i; out.size() < k;) {
            const std::size_t gapStart = j > 0 ? tags_[j - 1].end : 0;
            const std::size_t take = std::min(k - out.size(), limit - gapStart);
            out.insert(0, text_, limit - take, take);
            if (out.size() >= k || j == 0)
                break;
            --j;
            const std::string_view piece = tags_[j].output ? std::string_view(*tags_[j].output) : tagText(j);
            const std::size_t more = std::min(k - out.size(), piece.size());
            out.insert(0, piece.substr(piece.size() - more));
            limit = tags_[j].start;
        }
        return out;
    }
    std::string after(std::size_t i, std::size_t k) const {
        std::string out;
        std::size_t from = tags_[i].end;
        for (std::size_t j = i + 1; out.size() < k;) {
            const std::size_t gapEnd = j < tags_.size() ? tags_[j].start : text_.size();
            out.append(text_, from, std::min(k - out.size(), gapEnd - from));
            if (out.size() >= k || j == tags_.size())
                break;
            const std::string_view piece = tags_[j].output ? std::string_view(*tags_[j].output) : tagText(j);
            out.append(piece.substr(0, std::min(k - out.size(), piece.size())));
            from = tags_[j].end;
            ++j;
        }
        return out;
    }

    // Where tag `i` starts in the text as it stands.
    std::size_t position(std::size_t i) const {
        std::size_t pos = tags_[i].start;
        for (std::size_t j = 0; j < i; ++j)
            if (tags_[j].output)
                pos = pos + tags_[j].output->size() - (tags_[j].end - tags_[j].start);
        return pos;
    }

    std::string text() const {
        std::string out;
        std::size_t size = text_.size();
        for (const Tag &t : tags_)
            if (t.output)
                size = size - (t.end - t.start) + t.output->size();
        out.reserve(size);
        std::size_t last = 0;
        for (const Tag &t : tags_) {
            if (!t.output)
                continue;
            out.append(text_, last, t.start - last);
            out += *t.output;
            last = t.end;
        }
        out.append(text_, last, std::string::npos);
        return out;
    }

  private:
    struct Tag {
        std::size_t start, end;
        const std::string *output;
    };
    const std::string &text_;
    std::vector<Tag> tags_;
    bool usable_ = true;
};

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
                // While the loops leave the text plain, their outputs wait beside it and the text
                // is put together once, not once per dataset.
                std::optional<PendingLoops> pending;
                pending.emplace(text);
                if (!pending->usable())
                    pending.reset();
                std::deque<std::string> outputs;
                const auto settle = [&] {
                    if (pending) {
                        std::string whole = pending->text();
                        pending.reset();
                        text = std::move(whole);
                    }
                };
                // The loop step for one dataset on the pending text: its tags in turn, every copy
                // of a tag taking the output of the first. When an output would make a loop
                // opening the text did not have, the text is put together as the rule has it
                // after that tag and the rule goes on from there.
                const auto expandPending = [&](const std::string &dataSetName, int &replacedTags) {
                    const std::string lowerName = LocaleLower(dataSetName);
                    if (lowerName.empty())
                        throw Exception("[TKvelWebEngine.ReplaceLoopDataSet] --> datasetName is empty");
                    const std::string folder = folderOf(currentFileName);
                    const std::size_t reach = LoopOpen.size() - 1;
                    // The dataset's tags by their text, in the order of the text.
                    std::vector<std::size_t> order;
                    std::unordered_map<std::string_view, std::vector<std::size_t>> copies;
                    for (std::size_t i = 0; i < pending->size(); ++i)
                        if (!pending->replaced(i) && pending->names(i, lowerName)) {
                            order.push_back(i);
                            copies[pending->tagText(i)].push_back(i);
                        }
                    int count = 0;
                    bool namesKept = true;
                    for (const std::size_t i : order) {
                        if (pending->replaced(i))
                            continue;
                        const std::string tagText(pending->tagText(i));
                        const std::string &output = outputs.emplace_back(expandLoopTag(folder, tagText, dataSetName));
                        const std::vector<std::size_t> &same = copies[pending->tagText(i)];
                        for (const std::size_t j : same)
                            pending->replace(j, &output);
                        bool joins = false;
                        for (const std::size_t j : same) {
                            const std::string before = pending->before(j, reach);
                            const std::string after = pending->after(j, reach);
                            joins = joins || joinsAround(before, output, after, LoopOpen);
                            namesKept = namesKept && leavesNamesAround(tagText, before, output, after);
                        }
                        if (joins) {
                            for (const std::size_t j : same)
                                pending->replace(j, nullptr);
                            std::string general = pending->text();
                            const std::size_t resumeAt = pending->position(i) + output.size();
                            pending.reset();
                            ReplaceAllInPlace(general, tagText, output);
                            continueLoops(folder, general, lowerName, dataSetName, resumeAt);
                            text = std::move(general);
                            replacedTags = -1;
                            return;
                        }
                        count += static_cast<int>(same.size());
                    }
                    replacedTags = namesKept ? count : -1;
                };
                while (!catalogue->Eof()) {
                    try {
                        name = catalogue->FieldByName("NOME").AsString();
                        const std::string lower = engine::LocaleLower(name);
                        std::shared_ptr<TDataSet> table;
                        if (!IsValidDatasetName(name)) {
                            settle();
                            table = CreateDataSetIfNeed(text, name, "", nullptr, true);
                        } else if (used.fields.count(lower) || used.loops.count(lower)) {
                            table = openUsedDataSet(name, "", nullptr, true);
                        }
                        if (table &&
                            (pending ? pending->has(lower) : findLoopOpening(text, name, 0) != std::string::npos)) {
                            const TBookmark at = catalogue->GetBookmark();
                            int replacedTags = -1;
                            try {
                                if (pending) {
                                    expandPending(name, replacedTags);
                                } else {
                                    replaceLoopsIn(currentFileName, text, name, &replacedTags);
                                }
                            } catch (const std::exception &e) {
                                const std::string prefix = "[TKvelWebEngine.replaceFields] (1)loop[" + name + "] ";
                                TKvelWebTools::writeLog(prefix, "", &e, false);
                                throw Exception(prefix + e.what());
                            }
                            catalogue->GotoBookmark(at);
                            // The tags of a plain name are the ones its loops counted.
                            if (replacedTags >= 0 && IsValidDatasetName(name)) {
                                used.dropLoops(lower, replacedTags);
                            } else {
                                settle();
                                used = UsedNames(text);
                            }
                        }
                    } catch (const std::exception &e) {
                        const std::string prefix = "[TKvelWebEngine.replaceFields] (2)loop[" + name + "]";
                        TKvelWebTools::writeLog(prefix, "", &e, false);
                        throw Exception(prefix + e.what());
                    }
                    catalogue->Next();
                }
                settle();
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
    // What stands before an output put after what `out` holds, and after it at `after` in
    // `text`, as far as an opening could reach.
    const std::size_t reach = LoopOpen.size() - 1;
    const auto before = [&] { return std::string_view(out).substr(out.size() - std::min(reach, out.size())); };
    const auto behind = [&](std::size_t after) { return std::string_view(text).substr(after, reach); };
    const auto joinsAnOpening = [&](const std::string &output, std::size_t after) {
        return joinsAround(before(), output, behind(after), LoopOpen);
    };
    const auto leavesNames = [&](std::string_view tagText, const std::string &output, std::size_t after) {
        return leavesNamesAround(tagText, before(), output, behind(after));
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
    continueLoops(folder, text, name, DataSetName, resumeAt);
}

void TKvelWebEngine::continueLoops(const std::string &folder, std::string &text, const std::string &name,
                                   const std::string &DataSetName, std::size_t from) {
    std::size_t pos = findLoopOpening(text, name, from);
    while (pos != std::string::npos) {
        const std::size_t close = Find(text, TagClose, pos + 1);
        if (close == std::string::npos)
            throw Exception("[TKvelWebEngine.ReplaceLoopDataSet] --> loop tag not closed: " + DataSetName);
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
        if (!readSiteFile(templateFile, rowTemplate, true, TNamedBy::Author)) {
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
        if (!readSiteFile(emptyFile, emptyTemplate, false, TNamedBy::Author)) {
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
