#pragma once
// JSON persistence of records and objects by their member descriptions, and small helpers
// around the JSON document model. Stateless: every operation works on its arguments alone and
// may be called from any thread.

#include <optional>
#include <string>
#include <string_view>

#include "core/qnRTTI.h"
#include "platform/text/Json.h"
#include "platform/files/MemoryStream.h"
#include "platform/text/TypeInfo.h"

namespace qn {

// An index outside the range of a list.
class EArgumentOutOfRangeException : public EArgumentException {
  public:
    using EArgumentException::EArgumentException;
};

// A size beyond what an operation can address.
class ERangeError : public Exception {
  public:
    using Exception::Exception;
};

// The member is written and read only when `Value` is true.
class JSONPersistAttribute : public TCustomAttribute {
  public:
    explicit JSONPersistAttribute(bool AValue) : FValue(AValue) {}
    bool Value() const { return FValue; }

  private:
    bool FValue;
};

// The member's key is `Name` instead of the member name; an empty name leaves it out.
class JSONNameAttribute : public TCustomAttribute {
  public:
    explicit JSONNameAttribute(std::string AName) : FName(std::move(AName)) {}
    const std::string &Name() const { return FName; }

  private:
    std::string FName;
};

// A byte-array member travels as Base64 text.
class JSONBase64Attribute : public TCustomAttribute {};

// Values of described types to JSON and back. A writer's "no value" (std::nullopt) means the
// key is left out. Reading never half-applies: the target changes only when reading succeeds.
// Failures carry the path of the member being read or written ("Connections[0].USER_ID").
class TJSONPersistence {
  public:
    // ---- writing
    static std::optional<JsonValue> RecordToJSON(const void *ARecord, const TypeInfo &AType);
    template <class T> static std::optional<JsonValue> RecordToJSON(const T &ARecord) {
        return RecordToJSON(&ARecord, typeInfo<T>());
    }
    // `AClass` is the description of the instance's class (kind Class).
    static std::optional<JsonValue> ObjectToJSON(const void *AInstance, const TypeInfo &AClass);
    template <class C> static std::optional<JsonValue> ObjectToJSON(const C *AInstance) {
        return ObjectToJSON(AInstance, typeInfo<C>());
    }
    template <class C> static std::optional<JsonValue> ToJSON(const C *AInstance) { return ObjectToJSON(AInstance); }
    // `ADestination` is the member holding the value (null for array elements); it carries the
    // attributes.
    static std::optional<JsonValue> TValueToJSONValue(const void *AValue, const TypeInfo &AType,
                                                      const MemberInfo *ADestination);
    static std::optional<JsonValue> TValueToJSONValue(const TValue &AValue, const MemberInfo *ADestination);
    static JsonValue ArrayToJSONArray(const void *AArray, const TypeInfo &AType);
    static std::optional<JsonValue> SetToJSONArray(const void *ASet, const TypeInfo &AType);

    // ---- reading
    // Reads the object into the record at `ARecord` (of type `AType`); no object gives the
    // record's initial state.
    static void JSONToRecord(const JsonValue *AJSON, const TypeInfo &AType, void *ARecord);
    template <class T> static T JSONToRecord(const JsonValue *AJSON) {
        T result{};
        JSONToRecord(AJSON, typeInfo<T>(), &result);
        return result;
    }
    // Stores the writable properties one by one through their setters; nothing happens when
    // either argument is missing.
    static void JSONToObject(void *AInstance, const TypeInfo &AClass, const JsonValue *AJSON);
    template <class C> static void JSONToObject(C *AInstance, const JsonValue *AJSON) {
        JSONToObject(AInstance, typeInfo<C>(), AJSON);
    }
    template <class C> static void FromJSON(C *AInstance, const JsonValue *AJSON) { JSONToObject(AInstance, AJSON); }
    // Reads one value of type `AType` into `AResult`. `AInstance` is the record or object that
    // holds `ADestination`, needed only for members of object type.
    static void JSONValueToTValue(const JsonValue *AJSON, const TypeInfo &AType, const MemberInfo *ADestination,
                                  void *AInstance, void *AResult);
    static TValue JSONValueToTValue(const JsonValue *AJSON, const TypeInfo &AType, const MemberInfo *ADestination,
                                    void *AInstance);
    static void JSONArrayToArray(const JsonValue &AJSON, const TypeInfo &AType, void *AResult);
    static void JSONArrayToSet(const JsonValue &AJSON, const TypeInfo &AType, void *AResult);

    template <class T> static T FromJSON(const JsonValue *AJSON) { return JSONToRecord<T>(AJSON); }
    // Text that is not JSON gives T's initial state, without an error.
    template <class T> static T FromJSON(std::string_view AText) {
        const std::optional<JsonValue> parsed = TryParseJson(AText);
        return JSONToRecord<T>(parsed ? &*parsed : nullptr);
    }
    static std::string JSONToRecordDefinition(const JsonValue &AJSON);

    // ---- files: UTF-8 with byte-order mark, pretty-printed, line feeds only
    // Replaces the file atomically.
    static void ToJSONFile(const void *ARecord, const TypeInfo &AType, const std::string &AFileName);
    template <class T> static void ToJSONFile(const T &ARecord, const std::string &AFileName) {
        ToJSONFile(&ARecord, typeInfo<T>(), AFileName);
    }
    // A missing file, text that is not JSON and values that do not convert raise an error that
    // names the file; the record is left as it was.
    static void FromJSONFile(const std::string &AFileName, const TypeInfo &AType, void *ARecord);
    template <class T> static T FromJSONFile(const std::string &AFileName) {
        T result{};
        FromJSONFile(AFileName, typeInfo<T>(), &result);
        return result;
    }

    // ---- member look-ups
    static std::string GetActualName(const MemberInfo &AObj);
    static bool GetActualPersist(const MemberInfo &AObj);
};

// Small operations around the document model.
class TJSONHelper {
  public:
    static JsonValue BooleanToTJSON(bool AValue);
    // Throws Exception "Argument is not a valid json array" for anything but one JSON array.
    static JsonValue stringToJSONArray(std::string_view JArrayAsString);
    // The text of the pair `fieldname` (exact key) of the object at `index`. An index outside
    // the array throws EArgumentOutOfRangeException; an element that is not an object or lacks
    // the key throws EJsonPathNotFound naming the key; an object or array value EConvertError.
    static std::string ExtractSingleValueFromJSONArray(const JsonValue &JArray, std::int32_t index,
                                                       const std::string &fieldname);
    static std::string ExtractSingleValueFromJSONArray(std::string_view JArrayAsString, std::int64_t Index,
                                                       const std::string &FieldName);
    // The text of the value at a path ("items[0].name"); EJsonPathNotFound when nothing is there.
    static std::string ExtractSingleValueByJSONQueryAsString(std::string_view myJVAL, std::string_view Query);
    // An object pretty-printed with 4 spaces; empty text for anything else.
    static std::string formatJSON(std::string_view jsonString);
    // The stream's whole content from its start, as the text form; the stream is left at its end.
    static std::string formatJSON(TMemoryStream &jsonStream);
    // Compact ASCII-only JSON in a new stream at position 0.
    static TMemoryStreamRef JSONToStream(const JsonValue &AJSON);
    // The stream's whole content from its start as an object; none when it holds no object.
    static std::optional<JsonValue> StreamToJSON(TMemoryStream &AStream);
};

} // namespace qn
