#include "platform/Guid.h"

#include <uuid/uuid.h>

namespace qn {

std::string NewTimeGuidText() {
    uuid_t id;
    uuid_generate_time(id);
    char text[37];
    uuid_unparse_upper(id, text);
    return text;
}

} // namespace qn
