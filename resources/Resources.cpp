/*
 * Registers the built-in resources once, however often it is called.
 */
#include "resources/Resources.h"

extern "C" void qn_quenlox_register_resource(void);

namespace qn {

void RegisterResources() {
    static const bool registered = (qn_quenlox_register_resource(), true);
    (void)registered;
}

} // namespace qn
