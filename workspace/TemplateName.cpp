/*
 * Decides whether a text can serve as a template name and derives such a name from a project's.
 * One predicate holds the rule; the check turns its refusal into an exception and the derivation
 * turns it into an empty string, so they cannot disagree.
 */
#include "workspace/TemplateName.h"

#include "platform/Exceptions.h"

#include <glib.h>

namespace qn {

namespace {

bool isControl(const std::string &name) {
    // The bytes are read as unsigned: as signed chars, those from 0x80 up would be negative and
    // count as below 0x20.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F)
            return true;
    // The C1 controls, written as two bytes in UTF-8; other text is taken as it stands.
    if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr))
        return false;
    for (const char *p = name.c_str(); *p; p = g_utf8_next_char(p))
        if (g_unichar_type(g_utf8_get_char(p)) == G_UNICODE_CONTROL)
            return true;
    return false;
}

} // namespace

bool IsValidTemplateName(const std::string &name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    if (name.find_first_of("/\\") != std::string::npos)
        return false;
    return !isControl(name);
}

void CheckTemplateName(const std::string &name) {
    if (name.empty())
        throw Exception(EmptyTemplateNameMessage);
    if (!IsValidTemplateName(name))
        throw Exception("[" + name +
                        "] is not a valid template name: it can not be \".\" or \"..\" nor hold \"/\", \"\\\" or "
                        "control characters");
}

std::string DeriveTemplateName(const std::string &projectName) {
    if (!g_utf8_validate(projectName.data(), static_cast<gssize>(projectName.size()), nullptr))
        return {};
    gchar *lower = g_utf8_strdown(projectName.c_str(), -1);
    std::string derived(lower);
    g_free(lower);
    // Replacing single bytes is enough, as a blank's byte never occurs inside a longer UTF-8
    // character: "My Shop" gives "my_shop".
    for (char &c : derived)
        if (c == ' ')
            c = '_';
    return IsValidTemplateName(derived) ? derived : std::string();
}

} // namespace qn
