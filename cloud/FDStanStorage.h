#pragma once
// The storage through which an in-memory table set saves itself as a table document and loads
// itself back, the storable-object frame every object of the set uses, and the process-wide
// registry that creates objects by the kind name a document carries.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/FDStanValueText.h"
#include "platform/text/DateUtils.h"
#include "platform/files/MemoryStream.h"
#include "platform/text/TypeInfo.h"

namespace qn {

enum TFDStorageMode { smRead, smWrite };
enum TFDStorageObjectStyle { osObject, osFlatArray, osTypedArray };
enum TFDStoreItem { siMeta, siData, siDelta, siVisible };
enum TFDStorageFormat { sfAuto, sfXML, sfBinary, sfJSON };

// The settings of the table being saved or loaded that the storage consults.
struct TFDStorageOptions {
    int StoreVersion = -1; // -1: the current version, 15
    bool StorePrettyPrint = false;
    TSet<TFDStoreItem> StoreItems{siMeta, siData, siDelta};
    // Columns, by name, whose value is read as null in a row where it is not a value of the
    // column's type (not a number, out of its range), instead of failing the whole document.
    std::set<std::string, std::less<>> NullWhenUnreadable;
};

inline constexpr int FDStorageCurrentVersion = 15;
// Opening a storage on this file name writes items into an unnamed array, with no envelope.
inline constexpr std::string_view FDStorageFragmentName = "_FD_[";

// Root of everything the class registry can save or create.
class TFDObject {
  public:
    virtual ~TFDObject() = default;
    virtual std::string ClassName() const = 0;
};

// A reading position taken with GetBookmark; only the storage that made it understands it.
class TFDStorageBookmark {
  public:
    virtual ~TFDStorageBookmark() = default;
};

using TFDStorageDeferredAction = std::function<void(const std::string &name, const std::string &value)>;

class IFDStanStorage {
  public:
    virtual ~IFDStanStorage() = default;

    virtual TFDStorageMode GetMode() const = 0;
    virtual int GetStreamVersion() const = 0;
    virtual bool GetOwnStream() const = 0;
    virtual void SetOwnStream(bool value) = 0;
    // The stream must stay alive and unchanged by others until Close.
    virtual void Open(const TFDStorageOptions *options, std::string_view fileName, TMemoryStream *stream,
                      TFDStorageMode mode) = 0;
    virtual bool IsOpen() const = 0;
    virtual void Close() = 0;

    virtual bool IsObjectEnd(std::string_view name) = 0;
    virtual bool ReadBoolean(std::string_view name, bool def) = 0;
    virtual TDateTime ReadDate(std::string_view name, TDateTime def) = 0;
    virtual double ReadFloat(std::string_view name, double def) = 0;
    virtual std::int32_t ReadInteger(std::string_view name, std::int32_t def) = 0;
    virtual std::uint32_t ReadLongWord(std::string_view name, std::uint32_t def) = 0;
    virtual std::int64_t ReadInt64(std::string_view name, std::int64_t def) = 0;
    // Returns the name found: the "class" of a typed-array item, the member name of a named
    // object, empty for an unnamed item.
    virtual std::string ReadObjectBegin(std::string_view name, TFDStorageObjectStyle style) = 0;
    virtual void ReadObjectEnd(std::string_view name, TFDStorageObjectStyle style) = 0;
    virtual std::string ReadAnsiString(std::string_view name, std::string_view def) = 0;
    virtual std::string ReadString(std::string_view name, std::string_view def) = 0;
    // False for a NULL value. Otherwise `buffer` holds the value in its row-buffer form (see
    // FDStanValueText.h), valid until the next read; `length` counts the bytes of text and
    // byte values and is 0 for the others.
    virtual bool ReadValue(std::string_view name, int index, TFDDataType type, const void *&buffer,
                           std::uint32_t &length) = 0;
    virtual int ReadEnum(std::string_view name, const TypeInfo &type, int def) = 0;
    virtual bool TestObject(std::string_view name) = 0;
    virtual bool TestAndReadObjectBegin(std::string_view name, TFDStorageObjectStyle style) = 0;
    virtual bool TestProperty(std::string_view name) = 0;
    virtual bool TestAndReadProperty(std::string_view name) = 0;

    virtual void WriteBoolean(std::string_view name, bool value, bool def) = 0;
    virtual void WriteDate(std::string_view name, TDateTime value, TDateTime def) = 0;
    virtual void WriteFloat(std::string_view name, double value, double def) = 0;
    virtual void WriteInteger(std::string_view name, std::int32_t value, std::int32_t def) = 0;
    virtual void WriteLongWord(std::string_view name, std::uint32_t value, std::uint32_t def) = 0;
    virtual void WriteInt64(std::string_view name, std::int64_t value, std::int64_t def) = 0;
    virtual void WriteObjectBegin(std::string_view name, TFDStorageObjectStyle style) = 0;
    virtual void WriteObjectEnd(std::string_view name, TFDStorageObjectStyle style) = 0;
    virtual void WriteAnsiString(std::string_view name, std::string_view value, std::string_view def) = 0;
    virtual void WriteString(std::string_view name, std::string_view value, std::string_view def) = 0;
    // A null buffer is a NULL value and writes nothing.
    virtual void WriteValue(std::string_view name, int index, TFDDataType type, const void *buffer,
                            std::uint32_t length) = 0;
    virtual void WriteEnum(std::string_view name, const TypeInfo &type, int value, int def) = 0;

    virtual void LockDeferring() = 0;
    virtual void UnLockDeferring() = 0;
    virtual void DeferAction(std::string_view name, std::string_view value, TFDStorageDeferredAction action) = 0;
    virtual std::unique_ptr<TFDStorageBookmark> GetBookmark() = 0;
    virtual void SetBookmark(const TFDStorageBookmark &bookmark) = 0;
    virtual bool IsStored(TFDStoreItem item) const = 0;
    virtual std::int64_t BeginGrowthEstimation() = 0;
    virtual void EndGrowthEstimation(std::int64_t start, std::uint32_t times) = 0;
    virtual std::unique_ptr<TFDObject> LoadObject() = 0;
    virtual void SaveObject(const TFDObject &object) = 0;
    virtual void AddFilterObj(const TFDObject *key, TFDObject *value) = 0;
    virtual void RemoveFilterObj(const TFDObject *key) = 0;
    virtual TFDObject *GetFilterObj(const TFDObject *key) const = 0;

    // Enumerations described with QN_ENUM (or a TypeDescriber of their own).
    template <class E> void WriteEnum(std::string_view name, E value, E def) {
        WriteEnum(name, typeInfo<E>(), static_cast<int>(value), static_cast<int>(def));
    }
    template <class E> E ReadEnum(std::string_view name, E def) {
        return static_cast<E>(ReadEnum(name, typeInfo<E>(), static_cast<int>(def)));
    }
};

// The parts every storage format shares: opening, deferred actions, stored items, growth
// estimation, filter objects and the enumeration name cache.
class TFDStorage : public IFDStanStorage {
  public:
    ~TFDStorage() override;

    TFDStorageMode GetMode() const override { return FMode; }
    int GetStreamVersion() const override { return FStreamVersion; }
    bool GetOwnStream() const override { return FOwnStream; }
    void SetOwnStream(bool value) override { FOwnStream = value; }
    void Open(const TFDStorageOptions *options, std::string_view fileName, TMemoryStream *stream,
              TFDStorageMode mode) override;
    bool IsOpen() const override { return FStream != nullptr; }
    void Close() override;

    void LockDeferring() override;
    void UnLockDeferring() override;
    void DeferAction(std::string_view name, std::string_view value, TFDStorageDeferredAction action) override;
    bool IsStored(TFDStoreItem item) const override;
    std::int64_t BeginGrowthEstimation() override;
    void EndGrowthEstimation(std::int64_t start, std::uint32_t times) override;
    std::unique_ptr<TFDObject> LoadObject() override;
    void SaveObject(const TFDObject &object) override;
    void AddFilterObj(const TFDObject *key, TFDObject *value) override;
    void RemoveFilterObj(const TFDObject *key) override;
    TFDObject *GetFilterObj(const TFDObject *key) const override;

  protected:
    // Enumeration member name less its two-letter prefix; the last lookup is remembered.
    const std::string &EnumText(const TypeInfo &type, int value);
    // The rest of opening and closing, once the common part has run.
    virtual void DoOpen(std::string_view fileName) = 0;
    virtual void DoClose() = 0;

    struct TAction {
        std::string Name, Value;
        TFDStorageDeferredAction Action;
    };
    std::vector<TAction> FActions;
    int FLevel = 0;
    bool FOwnStream = false;
    std::string FBuff;
    const TFDStorageOptions *FResOpts = nullptr;
    std::map<const TFDObject *, TFDObject *> FFilterObjs;
    const TypeInfo *FLastEnumTypeInfo = nullptr;
    int FLastEnumValue = -1;
    std::string FLastEnumName;
    int FStreamVersion = FDStorageCurrentVersion;
    TFDStorageMode FMode = smRead;
    TMemoryStream *FStream = nullptr;
    bool FFormat = false;
};

// Base of every object that saves itself into a storage. The frame opens the object under its
// streaming name in its style, lets the class write or read its members, and closes it.
class TFDStorableObject : public TFDObject {
  public:
    virtual std::string GetClassPrefix() const { return "TFD"; }
    // The class name less as many characters as the prefix has; a storage may be absent.
    virtual std::string GetStreamingName(IFDStanStorage *storage) const;
    virtual TFDStorageObjectStyle GetObjectStyle() const { return osObject; }
    virtual void InternalSaveToStorage(IFDStanStorage &storage) const;
    virtual void InternalLoadFromStorage(IFDStanStorage &storage);

    void SaveToStorage(IFDStanStorage &storage) const;
    void LoadFromStorage(IFDStanStorage &storage);
};

// A class as the registry knows it: its name and how to make a new object of it.
struct TFDStorableClass {
    std::string ClassName;
    std::function<std::unique_ptr<TFDStorableObject>()> Create;

    template <class T> static TFDStorableClass Of() {
        return {T().ClassName(), [] { return std::unique_ptr<TFDStorableObject>(std::make_unique<T>()); }};
    }
};

using TFDStorageLoader = std::function<std::unique_ptr<TFDObject>(IFDStanStorage &storage)>;
using TFDStorageSaver = std::function<void(const TFDObject &object, IFDStanStorage &storage)>;

struct TFDStorageReg {
    std::string Name;
    TFDStorableClass Class;
    TFDStorageLoader Loader; // optional
    TFDStorageSaver Saver;   // optional
};

class TFDStorageManager {
  public:
    // Under the name the class's streaming name gives without a storage.
    void RegisterClass(const TFDStorableClass &cls);
    // Replaces an entry of the same name (letter case ignored).
    void RegisterClass(const TFDStorableClass &cls, std::string_view name, TFDStorageLoader loader,
                       TFDStorageSaver saver);
    void RegisterClassAlias(std::string_view name, const TFDStorableClass &cls);
    template <class T> void RegisterClass() { RegisterClass(TFDStorableClass::Of<T>()); }

    // Letter case ignored; a name not registered raises error 715.
    TFDStorageReg LookupClass(std::string_view name);
    void SaveObject(const TFDObject &object, IFDStanStorage &storage);
    std::unique_ptr<TFDObject> LoadObject(IFDStanStorage &storage);

  private:
    struct TEntry {
        std::string Key; // the name lower-cased, the order of the list
        TFDStorageReg Reg;
    };
    std::vector<TEntry> FClasses;
    std::string FPrevName;
    std::size_t FPrevIndex = 0;
    std::mutex FLock;
};

// The one registry of the process.
TFDStorageManager &FDStorageManager();

// A new storage of the format (sfAuto and sfJSON give the JSON storage); null for a format this
// program does not have.
std::unique_ptr<IFDStanStorage> FDCreateStorage(TFDStorageFormat format);

} // namespace qn
