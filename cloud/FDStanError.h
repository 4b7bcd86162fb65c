#pragma once
// Coded errors of the table document: the storage, its class registry and the value texts all
// raise them in one message form, "[FireDAC][Stan]-<code>. <text>", which the entity table
// shows to the user together with the document it failed on.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Exceptions.h"

namespace qn {

// Codes and templates of the errors the table document raises.
inline constexpr int er_FD_StanDataTypeRange = 43;   // "Value [%s] is out of [%s] data type range"
inline constexpr int er_FD_StanCantReadObject = 712; // "Cannot read [%s] object"
inline constexpr int er_FD_StanClassNotReg = 715;    // "Class [%s] is not registered"
inline constexpr int er_FD_StanUnknownFormat = 716;  // "Unknown storage format [%s]. Hint: ..."
inline constexpr int er_FD_StanCantMoveFile = 717;   // "Cannot move file [%s] to [%s]. %s"
inline constexpr int er_FD_StanInvalidJSON = 719;    // "Invalid JSON storage format. Position [%d]"

class EFDException : public Exception {
  public:
    EFDException(int code, const std::string &message, std::string objName = {})
        : Exception(message), FFDCode(code), FFDObjName(std::move(objName)) {}
    int GetFDCode() const { return FFDCode; }
    // Dotted name path of the object that raised the error; empty when it had no name.
    const std::string &GetFDObjName() const { return FFDObjName; }

  private:
    int FFDCode;
    std::string FFDObjName;
};

// "[FireDAC]" followed by each layer in brackets.
std::string FDExceptionLayers(std::initializer_list<std::string_view> layers);

// The message template of a code; empty for a code this program does not raise.
std::string_view FDErrorTemplate(int code);

// Fills "%s" and "%d" from the arguments in order; a template whose placeholders do not match
// the arguments is returned as it stands.
std::string FDFormat(std::string_view templ, const std::vector<std::string> &args);

// Raises the coded error of the "Stan" layer with its formatted message; objName is the dotted
// name path of the raising object, when it has one.
[[noreturn]] void FDException(int code, const std::vector<std::string> &args, const std::string &objName = {});

} // namespace qn
