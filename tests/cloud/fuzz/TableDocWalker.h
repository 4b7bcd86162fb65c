/*
 * Walks a table document from the manager down to single values and builds a text from what it
 * meets. WalkTableDocument opens a JSON storage on the stream and hands it to TableDocWalker,
 * whose manager() calls table(), which calls column() and then row(), which calls value(). They
 * share the storage's read position and the growing text, so reads have to follow document order
 * and each opened object has to be closed under the same name. Errors are not caught here and
 * reach the caller.
 */
#pragma once
// Test support: reads a whole table document through the storage interface the way a table
// set does (manager settings, typed lists peeked with a bookmark, columns, rows in two passes,
// the change journal) and renders what it read as one line of text. The unit tests compare
// that text; the fuzz target only needs every input to end in a result or a coded error.

#include <cstdint>
#include <string>
#include <vector>

#include "cloud/FDStanError.h"
#include "cloud/FDStanStorageJSON.h"
#include "platform/data/FDDatS.h"
#include "platform/text/Text.h"

namespace qn::test {

// Decides in which of the two passes of row() a column's value is read. A type missing from this
// list would be looked for among the plain values.
inline bool walkIsBlobType(TFDDataType t) {
    return t == dtByteString || t == dtBlob || t == dtMemo || t == dtWideMemo || t == dtXML || t == dtHBlob ||
           t == dtHMemo || t == dtWideHMemo || t == dtHBFile;
}

struct TableDocWalker {
    // Held by reference, so the storage must outlive the walker. It is also the first member,
    // which the brace initialisation in WalkTableDocument relies on.
    IFDStanStorage &s;
    std::string out;
    // Filled by the callbacks given to DeferAction, in the order they run, and printed by
    // manager() at the very end.
    std::vector<std::string> deferred;

    struct Column {
        std::string name;
        TFDDataType type;
    };

    // Accepts the list only when it is empty. Otherwise the first item is opened just to learn its
    // class name, which goes into the class-not-registered error.
    void unsupportedList(std::string_view listName) {
        s.ReadObjectBegin(listName, osTypedArray);
        if (!s.IsObjectEnd(listName))
            FDException(er_FD_StanClassNotReg, {s.ReadObjectBegin("", osObject)});
        s.ReadObjectEnd(listName, osTypedArray);
    }

    void value(const Column &c) {
        const void *buf;
        std::uint32_t len;
        // When no value is read nothing is printed for the column, and buf and len, which start
        // uninitialised, must not be touched.
        if (!s.ReadValue(c.name, 0, c.type, buf, len))
            return;
        std::string text;
        bool quoted;
        // A value that cannot be turned into text is shown as "?", so it still differs from an
        // absent one.
        if (!FDValueToText(c.type, buf, len, text, quoted))
            text = "?";
        out += " " + c.name + "=" + text;
    }

    void row(const std::vector<Column> &cols) {
        s.ReadObjectBegin("", osObject);
        // A missing RowID falls back to 0xFFFFFFFF and is printed as 4294967295, which makes the
        // absence visible in the compared text.
        out += " row " + std::to_string(s.ReadLongWord("RowID", 0xFFFFFFFFu));
        out += " " + std::to_string(s.ReadEnum("RowState", rsUnchanged));
        out += "/" + std::to_string(s.ReadEnum("RowPriorState", rsDetached));
        // The error attached to a row is optional. It is an outer "Exception" object around an
        // inner one whose class name becomes the printed kind; the two are closed from the inside
        // out.
        if (s.TestObject("Exception")) {
            s.ReadObjectBegin("Exception", osObject);
            const std::string kind = s.ReadObjectBegin("", osObject);
            // One read per statement: the members must be read in document order.
            out += " error " + kind;
            out += " " + std::to_string(s.ReadInteger("FDCode", 0));
            out += " " + s.ReadString("Message", "");
            out += " " + s.ReadString("FDObjName", "");
            s.ReadObjectEnd(kind, osObject);
            s.ReadObjectEnd("Exception", osObject);
        }
        for (const char *version : {"Original", "Current", "Proposed"}) {
            // Each row version is optional, and the test opens the object only when it is there,
            // so a skipped version needs no closing call.
            if (!s.TestAndReadObjectBegin(version, osObject))
                continue;
            out += std::string(" ") + version + ":";
            // Plain values come first and blob values second, each pass in column order. For
            // columns A (blob) and B (integer) the text therefore shows B before A.
            for (const auto &c : cols)
                if (!walkIsBlobType(c.type))
                    value(c);
            for (const auto &c : cols)
                if (walkIsBlobType(c.type))
                    value(c);
            s.ReadObjectEnd(version, osObject);
        }
        s.ReadObjectEnd("", osObject);
    }

    // Reads one column definition and keeps only the name and type that the rows need later. Many
    // results are thrown away on purpose: the call itself exercises the reader on that member.
    void column(std::vector<Column> &cols) {
        const std::string cls = s.ReadObjectBegin("", osObject);
        // The class is compared without regard to case, but the object is closed with the name
        // exactly as it was read.
        if (!SameText(cls, "Column"))
            FDException(er_FD_StanClassNotReg, {cls});
        Column c;
        c.name = s.ReadString("Name", "Column");
        s.ReadString("SourceName", "");
        s.ReadInteger("SourceID", 0);
        c.type = s.ReadEnum("DataType", dtUnknown);
        const int precision = s.ReadInteger("Precision", 0);
        const int scale = s.ReadInteger("Scale", 0);
        const int size = s.ReadInteger("Size", 0);
        out += " col " + c.name + ":" + std::to_string(c.type) + "(" + std::to_string(precision) + "," +
               std::to_string(scale) + "," + std::to_string(size) + ")";
        for (const char *a :
             {"Searchable", "AllowNull", "FixedLen", "BlobData", "ReadOnly", "AutoInc", "ROWID", "Default",
              "RowVersion", "Internal", "Calculated", "Volatile", "Unnamed", "Virtual", "Base", "Expr"})
            if (s.ReadBoolean(a, false))
                out += std::string(" ") + a;
        s.ReadBoolean("AutoIncrement", false);
        s.ReadInteger("AutoIncrementSeed", 1);
        s.ReadInteger("AutoIncrementStep", 1);
        s.ReadString("Caption", c.name);
        s.ReadString("Expression", "");
        for (const char *o : {"OAllowNull", "OUnique", "OReadOnly", "OInUpdate", "OInWhere", "OInKey",
                              "OAfterInsChanged", "OAfterUpdChanged"})
            if (s.ReadBoolean(o, false))
                out += std::string(" ") + o;
        s.ReadString("OriginTabName", "");
        s.ReadString("OriginColName", "");
        // Tested first, so the enum is read only when the document has the property; the other
        // source members are read directly with a default.
        if (s.TestProperty("SourceDataType"))
            s.ReadEnum("SourceDataType", dtUnknown);
        s.ReadInteger("SourcePrecision", 0);
        s.ReadInteger("SourceScale", 0);
        s.ReadInteger("SourceSize", 0);
        s.ReadString("SourceDataTypeName", "");
        s.ReadString("SourceDirectory", "");
        s.ReadString("SourceGenerator", "");
        s.ReadObjectEnd(cls, osObject);
        cols.push_back(c);
    }

    void table() {
        // Peek at the item's class and name, then read it from its start.
        auto bmk = s.GetBookmark();
        const std::string peekClass = s.ReadObjectBegin("", osObject);
        const std::string peekName = s.ReadString("Name", "");
        // Goes back to before the item was opened. The peeked object is therefore not closed but
        // simply opened again, this time to be read to its end.
        s.SetBookmark(*bmk);
        const std::string cls = s.ReadObjectBegin("", osObject);
        if (!SameText(cls, "Table"))
            FDException(er_FD_StanClassNotReg, {cls});
        // Both readings are printed, so a bookmark that restores the wrong place shows up. A table
        // named T gives "T(Table/T)"; one without a name gives "Table(Table/)", because the two
        // reads use different defaults.
        out += " table " + s.ReadString("Name", "Table") + "(" + peekClass + "/" + peekName + ")";
        s.ReadString("SourceName", "");
        s.ReadInteger("SourceID", 0);
        s.ReadInteger("TabID", -1);
        s.ReadBoolean("CaseSensitive", true);
        // The default is true, so a table that leaves the property out registers the action too.
        // The callback captures this walker, which must still exist when the action runs.
        if (s.ReadBoolean("EnforceConstraints", true))
            s.DeferAction("EnforceConstraints", "True",
                          [this](const std::string &n, const std::string &v) { deferred.push_back(n + "=" + v); });
        s.ReadLongWord("Locale", 0);
        s.ReadInteger("MinimumCapacity", 0);
        s.ReadBoolean("Nested", false);
        s.ReadBoolean("Round2Scale", false);
        s.ReadBoolean("CheckPrecision", false);
        s.ReadBoolean("StrsTrim2Len", false);
        s.ReadBoolean("CheckNotNull", true);
        s.ReadBoolean("CheckReadOnly", true);
        s.ReadInteger("InlineDataSize", 1000);
        // Columns must be complete before the rows, since row() needs their names and types to ask
        // for values.
        std::vector<Column> cols;
        s.ReadObjectBegin("ColumnList", osTypedArray);
        while (!s.IsObjectEnd("ColumnList"))
            column(cols);
        s.ReadObjectEnd("ColumnList", osTypedArray);
        unsupportedList("ConstraintList");
        unsupportedList("ViewList");
        s.ReadObjectBegin("RowList", osFlatArray);
        while (!s.IsObjectEnd("RowList"))
            row(cols);
        s.ReadObjectEnd("RowList", osFlatArray);
        s.ReadObjectEnd(cls, osObject);
    }

    void manager() {
        s.ReadObjectBegin("Manager", osObject);
        // Deferring is locked before the first table can register an action and unlocked after the
        // journal, so the lock spans all the lists.
        s.LockDeferring();
        out += "version " + std::to_string(s.GetStreamVersion());
        out += " manager " + s.ReadString("Name", "Manager");
        s.ReadBoolean("CaseSensitive", true);
        s.ReadBoolean("EnforceConstraints", true);
        s.ReadLongWord("Locale", 0);
        const bool updates = s.ReadBoolean("UpdatesRegistry", false);
        s.ReadBoolean("Round2Scale", false);
        s.ReadBoolean("CheckPrecision", false);
        s.ReadBoolean("StrsTrim2Len", false);
        s.ReadBoolean("CheckNotNull", true);
        s.ReadBoolean("CheckReadOnly", true);
        s.ReadObjectBegin("TableList", osTypedArray);
        while (!s.IsObjectEnd("TableList"))
            table();
        s.ReadObjectEnd("TableList", osTypedArray);
        unsupportedList("RelationList");
        // The journal is looked for only when UpdatesRegistry was read as true, and even then it
        // may be absent.
        if (updates && s.TestAndReadObjectBegin("UpdatesJournal", osObject)) {
            out += " journal " + std::to_string(s.ReadLongWord("SavePoint", 0));
            s.ReadObjectBegin("Changes", osFlatArray);
            while (!s.IsObjectEnd("Changes")) {
                s.ReadObjectBegin("", osObject);
                // A change is printed as table:row:number. An empty change object gives
                // -1:4294967295:4294967295.
                out += " change " + std::to_string(s.ReadInteger("TabID", -1));
                out += ":" + std::to_string(s.ReadLongWord("RowID", 0xFFFFFFFFu));
                out += ":" + std::to_string(s.ReadLongWord("ChangeNumber", 0xFFFFFFFFu));
                s.ReadObjectEnd("", osObject);
            }
            s.ReadObjectEnd("Changes", osFlatArray);
            s.ReadObjectEnd("UpdatesJournal", osObject);
        }
        s.UnLockDeferring();
        s.ReadObjectEnd("Manager", osObject);
        // Printed only after the unlocking above, so actions held back until then are included.
        for (const auto &d : deferred)
            out += " deferred " + d;
    }
};

// Reads the document from the stream's current position; the storage is closed afterwards.
inline std::string WalkTableDocument(TMemoryStream &stream) {
    TFDJSONStorage storage;
    storage.Open(nullptr, "", &stream, smRead);
    TableDocWalker walker{storage, {}, {}};
    walker.manager();
    storage.Close();
    return walker.out;
}

} // namespace qn::test
