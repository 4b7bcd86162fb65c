/*
 * Turns a driver name and a list of name=value lines into an open Firebird attachment. Open reads
 * the lines through Param, checks the driver and the port, and only then attaches, so a line
 * changed later has no effect on an attachment already made. Close detaches, and Attachment hands
 * out the live attachment or raises.
 */
#include "data/FDConnection.h"

#include <charconv>

#include "platform/text/Text.h"

namespace qn {

namespace {

// Without "=" the whole line is the name, since find then returns npos and substr takes
// everything.
std::string_view NameOf(std::string_view line) { return line.substr(0, line.find('=')); }

} // namespace

void TFDConnection::SetParam(std::string_view name, std::string_view value) {
    std::string line = std::string(name) + "=" + std::string(value);
    for (auto &p : params_)
        if (SameText(NameOf(p), name)) {
            p = std::move(line);
            return;
        }
    params_.push_back(std::move(line));
}

std::string TFDConnection::Param(std::string_view name) const {
    // A line without "=" has no value and is passed over, so a later line of the same name can
    // still answer.
    for (const auto &p : params_)
        if (p.find('=') != std::string::npos && SameText(NameOf(p), name))
            return p.substr(p.find('=') + 1);
    return {};
}

void TFDConnection::Open() {
    if (Connected())
        return;
    FbConnectParams p;
    p.Database = Param("Database");
    p.User = Param("User_Name");
    p.CharacterSet = Param("CharacterSet");
    // "FBInt" is the Firebird driver link of the data connection's provider.
    if (DriverName == "FB" || DriverName == "FBInt") {
        p.Host = Param("Server");
        p.Password = Param("Password");
        const std::string port = Param("Port");
        if (!port.empty()) {
            unsigned value = 0;
            // The whole text must be a number: "3050x" stops short of the end and is refused, as
            // are "0" and "65536".
            const auto r = std::from_chars(port.data(), port.data() + port.size(), value);
            if (r.ec != std::errc() || r.ptr != port.data() + port.size() || value == 0 || value > 65535)
                throw EFirebirdError("Invalid port: " + port, 0);
            p.Port = static_cast<std::uint16_t>(value);
        }
    } else if (DriverName == "FBEmbedded") {
        // The embedded engine checks no password; the user name still names the owner.
    } else if (DriverName == "IB" || DriverName == "IBLite") {
        throw EFirebirdError("Driver IB is not available", 0);
    } else {
        throw EFirebirdError("Driver " + DriverName + " is not available", 0);
    }
    attachment_ = FbAttachment::Attach(p);
}

void TFDConnection::Close() noexcept {
    try {
        attachment_.Detach();
    } catch (...) {
        // Closing never fails for the caller; Detach has released the handle.
    }
}

FbAttachment &TFDConnection::Attachment() {
    if (!Connected())
        throw EFirebirdError("Database not connected", 0);
    return attachment_;
}

} // namespace qn
