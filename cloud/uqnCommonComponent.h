#pragma once
// The base of the cloud command components: the connection whose parameters their requests
// use, and the switch that lets them talk to the cloud.

#include "platform/Component.h"

namespace qn {

class TQnConnection;

class TqnBaseComponent : public TComponent {
  public:
    explicit TqnBaseComponent(TComponent *AOwner = nullptr) : TComponent(AOwner) {}

    TQnConnection *qnConnection() const { return FqnConnection; }
    // Not owned; binding sends nothing and leaves `active` as it is.
    void SetqnConnection(TQnConnection *Value) { FqnConnection = Value; }
    bool active() const { return Factive; }
    // Switching on runs doBeforeActivate, with the flag already set; an error of the hook
    // reaches the caller and the flag stays on.
    void Setactive(bool Value);

  protected:
    virtual void doBeforeActivate() {}

    TQnConnection *FqnConnection = nullptr;
    bool Factive = false;
};

} // namespace qn
