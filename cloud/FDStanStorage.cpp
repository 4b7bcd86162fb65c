/*
 * Holds the part of saving and loading that does not depend on the document format, and the
 * registry that turns kind names into objects. Open sets the shared state and passes on to the
 * format's DoOpen; Close does the same with DoClose. An object is framed by a begin and an end
 * call around its own members, and SaveObject and LoadObject go through the registry to find out
 * how. Actions deferred while objects load run when the outermost lock is released.
 */
#include "cloud/FDStanStorage.h"

#include <algorithm>

#include "cloud/FDStanError.h"
#include "cloud/FDStanStorageJSON.h"
#include "platform/Exceptions.h"
#include "platform/text/Text.h"

namespace qn {

// --- TFDStorage ----------------------------------------------------------------------------

TFDStorage::~TFDStorage() = default;

void TFDStorage::Open(const TFDStorageOptions *options, std::string_view fileName, TMemoryStream *stream,
                      TFDStorageMode mode) {
    if (!stream)
        throw EArgumentException("The table document storage works on a stream only");
    // A document still open is finished first, which when writing adds its closing brackets to the
    // old stream.
    if (IsOpen())
        Close();
    FResOpts = options;
    FMode = mode;
    FStreamVersion = options && options->StoreVersion != -1 ? options->StoreVersion : FDStorageCurrentVersion;
    FFormat = options && options->StorePrettyPrint;
    FOwnStream = false;
    // Raised before FStream is set, so the storage stays closed. The position reported is capped
    // at the stream's size.
    if (FStreamVersion < 11)
        FDException(er_FD_StanInvalidJSON, {std::to_string(std::min(stream->position, stream->size()))});
    FStream = stream;
    try {
        DoOpen(fileName);
    } catch (...) {
        // Without this a failed opening would count as open, and the next Close would run DoClose
        // on a half-opened document.
        FStream = nullptr;
        FActions.clear();
        throw;
    }
}

void TFDStorage::Close() {
    // Actions still waiting are dropped, not run.
    FActions.clear();
    if (!FStream)
        return;
    try {
        DoClose();
    } catch (...) {
        // Closed even on failure, so that a later Close does not try to finish the same document
        // twice.
        FStream = nullptr;
        throw;
    }
    FStream = nullptr;
}

void TFDStorage::LockDeferring() {
    // Only the outermost lock starts a new list; a nested object's lock must keep what the outer
    // object has deferred so far.
    if (FLevel++ == 0)
        FActions.clear();
}

void TFDStorage::UnLockDeferring() {
    // With two nested locks the first unlock goes from 2 to 1 and runs nothing, the second reaches
    // 0 and runs the list. An unlock without a lock is ignored.
    if (FLevel > 0 && --FLevel == 0) {
        // Actions may defer further actions of their own; those wait for the next outermost unlock.
        std::vector<TAction> actions;
        actions.swap(FActions);
        for (auto &a : actions)
            a.Action(a.Name, a.Value);
    }
}

void TFDStorage::DeferAction(std::string_view name, std::string_view value, TFDStorageDeferredAction action) {
    if (name.empty() || value.empty() || !action)
        return;
    FActions.push_back({std::string(name), std::string(value), std::move(action)});
}

// Without options every item counts as stored.
bool TFDStorage::IsStored(TFDStoreItem item) const { return !FResOpts || FResOpts->StoreItems.contains(item); }

std::int64_t TFDStorage::BeginGrowthEstimation() { return FStream ? static_cast<std::int64_t>(FStream->size()) : 0; }

// Reserves memory from one measured sample. With a start of 1000, a size now of 1200 and 1000
// times, 200 * 1000 = 200000 bytes are expected and 201000 reserved. An estimate of 40960 bytes or
// less is left to ordinary growth.
void TFDStorage::EndGrowthEstimation(std::int64_t start, std::uint32_t times) {
    if (!FStream || start < 0)
        return;
    const auto size = static_cast<std::int64_t>(FStream->size());
    if (size <= start)
        return;
    // Multiplied in 128 bits because a large size times a 32-bit count can overflow 64 bits.
    const auto grown = static_cast<unsigned __int128>(size - start) * times;
    if (grown <= 40960)
        return;
    const auto target = static_cast<unsigned __int128>(start) + grown;
    // A wild estimate must not ask for more memory than the stream could ever hold.
    if (target < FStream->bytes().max_size() / 2)
        FStream->bytes().reserve(static_cast<std::size_t>(target));
}

std::unique_ptr<TFDObject> TFDStorage::LoadObject() { return FDStorageManager().LoadObject(*this); }

void TFDStorage::SaveObject(const TFDObject &object) { FDStorageManager().SaveObject(object, *this); }

// Both pointers are kept as they are and not owned; a second call with the same key replaces its
// value.
void TFDStorage::AddFilterObj(const TFDObject *key, TFDObject *value) { FFilterObjs[key] = value; }

void TFDStorage::RemoveFilterObj(const TFDObject *key) { FFilterObjs.erase(key); }

TFDObject *TFDStorage::GetFilterObj(const TFDObject *key) const {
    auto it = FFilterObjs.find(key);
    return it == FFilterObjs.end() ? nullptr : it->second;
}

// The value is an index into enumNames: siMeta gives "Meta". The reference returned changes its
// text with the next lookup of another member, so it must be used or copied before that. A bad
// value raises before the remembered fields are touched.
const std::string &TFDStorage::EnumText(const TypeInfo &type, int value) {
    if (FLastEnumTypeInfo != &type || FLastEnumValue != value) {
        if (value < 0 || static_cast<std::size_t>(value) >= type.enumNames.size())
            throw EArgumentException("Value " + std::to_string(value) + " is not a member of " + type.name);
        const std::string &full = type.enumNames[static_cast<std::size_t>(value)];
        FLastEnumName = full.size() > 2 ? full.substr(2) : std::string();
        FLastEnumTypeInfo = &type;
        FLastEnumValue = value;
    }
    return FLastEnumName;
}

// --- TFDStorableObject ---------------------------------------------------------------------

std::string TFDStorableObject::GetStreamingName(IFDStanStorage *) const {
    std::string name = ClassName();
    const std::size_t prefix = GetClassPrefix().size();
    return prefix < name.size() ? name.substr(prefix) : std::string();
}

void TFDStorableObject::InternalSaveToStorage(IFDStanStorage &) const {}

void TFDStorableObject::InternalLoadFromStorage(IFDStanStorage &) {}

// The closing steps below run also when the body fails; a second failure there would only hide
// the first, which is the one the caller needs to see.
void TFDStorableObject::SaveToStorage(IFDStanStorage &storage) const {
    const std::string name = GetStreamingName(&storage);
    const TFDStorageObjectStyle style = GetObjectStyle();
    // Outside the try: if the beginning fails there is no object to close.
    storage.WriteObjectBegin(name, style);
    try {
        InternalSaveToStorage(storage);
    } catch (...) {
        try {
            storage.WriteObjectEnd(name, style);
        } catch (...) {
        }
        throw;
    }
    storage.WriteObjectEnd(name, style);
}

void TFDStorableObject::LoadFromStorage(IFDStanStorage &storage) {
    const std::string name = GetStreamingName(&storage);
    const TFDStorageObjectStyle style = GetObjectStyle();
    storage.ReadObjectBegin(name, style);
    // Locked only after the beginning was read, so a failure there leaves the level as it was.
    storage.LockDeferring();
    try {
        InternalLoadFromStorage(storage);
    } catch (...) {
        try {
            // The level must go down on failure too; otherwise it would never return to 0 and
            // later deferred actions would not run.
            storage.UnLockDeferring();
            storage.ReadObjectEnd(name, style);
        } catch (...) {
        }
        throw;
    }
    // At the outermost object the deferred actions run here, when its members are all read but its
    // end is not.
    storage.UnLockDeferring();
    storage.ReadObjectEnd(name, style);
}

// --- TFDStorageManager ---------------------------------------------------------------------

namespace {
template <class E> bool keyLess(const E &e, const std::string &key) { return e.Key < key; }
} // namespace

void TFDStorageManager::RegisterClass(const TFDStorableClass &cls) {
    // An object is made only to ask for its streaming name.
    auto prototype = cls.Create();
    RegisterClass(cls, prototype->GetStreamingName(nullptr), nullptr, nullptr);
}

void TFDStorageManager::RegisterClassAlias(std::string_view name, const TFDStorableClass &cls) {
    RegisterClass(cls, name, nullptr, nullptr);
}

void TFDStorageManager::RegisterClass(const TFDStorableClass &cls, std::string_view name, TFDStorageLoader loader,
                                      TFDStorageSaver saver) {
    std::lock_guard lock(FLock);
    const std::string lower = AsciiLower(name);
    // The list stays sorted by lower-cased name, which the binary search here and in LookupClass
    // needs.
    auto it = std::lower_bound(FClasses.begin(), FClasses.end(), lower, keyLess<TEntry>);
    TEntry entry{lower, {std::string(name), cls, std::move(loader), std::move(saver)}};
    if (it != FClasses.end() && it->Key == lower)
        *it = std::move(entry);
    else
        FClasses.insert(it, std::move(entry));
    // An insertion shifts the entries behind it, so the remembered index may now point at another
    // class.
    FPrevName.clear();
}

// Returns a copy, which stays usable after the lock is released and the list changes. The lock is
// needed for lookups as well, since they update the remembered name and index.
TFDStorageReg TFDStorageManager::LookupClass(std::string_view name) {
    std::lock_guard lock(FLock);
    // Repeated lookups of the same spelling skip the lower-casing and the search.
    if (!FPrevName.empty() && name == FPrevName)
        return FClasses[FPrevIndex].Reg;
    const std::string lower = AsciiLower(name);
    auto it = std::lower_bound(FClasses.begin(), FClasses.end(), lower, keyLess<TEntry>);
    if (name.empty() || it == FClasses.end() || it->Key != lower)
        FDException(er_FD_StanClassNotReg, {std::string(name)});
    FPrevName = std::string(name);
    FPrevIndex = static_cast<std::size_t>(it - FClasses.begin());
    return it->Reg;
}

void TFDStorageManager::SaveObject(const TFDObject &object, IFDStanStorage &storage) {
    auto storable = dynamic_cast<const TFDStorableObject *>(&object);
    const std::string name = storable ? storable->GetStreamingName(&storage) : object.ClassName();
    // Raises for a name not registered, even when the object could save itself: a document must
    // not hold a kind that LoadObject cannot create.
    TFDStorageReg reg = LookupClass(name);
    if (reg.Saver)
        reg.Saver(object, storage);
    else if (storable)
        storable->SaveToStorage(storage);
    else
        FDException(er_FD_StanClassNotReg, {name});
}

std::unique_ptr<TFDObject> TFDStorageManager::LoadObject(IFDStanStorage &storage) {
    // An empty name accepts whatever object comes next; the name found there selects the class.
    const std::string name = storage.ReadObjectBegin("", osObject);
    std::unique_ptr<TFDObject> result;
    try {
        TFDStorageReg reg = LookupClass(name);
        if (reg.Loader) {
            result = reg.Loader(storage);
        } else {
            auto obj = reg.Class.Create();
            // The inner method is called because the object's beginning is already read;
            // LoadFromStorage would read a second one.
            obj->InternalLoadFromStorage(storage);
            result = std::move(obj);
        }
    } catch (...) {
        try {
            storage.ReadObjectEnd(name, osObject);
        } catch (...) {
        }
        throw;
    }
    storage.ReadObjectEnd(name, osObject);
    return result;
}

TFDStorageManager &FDStorageManager() {
    static TFDStorageManager manager;
    return manager;
}

std::unique_ptr<IFDStanStorage> FDCreateStorage(TFDStorageFormat format) {
    if (format == sfAuto || format == sfJSON)
        return std::make_unique<TFDJSONStorage>();
    return nullptr;
}

} // namespace qn
