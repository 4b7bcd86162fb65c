#pragma once
// An in-memory byte stream, shared by reference where records pass downloaded content along.

#include <cstddef>
#include <memory>
#include <string>

namespace qn {

class TMemoryStream {
  public:
    std::string &bytes() { return bytes_; }
    const std::string &bytes() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }
    std::size_t position = 0;

  private:
    std::string bytes_;
};

using TMemoryStreamRef = std::shared_ptr<TMemoryStream>;

} // namespace qn
