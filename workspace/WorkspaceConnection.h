#pragma once

#include "core/qnCommonTypes.h"

#include <string>

namespace qn {

// The workspace's one cloud connection as the main window drives it.
class IWorkspaceConnection {
  public:
    virtual ~IWorkspaceConnection() = default;
    virtual bool Connected() const = 0;
    virtual void applyConnParams(const TConnectionParam &params) = 0;
    // Validates the account; throws with the cloud's message when that fails.
    virtual void Connect() = 0;
    virtual void Close() = 0;
    virtual void Disconnect() = 0;
};

} // namespace qn
