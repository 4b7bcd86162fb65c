// Any bytes handed to the table document reader end in a read document or in one of the
// reader's errors: never a crash, a hang or unbounded memory. The bytes are read twice: by the
// walker that drives the storage interface alone, and into a real table set, whose objects,
// in-place reads and deferred actions are where a broken document does its damage.

#include <cstddef>
#include <cstdint>
#include <string>

#include "cloud/FDDatSStorage.h"
#include "platform/Exceptions.h"
#include "tests/cloud/fuzz/TableDocWalker.h"

namespace {

template <class F> void expectOnlyCodedErrors(F &&read) {
    try {
        read();
    } catch (const qn::Exception &) {
        // Coded errors and conversion errors are the expected end of a bad document.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    expectOnlyCodedErrors([&] {
        qn::TMemoryStream stream;
        stream.bytes() = bytes;
        qn::test::WalkTableDocument(stream);
    });
    expectOnlyCodedErrors([&] {
        qn::TMemoryStream stream;
        stream.bytes() = bytes;
        qn::TFDDatSManager manager;
        qn::FDDatSLoadFromStream(manager, stream);
    });
    // Rows only, into a set that already has a table: the in-place reading of a table.
    expectOnlyCodedErrors([&] {
        qn::TMemoryStream stream;
        stream.bytes() = bytes;
        qn::TFDDatSManager manager;
        manager.AddTable("t");
        qn::TFDStorageOptions options;
        options.StoreItems = {qn::siData, qn::siDelta};
        qn::FDDatSLoadFromStream(manager, stream, &options);
    });
    return 0;
}
