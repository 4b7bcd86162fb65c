#include "core/qnCommonTypes.h"

#include <filesystem>

namespace qn {

std::string TDataBaseConnectionParam::protocolAsString() const {
    switch (connection_protocol) {
    case TConnectionProtocols::cpDudiVozad:
        return "dudiVozad";
    case TConnectionProtocols::cpFBEmbedded:
    case TConnectionProtocols::cpIBEmbedded:
        return "Local";
    case TConnectionProtocols::cpFBTCP:
    case TConnectionProtocols::cpIBTCP:
        return "TCPIP";
    }
    return "";
}

std::string TDataBaseConnectionParam::DatabaseLocationFullPath(const std::string &appPath) const {
    // Only a leading prefix is relative: replacing it anywhere would turn "../db.fdb" or
    // "a/./b" into paths that point somewhere else.
    const bool relative = DataBaseLocation.rfind("./", 0) == 0 || DataBaseLocation.rfind(".\\", 0) == 0;
    if (!relative)
        return DataBaseLocation;
    std::string base = appPath;
    if (base.empty()) {
        std::error_code ec;
        base = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().string();
    }
    return base + "/" + DataBaseLocation.substr(2);
}

} // namespace qn
