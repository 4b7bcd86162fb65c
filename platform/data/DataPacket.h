#pragma once
// The XML data packet in which the cloud's data service sends query answers and receives
// change deltas:
//   <DATAPACKET Version="2.0"><METADATA><FIELDS><FIELD attrname=".." fieldtype=".." .../>
//   </FIELDS><PARAMS .../></METADATA><ROWDATA><ROW RowState=".." NAME="value" .../></ROWDATA>
//   </DATAPACKET>
// A value is an attribute of its row named by its field's attrname; an absent attribute is null
// (in a modification row of a delta: unchanged), "" is an empty text. A field whose name is no
// XML name carries it as fieldname="Species No" beside an attrname that is one ("Species_No").
// Element, attribute and type
// names are read in any case. A packet without an encoding declaration is UTF-8 when its bytes
// are, and Windows-1252 otherwise (the 8-bit form a client dataset saves); a declared encoding
// is read as declared.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/data/DataSet.h"
#include "platform/Exceptions.h"

namespace qn {

class TMemDataSet;

// A packet that is not well-formed XML, is no data packet, or holds a value its field's type
// cannot take.
class EDataPacketError : public Exception {
  public:
    using Exception::Exception;
};

// Bits of a row's RowState: a delta carries a modified row as its original (1) followed by the
// modification (8) holding only the changed fields; combinations such as 5, 12 or 13 occur in
// change logs, where 1 marks every row version a later one supersedes.
enum TPacketRowState : int {
    prsOriginal = 1,
    prsDeleted = 2,
    prsInserted = 4,
    prsModified = 8,
    prsDetailChanged = 64,
};

// Bits of a field's PROVFLAGS.
enum TPacketProviderFlag : int {
    ppfInUpdate = 1,
    ppfInWhere = 2,
    ppfInKey = 4,
    ppfHidden = 8,
};

// The attributes of one element in document order.
using TPacketAttributes = std::vector<std::pair<std::string, std::string>>;

struct TDataPacketField {
    std::string Name;
    TFieldType DataType = TFieldType::ftUnknown;
    int Size = 0;     // characters of a text, bytes of a fixed binary, precision of a BCD
    int Decimals = 0; // scale of a BCD
    bool Required = false;
    bool ReadOnly = false;
    int ProvFlags = 0;
    // The SUBTYPE the packet gave where the field's kind alone would not write it back
    // ("Money" on an r8 field, which holds a double whatever its subtype).
    std::string SubType{};
    // The field's <PARAM Name=".." Value=".." .../> children, written back as read; a PROVFLAGS
    // one is written with the current ProvFlags.
    std::vector<TPacketAttributes> Params{};
    // The attrname its rows used when the packet named the field by a fieldname (a name that is
    // no XML name, such as "Species No"); written back for such a name while it stays valid.
    std::string AttrName{};
};

// One value per field; none where a modification row leaves the field unchanged.
using TPacketValue = std::optional<TFieldValue>;

struct TDataPacketRow {
    int RowState = 0;
    std::vector<TPacketValue> Values;
};

struct TDataPacket {
    std::vector<TDataPacketField> Fields;
    // The attributes of PARAMS in document order (CHANGE_LOG, LCID, ...).
    TPacketAttributes Params;
    std::vector<TDataPacketRow> Rows;

    // The value of a PARAMS attribute (name in any case), or empty. CHANGE_LOG holds the
    // change log of a saved dataset: triples of a row's position (from 1), the position of the
    // row version it supersedes or 0, and the kind (4 insert, 8 modify, 2 delete).
    std::string Param(std::string_view name) const;
    void SetParam(const std::string &name, const std::string &value);
};

TDataPacket ReadDataPacket(std::string_view xml);
// Of a field PARAM: the value of its attribute `name` (any case), or empty.
std::string PacketAttribute(const TPacketAttributes &attributes, std::string_view name);
std::string WriteDataPacket(const TDataPacket &packet);

// The packet's structure and rows into the dataset, which is closed, rebuilt and left open on
// its first record; values a row leaves unchanged load as null.
void LoadDataPacket(const TDataPacket &packet, TMemDataSet &dataSet);
// The dataset's fields and records, first to last; its current record is kept.
TDataPacket DataPacketFromDataSet(TDataSet &dataSet);

// The field and value texts of the format, for the readers and writers of deltas.
std::string PacketValueText(const TDataPacketField &field, const TFieldValue &value);
TFieldValue PacketTextValue(const TDataPacketField &field, std::string_view text);

} // namespace qn
