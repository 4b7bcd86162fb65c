#pragma once
// The base of the non-visual components that windows hold: a name, a tag and the owner they
// belong to. The owner is a reference only; whoever holds a component decides its lifetime.
// An owner lists the components that name it, so that a component can find its siblings by
// name or by kind; a component leaving (or an owner going first) takes itself off that list.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qn {

class TComponent {
  public:
    explicit TComponent(TComponent *AOwner = nullptr) : owner_(AOwner) {
        if (owner_)
            owner_->components_.push_back(this);
    }
    virtual ~TComponent() {
        for (TComponent *c : components_)
            c->owner_ = nullptr;
        if (owner_)
            std::erase(owner_->components_, this);
    }
    TComponent(const TComponent &) = delete;
    TComponent &operator=(const TComponent &) = delete;

    TComponent *Owner() const { return owner_; }
    // The components owned, in the order they were made.
    int ComponentCount() const { return static_cast<int>(components_.size()); }
    TComponent *Components(int index) const { return components_.at(static_cast<std::size_t>(index)); }
    // By name, ASCII case ignored; null when none has it.
    TComponent *FindComponent(std::string_view name) const {
        for (TComponent *c : components_)
            if (c->Name.size() == name.size() &&
                std::equal(name.begin(), name.end(), c->Name.begin(), [](char a, char b) {
                    return (a >= 'A' && a <= 'Z' ? a + 32 : a) == (b >= 'A' && b <= 'Z' ? b + 32 : b);
                }))
                return c;
        return nullptr;
    }
    // The name of the component's class, by which stored settings are keyed.
    virtual std::string ClassName() const { return "TComponent"; }

    std::string Name;
    std::intptr_t Tag = 0;

  private:
    TComponent *owner_;
    std::vector<TComponent *> components_;
};

// An event that only says who raised it.
using TNotifyEvent = std::function<void(TComponent *Sender)>;

} // namespace qn
