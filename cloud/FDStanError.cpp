/*
 * Builds the text of a coded error and throws it. FDException joins the layer prefix, the code and
 * the template that FDErrorTemplate picks, with the arguments filled in by FDFormat. Code 715 with
 * the argument Foo gives "[FireDAC][Stan]-715. Class [Foo] is not registered".
 */
#include "cloud/FDStanError.h"

namespace qn {

std::string FDExceptionLayers(std::initializer_list<std::string_view> layers) {
    std::string s = "[FireDAC]";
    for (auto l : layers) {
        s += '[';
        s += l;
        s += ']';
    }
    return s;
}

std::string_view FDErrorTemplate(int code) {
    switch (code) {
    case er_FD_StanDataTypeRange:
        return "Value [%s] is out of [%s] data type range";
    case er_FD_StanCantReadObject:
        return "Cannot read [%s] object";
    case er_FD_StanClassNotReg:
        return "Class [%s] is not registered";
    case er_FD_StanUnknownFormat:
        return "Unknown storage format [%s]. Hint: To register it, you can drop component [TFDStanStorageXxxLink] "
               "into your project";
    case er_FD_StanCantMoveFile:
        return "Cannot move file [%s] to [%s]. %s";
    case er_FD_StanInvalidJSON:
        return "Invalid JSON storage format. Position [%d]";
    default:
        return {};
    }
}

std::string FDFormat(std::string_view templ, const std::vector<std::string> &args) {
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < templ.size(); ++i) {
        if (templ[i] == '%' && i + 1 < templ.size() && (templ[i + 1] == 's' || templ[i + 1] == 'd')) {
            // Too few arguments: the partly filled text is dropped and the raw template returned,
            // so a mismatch does not replace the error being raised with another one.
            if (next >= args.size())
                return std::string(templ);
            out += args[next++];
            ++i;
        } else {
            out += templ[i];
        }
    }
    // Surplus arguments also give the raw template. A code without a template has empty text, so
    // its message ends after "<code>. ".
    if (next != args.size())
        return std::string(templ);
    return out;
}

void FDException(int code, const std::vector<std::string> &args, const std::string &objName) {
    std::string message = FDExceptionLayers({"Stan"});
    message += '-';
    message += std::to_string(code);
    message += ". ";
    message += FDFormat(FDErrorTemplate(code), args);
    throw EFDException(code, message, objName);
}

} // namespace qn
