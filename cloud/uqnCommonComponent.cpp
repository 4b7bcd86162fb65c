/*
 * Runs the activation hook only when the flag goes from off to on.
 */
#include "cloud/uqnCommonComponent.h"

namespace qn {

void TqnBaseComponent::Setactive(bool Value) {
    if (Value == Factive)
        return;
    Factive = Value;
    if (Value)
        doBeforeActivate();
}

} // namespace qn
