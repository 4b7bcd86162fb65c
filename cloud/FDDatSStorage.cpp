/*
 * Writes a table set to a storage document and reads it back: structure, rows and change journals,
 * as the stored items ask. A TFDDatSStorable frame wraps an object and picks, by its dynamic type,
 * the save or load function for it; lists come back through new frames for their items, so the set
 * is walked from manager to table to column, constraint and view. Each load function reads members
 * in the order its save twin writes them. Switches and cross references are queued as deferred
 * actions that hold references into the objects being read, so those objects must outlive the
 * queue. The kinds must be registered before any reading, which the two storage entry points do
 * themselves.
 */
#include "cloud/FDDatSStorage.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <mutex>

#include "cloud/FDStanError.h"
#include "platform/Exceptions.h"
#include "platform/text/Text.h"

namespace qn {

namespace {

// Member names of the flag sets, in document order.
constexpr const char *kAttributeNames[] = {
    "Searchable", "AllowNull", "FixedLen",   "BlobData", "ReadOnly", "AutoInc", "ROWID", "Default",
    "RowVersion", "Internal",  "Calculated", "Volatile", "Unnamed",  "Virtual", "Base",  "Expr"};
// The leading O keeps these apart from the attribute names: a column writes both sets into the
// same object, and AllowNull and ReadOnly occur in both.
constexpr const char *kOptionNames[] = {"OAllowNull", "OUnique", "OReadOnly",        "OInUpdate",
                                        "OInWhere",   "OInKey",  "OAfterInsChanged", "OAfterUpdChanged"};
// A name's position is the value of its TFDSortOption member, here as in the other flag tables, so
// the order must follow the enumeration. Unique constraints and sort mechanisms share this table.
constexpr const char *kSortOptionNames[] = {"NoCase", "NullFirst", "DescNullLast", "Descending",
                                            "Unique", "Primary",   "NoSymbols"};
constexpr const char *kExpressionOptionNames[] = {"NoCase", "Partial"};
// Indexed directly by the row version value, so the order must be that of rvOriginal, rvCurrent
// and rvProposed.
constexpr const char *kVersionNames[] = {"Original", "Current", "Proposed"};

// Stands for "no number" in row identifiers and change numbers. Saving and loading pass the same
// default, so 0 stays an ordinary identifier.
constexpr std::uint32_t kNoNumber32 = 0xFFFFFFFFu;

// Writes one boolean per flag, with false as the default. The name at index i stands for the
// enumeration value i - first: with first 0, "BlobData" at index 3 tests value 3; with first 1,
// index 0 is skipped and index 1 tests value 0.
template <class E, std::size_t N>
void writeFlags(IFDStanStorage &s, const TSet<E> &set, const char *const (&names)[N], std::size_t first = 0) {
    for (std::size_t i = first; i < N; ++i)
        s.WriteBoolean(names[i], set.contains(static_cast<E>(i - first)), false);
}

// The inverse of writeFlags when its `first` is 0. The set starts empty, so a flag missing from
// the document is off, whatever the object held before.
template <class E, std::size_t N> TSet<E> readFlags(IFDStanStorage &s, const char *const (&names)[N]) {
    TSet<E> set;
    for (std::size_t i = 0; i < N; ++i)
        if (s.ReadBoolean(names[i], false))
            set.include(static_cast<E>(i));
    return set;
}

// An enumeration text that names no member reads as the default.
template <class E> E readEnum(IFDStanStorage &s, std::string_view name, E def) {
    const int v = s.ReadEnum(name, typeInfo<E>(), static_cast<int>(def));
    return v < 0 ? def : static_cast<E>(v);
}

// The kind name is the class name without its first seven characters, the length of "TFDDatS":
// "TFDDatSColumn" gives "Column". A class name of seven characters or fewer gives an empty kind.
std::string kindOf(const TFDDatSObject &o) {
    std::string name = o.ClassName();
    return name.size() > 7 ? name.substr(7) : std::string();
}

// "Name": left out when empty or equal to the kind name; absent leaves the current name.
void writeName(IFDStanStorage &s, const TFDDatSNamedObject &o) {
    if (!o.Name.empty())
        s.WriteString("Name", o.Name, kindOf(o));
}
void readName(IFDStanStorage &s, TFDDatSNamedObject &o) { o.Name = s.ReadString("Name", o.Name); }

// Sizes are held in 64 bits and travel in 32.
std::int32_t sizeToDoc(std::int64_t size) {
    // Values outside the range are pinned to its ends instead of wrapping: 3000000000 is written
    // as 2147483647 and -5 as 0.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(size, 0, INT_MAX));
}

// Deferred actions name the objects they act on and run only when the whole "Manager" has
// been read, or while a failed reading unwinds out of it. An object that leaves the set before
// then (a table or view read a second time in place drops what it held; an item whose reading
// failed is never added) is kept here until the actions have run.
thread_local std::vector<std::unique_ptr<TFDDatSObject>> *tRetired = nullptr;

// Takes ownership in either case. While FDDatSLoadFromStorage is running the object moves to its
// list; at other times tRetired is null and the object is destroyed when this function returns.
template <class T> void retire(std::unique_ptr<T> object) {
    if (tRetired && object)
        tRetired->push_back(std::move(object));
}

template <class T> void retireAll(TFDDatSNamedList<T> &list) {
    for (auto &item : list.TakeAll())
        retire(std::move(item));
}

// Queues the action only for a true value. A false one needs no action because the callers switch
// the property off before they call this. The action holds a reference to the object, which
// therefore has to stay alive until the queue has run.
void deferTrue(IFDStanStorage &s, const char *name, bool value, std::function<void()> action) {
    if (value)
        s.DeferAction(name, "True",
                      [action = std::move(action)](const std::string &, const std::string &) { action(); });
}

// Queued for an empty text as well, so that an old reference is cleared when the action runs. The
// raw pointer points into the object being read, which must neither move nor be destroyed before
// then.
void deferText(IFDStanStorage &s, const char *name, const std::string &text, std::string *target) {
    s.DeferAction(name, text, [target](const std::string &, const std::string &value) { *target = value; });
}

// --- Typed lists ---------------------------------------------------------------------------

void saveItem(IFDStanStorage &s, const TFDDatSObject &o) { TFDDatSStorable(o).SaveToStorage(s); }

template <class T> void saveTypedList(IFDStanStorage &s, const char *listName, const TFDDatSNamedList<T> &list) {
    s.WriteObjectBegin(listName, osTypedArray);
    for (const auto &item : list)
        saveItem(s, *item);
    s.WriteObjectEnd(listName, osTypedArray);
}

// Reads the items of a typed list: an existing item of the same kind and name is read in
// place, anything else is made by the class registry from its "class", read and appended.
// `fallback` may name the item to read in place when nothing matches (rows-only documents).
template <class T>
void loadTypedList(IFDStanStorage &s, const char *listName, TFDDatSNamedList<T> &list, TFDDatSManager *manager,
                   TFDDatSTable *table, const std::function<void(std::unique_ptr<T>)> &append,
                   const std::function<T *(bool first, const std::string &name)> &fallback = nullptr) {
    s.ReadObjectBegin(listName, osTypedArray);
    bool first = true;
    while (!s.IsObjectEnd(listName)) {
        // The class and the name decide where the item goes, so both are read ahead and the
        // position is then put back: LoadFromStorage opens the same object again by itself.
        auto bookmark = s.GetBookmark();
        const std::string cls = s.ReadObjectBegin("", osObject);
        const std::string name = s.ReadString("Name", "");
        s.SetBookmark(*bookmark);

        // Both name and kind must match, so a check constraint does not take the place of a unique
        // constraint of the same name. The search covers items appended earlier in this same loop
        // too: a second column of the same name and kind in one document is read over the first.
        T *target = nullptr;
        if (!cls.empty())
            for (const auto &item : list)
                if (FDDatSSameName(item->Name, name) && SameText(kindOf(*item), cls)) {
                    target = item.get();
                    break;
                }
        // Asked only when no item matched. `first` is true for the first item of the list alone,
        // whether or not that item had a match.
        if (!target && fallback)
            target = fallback(first, name);
        first = false;

        if (target) {
            // This frame only borrows the item, which the list goes on owning. The item keeps its
            // address and its place in the list, and `append` is not called for it.
            TFDDatSStorable frame(static_cast<TFDDatSObject &>(*target));
            frame.OwnerManager = manager;
            frame.OwnerTable = table;
            frame.LoadFromStorage(s);
            continue;
        }
        TFDStorageReg reg = FDStorageManager().LookupClass(cls);
        std::unique_ptr<TFDStorableObject> made = reg.Class.Create();
        auto *frame = dynamic_cast<TFDDatSStorable *>(made.get());
        // Checked before any member is read, so a view found in "ColumnList" is refused with
        // nothing deferred for it. The static_cast further down relies on this check.
        if (!frame || !dynamic_cast<T *>(&frame->Object()))
            throw EInvalidCast("Invalid class typecast: " + cls + " in " + listName);
        frame->OwnerManager = manager;
        frame->OwnerTable = table;
        try {
            frame->LoadFromStorage(s);
        } catch (...) {
            // Members read before the failure may already have queued actions that refer to this
            // object. Left in the frame, it would be destroyed during unwinding, before those
            // actions run.
            retire(frame->Release());
            throw;
        }
        // The item joins its list only now, when it has been read in full. Until this point a
        // search of the list by name does not find it.
        std::unique_ptr<TFDDatSObject> obj = frame->Release();
        append(std::unique_ptr<T>(static_cast<T *>(obj.release())));
    }
    s.ReadObjectEnd(listName, osTypedArray);
}

// --- Columns -------------------------------------------------------------------------------

void saveColumn(IFDStanStorage &s, const TFDDatSColumn &c) {
    writeName(s, c);
    s.WriteString("SourceName", c.SourceName, "");
    s.WriteInteger("SourceID", c.SourceID, 0);
    s.WriteEnum("DataType", c.DataType(), dtUnknown);
    s.WriteInteger("Precision", c.Precision, 0);
    s.WriteInteger("Scale", c.Scale, 0);
    s.WriteInteger("Size", sizeToDoc(c.Size), 0);
    writeFlags(s, c.Attributes, kAttributeNames);
    // The default is the caAutoInc attribute and not a constant: with the attribute set and
    // AutoIncrement true, the value equals its default. loadColumn has to use the same default,
    // and so must read the attributes first.
    s.WriteBoolean("AutoIncrement", c.AutoIncrement, c.Attributes.contains(caAutoInc));
    s.WriteInteger("AutoIncrementSeed", c.AutoIncrementSeed, 1);
    s.WriteInteger("AutoIncrementStep", c.AutoIncrementStep, 1);
    // A caption that merely repeats the column's name is not stored. When "Caption" is absent,
    // loadColumn leaves the column's own Caption as it was.
    if (c.ActualCaption() != c.Name)
        s.WriteString("Caption", c.ActualCaption(), "");
    s.WriteString("Expression", c.Expression, "");
    writeFlags(s, c.Options, kOptionNames);
    s.WriteString("OriginTabName", c.OriginTabName, "");
    s.WriteString("OriginColName", c.ActualOriginColName(), "");
    // Stored only when it is known and differs from the column's type. On loading, an absent
    // member leaves the column's source type untouched, which is why loadColumn tests for it
    // instead of reading a default.
    if (c.SourceDataType != dtUnknown && c.SourceDataType != c.DataType())
        s.WriteEnum("SourceDataType", c.SourceDataType, dtUnknown);
    s.WriteInteger("SourcePrecision", c.SourcePrecision, 0);
    s.WriteInteger("SourceScale", c.SourceScale, 0);
    s.WriteInteger("SourceSize", sizeToDoc(c.SourceSize), 0);
    s.WriteString("SourceDataTypeName", c.SourceDataTypeName, "");
    s.WriteString("SourceDirectory", c.SourceDataTypeName, "");
    s.WriteString("SourceGenerator", c.SourceGenerator, "");
}

void loadColumn(IFDStanStorage &s, TFDDatSColumn &c) {
    readName(s, c);
    c.SourceName = s.ReadString("SourceName", "");
    c.SourceID = s.ReadInteger("SourceID", 0);
    // The type first: changing it resets precision, scale and size.
    c.SetDataType(readEnum(s, "DataType", dtUnknown));
    c.Precision = s.ReadInteger("Precision", 0);
    c.Scale = s.ReadInteger("Scale", 0);
    c.Size = s.ReadInteger("Size", 0);
    c.Attributes = readFlags<TFDDataAttribute>(s, kAttributeNames);
    // Needs the attributes read just above, since they supply the default when the member is
    // absent.
    c.AutoIncrement = s.ReadBoolean("AutoIncrement", c.Attributes.contains(caAutoInc));
    c.AutoIncrementSeed = s.ReadInteger("AutoIncrementSeed", 1);
    c.AutoIncrementStep = s.ReadInteger("AutoIncrementStep", 1);
    // Restarts the counter from the seed and step just read. It comes before any row is loaded;
    // loadRows then adjusts the counter for each row it reads.
    c.ResetAutoInc();
    c.Caption = s.ReadString("Caption", c.Caption);
    c.Expression = s.ReadString("Expression", "");
    c.Options = readFlags<TFDDataOption>(s, kOptionNames);
    // Documents come in two forms here: one member "OriginName", or a table name and a column name
    // apart. In the first form the table name is not assigned and keeps its value.
    if (s.TestProperty("OriginName")) {
        c.OriginColName = s.ReadString("OriginName", "");
    } else {
        c.OriginTabName = s.ReadString("OriginTabName", "");
        c.OriginColName = s.ReadString("OriginColName", "");
    }
    if (s.TestProperty("SourceDataType"))
        c.SourceDataType = readEnum(s, "SourceDataType", dtUnknown);
    c.SourcePrecision = s.ReadInteger("SourcePrecision", 0);
    c.SourceScale = s.ReadInteger("SourceScale", 0);
    c.SourceSize = s.ReadInteger("SourceSize", 0);
    c.SourceDataTypeName = s.ReadString("SourceDataTypeName", "");
    if (s.TestProperty("SourceDirectory"))
        c.SourceDataTypeName = s.ReadString("SourceDirectory", c.SourceDataTypeName);
    c.SourceGenerator = s.ReadString("SourceGenerator", "");
}

// --- Constraints, relations, views ---------------------------------------------------------

void saveConstraint(IFDStanStorage &s, const TFDDatSConstraintBase &c) {
    writeName(s, c);
    s.WriteBoolean("Enforce", c.Enforce, true);
    s.WriteBoolean("Rely", c.Rely, true);
    s.WriteEnum("CheckTime", c.CheckTime, ctAtEditEnd);
    s.WriteString("Message", c.Message, "");
    // The members above are common to all constraints. A constraint that is none of the three
    // kinds tested here is stored with those alone.
    if (auto *u = dynamic_cast<const TFDDatSUniqueConstraint *>(&c)) {
        s.WriteString("ColumnNames", u->ColumnNames, "");
        writeFlags(s, u->Options, kSortOptionNames);
    } else if (auto *f = dynamic_cast<const TFDDatSForeignKeyConstraint *>(&c)) {
        s.WriteString("ColumnNames", f->ColumnNames, "");
        s.WriteString("RelatedColumnNames", f->RelatedColumnNames, "");
        s.WriteString("RelatedTableName", f->RelatedTableName, "");
        s.WriteEnum("DeleteRule", f->DeleteRule, rrCascade);
        s.WriteEnum("InsertRule", f->InsertRule, rrCascade);
        s.WriteEnum("UpdateRule", f->UpdateRule, rrCascade);
        s.WriteEnum("AcceptRejectRule", f->AcceptRejectRule, arCascade);
        s.WriteBoolean("FieldValueRequired", f->FieldValueRequired, false);
        s.WriteString("ParentMessage", f->ParentMessage, "");
    } else if (auto *k = dynamic_cast<const TFDDatSCheckConstraint *>(&c)) {
        s.WriteString("Expression", k->Expression, "");
    }
}

void loadConstraint(IFDStanStorage &s, TFDDatSConstraintBase &c) {
    // The constraint stays off until the deferred action runs after the whole set is read. A
    // foreign key can name a table that comes later in the document, and the rows are read after
    // the constraints.
    c.Enforce = false;
    readName(s, c);
    deferTrue(s, "Enforce", s.ReadBoolean("Enforce", true), [&c] { c.Enforce = true; });
    c.Rely = s.ReadBoolean("Rely", true);
    c.CheckTime = readEnum(s, "CheckTime", ctAtEditEnd);
    c.Message = s.ReadString("Message", "");
    if (auto *u = dynamic_cast<TFDDatSUniqueConstraint *>(&c)) {
        u->ColumnNames = s.ReadString("ColumnNames", "");
        u->Options = readFlags<TFDSortOption>(s, kSortOptionNames);
    } else if (auto *f = dynamic_cast<TFDDatSForeignKeyConstraint *>(&c)) {
        f->ColumnNames = s.ReadString("ColumnNames", "");
        f->RelatedColumnNames = s.ReadString("RelatedColumnNames", "");
        f->RelatedTableName = s.ReadString("RelatedTableName", "");
        f->DeleteRule = readEnum(s, "DeleteRule", rrCascade);
        f->InsertRule = readEnum(s, "InsertRule", rrCascade);
        f->UpdateRule = readEnum(s, "UpdateRule", rrCascade);
        f->AcceptRejectRule = readEnum(s, "AcceptRejectRule", arCascade);
        f->FieldValueRequired = s.ReadBoolean("FieldValueRequired", false);
        f->ParentMessage = s.ReadString("ParentMessage", "");
    } else if (auto *k = dynamic_cast<TFDDatSCheckConstraint *>(&c)) {
        k->Expression = s.ReadString("Expression", "");
    }
}

void saveRelation(IFDStanStorage &s, const TFDDatSRelation &r) {
    writeName(s, r);
    s.WriteString("ChildTable", r.ChildTable, "");
    s.WriteString("ChildKeyConstraint", r.ChildKeyConstraint, "");
    s.WriteString("ChildColumnNames", r.ChildColumnNames, "");
    s.WriteBoolean("Nested", r.Nested, false);
    s.WriteString("ParentTable", r.ParentTable, "");
    s.WriteString("ParentKeyConstraint", r.ParentKeyConstraint, "");
    s.WriteString("ParentColumnNames", r.ParentColumnNames, "");
}

// The references take effect once the whole document, with every table it names, is read.
void loadRelation(IFDStanStorage &s, TFDDatSRelation &r) {
    readName(s, r);
    // Each reference is read at once, to keep the reading order, but assigned later. Until the
    // queue runs, the relation still holds its former texts.
    deferText(s, "ChildTable", s.ReadString("ChildTable", ""), &r.ChildTable);
    deferText(s, "ChildKeyConstraint", s.ReadString("ChildKeyConstraint", ""), &r.ChildKeyConstraint);
    deferText(s, "ChildColumnNames", s.ReadString("ChildColumnNames", ""), &r.ChildColumnNames);
    r.Nested = s.ReadBoolean("Nested", false);
    deferText(s, "ParentTable", s.ReadString("ParentTable", ""), &r.ParentTable);
    deferText(s, "ParentKeyConstraint", s.ReadString("ParentKeyConstraint", ""), &r.ParentKeyConstraint);
    deferText(s, "ParentColumnNames", s.ReadString("ParentColumnNames", ""), &r.ParentColumnNames);
}

// Shared by range, details and master mechanisms. A column count of -1 is the default and so the
// value of an absent member, which leaves 0 free as a real count.
void saveRange(IFDStanStorage &s, const TFDDatSMechRange &m) {
    s.WriteBoolean("BottomExclusive", m.BottomExclusive, false);
    s.WriteBoolean("TopExclusive", m.TopExclusive, false);
    s.WriteInteger("BottomColumnCount", m.BottomColumnCount, -1);
    s.WriteInteger("TopColumnCount", m.TopColumnCount, -1);
}

void loadRange(IFDStanStorage &s, TFDDatSMechRange &m) {
    m.BottomExclusive = s.ReadBoolean("BottomExclusive", false);
    m.TopExclusive = s.ReadBoolean("TopExclusive", false);
    m.BottomColumnCount = s.ReadInteger("BottomColumnCount", -1);
    m.TopColumnCount = s.ReadInteger("TopColumnCount", -1);
}

// Takes the names from the type information and drops the two-letter prefix, so rsInserted travels
// as "Inserted". The list is built once, on first use, and the index of a name is the value of its
// state.
const std::vector<std::string> &rowStateNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const auto &full : typeInfo<TFDDatSRowState>().enumNames)
            n.push_back(full.substr(2));
        return n;
    }();
    return names;
}

void saveMech(IFDStanStorage &s, const TFDDatSMechBase &m) {
    s.WriteBoolean("Active", m.Active, false);
    s.WriteBoolean("Locator", m.Locator, false);
    // The order of these tests matters. Details and master mechanisms are ranges as well, so the
    // plain range is tested last; tested earlier, it would catch them and their relation names
    // would not be stored.
    if (auto *sort = dynamic_cast<const TFDDatSMechSort *>(&m)) {
        s.WriteString("Expression", sort->Expression, "");
        s.WriteString("Columns", sort->Columns, "");
        s.WriteString("DescendingColumns", sort->DescendingColumns, "");
        s.WriteString("CaseInsensitiveColumns", sort->CaseInsensitiveColumns, "");
        writeFlags(s, sort->SortOptions, kSortOptionNames);
    } else if (auto *rs = dynamic_cast<const TFDDatSMechRowState *>(&m)) {
        const auto &names = rowStateNames();
        for (std::size_t i = 0; i < names.size(); ++i)
            s.WriteBoolean(names[i], rs->RowStates.contains(static_cast<TFDDatSRowState>(i)), false);
    } else if (auto *d = dynamic_cast<const TFDDatSMechDistinct *>(&m)) {
        s.WriteInteger("ColumnCount", d->ColumnCount, -1);
    } else if (auto *f = dynamic_cast<const TFDDatSMechFilter *>(&m)) {
        s.WriteString("Expression", f->Expression, "");
        writeFlags(s, f->ExpressionOptions, kExpressionOptionNames);
    } else if (auto *det = dynamic_cast<const TFDDatSMechDetails *>(&m)) {
        saveRange(s, *det);
        s.WriteString("ParentRelation", det->ParentRelation, "");
    } else if (auto *mas = dynamic_cast<const TFDDatSMechMaster *>(&m)) {
        saveRange(s, *mas);
        s.WriteString("ChildRelation", mas->ChildRelation, "");
    } else if (auto *r = dynamic_cast<const TFDDatSMechRange *>(&m)) {
        saveRange(s, *r);
    }
}

void loadMech(IFDStanStorage &s, TFDDatSMechBase &m) {
    // Off while the set is incomplete, because a mechanism can depend on relations, and
    // loadManager reads those after all the tables.
    m.Active = false;
    deferTrue(s, "Active", s.ReadBoolean("Active", false), [&m] { m.Active = true; });
    m.Locator = s.ReadBoolean("Locator", false);
    if (auto *sort = dynamic_cast<TFDDatSMechSort *>(&m)) {
        sort->Expression = s.ReadString("Expression", "");
        sort->Columns = s.ReadString("Columns", "");
        sort->DescendingColumns = s.ReadString("DescendingColumns", "");
        sort->CaseInsensitiveColumns = s.ReadString("CaseInsensitiveColumns", "");
        sort->SortOptions = readFlags<TFDSortOption>(s, kSortOptionNames);
    } else if (auto *rs = dynamic_cast<TFDDatSMechRowState *>(&m)) {
        const auto &names = rowStateNames();
        // The loop below only adds states, so those the mechanism was created with have to be
        // removed first.
        rs->RowStates = {};
        for (std::size_t i = 0; i < names.size(); ++i)
            if (s.ReadBoolean(names[i], false))
                rs->RowStates.include(static_cast<TFDDatSRowState>(i));
    } else if (auto *d = dynamic_cast<TFDDatSMechDistinct *>(&m)) {
        d->ColumnCount = s.ReadInteger("ColumnCount", -1);
    } else if (auto *f = dynamic_cast<TFDDatSMechFilter *>(&m)) {
        f->Expression = s.ReadString("Expression", "");
        f->ExpressionOptions = readFlags<TFDExpressionOption>(s, kExpressionOptionNames);
    } else if (auto *det = dynamic_cast<TFDDatSMechDetails *>(&m)) {
        loadRange(s, *det);
        // Deferred because the relation named here has not been read yet: "RelationList" follows
        // "TableList" in the document.
        deferText(s, "ParentRelation", s.ReadString("ParentRelation", ""), &det->ParentRelation);
    } else if (auto *mas = dynamic_cast<TFDDatSMechMaster *>(&m)) {
        loadRange(s, *mas);
        deferText(s, "ChildRelation", s.ReadString("ChildRelation", ""), &mas->ChildRelation);
    } else if (auto *r = dynamic_cast<TFDDatSMechRange *>(&m)) {
        loadRange(s, *r);
    }
}

void saveAggregate(IFDStanStorage &s, const TFDDatSAggregate &a) {
    writeName(s, a);
    s.WriteBoolean("Active", a.Active, false);
    s.WriteString("Expression", a.Expression, "");
    s.WriteInteger("GroupingLevel", a.GroupingLevel, 0);
}

void loadAggregate(IFDStanStorage &s, TFDDatSAggregate &a) {
    // Switched off first, since deferTrue queues nothing for a stored false.
    a.Active = false;
    readName(s, a);
    deferTrue(s, "Active", s.ReadBoolean("Active", false), [&a] { a.Active = true; });
    a.Expression = s.ReadString("Expression", "");
    a.GroupingLevel = s.ReadInteger("GroupingLevel", 0);
}

void saveView(IFDStanStorage &s, const TFDDatSView &v) {
    writeName(s, v);
    s.WriteBoolean("Active", v.Active, false);
    s.WriteString("SourceView", v.SourceView, "");
    s.WriteObjectBegin("ViewMechList", osFlatArray);
    for (const auto &m : v.Mechanisms)
        saveItem(s, *m);
    s.WriteObjectEnd("ViewMechList", osFlatArray);
    saveTypedList(s, "AggregateList", v.Aggregates);
}

void loadView(IFDStanStorage &s, TFDDatSView &v, TFDDatSTable *table) {
    v.Active = false;
    readName(s, v);
    deferTrue(s, "Active", s.ReadBoolean("Active", false), [&v] { v.Active = true; });
    // The source is one of the views of the same table read before this one.
    const std::string source = s.ReadString("SourceView", "");
    // Cleared first, so a name that matches no view, or matches this view itself, leaves it
    // without a source. With A read before B, B may name A; if A names B, B is not in the list yet
    // and the reference is dropped. The spelling kept is that of the view found.
    v.SourceView.clear();
    if (!source.empty() && table)
        if (TFDDatSView *found = table->Views.FindByName(source); found && found != &v)
            v.SourceView = found->Name;
    // Mechanism items carry no "class", so the registry finds no kind for them.
    // The steps of the registry's LoadObject, done here so that a mechanism whose reading
    // fails outlives the actions it deferred.
    s.ReadObjectBegin("ViewMechList", osFlatArray);
    // When the same view is read twice in one document, these mechanisms may have queued actions
    // of their own, so they are set aside and not destroyed. The null pointers left by the moves
    // are removed by the clear that follows.
    for (auto &m : v.Mechanisms)
        retire(std::move(m));
    v.Mechanisms.clear();
    while (!s.IsObjectEnd("ViewMechList")) {
        const std::string cls = s.ReadObjectBegin("", osObject);
        try {
            std::unique_ptr<TFDStorableObject> made = FDStorageManager().LookupClass(cls).Class.Create();
            auto *frame = dynamic_cast<TFDDatSStorable *>(made.get());
            if (!frame || !dynamic_cast<TFDDatSMechBase *>(&frame->Object()))
                throw EInvalidCast("Invalid class typecast in ViewMechList");
            try {
                // The object has already been opened to learn its class, so only its members are
                // read here. LoadFromStorage would open it again, which is why loadTypedList goes
                // back to its bookmark before calling that.
                frame->InternalLoadFromStorage(s);
            } catch (...) {
                retire(frame->Release());
                throw;
            }
            // The first release takes the object out of the frame, the second gives up the pointer
            // so that it can be stored under the mechanism type. The dynamic_cast above has shown
            // that the cast is valid.
            v.Mechanisms.emplace_back(static_cast<TFDDatSMechBase *>(frame->Release().release()));
        } catch (...) {
            // The object is closed on failure too, so that the storage leaves the level it had
            // entered. An error from the closing itself is swallowed, so the caller receives the
            // one that came first.
            try {
                s.ReadObjectEnd(cls, osObject);
            } catch (...) {
            }
            throw;
        }
        s.ReadObjectEnd(cls, osObject);
    }
    s.ReadObjectEnd("ViewMechList", osFlatArray);
    loadTypedList<TFDDatSAggregate>(s, "AggregateList", v.Aggregates, nullptr, table,
                                    [&v](std::unique_ptr<TFDDatSAggregate> a) { v.Aggregates.Add(std::move(a)); });
}

// --- Rows ----------------------------------------------------------------------------------

bool isSecondPassType(TFDDataType t) {
    switch (t) {
    case dtByteString:
    case dtBlob:
    case dtMemo:
    case dtWideMemo:
    case dtXML:
    case dtHBlob:
    case dtHMemo:
    case dtWideHMemo:
    case dtHBFile:
        return true;
    default:
        return false;
    }
}

// The range test leans on the order of the enumeration: a type inserted between dtBoolean and
// dtWideString joins the first pass and thereby changes the document.
bool isFirstPassType(TFDDataType t) { return (t >= dtBoolean && t <= dtWideString) || t == dtGUID || t == dtObject; }

// The columns of a row object in the order they travel.
struct TRowLayout {
    std::vector<int> first, parentRefs, second;
    // Sorts the column indexes into groups, keeping table order within each. For columns of type
    // dtBlob, dtWideString, dtParentRowRef and dtBoolean, version 15 gives 1, 3, 2, 0. Version 14
    // gives 1, 3, 0, because parent references are not stored before version 15.
    explicit TRowLayout(const TFDDatSTable &t, int version) {
        for (int i = 0; i < t.Columns.Count(); ++i) {
            const TFDDataType type = t.Columns[i].DataType();
            if (isFirstPassType(type))
                first.push_back(i);
            else if (type == dtParentRowRef && version >= 15)
                parentRefs.push_back(i);
            else if (isSecondPassType(type))
                second.push_back(i);
        }
    }
    // Used by both saveRow and loadRow, which keeps the order of the values the same in the two
    // directions.
    template <class F> void forEach(F &&f) const {
        for (int i : first)
            f(i);
        for (int i : parentRefs)
            f(i);
        for (int i : second)
            f(i);
    }
};

void saveRow(IFDStanStorage &s, const TFDDatSTable &t, const TFDDatSRow &r, const TRowLayout &layout) {
    s.WriteObjectBegin("Row", osObject);
    s.WriteLongWord("RowID", static_cast<std::uint32_t>(r.RowID), kNoNumber32);
    s.WriteEnum("RowState", r.RowState, rsUnchanged);
    s.WriteEnum("RowPriorState", r.RowPriorState, rsDetached);
    // The error travels as two nested objects, "Exception" and inside it one named after the
    // error's kind. loadRow recovers the kind from the name of the inner object.
    if (r.Error) {
        s.WriteObjectBegin("Exception", osObject);
        s.WriteObjectBegin(r.Error->Kind, osObject);
        s.WriteInteger("FDCode", r.Error->FDCode, 0);
        s.WriteString("Message", r.Error->Message, "");
        if (s.GetStreamVersion() >= 8)
            s.WriteString("FDObjName", r.Error->FDObjName, "");
        s.WriteObjectEnd(r.Error->Kind, osObject);
        s.WriteObjectEnd("Exception", osObject);
    }
    for (TFDDatSRowVersion v : {rvOriginal, rvCurrent, rvProposed}) {
        // A version the row lacks is not written at all. loadRow takes a missing object as the
        // sign to drop that version, so absent and empty versions stay distinct.
        const TFDDatSRowData *data = r.Version(v);
        if (!data)
            continue;
        s.WriteObjectBegin(kVersionNames[v], osObject);
        layout.forEach([&](int i) {
            const auto index = static_cast<std::size_t>(i);
            // Null values are left out, as are columns beyond the width of the version's data. An
            // empty but present value is still written, with length 0.
            if (index >= data->size() || !(*data)[index])
                return;
            const std::string &bytes = *(*data)[index];
            const TFDDatSColumn &col = t.Columns[i];
            s.WriteValue(col.Name, i, col.DataType(), bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        });
        s.WriteObjectEnd(kVersionNames[v], osObject);
    }
    s.WriteObjectEnd("Row", osObject);
}

void saveRows(IFDStanStorage &s, const TFDDatSTable &t) {
    // With siData every row is stored. With siDelta alone only inserted, deleted and modified rows
    // are, and unchanged ones are passed over.
    const bool all = s.IsStored(siData);
    const TRowLayout layout(t, s.GetStreamVersion());
    s.WriteObjectBegin("RowList", osFlatArray);
    const int count = t.Rows().Count();
    // After the 100th row of a long list the stream is sized for the whole list at once.
    const std::int64_t start = s.BeginGrowthEstimation();
    int written = 0;
    for (const auto &row : t.Rows()) {
        if (!all && row->RowState != rsInserted && row->RowState != rsDeleted && row->RowState != rsModified)
            continue;
        saveRow(s, t, *row, layout);
        // The factor is the total over the 100 rows measured, plus one for reserve: 1000 rows give
        // 11. The test for equality makes this happen once at most. `count` includes rows that are
        // passed over, so a list of changes with fewer than 100 rows written never gets here.
        if (++written == 100 && count >= 500)
            s.EndGrowthEstimation(start, static_cast<std::uint32_t>(count / 100 + 1));
    }
    s.WriteObjectEnd("RowList", osFlatArray);
}

void loadRow(IFDStanStorage &s, const TFDDatSTable &t, TFDDatSRow &r, const TRowLayout &layout) {
    s.ReadObjectBegin("Row", osObject);
    r.RowID = s.ReadLongWord("RowID", kNoNumber32);
    r.RowState = readEnum(s, "RowState", rsUnchanged);
    r.RowPriorState = readEnum(s, "RowPriorState", rsDetached);
    if (s.TestObject("Exception")) {
        s.ReadObjectBegin("Exception", osObject);
        const std::string kind = s.ReadObjectBegin("", osObject);
        FDStorageManager().LookupClass(kind);
        auto error = std::make_unique<TFDDatSRowError>();
        error->Kind = kind;
        error->FDCode = s.ReadInteger("FDCode", 0);
        error->Message = s.ReadString("Message", "");
        if (s.GetStreamVersion() >= 8)
            error->FDObjName = s.ReadString("FDObjName", "");
        s.ReadObjectEnd(kind, osObject);
        s.ReadObjectEnd("Exception", osObject);
        r.Error = std::move(error);
    }
    // Each version gets a place for every column of the table, including those the document leaves
    // out, so the column index can be used directly.
    const auto width = static_cast<std::size_t>(t.Columns.Count());
    for (TFDDatSRowVersion v : {rvOriginal, rvCurrent, rvProposed}) {
        if (!s.TestAndReadObjectBegin(kVersionNames[v], osObject)) {
            r.DropVersion(v);
            continue;
        }
        TFDDatSRowData &data = r.CreateVersion(v, width);
        layout.forEach([&](int i) {
            const TFDDatSColumn &col = t.Columns[i];
            const void *buffer = nullptr;
            std::uint32_t length = 0;
            if (!s.ReadValue(col.Name, i, col.DataType(), buffer, length))
                return;
            // A type of fixed size takes its length from the type, not from the storage; other
            // types use the length reported. A value that is present but comes without a buffer
            // becomes an empty text and not a null.
            const std::uint32_t fixed = FDDataTypeSize(col.DataType());
            const std::uint32_t size = fixed ? fixed : length;
            std::string &value = data[static_cast<std::size_t>(i)].emplace();
            if (buffer)
                value.assign(static_cast<const char *>(buffer), size);
        });
        s.ReadObjectEnd(kVersionNames[v], osObject);
    }
    s.ReadObjectEnd("Row", osObject);
}

void loadRows(IFDStanStorage &s, TFDDatSTable &t) {
    s.ReadObjectBegin("RowList", osFlatArray);
    // Worked out once for the whole list. The columns must be complete by now, which is why
    // loadTable reads the rows after the column list.
    const TRowLayout layout(t, s.GetStreamVersion());
    t.BeginLoadData();
    try {
        const TFDDatSRow *previous = nullptr;
        while (!s.IsObjectEnd("RowList")) {
            auto made = t.NewRow();
            // A new row comes with a current version of its own. It is dropped so that the row
            // ends up with just the versions the document gives it.
            made->DropVersion(rvCurrent);
            TFDDatSRow &row = t.AddRow(std::move(made));
            loadRow(s, t, row, layout);
            t.AdjustAutoInc(row);
            // Keeps new identifiers above those loaded: with NextRowID at 10, a row numbered 41
            // moves it to 42, while a row numbered 7 changes nothing.
            if (row.RowID >= t.NextRowID)
                t.NextRowID = row.RowID + 1;
            // The flag is only ever cleared here. Identifiers 5, 9, 7 clear it at the third row,
            // and two equal ones in succession do so as well.
            if (previous && previous->RowID >= row.RowID)
                t.RowsOrdered = false;
            previous = &row;
        }
    } catch (...) {
        // Loading mode is left on failure too, otherwise the table would stay in it after the
        // exception.
        t.EndLoadData();
        throw;
    }
    t.EndLoadData();
    s.ReadObjectEnd("RowList", osFlatArray);
}

// --- Change journal ------------------------------------------------------------------------

void saveJournal(IFDStanStorage &s, const TFDDatSUpdatesJournal &j, const TFDDatSManager *manager) {
    s.WriteObjectBegin("UpdatesJournal", osObject);
    s.WriteLongWord("SavePoint", static_cast<std::uint32_t>(j.SavePoint), 0);
    const bool changesList = s.GetStreamVersion() >= 11;
    // From version 11 the changes have a list of their own; before that they sit directly in the
    // journal object. loadJournal chooses the name that ends its loop by the same rule.
    if (changesList)
        s.WriteObjectBegin("Changes", osFlatArray);
    for (const TFDDatSRow *row = j.First(); row; row = TFDDatSUpdatesJournal::Next(*row)) {
        s.WriteObjectBegin("Change", osObject);
        if (manager)
            s.WriteInteger("TabID", manager->Tables().IndexOf(row->Table()), -1);
        s.WriteLongWord("RowID", static_cast<std::uint32_t>(row->RowID), kNoNumber32);
        s.WriteLongWord("ChangeNumber", static_cast<std::uint32_t>(row->ChangeNumber()), kNoNumber32);
        s.WriteObjectEnd("Change", osObject);
    }
    if (changesList)
        s.WriteObjectEnd("Changes", osFlatArray);
    s.WriteObjectEnd("UpdatesJournal", osObject);
}

// The journal is rebuilt from the document in its order; a change that names no table or no
// row is skipped. The rows' states come from the rows themselves.
void loadJournal(IFDStanStorage &s, TFDDatSUpdatesJournal &j, TFDDatSManager *manager, TFDDatSTable *table) {
    // The caller has already opened "UpdatesJournal" and closes it afterwards; this function reads
    // only what lies between.
    j.SavePoint = s.ReadLongWord("SavePoint", 0);
    const bool changesList = s.GetStreamVersion() >= 11;
    const char *listName = changesList ? "Changes" : "UpdatesJournal";
    if (changesList)
        s.ReadObjectBegin("Changes", osFlatArray);
    while (!s.IsObjectEnd(listName)) {
        s.ReadObjectBegin("Change", osObject);
        const int tabId = manager ? s.ReadInteger("TabID", -1) : 0;
        const std::uint32_t rowId = s.ReadLongWord("RowID", kNoNumber32);
        const std::uint32_t number = s.ReadLongWord("ChangeNumber", kNoNumber32);
        // Closed before the table and the row are looked up, so that skipping a change leaves the
        // storage at the next one.
        s.ReadObjectEnd("Change", osObject);
        TFDDatSTable *owner = table;
        // "TabID" is a position in the set's table list. A missing, negative or too large value
        // gives no owner, and the change is skipped.
        if (manager)
            owner = tabId >= 0 && tabId < manager->Tables().Count() ? &manager->Tables()[tabId] : nullptr;
        if (!owner)
            continue;
        if (TFDDatSRow *row = owner->FindRowByID(rowId))
            j.AppendRow(*row, number);
    }
    if (changesList)
        s.ReadObjectEnd("Changes", osFlatArray);
}

// --- Tables and the table set --------------------------------------------------------------

void saveTable(IFDStanStorage &s, const TFDDatSTable &t) {
    const int version = s.GetStreamVersion();
    writeName(s, t);
    s.WriteString("SourceName", t.SourceName, "");
    s.WriteInteger("SourceID", t.SourceID, 0);
    // A document without siMeta carries only the table's name and source from this function,
    // besides rows and journal. Loading it relies on columns that are already there.
    if (s.IsStored(siMeta)) {
        s.WriteInteger("TabID", t.TabID(), -1);
        s.WriteBoolean("CaseSensitive", t.CaseSensitive, true);
        if (version >= 12)
            s.WriteBoolean("EnforceConstraints", t.EnforceConstraints(), true);
        s.WriteLongWord("Locale", t.Locale, 0);
        s.WriteInteger("MinimumCapacity", t.MinimumCapacity, 0);
        s.WriteBoolean("Nested", t.Nested, false);
        s.WriteBoolean("Round2Scale", t.Round2Scale, false);
        if (version >= 14)
            s.WriteBoolean("CheckPrecision", t.CheckPrecision, false);
        if (version >= 7)
            s.WriteBoolean("StrsTrim2Len", t.StrsTrim2Len, false);
        s.WriteBoolean("CheckNotNull", t.CheckNotNull, true);
        if (version >= 6)
            s.WriteBoolean("CheckReadOnly", t.CheckReadOnly, true);
        if (version >= 12)
            s.WriteInteger("InlineDataSize", t.Columns.InlineDataSize, 1000);

        s.WriteObjectBegin("ColumnList", osTypedArray);
        // The place of this member depends on the version: inside the column list before version
        // 12, directly in the table from 12 on. loadTable makes the same distinction.
        if (version < 12)
            s.WriteInteger("InlineDataSize", t.Columns.InlineDataSize, 1000);
        for (const auto &c : t.Columns)
            saveItem(s, *c);
        s.WriteObjectEnd("ColumnList", osTypedArray);

        s.WriteObjectBegin("ConstraintList", osTypedArray);
        if (version < 12)
            s.WriteBoolean("Enforce", t.Constraints.Enforce, true);
        for (const auto &c : t.Constraints)
            saveItem(s, *c);
        s.WriteObjectEnd("ConstraintList", osTypedArray);

        // The engine's own views (indexes, filters and the like) are not part of the document.
        s.WriteObjectBegin("ViewList", osTypedArray);
        for (const auto &v : t.Views)
            if (v->Creator == vcUser)
                saveItem(s, *v);
        s.WriteObjectEnd("ViewList", osTypedArray);
    }
    if (s.IsStored(siData) || s.IsStored(siDelta))
        saveRows(s, t);
    // Only a table that keeps its own journal stores one here. The journal of the whole set is
    // written by saveManager.
    if (t.OwnUpdates() && s.IsStored(siDelta))
        saveJournal(s, *t.OwnUpdates(), nullptr);
}

void loadTable(IFDStanStorage &s, TFDDatSTable &t) {
    const int version = s.GetStreamVersion();
    const bool meta = s.IsStored(siMeta);
    if (meta) {
        // Reset would destroy these while queued actions may still refer to them, as happens when
        // one document holds the same table twice. Columns need no such care, because loadColumn
        // defers nothing.
        retireAll(t.Constraints);
        retireAll(t.Views);
        t.Reset();
    } else {
        t.Clear();
    }
    readName(s, t);
    t.SourceName = s.ReadString("SourceName", "");
    t.SourceID = s.ReadInteger("SourceID", 0);
    if (meta) {
        s.ReadInteger("TabID", -1); // a table's position is its place in the list
        t.CaseSensitive = s.ReadBoolean("CaseSensitive", true);
        if (version >= 12) {
            // Off while the rows are read and until the deferred action runs, so that rows can
            // arrive before the rows of other tables they depend on.
            t.SetEnforceConstraints(false);
            deferTrue(s, "EnforceConstraints", s.ReadBoolean("EnforceConstraints", true),
                      [&t] { t.SetEnforceConstraints(true); });
        }
        t.Locale = s.ReadLongWord("Locale", 0);
        t.MinimumCapacity = s.ReadInteger("MinimumCapacity", 0);
        t.Nested = s.ReadBoolean("Nested", false);
        t.Round2Scale = s.ReadBoolean("Round2Scale", false);
        if (version >= 14)
            t.CheckPrecision = s.ReadBoolean("CheckPrecision", false);
        if (version >= 7)
            t.StrsTrim2Len = s.ReadBoolean("StrsTrim2Len", false);
        t.CheckNotNull = s.ReadBoolean("CheckNotNull", true);
        if (version >= 6)
            t.CheckReadOnly = s.ReadBoolean("CheckReadOnly", true);
        if (version >= 12)
            t.Columns.InlineDataSize = s.ReadInteger("InlineDataSize", 1000);

        // The column list of older documents opens with its inline data size; the typed list
        // reader would take that member for an item, so it is read here first.
        if (version < 12) {
            auto bookmark = s.GetBookmark();
            s.ReadObjectBegin("ColumnList", osTypedArray);
            t.Columns.InlineDataSize = s.ReadInteger("InlineDataSize", 1000);
            // Goes back to the start of the list, because loadTypedList opens it itself.
            s.SetBookmark(*bookmark);
        }
        loadTypedList<TFDDatSColumn>(s, "ColumnList", t.Columns, nullptr, &t,
                                     [&t](std::unique_ptr<TFDDatSColumn> c) { t.Columns.Add(std::move(c)); });
        loadTypedList<TFDDatSConstraintBase>(
            s, "ConstraintList", t.Constraints, nullptr, &t,
            [&t](std::unique_ptr<TFDDatSConstraintBase> c) { t.Constraints.Add(std::move(c)); });
        loadTypedList<TFDDatSView>(s, "ViewList", t.Views, nullptr, &t,
                                   [&t](std::unique_ptr<TFDDatSView> v) { t.Views.Add(std::move(v)); });
    }
    if (s.IsStored(siData) || s.IsStored(siDelta))
        loadRows(s, t);
    // Comes after the rows, since each change is matched to a row by its identifier. A document
    // without a journal leaves the table's journal as it is.
    if (t.OwnUpdates() && s.IsStored(siDelta) && s.TestAndReadObjectBegin("UpdatesJournal", osObject)) {
        loadJournal(s, *t.OwnUpdates(), nullptr, &t);
        s.ReadObjectEnd("UpdatesJournal", osObject);
    }
}

void saveManager(IFDStanStorage &s, const TFDDatSManager &m) {
    const int version = s.GetStreamVersion();
    const bool meta = s.IsStored(siMeta);
    writeName(s, m);
    if (meta) {
        s.WriteBoolean("CaseSensitive", m.CaseSensitive, true);
        s.WriteBoolean("EnforceConstraints", m.EnforceConstraints, true);
        s.WriteLongWord("Locale", m.Locale, 0);
        s.WriteBoolean("UpdatesRegistry", m.UpdatesRegistry(), false);
        s.WriteBoolean("Round2Scale", m.Round2Scale, false);
        if (version >= 14)
            s.WriteBoolean("CheckPrecision", m.CheckPrecision, false);
        if (version >= 7)
            s.WriteBoolean("StrsTrim2Len", m.StrsTrim2Len, false);
        s.WriteBoolean("CheckNotNull", m.CheckNotNull, true);
        if (version >= 6)
            s.WriteBoolean("CheckReadOnly", m.CheckReadOnly, true);
    }
    // Tables come before relations, as relations refer to them. Tables are written in every case,
    // since they also carry the rows; relations belong to the structure and need siMeta.
    saveTypedList(s, "TableList", m.Tables());
    if (meta)
        saveTypedList(s, "RelationList", m.Relations);
    if (m.Updates() && s.IsStored(siDelta))
        saveJournal(s, *m.Updates(), &m);
}

void loadManager(IFDStanStorage &s, TFDDatSManager &m) {
    const int version = s.GetStreamVersion();
    const bool meta = s.IsStored(siMeta);
    if (meta)
        m.Reset();
    else
        m.Clear();
    readName(s, m);
    if (meta) {
        m.CaseSensitive = s.ReadBoolean("CaseSensitive", true);
        m.EnforceConstraints = s.ReadBoolean("EnforceConstraints", true);
        m.Locale = s.ReadLongWord("Locale", 0);
        m.SetUpdatesRegistry(s.ReadBoolean("UpdatesRegistry", false));
        m.Round2Scale = s.ReadBoolean("Round2Scale", false);
        if (version >= 14)
            m.CheckPrecision = s.ReadBoolean("CheckPrecision", false);
        if (version >= 7)
            m.StrsTrim2Len = s.ReadBoolean("StrsTrim2Len", false);
        m.CheckNotNull = s.ReadBoolean("CheckNotNull", true);
        if (version >= 6)
            m.CheckReadOnly = s.ReadBoolean("CheckReadOnly", true);
    }
    // A rows-only document's first table loads into the set's first table when no table of
    // the set has its name.
    auto dataOnly = [&m, meta](bool first, const std::string &name) -> TFDDatSTable * {
        // Lets rows saved from one table be loaded into another. If the set's first table is "A"
        // and the document's first is "B", with no "B" in the set, the rows go into "A", which
        // then takes the name "B" in loadTable. Later tables of the document get no such
        // substitute.
        if (meta || !first || m.Tables().Count() == 0 || m.Tables().FindByName(name))
            return nullptr;
        return &m.Tables()[0];
    };
    // The cast lets existing tables be found and read in place. New ones are still added through
    // AddTable and not put into the list directly.
    loadTypedList<TFDDatSTable>(
        s, "TableList", const_cast<TFDDatSTableList &>(m.Tables()), &m, nullptr,
        [&m](std::unique_ptr<TFDDatSTable> t) { m.AddTable(std::move(t)); }, dataOnly);
    if (meta)
        loadTypedList<TFDDatSRelation>(s, "RelationList", m.Relations, &m, nullptr,
                                       [&m](std::unique_ptr<TFDDatSRelation> r) { m.Relations.Add(std::move(r)); });
    // Read last: a change names its table by position and its row by identifier, so all tables and
    // rows have to be in place.
    if (m.Updates() && s.IsStored(siDelta) && s.TestAndReadObjectBegin("UpdatesJournal", osObject)) {
        loadJournal(s, *m.Updates(), &m, nullptr);
        s.ReadObjectEnd("UpdatesJournal", osObject);
    }
    // Parent-row references are held as the parent's row identifier, which the engine keeps;
    // the action marks the point where the whole set is there to resolve them against.
    if (version >= 15)
        for (const auto &t : m.Tables())
            for (const auto &c : t->Columns)
                if (c->DataType() == dtParentRowRef) {
                    // One action for each table that has such a column, hence the break.
                    s.DeferAction("ResolveInvars", "True", [](const std::string &, const std::string &) {});
                    break;
                }
}

// --- Registration --------------------------------------------------------------------------

template <class T> TFDStorableClass storableClass() {
    // The name comes from a temporary instance, so T needs a default constructor. The factory
    // returns a frame that owns a new object, which loadTypedList later takes out with Release.
    return {T().ClassName(), [] {
                return std::unique_ptr<TFDStorableObject>(std::make_unique<TFDDatSStorable>(std::make_unique<T>()));
            }};
}

// List kinds are never items of another list; they are known to the registry by name only.
class TFDDatSListKind : public TFDDatSObject {
  public:
    explicit TFDDatSListKind(std::string className) : className_(std::move(className)) {}
    std::string ClassName() const override { return className_; }

  private:
    std::string className_;
};

TFDStorableClass listKind(const char *className) {
    // The name is copied into the factory, which may be called long after this function has
    // returned.
    return {className, [name = std::string(className)] {
                return std::unique_ptr<TFDStorableObject>(
                    std::make_unique<TFDDatSStorable>(std::make_unique<TFDDatSListKind>(name)));
            }};
}

// Row errors are created by their kind name; only the name is needed here.
TFDStorableClass errorKind(const char *className) { return listKind(className); }

} // namespace

// --- TFDDatSStorable -----------------------------------------------------------------------

TFDDatSStorable::TFDDatSStorable(const TFDDatSObject &object) : object_(const_cast<TFDDatSObject *>(&object)) {}
// Borrows the object: it must outlive the frame, which does not delete it.
TFDDatSStorable::TFDDatSStorable(TFDDatSObject &object) : object_(&object) {}
// Members are initialised in the order of their declaration, so object_ has to be declared before
// owned_. The other way round, the pointer would be taken from an argument already moved from.
TFDDatSStorable::TFDDatSStorable(std::unique_ptr<TFDDatSObject> object)
    : object_(object.get()), owned_(std::move(object)) {}

// An object that matches none of these kinds writes no members. Rows are among them: saveRows
// writes them directly, without a frame.
void TFDDatSStorable::InternalSaveToStorage(IFDStanStorage &s) const {
    TFDDatSObject &o = *object_;
    if (auto *m = dynamic_cast<const TFDDatSManager *>(&o))
        saveManager(s, *m);
    else if (auto *t = dynamic_cast<const TFDDatSTable *>(&o))
        saveTable(s, *t);
    else if (auto *c = dynamic_cast<const TFDDatSColumn *>(&o))
        saveColumn(s, *c);
    else if (auto *k = dynamic_cast<const TFDDatSConstraintBase *>(&o))
        saveConstraint(s, *k);
    else if (auto *r = dynamic_cast<const TFDDatSRelation *>(&o))
        saveRelation(s, *r);
    else if (auto *v = dynamic_cast<const TFDDatSView *>(&o))
        saveView(s, *v);
    else if (auto *a = dynamic_cast<const TFDDatSAggregate *>(&o))
        saveAggregate(s, *a);
    else if (auto *mech = dynamic_cast<const TFDDatSMechBase *>(&o))
        saveMech(s, *mech);
}

// Same tests as in saving. Only views use OwnerTable, to look up their source by name; with a null
// OwnerTable a view ends up without a source.
void TFDDatSStorable::InternalLoadFromStorage(IFDStanStorage &s) {
    TFDDatSObject &o = *object_;
    if (auto *m = dynamic_cast<TFDDatSManager *>(&o))
        loadManager(s, *m);
    else if (auto *t = dynamic_cast<TFDDatSTable *>(&o))
        loadTable(s, *t);
    else if (auto *c = dynamic_cast<TFDDatSColumn *>(&o))
        loadColumn(s, *c);
    else if (auto *k = dynamic_cast<TFDDatSConstraintBase *>(&o))
        loadConstraint(s, *k);
    else if (auto *r = dynamic_cast<TFDDatSRelation *>(&o))
        loadRelation(s, *r);
    else if (auto *v = dynamic_cast<TFDDatSView *>(&o))
        loadView(s, *v, OwnerTable);
    else if (auto *a = dynamic_cast<TFDDatSAggregate *>(&o))
        loadAggregate(s, *a);
    else if (auto *mech = dynamic_cast<TFDDatSMechBase *>(&o))
        loadMech(s, *mech);
}

void FDDatSRegisterClasses() {
    // Makes repeated calls cheap and simultaneous first calls wait for one another, so every entry
    // point can simply call this function.
    static std::once_flag once;
    std::call_once(once, [] {
        TFDStorageManager &reg = FDStorageManager();
        reg.RegisterClass(storableClass<TFDDatSObject>());
        reg.RegisterClass(storableClass<TFDDatSNamedObject>());
        reg.RegisterClass(listKind("TFDDatSList"));
        reg.RegisterClass(listKind("TFDDatSNamedList"));
        reg.RegisterClass(storableClass<TFDDatSColumn>());
        reg.RegisterClass(listKind("TFDDatSColumnList"));
        reg.RegisterClass(storableClass<TFDDatSConstraintBase>());
        reg.RegisterClass(listKind("TFDDatSConstraintList"));
        reg.RegisterClass(storableClass<TFDDatSUniqueConstraint>());
        reg.RegisterClass(storableClass<TFDDatSForeignKeyConstraint>());
        reg.RegisterClass(storableClass<TFDDatSCheckConstraint>());
        reg.RegisterClass(storableClass<TFDDatSRelation>());
        reg.RegisterClass(listKind("TFDDatSRelationList"));
        reg.RegisterClass(storableClass<TFDDatSMechBase>());
        reg.RegisterClass(listKind("TFDDatSViewMechList"));
        reg.RegisterClass(storableClass<TFDDatSMechSort>());
        reg.RegisterClass(storableClass<TFDDatSMechRowState>());
        reg.RegisterClass(storableClass<TFDDatSMechRange>());
        reg.RegisterClass(storableClass<TFDDatSMechFilter>());
        reg.RegisterClass(storableClass<TFDDatSMechError>());
        reg.RegisterClass(storableClass<TFDDatSMechDetails>());
        reg.RegisterClass(storableClass<TFDDatSMechChilds>());
        reg.RegisterClass(storableClass<TFDDatSMechMaster>());
        reg.RegisterClass(storableClass<TFDDatSMechParent>());
        reg.RegisterClass(storableClass<TFDDatSRow>());
        // The row class is known by this second name as well as by the one it is registered under
        // above.
        reg.RegisterClassAlias("DatSRow", storableClass<TFDDatSRow>());
        reg.RegisterClass(listKind("TFDDatSRowList"));
        reg.RegisterClass(storableClass<TFDDatSView>());
        reg.RegisterClass(listKind("TFDDatSViewList"));
        reg.RegisterClass(storableClass<TFDDatSAggregate>());
        reg.RegisterClass(listKind("TFDDatSAggregateList"));
        reg.RegisterClass(storableClass<TFDDatSTable>());
        reg.RegisterClass(listKind("TFDDatSTableList"));
        reg.RegisterClass(storableClass<TFDDatSManager>());
        // These pass their kind name explicitly. loadRow looks up the kind of a stored row error
        // in the registry, so a new error kind needs an entry here too.
        reg.RegisterClass(errorKind("EFDException"), "Exception", nullptr, nullptr);
        reg.RegisterClass(errorKind("EFDDBEngineException"), "DBEngineException", nullptr, nullptr);
        reg.RegisterClass(errorKind("EIBNativeException"), "IBNativeException", nullptr, nullptr);
    });
}

void FDDatSSaveToStorage(const TFDDatSManager &manager, IFDStanStorage &storage) {
    FDDatSRegisterClasses();
    TFDDatSStorable(manager).SaveToStorage(storage);
}

void FDDatSLoadFromStorage(TFDDatSManager &manager, IFDStanStorage &storage) {
    FDDatSRegisterClasses();
    // Declared before the scope and the frame, and so destroyed after them. When reading fails,
    // the deferred actions run while LoadFromStorage unwinds, and the objects they refer to are
    // still held here.
    std::vector<std::unique_ptr<TFDDatSObject>> retired;
    struct RetiredScope {
        // Remembers the outer list and restores it on leaving, also by exception, so a load
        // started within another one does not disturb it. It has to be set up before tRetired is
        // changed below.
        std::vector<std::unique_ptr<TFDDatSObject>> *previous = tRetired;
        ~RetiredScope() { tRetired = previous; }
    } scope;
    tRetired = &retired;
    TFDDatSStorable frame(manager);
    frame.OwnerManager = &manager;
    frame.LoadFromStorage(storage);
}

// The whole path for a stream: a JSON storage is opened on it, the set is written and the storage
// is closed. Close is reached only on success; an exception goes straight to the caller.
void FDDatSSaveToStream(const TFDDatSManager &manager, TMemoryStream &stream, const TFDStorageOptions *options) {
    auto storage = FDCreateStorage(sfJSON);
    storage->Open(options, "", &stream, smWrite);
    FDDatSSaveToStorage(manager, *storage);
    storage->Close();
}

void FDDatSLoadFromStream(TFDDatSManager &manager, TMemoryStream &stream, const TFDStorageOptions *options) {
    auto storage = FDCreateStorage(sfJSON);
    storage->Open(options, "", &stream, smRead);
    FDDatSLoadFromStorage(manager, *storage);
    storage->Close();
}

void FDMemTableSaveToStream(TFDCustomMemTable &table, TMemoryStream &stream, const TFDStorageOptions *options) {
    // A record still being edited is posted first, so that its values are in the set when it is
    // written. If posting throws, nothing has been written to the stream yet.
    if (table.State() == TDataSetState::dsEdit || table.State() == TDataSetState::dsInsert)
        table.Post();
    FDDatSSaveToStream(table.DatSManager(), stream, options);
}

void FDMemTableLoadFromStream(TFDCustomMemTable &table, TMemoryStream &stream, const TFDStorageOptions *options) {
    table.BeginLoad();
    // Null options count as including the structure, so the old one is discarded before the stream
    // is opened and does not come back if reading fails. For rows alone the structure is kept,
    // since the rows need its columns.
    if (!options || options->StoreItems.contains(siMeta))
        table.DatSManager().Reset();
    FDDatSLoadFromStream(table.DatSManager(), stream, options);
    // Reached only when the load succeeded; after an exception the table is not opened here.
    table.Open();
}

} // namespace qn
