#include "data/PasKvelSQLParser.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "platform/text/Text.h"

namespace qn {

namespace {

constexpr std::size_t npos = std::string::npos;

// The text as code points, each with the byte offset where it starts, so that answers are cut
// from the text's own bytes (a malformed sequence passes through unchanged).
class CodePoints {
  public:
    explicit CodePoints(std::string text) : bytes_(std::move(text)) {
        std::size_t pos = 0;
        while (pos < bytes_.size()) {
            at_.push_back(pos);
            cp_.push_back(NextCodePoint(bytes_, pos));
        }
        at_.push_back(bytes_.size());
    }
    std::size_t size() const { return cp_.size(); }
    char32_t operator[](std::size_t i) const { return cp_[i]; }
    std::string slice(std::size_t from, std::size_t to) const {
        return from >= to ? std::string() : bytes_.substr(at_[from], at_[to] - at_[from]);
    }

  private:
    std::string bytes_;
    std::vector<char32_t> cp_;
    std::vector<std::size_t> at_;
};

// U+00FF separates words like a blank in the statements these operations were made for.
constexpr char32_t kSeparatorFF = 0xFF;

bool isWordChar(char32_t c) {
    if (c < 0x80)
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
    return c != kSeparatorFF;
}

bool isBlank(char32_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == kSeparatorFF; }

// Passed over before a table name: the opening quote of a quoted name goes with the blanks.
bool isSkipChar(char32_t c) { return isBlank(c) || c == '"' || c == '\''; }

// End a table name. A closing quote does not, so it stays in the name.
bool isStopChar(char32_t c) { return isBlank(c) || c == ','; }

bool wordAt(const CodePoints &s, std::size_t i, std::string_view word) {
    if (i + word.size() > s.size())
        return false;
    for (std::size_t k = 0; k < word.size(); ++k)
        if (s[i + k] != static_cast<unsigned char>(word[k]))
            return false;
    return (i == 0 || !isWordChar(s[i - 1])) && (i + word.size() == s.size() || !isWordChar(s[i + word.size()]));
}

// First whole-word occurrence of `word` (upper case) beginning at or after `from`.
std::size_t findWord(const CodePoints &s, std::string_view word, std::size_t from) {
    for (std::size_t i = from; i + word.size() <= s.size(); ++i)
        if (wordAt(s, i, word))
            return i;
    return npos;
}

// Where the table name starts: after the first of these keywords that occurs at all (the
// keyword's rank decides, not its position).
template <std::size_t N>
std::size_t afterFirstKeyword(const CodePoints &s, const std::array<std::string_view, N> &keywords) {
    for (const auto keyword : keywords) {
        const std::size_t p = findWord(s, keyword, 0);
        if (p != npos)
            return p + keyword.size();
    }
    return npos;
}

template <std::size_t N>
std::size_t earliestWord(const CodePoints &s, const std::array<std::string_view, N> &words, std::size_t from) {
    std::size_t best = npos;
    for (const auto word : words)
        best = std::min(best, findWord(s, word, from));
    return best;
}

CodePoints upperWithoutParentheses(std::string_view text) {
    return CodePoints(TKvelSQLParser::EliminaContenutoParentesi(AsciiUpper(text)));
}

struct Marker {
    std::string name;
    std::size_t begin; // byte offset of the colon
    std::size_t end;   // byte offset just past the marker
};

bool isQuote(char c) { return c == '\'' || c == '"' || c == '`'; }

bool endsParamName(char c) {
    return c == ' ' || c == ',' || c == ';' || c == ')' || c == '\r' || c == '\n' || c == '\t';
}

// Every special character is ASCII, so the bytes of a multi-byte character never match one and
// the scan can run over bytes.
std::vector<Marker> paramMarkers(std::string_view sql) {
    std::vector<Marker> markers;
    const std::size_t n = sql.size();
    std::size_t i = 0;
    while (i < n) {
        const char c = sql[i];
        if (isQuote(c)) {
            const std::size_t close = sql.find(c, i + 1);
            i = close == npos ? n : close + 1;
            continue;
        }
        if (c != ':') {
            ++i;
            continue;
        }
        if (i + 1 < n && sql[i + 1] == ':') {
            i += 2;
            continue;
        }
        Marker m{{}, i, i + 1};
        if (i + 1 < n && isQuote(sql[i + 1])) {
            const std::size_t close = sql.find(sql[i + 1], i + 2);
            const std::size_t nameEnd = close == npos ? n : close;
            m.name = std::string(sql.substr(i + 2, nameEnd - (i + 2)));
            m.end = close == npos ? n : close + 1;
        } else {
            std::size_t j = i + 1;
            while (j < n && !endsParamName(sql[j]))
                ++j;
            m.name = std::string(sql.substr(i + 1, j - (i + 1)));
            m.end = j;
        }
        i = m.end;
        if (!m.name.empty())
            markers.push_back(std::move(m));
    }
    return markers;
}

std::string paramValue(const std::string &name, const TStringList *values) {
    if (values)
        for (const auto &line : *values) {
            const std::size_t eq = line.find('=');
            if (eq != npos && SameText(std::string_view(line).substr(0, eq), name))
                return line.substr(eq + 1);
        }
    return "''";
}

} // namespace

std::string TKvelSQLParser::EliminaContenutoParentesi(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    int depth = 0;
    bool inside = false;
    for (const char c : text) {
        if (c != '(' && !inside) {
            result += c;
        } else if (c == ')') {
            --depth;
        } else if (c == '(') {
            ++depth;
        }
        inside = depth > 0;
    }
    return result;
}

std::string TKvelSQLParser::GetSQLTbName(std::string_view statement) {
    if (statement.empty())
        return {};
    const CodePoints s = upperWithoutParentheses(statement);
    std::size_t start = afterFirstKeyword(s, std::array<std::string_view, 3>{"FROM", "TABLE", "INTO"});
    if (start == npos)
        return {};
    while (start < s.size() && isSkipChar(s[start]))
        ++start;
    if (start >= s.size())
        return {};
    std::size_t end = start;
    while (end < s.size() && !isStopChar(s[end]))
        ++end;
    const std::size_t join = earliestWord(s, std::array<std::string_view, 3>{"INNER", "RIGHT", "LEFT"}, start + 1);
    if (join < end)
        end = join;
    else if (end < s.size() && s[end] == ',')
        return {}; // several tables: none of them is the main one
    return s.slice(start, end);
}

std::string TKvelSQLParser::GetSQLTbNames(std::string_view statement) {
    std::string result;
    std::string text(statement);
    while (!text.empty()) {
        const CodePoints t = upperWithoutParentheses(text);
        const std::size_t n = t.size();
        std::size_t start = afterFirstKeyword(t, std::array<std::string_view, 4>{"FROM", "TABLE", "INTO", "JOIN"});
        if (start == npos)
            break;
        while (start + 1 < n && isSkipChar(t[start]))
            ++start;
        std::size_t keyword =
            earliestWord(t, std::array<std::string_view, 4>{"INNER", "RIGHT", "LEFT", "ON"}, start + 1);
        if (keyword == npos)
            keyword = earliestWord(t, std::array<std::string_view, 4>{"WHERE", "ORDER", "GROUP", "HAVING"}, start + 1);
        std::size_t nameEnd = keyword == npos ? n : keyword;
        while (nameEnd > start && isBlank(t[nameEnd - 1]))
            --nameEnd;
        const std::string name = start < nameEnd ? t.slice(start, nameEnd) : std::string();
        result = result.empty() ? name : result + "," + name;
        if (name.empty() || keyword == npos)
            break;
        text = t.slice(keyword, n); // strictly shorter: the keyword lies after the start
    }
    return result;
}

std::string TKvelSQLParser::GetOrderFields(std::string_view statement) {
    if (statement.empty())
        return {};
    const CodePoints s(AsciiUpper(statement));
    std::size_t listStart = npos;
    for (std::size_t p = findWord(s, "ORDER", 0); p != npos; p = findWord(s, "ORDER", p + 1)) {
        std::size_t q = p + 5;
        while (q < s.size() && isBlank(s[q]))
            ++q;
        if (q > p + 5 && wordAt(s, q, "BY")) {
            listStart = q + 3; // the character right after BY, normally a blank, is skipped
            break;
        }
    }
    if (listStart == npos || listStart >= s.size())
        return {};
    std::string result;
    for (std::size_t i = listStart; i < s.size();) {
        if (s[i] == '(' || s[i] == ')') {
            ++i;
        } else if (wordAt(s, i, "UPPER") || wordAt(s, i, "LOWER")) {
            i += 5;
        } else {
            result += s.slice(i, i + 1);
            ++i;
        }
    }
    return result;
}

std::vector<std::string> TKvelSQLParser::GetParams(std::string_view statement) {
    std::vector<std::string> names;
    for (auto &m : paramMarkers(statement))
        names.push_back(std::move(m.name));
    return names;
}

std::string TKvelSQLParser::SetParams(std::string_view statement, const TStringList *values) {
    const auto markers = paramMarkers(statement);
    std::string result;
    result.reserve(statement.size());
    std::size_t pos = 0;
    for (const auto &m : markers) {
        result.append(statement.substr(pos, m.begin - pos));
        result += paramValue(m.name, values);
        pos = m.end;
    }
    result.append(statement.substr(pos));
    return result;
}

} // namespace qn
