#pragma once
// The icon of a tree node or tab by the image index the file tree gives it.

namespace qn {

inline const char *TreeIconName(int imageIndex) {
    switch (imageIndex) {
    case 9:
        return "folder";
    case 6:
        return "text-x-generic";
    case 11:
        return "text-html";
    case 50:
        return "image-x-generic";
    default:
        return "";
    }
}

} // namespace qn
