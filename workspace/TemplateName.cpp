#include "workspace/TemplateName.h"

#include "platform/Exceptions.h"

#include <glib.h>

namespace qn {

namespace {

bool isMark(gunichar c) {
    const auto type = g_unichar_type(c);
    return type == G_UNICODE_NON_SPACING_MARK || type == G_UNICODE_SPACING_MARK || type == G_UNICODE_ENCLOSING_MARK;
}

// Whether `c` may stand in a name after `previous` (0 at the start).
bool allowed(gunichar c, gunichar previous) {
    if (g_unichar_isalnum(c) || c == '_' || c == '-' || c == '.')
        return true;
    // A combining mark belongs to the letter before it.
    if (isMark(c))
        return previous != 0;
    return c == ' ';
}

} // namespace

bool IsValidTemplateName(const std::string &name) {
    if (name.empty() || name == "." || name == ".." || name.front() == ' ' || name.back() == ' ')
        return false;
    if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr))
        return false;
    gunichar previous = 0;
    for (const char *p = name.c_str(); *p; p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        if (!allowed(c, previous))
            return false;
        previous = c;
    }
    return true;
}

void CheckTemplateName(const std::string &name) {
    if (name.empty())
        throw Exception(EmptyTemplateNameMessage);
    if (!IsValidTemplateName(name))
        throw Exception("[" + name +
                        "] is not a valid template name: use letters, digits, \"_\", \"-\", \".\" and blanks between "
                        "them");
}

std::string DeriveTemplateName(const std::string &projectName) {
    gchar *lower = g_utf8_strdown(projectName.c_str(), -1);
    std::string derived;
    gunichar previous = 0;
    if (g_utf8_validate(lower, -1, nullptr)) {
        for (const char *p = lower; *p; p = g_utf8_next_char(p)) {
            const gunichar c = g_utf8_get_char(p);
            if (c != ' ' && allowed(c, previous))
                derived.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
            else
                derived += '_';
            previous = c;
        }
    }
    g_free(lower);
    return IsValidTemplateName(derived) ? derived : std::string();
}

} // namespace qn
