#pragma once
// Dataset records as JSON: {"dataset":[{...},...]}, one object per record, as the preview
// server answers its dataset command; and the reverse step for one record.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/data/DataSet.h"
#include "platform/text/Json.h"

namespace qn {

class TJSON2Dataset {
  public:
    using TAcceptFunc = std::function<bool()>;

    // {"dataset": DataSetToJSONArray(ADataSet)}.
    static JsonValue DataSetToJSONOBject(TDataSet *ADataSet);
    static JsonValue DataSetToJSONArray(TDataSet *ADataSet) { return DataSetToJSONArray(ADataSet, nullptr); }
    // One object per record, first to last, for the records `AAcceptFunc` admits (called with
    // the dataset on the record in question). A closed dataset is opened and stays open. The
    // dataset is back on the record it stood on, with its controls enabled, also when a step
    // raises. No dataset gives an empty array.
    static JsonValue DataSetToJSONArray(TDataSet *ADataSet, const TAcceptFunc &AAcceptFunc);
    // The current record. With a root path only fields named "<root>.<key>" give pairs, under
    // <key>; a key holding "." gives none. Raises "DataSet not assigned", "DataSet is not
    // active" or "DataSet is empty".
    static JsonValue RecordToJSONObject(TDataSet *ADataSet, const std::string &ARootPath);
    // A number, or for a numeric field with a display format the money text with two decimals
    // and no currency symbol in the process's currency format.
    static JsonValue NumericFieldToJSON(const TField &AField);
    // The display text when a date-time field has a display format, else DateToJSON.
    static std::string DateFieldToJSON(const TField &AField, bool AInputIsUTC);
    // "" for 0; else yyyy-mm-ddThh:nn:ss.zzz followed by "Z", or by the local offset "+hh:mm"
    // of that moment when the value is local time and the offset is not zero.
    static std::string DateToJSON(double ADate, bool AInputIsUTC);
    static JsonValue BooleanToTJSON(bool AValue) { return JsonValue::boolean(AValue); }
    // Writes the pairs of an object into the fields of the current record, which the caller has
    // put into edit or insert state. Returns 0.
    static std::int32_t JSONObjectToDataSetRecord(const JsonValue *AJSONObject, TDataSet *ADataSet,
                                                  const std::string &shortDateFormat, const std::string &DateSeparator);
};

} // namespace qn
