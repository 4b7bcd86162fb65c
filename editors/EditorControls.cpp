/*
 * Converts a local path to a file address through GLib and raises GLib's message when that fails,
 * as for a relative path.
 */
#include "editors/EditorControls.h"

#include "platform/Exceptions.h"

#include <glib.h>

namespace qn {

std::string FilePathToUri(const std::string &path) {
    GError *err = nullptr;
    gchar *uri = g_filename_to_uri(path.c_str(), nullptr, &err);
    if (!uri) {
        std::string msg = err ? err->message : "invalid file name";
        g_clear_error(&err);
        throw Exception(msg);
    }
    std::string out(uri);
    g_free(uri);
    return out;
}

} // namespace qn
