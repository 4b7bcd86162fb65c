// Any bytes handed to the data packet reader end in a packet or in its error: never a crash, a
// hang or unbounded memory. What is read opens as a dataset and writes back to a packet that
// reads again; a client dataset takes it too (a change log included), and what it saves loads
// again with the same records and pending changes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/data/ClientDataSet.h"
#include "platform/data/DataPacket.h"
#include "platform/data/MemDataSet.h"

namespace {

void throughClientDataSet(const qn::TDataPacket &packet) {
    qn::TClientDataSet dataSet;
    std::string saved;
    try {
        dataSet.SetData(packet);
        saved = qn::WriteDataPacket(dataSet.DataWithChangeLog());
    } catch (const qn::Exception &) {
        return; // a malformed change log, a field the dataset refuses, a text XML cannot carry
    }
    qn::TClientDataSet again;
    again.SetData(qn::ReadDataPacket(saved));
    if (again.RecordCount() != dataSet.RecordCount() || again.ChangeCount() != dataSet.ChangeCount())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    qn::TDataPacket packet;
    try {
        packet = qn::ReadDataPacket(bytes);
    } catch (const qn::EDataPacketError &) {
        return 0;
    }
    try {
        qn::TMemDataSet dataSet;
        qn::LoadDataPacket(packet, dataSet);
    } catch (const qn::Exception &) {
        // Fields a dataset refuses (a repeated name, say) end here.
    }
    throughClientDataSet(packet);
    std::string written;
    try {
        written = qn::WriteDataPacket(packet);
    } catch (const qn::EDataPacketError &) {
        return 0; // a control character in a text: XML cannot carry it
    }
    const qn::TDataPacket again = qn::ReadDataPacket(written);
    if (again.Rows.size() != packet.Rows.size() || again.Fields.size() != packet.Fields.size())
        std::abort();
    return 0;
}
