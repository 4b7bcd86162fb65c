#pragma once
// A database connection described the way the data layer configures one: a driver name and a
// list of "Name=Value" parameters, opened on demand over the Firebird client layer. The
// Firebird drivers ("FB" over TCP, "FBEmbedded" in this process) connect; the InterBase
// drivers ("IB", "IBLite") are kept as configuration only, since no InterBase client exists
// here, and refuse to open.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "data/FbClient.h"

namespace qn {

class TFDConnection {
  public:
    std::string DriverName;
    bool LoginPrompt = false;

    // The parameter list, one "Name=Value" line each, in the order they were set.
    const std::vector<std::string> &Params() const { return params_; }
    void ClearParams() { params_.clear(); }
    void AddParam(std::string line) { params_.push_back(std::move(line)); }
    // Replaces the line of that name (ASCII case ignored) or appends one.
    void SetParam(std::string_view name, std::string_view value);
    // The value of the first line of that name; empty when there is none.
    std::string Param(std::string_view name) const;

    bool Connected() const { return attachment_.Connected(); }
    // Connects with the driver and parameters; raises "Driver IB is not available" for the
    // InterBase drivers and the client's own failure otherwise.
    void Open();
    // Never raises.
    void Close() noexcept;

    // Raises when not connected.
    FbAttachment &Attachment();

  private:
    std::vector<std::string> params_;
    FbAttachment attachment_;
};

} // namespace qn
