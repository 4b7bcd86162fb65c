#pragma once
// The base of the non-visual components that windows hold: a name, a tag and the owner they
// belong to. The owner is a reference only; whoever holds a component decides its lifetime.

#include <cstdint>
#include <functional>
#include <string>

namespace qn {

class TComponent {
  public:
    explicit TComponent(TComponent *AOwner = nullptr) : owner_(AOwner) {}
    virtual ~TComponent() = default;
    TComponent(const TComponent &) = delete;
    TComponent &operator=(const TComponent &) = delete;

    TComponent *Owner() const { return owner_; }

    std::string Name;
    std::intptr_t Tag = 0;

  private:
    TComponent *owner_;
};

// An event that only says who raised it.
using TNotifyEvent = std::function<void(TComponent *Sender)>;

} // namespace qn
