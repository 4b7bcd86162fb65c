/*
 * Turns an index definition, written as lists of field names, into sort keys that hold field
 * positions, and folds text to upper case for comparison. IndexKeysOf first has IndexKeysOfNames
 * resolve the field list, then sets the direction and case flags on each key. FoldCase works apart
 * from the definitions, decoding UTF-8 and mapping one code point at a time.
 */
#include "platform/data/IndexDefs.h"

#include "platform/text/Text.h"

namespace qn {

namespace {

bool listed(const std::vector<std::string> &names, std::string_view name) {
    for (const std::string &n : names)
        if (SameText(n, name))
            return true;
    return false;
}

char32_t upperOf(char32_t c) {
    if (c >= U'a' && c <= U'z')
        return c - 0x20;
    // 0xF7 is the division sign, inside the range of small letters but not one itself.
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) || (c >= 0x430 && c <= 0x44F))
        return c - 0x20;
    // Subtracting 0x20 would give 0x3A2, which is no letter; 0x3A3 makes both small sigmas fold
    // alike.
    if (c == 0x3C2)
        return 0x3A3; // final sigma
    if (c >= 0x450 && c <= 0x45F)
        return c - 0x50;
    // Latin Extended-A pairs its capitals with the small letter that follows.
    if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17F) {
        // In these two runs the capital is odd, so 0x13A folds to 0x139, while elsewhere 0x101
        // folds to 0x100.
        const bool oddPairs = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        if (oddPairs ? (c % 2 == 0) : (c % 2 == 1))
            return c - 1;
    }
    return c;
}

} // namespace

// The reference points into a vector, so the next Add may invalidate it.
TIndexDef &TIndexDefs::Add(std::string name, std::string fields, int options) {
    defs_.push_back(TIndexDef{std::move(name), std::move(fields), {}, {}, options});
    return defs_.back();
}

const TIndexDef *TIndexDefs::Find(std::string_view name) const {
    for (const TIndexDef &d : defs_)
        if (SameText(d.Name, name))
            return &d;
    return nullptr;
}

std::vector<TIndexKey> IndexKeysOfNames(std::string_view names, const TFieldDefs &defs) {
    std::vector<TIndexKey> keys;
    for (const std::string &name : FieldNameList(names)) {
        const int k = defs.IndexOf(name);
        if (k < 0)
            throw EDatabaseError("Field '" + name + "' not found");
        keys.push_back(TIndexKey{k, false, false});
    }
    return keys;
}

std::vector<TIndexKey> IndexKeysOf(const TIndexDef &index, const TFieldDefs &defs) {
    std::vector<TIndexKey> keys = IndexKeysOfNames(index.Fields, defs);
    const std::vector<std::string> desc = FieldNameList(index.DescFields);
    const std::vector<std::string> caseIns = FieldNameList(index.CaseInsFields);
    // With Fields "A;B", DescFields "B" and no options, only B descends. A name in DescFields or
    // CaseInsFields that is absent from Fields has no effect and raises nothing.
    for (TIndexKey &key : keys) {
        const std::string &name = defs[key.Field].Name;
        key.Descending = (index.Options & ixDescending) || listed(desc, name);
        key.CaseInsensitive = (index.Options & ixCaseInsensitive) || listed(caseIns, name);
    }
    return keys;
}

std::string FoldCase(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const unsigned char b = static_cast<unsigned char>(text[pos]);
        if (b < 0x80) {
            out += static_cast<char>(b >= 'a' && b <= 'z' ? b - 0x20 : b);
            ++pos;
            continue;
        }
        const std::size_t start = pos;
        const char32_t c = NextCodePoint(text, pos);
        const char32_t u = upperOf(c);
        if (u == c)
            out.append(text.substr(start, pos - start)); // kept byte for byte, malformed ones too
        else
            AppendUtf8(out, u);
    }
    return out;
}

} // namespace qn
