#pragma once
// Save and load of an in-memory table set as a table document: the "Manager" object with its
// tables, columns, constraints, views, rows with their versions, relations and change journal.
// Loading replaces: the set is reset (structure read) or cleared (rows only) first; items of
// the named lists are matched with existing ones by kind and name, and a rows-only document of
// one table loads into the set's first table, whatever its name.

#include <memory>
#include <string>

#include "cloud/FDStanStorage.h"
#include "platform/data/FDDatS.h"
#include "platform/data/FDMemTable.h"
#include "platform/files/MemoryStream.h"

namespace qn {

// Registers the kinds of the table set with the class registry; every save and load below
// does it on first use.
void FDDatSRegisterClasses();

// The storable frame of a table-set object: saves and loads it under its kind name (the class
// name less "TFDDatS"). The object is either borrowed (saving, or loading in place) or owned
// (made by the class registry for a list item not yet in its list).
class TFDDatSStorable : public TFDStorableObject {
  public:
    explicit TFDDatSStorable(const TFDDatSObject &object);
    explicit TFDDatSStorable(TFDDatSObject &object);
    explicit TFDDatSStorable(std::unique_ptr<TFDDatSObject> object);

    std::string ClassName() const override { return object_->ClassName(); }
    std::string GetClassPrefix() const override { return "TFDDatS"; }
    void InternalSaveToStorage(IFDStanStorage &storage) const override;
    void InternalLoadFromStorage(IFDStanStorage &storage) override;

    TFDDatSObject &Object() const { return *object_; }
    std::unique_ptr<TFDDatSObject> Release() { return std::move(owned_); }

    // What the object being read belongs to: names and positions are resolved against them.
    TFDDatSManager *OwnerManager = nullptr;
    TFDDatSTable *OwnerTable = nullptr;

  private:
    TFDDatSObject *object_;
    std::unique_ptr<TFDDatSObject> owned_;
};

void FDDatSSaveToStorage(const TFDDatSManager &manager, IFDStanStorage &storage);
void FDDatSLoadFromStorage(TFDDatSManager &manager, IFDStanStorage &storage);

// Whole documents on a stream, from its position. Without options: version 15, compact, meta,
// data and delta stored or read.
void FDDatSSaveToStream(const TFDDatSManager &manager, TMemoryStream &stream,
                        const TFDStorageOptions *options = nullptr);
void FDDatSLoadFromStream(TFDDatSManager &manager, TMemoryStream &stream, const TFDStorageOptions *options = nullptr);

// A memory table saved as a document, and loaded from one: the table is closed and reset, the
// document read, and the table opened on what it brought. A failure leaves the table closed.
void FDMemTableSaveToStream(TFDCustomMemTable &table, TMemoryStream &stream,
                            const TFDStorageOptions *options = nullptr);
void FDMemTableLoadFromStream(TFDCustomMemTable &table, TMemoryStream &stream,
                              const TFDStorageOptions *options = nullptr);

} // namespace qn
