// Any bytes handed to the table document reader end in a read document or in one of the
// reader's errors: never a crash, a hang or unbounded memory.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Exceptions.h"
#include "tests/cloud/fuzz/TableDocWalker.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    qn::TMemoryStream stream;
    stream.bytes().assign(reinterpret_cast<const char *>(data), size);
    try {
        qn::test::WalkTableDocument(stream);
    } catch (const qn::Exception &) {
        // Coded errors and conversion errors are the expected end of a bad document.
    }
    return 0;
}
