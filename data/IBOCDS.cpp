/*
 * Joins a client dataset to a database connection through a provider the dataset owns. Opening
 * runs the query, or reads a cache file, into an inner base dataset that the provider then serves.
 * Posting and deleting send the change log through the connection's provider, after which modified
 * records are replayed into the base dataset so that both agree. A definitions table shapes the
 * fields, lookups and default values of datasets shown on a form. Scrolling a master closes and
 * reopens its details. Members hold raw pointers to one another, so providers are detached before
 * the datasets they serve are freed.
 */
#include "data/IBOCDS.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "data/SqlText.h"
#include "platform/files/FileIO.h"
#include "platform/text/Text.h"

namespace qn {

namespace {

// Computed columns (a view's expressions among them) and arrays are no columns a statement
// writes.
const char *const kWritableColumnsOnly =
    " AND RDB$FIELDS.RDB$COMPUTED_BLR IS NULL AND RDB$FIELDS.RDB$DIMENSIONS IS NULL";

bool containsText(const std::string &text, std::string_view part) { return text.find(part) != std::string::npos; }

// A column that is absent from the definitions gives the same empty text as an empty value, so
// older or narrower definition files still load and the flag readers treat the setting as not
// given.
std::string fieldText(const TDataSet &ds, std::string_view name) {
    const TField *f = ds.FindField(name);
    return f ? f->AsString() : std::string();
}

// Missing columns and nulls both become 0, which the callers take as "not set" for widths: a
// DISPLAY_WIDTH of 0 leaves the field's own width alone.
std::int32_t fieldInt(const TDataSet &ds, std::string_view name) {
    const TField *f = ds.FindField(name);
    if (!f || f->IsNull())
        return 0;
    return f->AsInteger();
}

// Flags of data fields: "S", "Y", "s" or "y" say yes; empty leaves the field as it is.
std::optional<bool> dataFlag(const std::string &text) {
    if (text.empty())
        return std::nullopt;
    const char c = text[0];
    return c == 'S' || c == 'Y' || c == 's' || c == 'y';
}

// Flags of lookup fields: only a capital "S" or "Y" says yes; empty says no.
bool upperFlag(const std::string &text) { return !text.empty() && (text[0] == 'S' || text[0] == 'Y'); }

// The error code overload keeps a missing or locked file from raising, so a caller can drop a
// cache file without first asking whether it is there.
void removeFile(const std::string &path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

// Single quotes doubled, the text left unquoted: for the one place where the quotes stand in
// the statement's fixed text.
std::string doubledQuotes(const std::string &text) {
    // QuotedSQLString turns L'Aquila into 'L''Aquila'. Taking size minus 2 characters from
    // position 1 drops the outer pair and leaves L''Aquila, ready to stand between quotes the
    // statement already has.
    const std::string quoted = QuotedSQLString(text);
    return quoted.substr(1, quoted.size() - 2);
}

} // namespace

// ---- TMyTSF ---------------------------------------------------------------------------------

TMyTSF::TMyTSF(TDataSet &dataSet, const std::string &fieldName, int size)
    : TField(dataSet, TFieldDef{fieldName, TFieldType::ftString, size, false}, TFieldKind::fkLookup) {}

// ---- TKvlePrv -------------------------------------------------------------------------------

TKvlePrv::TKvlePrv(TComponent *AOwner) : TDataSetProvider(AOwner) {
    // The per-record event is bound to this object, so each record of an update reaches
    // MyBeforeUpdRecord after DoBeforeApplyUpdates has sent the whole log. The lambda holds a bare
    // this, which lives as long as the event does.
    BeforeUpdateRecord = [this](TComponent *Sender, TDataSet *SourceDS, TClientDataSet *DeltaDS, TUpdateKind UpdateKind,
                                bool &Applied) { MyBeforeUpdRecord(Sender, SourceDS, DeltaDS, UpdateKind, Applied); };
}

// The served dataset belongs to the client dataset, which drops it itself.
TKvlePrv::~TKvlePrv() { DataSet = nullptr; }

// Sends the whole change log to the database in one call, before the per-record step starts. The
// outcome is left in FLastPostError: empty means the database took it, and any text makes
// MyBeforeUpdRecord refuse the records and DoAfterApplyUpdates keep the log. Both error texts are
// cleared first so that a failure of an earlier post cannot be taken for one of this post.
void TKvlePrv::DoBeforeApplyUpdates() {
    TDataSetProvider::DoBeforeApplyUpdates();
    TBaseProvider *provider = FConnection ? FConnection->Provider() : nullptr;
    if (provider)
        provider->SetLastQueryError("");
    FLastPostError = "";
    try {
        if (!ClientCS)
            throw Exception("Errore interno il ClientCS è vuoto nella procedura MyBeforeUpdRecord");
        if (!FConnection)
            throw Exception("Connection non definita ");
        // The connection's provider opens on demand through the connection.
        if (!FConnection->Connected() || !FConnection->Provider())
            FConnection->Open();
        provider = FConnection->Provider();
        // A table the record step would refuse is refused before the database changes.
        keyIndexOf(DataSet);
        // The provider works on two scratch datasets, one with the current records and one with
        // the change log. A failure is caught as text instead of being let through, so that both
        // are closed and freed first and the provider's last error is read; only then is it thrown
        // again.
        auto dataCopy = std::make_unique<TClientDataSet>(this);
        auto deltaCopy = std::make_unique<TClientDataSet>(this);
        std::string failure;
        bool failed = false;
        try {
            dataCopy->SetData(ClientCS->Data());
            deltaCopy->SetData(ClientCS->Delta());
            provider->ApplyDeltaUpdates(ClientCS->GetTableName(), ClientCS, deltaCopy.get(), dataCopy.get());
        } catch (const std::exception &e) {
            failed = true;
            failure = e.what();
        }
        try {
            dataCopy->Close();
            deltaCopy->Close();
        } catch (...) {
        }
        dataCopy.reset();
        deltaCopy.reset();
        // This is read even when nothing was thrown: a provider may report a refusal only through
        // its last error, and that text must still stop the record step.
        FLastPostError = provider->LastQueryError();
        if (failed)
            throw Exception(failure);
    } catch (const std::exception &e) {
        // Errors raised before the provider was reached, such as a missing connection or a table
        // without a key, are recorded here too. LastPostError therefore explains the failure even
        // where the exception itself is swallowed further up.
        FLastPostError = e.what();
        throw Exception(FLastPostError);
    }
}

// Finds the position of the single key field that updates rely on. Fields flagged pfInKey count
// first; only when there are none does the client's ForcedKeyFieldName decide. One flagged field
// at position 2 returns 2, two flagged fields throw, and none at all without a usable forced name
// throws as well, so a returned index is valid for SourceDS.
int TKvlePrv::keyIndexOf(const TDataSet *SourceDS) const {
    int keyCount = 0;
    int keyIndex = -1;
    if (SourceDS)
        for (int i = 0; i < SourceDS->FieldCount(); ++i)
            if (SourceDS->Fields(i).ProviderFlags & pfInKey) {
                ++keyCount;
                keyIndex = i;
            }
    if (keyCount == 0 && ClientCS && !ClientCS->ForcedKeyFieldName.empty() && SourceDS)
        if (const TField *forced = SourceDS->FindField(ClientCS->ForcedKeyFieldName))
            keyIndex = forced->Index();
    // The table and query are gathered only when one of the two errors below is certain, since
    // GetTableName parses the command text.
    std::string context;
    if ((keyCount > 1 || keyIndex < 0) && ClientCS)
        context = "tbname:" + ClientCS->GetTableName() + " qu:" + ClientCS->CommandText();
    if (keyCount > 1)
        throw Exception("Il metodo di aggiornamento non gestisce ancora tabelle con più chiavi per tabella [" +
                        context + "]");
    if (keyIndex < 0)
        throw Exception("Il metodo necessita che vi sia almeno una chiave primaria sulla tabella  [" + context + "]");
    return keyIndex;
}

// Runs for each record once the database has accepted the log. Nothing is written to the database
// here: a modified record is copied into the served dataset, while inserts and deletes are only
// marked as applied.
void TKvlePrv::MyBeforeUpdRecord(TComponent *, TDataSet *SourceDS, TClientDataSet *DeltaDS, TUpdateKind UpdateKind,
                                 bool &Applied) {
    const int keyIndex = keyIndexOf(SourceDS);
    // The database refused the change log: its records were not applied, so they stay in the
    // log and count as failed for the post or delete to report.
    if (!FLastPostError.empty())
        throw Exception(FLastPostError);

    if (UpdateKind == TUpdateKind::ukModify && SourceDS && DeltaDS && SourceDS->Active() && DeltaDS->Active()) {
        const TField &key = SourceDS->Fields(keyIndex);
        const TField *deltaKey = DeltaDS->FindField(key.FieldName());
        // The record is looked up by the key it had before the edit, because the served dataset
        // still holds that one. If the key went from 5 to 8, searching for 8 would find nothing
        // and the change would be lost from the served rows.
        const TFieldValue oldKey = deltaKey ? DeltaDS->OldValue(*deltaKey) : TFieldValue{};
        if (SourceDS->Locate(key.FieldName(), {oldKey})) {
            if (SourceDS->State() != TDataSetState::dsEdit && SourceDS->State() != TDataSetState::dsInsert)
                SourceDS->Edit();
            // Fields are paired by position, not by name, so both datasets must list their fields
            // in the same order. The double bound stops at the shorter of the two.
            for (int i = 0; i < DeltaDS->FieldCount() && i < SourceDS->FieldCount(); ++i) {
                const TField &from = DeltaDS->Fields(i);
                TField &to = SourceDS->Fields(i);
                // A field the packet marks read-only (a computed or array column, the database's to
                // fill) takes no edits, so it holds no change; the refresh reads it.
                if (to.ReadOnly())
                    continue;
                const std::optional<TFieldValue> newValue = DeltaDS->NewValue(from);
                // Blobs skip the comparison of old and new: a blob that holds a value is copied
                // whether it changed or not, and a null one leaves the served record's blob as it
                // is.
                if (IsBlobFieldType(from.DataType())) {
                    if (!from.IsNull())
                        to.SetValue(from.Value());
                    continue;
                }
                // A field counts as changed when the delta carries a new value for it, or when its
                // current value is not null and differs from the old one. Other fields are left
                // alone, so the served record keeps what it had.
                const bool changed =
                    newValue.has_value() || (DeltaDS->OldValue(from) != from.Value() && !from.IsNull());
                if (!changed)
                    continue;
                const TFieldValue value = newValue ? *newValue : from.Value();
                const TFieldType t = to.DataType();
                // Numeric fields go through a conversion to double because the edited value may be
                // held as another type, for instance an integer 3 typed into a float field. A null
                // is kept out of this branch, as there is no double to take out of it, and is
                // stored by SetValue instead.
                if ((t == TFieldType::ftFloat || t == TFieldType::ftCurrency || t == TFieldType::ftSingle) &&
                    !std::holds_alternative<std::monostate>(value))
                    to.SetAsFloat(std::get<double>(FieldValueOf(TFieldType::ftFloat, value, to.FieldName())));
                else
                    to.SetValue(value);
            }
            if (SourceDS->State() == TDataSetState::dsEdit || SourceDS->State() == TDataSetState::dsInsert)
                SourceDS->Post();
        }
    }
    // Marks the record as dealt with, so that the provider does not generate a statement of its
    // own for a change the connection has already written. It is reached for inserts and deletes
    // too.
    Applied = true;
}

// Merging turns the logged changes into plain records. It must wait for an empty FLastPostError,
// since a merged log can no longer be cancelled by DoAfterPost.
void TKvlePrv::DoAfterApplyUpdates() {
    TDataSetProvider::DoAfterApplyUpdates();
    // A refused change log stays for the dataset to cancel.
    if (ClientCS && FLastPostError.empty())
        ClientCS->MergeChangeLog();
}

// ---- TIBOCds: life ---------------------------------------------------------------------------

TIBOCds::TIBOCds(TComponent *AOwner) : TClientDataSet(AOwner) {
    // The provider and the inner data source are owned by this dataset but point back to it with
    // raw pointers, which is why the destructor frees them before the dataset itself is gone. No
    // dataset is served until DoBeforeOpen has built one.
    PacketRecords = -1;
    FMyProvider = std::make_unique<TKvlePrv>(this);
    FMyProvider->ClientCS = this;
    FMyProvider->SetConnection(FKvelConnection);
    FMyProvider->UpdateMode = TUpdateMode::upWhereKeyOnly;
    FMyProvider->Options = poAutoRefresh | poPropogateChanges | poAllowCommandText;
    FMyProvider->DataSet = nullptr;
    FInnerDataSource = std::make_unique<TDataSource>(this);
    FInnerDataSource->DataSet = this;
}

// Close runs first, while this class's own event overrides are still in place; from the base
// destructor they would no longer be called. Errors are swallowed because an exception leaving a
// destructor ends the program. The provider then lets go of the base dataset and this dataset lets
// go of the provider, and only after that are they freed. The lookup datasets go last, when
// ClearSettings has had its chance to unlink the fields that point at them.
TIBOCds::~TIBOCds() {
    try {
        Close();
    } catch (...) {
    }
    try {
        ClearSettings();
    } catch (...) {
    }
    if (FMyProvider)
        FMyProvider->DataSet = nullptr;
    SetProvider(nullptr);
    FBaseDataSet.reset();
    FInnerDataSource.reset();
    Ds.reset();
    FMyProvider.reset();
    DSetLists.clear();
}

void TIBOCds::SetName(const std::string &NewName) {
    Name = NewName;
    // The provider's name follows the dataset's: Orders gives dsprv_Orders. An empty name leaves
    // the provider's name as it was, but the provider is attached in either case.
    if (!NewName.empty())
        FMyProvider->Name = "dsprv_" + NewName;
    SetProvider(FMyProvider.get());
}

// The dataset is closed before the change, so that rows read over the old connection are not shown
// or posted over the new one. The provider keeps its own copy of the pointer and has to be told as
// well.
void TIBOCds::SetKvelConnection(TKvelConnection *Value) {
    Close();
    FKvelConnection = Value;
    FMyProvider->SetConnection(Value);
}

// A new value makes the loaded field definitions stale, so they are dropped together with the
// fields built from them. Clearing NonImpostareDSet lets the next open set the dataset up again.
// Setting the same value still closes the dataset but keeps the definitions.
void TIBOCds::SetIDCustom(std::int32_t Value) {
    Close();
    if (Ds && Value != FIDCustom) {
        try {
            Ds->Close();
        } catch (...) {
        }
        Ds.reset();
        ClearFields();
        TDataSet::FieldDefs().Clear();
    }
    OriginalCommandText = "";
    NonImpostareDSet = false;
    FIDCustom = Value;
}

// Returns the position of the new entry, so the first object added gets 0. Only the pointer is
// kept and it is not freed here: the object has to outlive the dataset's scrolling.
std::int32_t TIBOCds::addNotificationObject(TNotificationObject *no) {
    NotificationObjects.push_back(no);
    return static_cast<std::int32_t>(NotificationObjects.size()) - 1;
}

void TIBOCds::CreateDataSet() {
    SetProvider(FMyProvider.get());
    TClientDataSet::CreateDataSet();
}

// Frees the base dataset, first clearing the provider's pointer to it so that the provider is not
// left with a dangling one. Errors from closing are ignored because the rows are being thrown
// away. Calling it with no base dataset does nothing.
void TIBOCds::dropBaseDataSet() {
    if (!FBaseDataSet)
        return;
    if (FMyProvider && FMyProvider->DataSet == FBaseDataSet.get())
        FMyProvider->DataSet = nullptr;
    try {
        FBaseDataSet->Close();
    } catch (...) {
    }
    FBaseDataSet.reset();
}

// ---- cache files -----------------------------------------------------------------------------

std::string TIBOCds::cacheFolder() const { return FKvelConnection ? FKvelConnection->cachepath() : std::string(); }

// An unset folder and one that cannot be examined both answer no, without an exception. Callers
// then go without the cache instead of failing.
bool TIBOCds::cacheFolderExists() const {
    const std::string folder = cacheFolder();
    std::error_code ec;
    return !folder.empty() && std::filesystem::is_directory(folder, ec);
}

// Adds the separator only when the folder lacks it: /tmp/c and /tmp/c/ both give /tmp/c/X.cds.
// With no folder the result would be a bare name relative to the working directory, so callers
// check for a folder first.
std::string TIBOCds::cacheFile(const std::string &fileName) const {
    std::string folder = cacheFolder();
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder + fileName;
}

// Form class, form tag and dataset name together identify one set of definitions. A dataset Rows
// on a TMainForm with tag 3 gives TMainForm_3_Rows, so the same dataset name on another form, or
// on the same form class with another tag, has its own file.
std::string TIBOCds::definitionsKey(TComponent *form) const {
    return form->ClassName() + "_" + std::to_string(form->Tag) + "_" + Name;
}

std::string TIBOCds::definitionsCacheFile() const {
    if (!Owner() || !cacheFolderExists())
        return {};
    return cacheFile(definitionsKey(Owner()) + ".cds");
}

// ---- opening ---------------------------------------------------------------------------------

TDataSet *TIBOCds::masterDataSet() {
    // A master given as an object is turned into its dataset's name once, and from then on the
    // name decides. The master's afterScrollProcessing finds its details by comparing that same
    // name, so a detail without it would not be reopened on scrolling.
    if (MasterSource && MasterSource->DataSet && Master_Source.empty())
        if (auto *named = dynamic_cast<TComponent *>(MasterSource->DataSet))
            Master_Source = named->Name;
    if (Master_Source.empty() || !Owner())
        return nullptr;
    TComponent *c = Owner()->FindComponent(Master_Source);
    if (!c)
        return nullptr;
    // The name may belong to a data source or directly to a dataset. Any other component gives
    // null, which leaves the placeholders to the '0' fallback.
    if (auto *source = dynamic_cast<TDataSource *>(c))
        return source->DataSet;
    return dynamic_cast<TDataSet *>(c);
}

// Fills the #FIELD placeholders of a detail query from the master's current record. With a master
// ID of 5, "where ID = #ID" becomes the pieces "where ID = ", " '5' " and an empty rest, of which
// only the middle one is marked filled. A text without "#" is returned untouched, and the master
// is not even opened.
std::string TIBOCds::prepareCommandText() {
    const std::string commandText = CommandText();
    if (commandText.find('#') == std::string::npos)
        return commandText;
    // The text in pieces, each marked as written by the query's author or filled in from the
    // master. Placeholders are looked for in the author's pieces only: a master's value is
    // data, and a "#" inside it must not turn it into SQL by closing its quotes.
    struct Piece {
        std::string text;
        bool filled;
    };
    std::vector<Piece> pieces{{commandText, false}};
    if (TDataSet *master = masterDataSet()) {
        // A master that once found no details stops looking for them when it scrolls. Now that one
        // is opening against it, the mark is set back so that the next scroll searches again.
        if (auto *cds = dynamic_cast<TIBOCds *>(master))
            if (cds->thereAreDependancy != TDependancyStatus::tdsYes)
                cds->thereAreDependancy = TDependancyStatus::tdsYes;
        // The field values below are those of the master's current record, so a closed master is
        // opened first.
        if (!master->Active())
            master->Open();
        for (int i = 0; i < master->FieldCount(); ++i) {
            const TField &f = master->Fields(i);
            const std::string value = f.AsString();
            std::string replacement;
            // An empty value still has to leave valid SQL behind: a string field gives a pair of
            // quotes, any other type gives 0. Without this, "ID = #ID" would end after the equals
            // sign.
            if (!value.empty())
                replacement = " " + QuotedSQLString(value) + " ";
            else if (f.DataType() == TFieldType::ftString)
                replacement = "''";
            else
                replacement = "0";
            const std::string placeholder = "#" + AsciiUpper(f.FieldName());
            std::vector<Piece> out;
            for (Piece &piece : pieces) {
                if (piece.filled) {
                    out.push_back(std::move(piece));
                    continue;
                }
                // The search runs on an upper-case copy so that #id and #ID both match, while the
                // pieces are cut from the original text. This relies on the copy having the same
                // length, so that positions agree in both.
                const std::string upper = AsciiUpper(piece.text);
                std::size_t from = 0;
                for (std::size_t at = upper.find(placeholder); at != std::string::npos;
                     at = upper.find(placeholder, at + placeholder.size())) {
                    out.push_back({piece.text.substr(from, at - from), false});
                    out.push_back({replacement, true});
                    from = at + placeholder.size();
                }
                out.push_back({piece.text.substr(from), false});
            }
            pieces = std::move(out);
        }
    }
    std::string text;
    for (Piece &piece : pieces) {
        // Placeholders still standing, because there is no master or it has no such field, are
        // replaced by '0'. In "ID=#COD" the mark is at 3: the four characters become blanks, then
        // '0' is inserted after the first of them, giving "ID= '0'" followed by four blanks. Each
        // pass removes at least one "#", so the loop ends. Filled pieces are skipped, since a "#"
        // in a master's value is data.
        if (!piece.filled)
            for (std::size_t p = piece.text.find('#'); p != std::string::npos; p = piece.text.find('#')) {
                std::string &t = piece.text;
                for (std::size_t i = p; i < t.size(); ++i) {
                    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(t[i])));
                    if (c == '#' || (c >= 'A' && c <= 'Z') || c == '_')
                        t[i] = ' ';
                    else
                        break;
                }
                t = t.substr(0, p + 1) + "'0'" + t.substr(p);
            }
        text += piece.text;
    }
    return text;
}

// Builds the base dataset before the client dataset opens on it. The base comes from whichever is
// available first: one already in place, as LoadFromStream leaves it, then the cache file, then
// the query. Any failure there closes the dataset, drops the base and is thrown again as plain
// text, so that a half-built base is not reused by the next open.
void TIBOCds::DoBeforeOpen() {
    TClientDataSet::DoBeforeOpen();
    // While data is being assigned the rows are already at hand, so no query may run and no base
    // dataset is needed.
    if (AssigningData())
        return;
    LastPostError = "";
    if (!FKvelConnection)
        throw Exception("Connection non definita ");
    try {
        // Kept for DoAfterClose, which puts this text back and drops the base dataset only when it
        // finds one saved here.
        OriginalCommandText = CommandText();
        // Only a read-only dataset that does not depend on a master may be cached: edits would
        // make the file stale, and a detail's rows differ with each master record. The name is
        // made of the owner's name and tag and the dataset's name, for example Main_0_Cities.cds,
        // and is kept once chosen.
        if (Cacheable && ReadOnly && !FKvelConnection->cachepath().empty() && Owner() && Master_Source.empty()) {
            if (cacheFileName.empty())
                cacheFileName = cacheFile(Owner()->Name + "_" + std::to_string(Owner()->Tag) + "_" + Name + ".cds");
        } else {
            cacheFileName = "";
        }
        SetProvider(FMyProvider.get());
        if (!FBaseDataSet) {
            FBaseDataSet = std::make_unique<TIBOCds>(this);
            if (!cacheFileName.empty() && FileExists(cacheFileName)) {
                // The file holds the rows in the order the query gave them (descending and
                // qualified ORDER BY items included), which a local index rebuilt from the ORDER BY
                // text cannot reproduce: the view is the same one the query path gives.
                FBaseDataSet->LoadFromFile(cacheFileName);
                FBaseDataSet->SetIndexFieldNames(IndexFieldNames());
            }
            // Reached with an inactive base when there was no cache file to load. The query then
            // runs with the master's values filled in.
            if (!FBaseDataSet->Active()) {
                std::unique_ptr<TStringList> list;
                // Parameters travel as NAME=value lines with the value already quoted as SQL text:
                // CITY holding L'Aquila becomes CITY='L''Aquila'. With no parameters the list
                // stays null.
                if (!Params.empty()) {
                    list = std::make_unique<TStringList>();
                    for (const TParam &p : Params)
                        list->push_back(p.Name + "=" + QuotedSQLString(p.AsString()));
                }
                OpenQuAsCs(prepareCommandText(), IndexFieldNames(), FBaseDataSet.get(), true, nullptr, list.get());
            }
            // The file is written only when there is none, so an existing cache lives until
            // Open(true) removes it.
            if (!cacheFileName.empty() && !FileExists(cacheFileName)) {
                // A fresh machine has no cache folder yet.
                std::error_code ec;
                std::filesystem::create_directories(std::filesystem::path(cacheFileName).parent_path(), ec);
                FBaseDataSet->SaveToFile(cacheFileName);
            }
        }
        FMyProvider->DataSet = FBaseDataSet.get();
        SetProvider(FMyProvider.get());
        // Keeps scroll handling quiet while the dataset is opening, when the cursor moves over
        // rows that are not ready. DoAfterOpen switches it on again and runs the handling once.
        EseguiAfterScroll = false;
        MsgToUser(true, "Eseguo BeforeOpen");
    } catch (const std::exception &e) {
        const std::string message = e.what();
        try {
            Close();
        } catch (...) {
        }
        dropBaseDataSet();
        throw Exception(message);
    }
    // A faulty definition is shown to the user and does not stop the open. NonImpostareDSet is set
    // only after success.
    if (IsVisual && Owner() && !NonImpostareDSet) {
        try {
            ImpostaDataSet(Owner());
            NonImpostareDSet = true;
        } catch (const std::exception &e) {
            MsgToUser(false, e.what());
        }
    }
    MsgToUser(true, CommandText());
    // Does nothing when the definitions are already loaded, because ImpostaDataSet returns as soon
    // as Ds is set. If loading them failed above, this is a second attempt, and this time the
    // error goes to the caller.
    if (Owner() && IsVisual)
        ImpostaDataSet(Owner());
    // The controls take over the field settings once; the flag then holds until ClearSettings
    // resets it. It has to be set after ImpostaDataSet, which skips its work when it finds the
    // flag raised.
    if (Owner() && !FieldPropertyAlreadySets && IsVisual) {
        for (int i = Owner()->ComponentCount() - 1; i >= 0; --i)
            if (auto *controls = dynamic_cast<IDataControls *>(Owner()->Components(i))) {
                try {
                    controls->SetFieldProperties(this);
                } catch (...) {
                }
            }
        FieldPropertyAlreadySets = true;
    }
}

void TIBOCds::DoAfterOpen() {
    TClientDataSet::DoAfterOpen();
    EseguiAfterScroll = true;
    afterScrollProcessing();
}

void TIBOCds::DoAfterScroll() {
    TClientDataSet::DoAfterScroll();
    afterScrollProcessing();
}

// Tells the rest of the form that the current record changed: first the notification objects, then
// the data controls, then the detail datasets. Each call is guarded separately, so one failing
// listener does not keep the others from hearing.
void TIBOCds::afterScrollProcessing() {
    if (!EseguiAfterScroll)
        return;
    for (TNotificationObject *no : NotificationObjects) {
        try {
            if (no)
                no->doNotification();
        } catch (...) {
        }
    }
    if (!Owner())
        return;
    try {
        if (IsVisual)
            for (int i = Owner()->ComponentCount() - 1; i >= 0; --i)
                if (auto *controls = dynamic_cast<IDataControls *>(Owner()->Components(i))) {
                    try {
                        controls->DataSetScrolled(this);
                    } catch (...) {
                    }
                }
        // The search for details is skipped once a scroll has found none. The mark is lowered
        // before the loop and raised by the first detail found, so a form without details pays for
        // the search once.
        if (!Name.empty() && thereAreDependancy != TDependancyStatus::tdsNo) {
            thereAreDependancy = TDependancyStatus::tdsNo;
            for (int i = 0; i < Owner()->ComponentCount(); ++i) {
                auto *detail = dynamic_cast<TIBOCds *>(Owner()->Components(i));
                if (!detail || detail == this || !SameText(detail->Master_Source, Name))
                    continue;
                thereAreDependancy = TDependancyStatus::tdsYes;
                try {
                    // Closing and reopening makes the detail fill its placeholders from the new
                    // master record. The detail's own DoAfterOpen comes back through this method,
                    // so details of details follow in turn.
                    detail->Close();
                    detail->Open();
                } catch (const std::exception &e) {
                    MsgToUser(false, e.what());
                }
            }
        }
    } catch (const std::exception &e) {
        MsgToUser(true, std::string("Errore:") + e.what());
    }
}

void TIBOCds::DoAfterClose() {
    TClientDataSet::DoAfterClose();
    // Putting back the text the dataset was opened with and dropping the base dataset makes the
    // next open query again. The saved text is emptied, so a second close with no open in between
    // does nothing.
    if (!OriginalCommandText.empty()) {
        SetCommandText(OriginalCommandText);
        OriginalCommandText = "";
        dropBaseDataSet();
    }
}

// With true, the cache files of the dataset and of its lookup datasets are deleted before opening,
// so that the rows come from the database again. A failure while renewing the lookups is ignored
// and the open still goes ahead.
void TIBOCds::Open(bool EmptyCacheFile) {
    if (EmptyCacheFile && FKvelConnection && cacheFolderExists()) {
        if (!cacheFileName.empty() && FileExists(cacheFileName))
            removeFile(cacheFileName);
        try {
            for (int i = 0; i < FieldCount(); ++i) {
                auto *lk = dynamic_cast<TMyTSF *>(&Fields(i));
                if (!lk || !lk->LookupDataSet)
                    continue;
                auto *lkds = dynamic_cast<TClientDataSet *>(lk->LookupDataSet);
                if (!lkds)
                    continue;
                lkds->Close();
                if (!lkds->FileName.empty())
                    removeFile(lkds->FileName);
                // With its file gone, a lookup dataset made here is filled by its query again and,
                // if it was marked cacheable, saved anew. A dataset the form owns comes back
                // unchanged.
                lk->LookupDataSet = GetLKFieldDataSet(lk->dsetcache, lk->FieldName(), lkds->CommandText(), lkds);
            }
        } catch (...) {
        }
    }
    Open();
}

// Shows rows taken from a stream instead of a query. The old base must go first, because
// DoBeforeOpen reuses any base it finds; the one put in place here is what keeps the following
// Open from querying the database.
void TIBOCds::LoadFromStream(const TMemoryStream &Stream) {
    Close();
    dropBaseDataSet();
    FBaseDataSet = std::make_unique<TIBOCds>(this);
    // Nothing the server reported describes the stream's data.
    FieldOrigins.clear();
    WriteTable.clear();
    const TDataPacket packet = ReadDataPacket(Stream.bytes());
    FBaseDataSet->SetData(packet);
    // The changes a saved dataset logs stay pending in this dataset, to apply or cancel as if
    // made here; the base dataset holds the records as the database has them.
    const bool logged = FBaseDataSet->ChangeCount() > 0;
    if (logged)
        FBaseDataSet->CancelUpdates();
    Open();
    if (logged)
        AssignRows(packet);
}

// ---- refresh ---------------------------------------------------------------------------------

void TIBOCds::DoBeforeRefresh() {
    TClientDataSet::DoBeforeRefresh();
    // The order of steps matters: index, fresh base dataset, key values, and only then the
    // cancelling of pending changes. The key of the current record has to be read before
    // CancelUpdates and Cancel, which may move the cursor or undo the record it is read from.
    refreshIndex_ = IndexFieldNames();
    dropBaseDataSet();
    FBaseDataSet = std::make_unique<TIBOCds>(this);
    OpenQuAsCs(CommandText(), IndexFieldNames(), FBaseDataSet.get(), true, nullptr, nullptr);
    FMyProvider->DataSet = FBaseDataSet.get();
    SetProvider(FMyProvider.get());
    refreshKeyFields_.clear();
    refreshKeyValues_.clear();
    for (int i = 0; i < FieldCount(); ++i) {
        const TField &f = Fields(i);
        if (f.FieldKind() == TFieldKind::fkData && (f.ProviderFlags & pfInKey)) {
            // Names are joined by semicolons and the values are kept in the same order, as Locate
            // expects: two key fields ID and YEAR give "ID;YEAR" with two values.
            refreshKeyFields_ += (refreshKeyFields_.empty() ? "" : ";") + f.FieldName();
            refreshKeyValues_.push_back(f.Value());
        }
    }
    // A trigger may have replaced the key the record was posted with.
    if (refreshToInsertedKey_ && !InsertedKey.empty()) {
        refreshKeyFields_.clear();
        refreshKeyValues_.clear();
        for (const auto &[name, value] : InsertedKey) {
            refreshKeyFields_ += (refreshKeyFields_.empty() ? "" : ";") + name;
            refreshKeyValues_.push_back(value);
        }
    }
    CancelUpdates();
    Cancel();
}

void TIBOCds::DoAfterRefresh() {
    // Goes back to the record that was current before the refresh. Failing to find it is normal
    // after an ordinary refresh, as it may have been deleted; only after an insert is it noted,
    // for DoAfterPost to report. Without key fields no search is made.
    if (!refreshKeyFields_.empty() && !Locate(refreshKeyFields_, refreshKeyValues_) && refreshToInsertedKey_)
        insertedKeyLost_ = true;
    SetIndexFieldNames(refreshIndex_);
    TClientDataSet::DoAfterRefresh();
}

// ---- writing ---------------------------------------------------------------------------------

void TIBOCds::ckReadOnlyConnection() {
    // The edit, insert, delete and post handlers ask this before calling the base class, so on a
    // read-only database the exception comes before any further handling. With no connection the
    // check passes.
    if (FKvelConnection && FKvelConnection->readOnlyDatabase())
        throw Exception("Database is readonly");
}

void TIBOCds::DoBeforeEdit() {
    ckReadOnlyConnection();
    TClientDataSet::DoBeforeEdit();
}

void TIBOCds::DoBeforeInsert() {
    ckReadOnlyConnection();
    TClientDataSet::DoBeforeInsert();
}

void TIBOCds::DoBeforeDelete() {
    ckReadOnlyConnection();
    TClientDataSet::DoBeforeDelete();
}

void TIBOCds::DoBeforePost() {
    LastPostError = "";
    ckReadOnlyConnection();
    TClientDataSet::DoBeforePost();
}

void TIBOCds::DoAfterInsert() {
    TClientDataSet::DoAfterInsert();
    // DoAfterPost needs to know that the record is new, since by then the dataset has left insert
    // mode. The mark must be set here and is cleared once the refresh after the post succeeds.
    WasInInsertMode = true;
    ImpostaValoriDefault();
}

// Sends the change log to the database as soon as a record is posted, then brings the dataset in
// line with what was stored. A refusal undoes the local change and ends in an exception; a success
// refreshes. Without CSDAutoUpdate the changes just wait in the log.
void TIBOCds::DoAfterPost() {
    LastPostError = "";
    if (!CSDAutoUpdate) {
        TClientDataSet::DoAfterPost();
        return;
    }
    // Counted before applying, because a successful update merges the log and the count would then
    // be gone. It decides below between refreshing one record and all of them.
    const int pending = ChangeCount();
    // Emptied before the update so that a key found here afterwards belongs to this post and not
    // to an earlier insert.
    InsertedKey.clear();
    insertedKeyLost_ = false;
    std::string err;
    bool raised = false;
    try {
        Changes = ApplyUpdates(-1);
    } catch (const std::exception &e) {
        // Over the ctHTTP_PHP connection the exception is dropped and the provider's own error
        // text is used instead. On other connections the exception's text is kept with a prefix
        // and the provider is not asked.
        if (!FKvelConnection || FKvelConnection->ConnectionType() != TConnectionType::ctHTTP_PHP) {
            err = std::string("errore applyupdates:") + e.what();
            raised = true;
        }
    }
    if (!raised)
        err = FMyProvider->LastPostError();
    LastPostError = err;
    // Either sign of failure is enough: records counted as failed, or an error text. The changes
    // are cancelled so that they do not go out again with the next post, and the current record
    // may be read again from the database.
    if (Changes > 0 || !err.empty()) {
        CancelUpdates();
        if (State() == TDataSetState::dsEdit || State() == TDataSetState::dsInsert)
            Cancel();
        if (RefreshAfterPost)
            RefreshRecord();
        if (!err.empty())
            throw Exception(err);
        throw Exception("errore durante il salvataggio del record [" + std::string("]"));
    }
    if (RefreshAfterPost) {
        try {
            // A new record needs a full refresh that then searches for its key, as triggers may
            // have changed it. A single changed record is read again on its own, which is cheaper;
            // several pending changes call for a full refresh.
            if (WasInInsertMode) {
                refreshToInsertedKey_ = true;
                Refresh();
                refreshToInsertedKey_ = false;
                WasInInsertMode = false;
            } else if (pending == 1) {
                RefreshRecord();
            } else {
                Refresh();
            }
        } catch (...) {
            // The record is already saved, so a failing refresh must not look like a failed post.
            // First a full refresh is tried, still aiming at the inserted key if there is one,
            // then closing and reopening; if that fails too, the error is dropped.
            try {
                Refresh();
            } catch (...) {
                try {
                    Close();
                    Open();
                } catch (...) {
                }
            }
        }
        // Lowered again here because an exception in the first refresh skips the line that does
        // it, and a later ordinary refresh would otherwise go looking for an old inserted key.
        refreshToInsertedKey_ = false;
    }
    TClientDataSet::DoAfterPost();
    // The record is saved, but the dataset cannot show it: the current record is some other
    // one, which the next edit must not take for it.
    if (std::exchange(insertedKeyLost_, false))
        throw Exception("Il record salvato non è stato ritrovato nel dataset [" + refreshKeyFields_ + "]");
}

void TIBOCds::DoAfterDelete() {
    TClientDataSet::DoAfterDelete();
    if (!CSDAutoUpdate)
        return;
    // The deletion is sent at once, and the result is the number of refused records, so anything
    // above 0 is a failure.
    const int n = ApplyUpdates(-1);
    if (n > 0) {
        // The record stays out of sight but the refused delete leaves the log: kept there it
        // would go out again with the next post of any other record.
        MergeChangeLog();
        throw Exception("errore durante la cancellazione del record [" + FMyProvider->LastPostError() + "]");
    }
}

void TIBOCds::SetCommandText(const std::string &Value) {
    // A read-only dataset that already has its base runs a new text at once into that base,
    // without waiting for the next open. The same text again does nothing, and an empty one only
    // closes the base. Other datasets just store the text.
    if (ReadOnly && Value != CommandText() && FBaseDataSet) {
        try {
            FBaseDataSet->Close();
        } catch (...) {
        }
        if (!Value.empty())
            OpenQuAsCs(Value, IndexFieldNames(), FBaseDataSet.get(), true, nullptr, nullptr);
    }
    TClientDataSet::SetCommandText(Value);
}

void TIBOCds::DoBeforeExecute() {
    // The statement is run through the connection here, asking for errors to be raised, so a
    // failing command stops before the base class goes on with its own handling.
    ExecQu(CommandText(), true);
    TClientDataSet::DoBeforeExecute();
}

// ---- queries ---------------------------------------------------------------------------------

TIBOCds *TIBOCds::OpenQuAsCs(const std::string &Qu, const std::string &IndexFieldNames, TIBOCds *cs, bool AutoOpen,
                             TComponent *Owner, const TStringList *Parametri) {
    if (!FKvelConnection)
        throw Exception("Connection non definita ");
    // The connection is opened on demand, so callers need not do it. With a null cs the answer is
    // a new dataset that belongs to the caller; the callers in these methods hold it in a
    // unique_ptr.
    if (!FKvelConnection->Connected())
        FKvelConnection->Open();
    TIBOCds *result = FKvelConnection->OpenQuAsCs(Qu, IndexFieldNames, cs, AutoOpen, Owner, Parametri);
    // Flagging the forced field as a key lets keyIndexOf and the refresh treat it like a real
    // primary key, which helps with views and tables whose key the server does not report. A query
    // without that field is no error.
    if (!ForcedKeyFieldName.empty() && result) {
        try {
            if (TField *f = result->FindField(ForcedKeyFieldName))
                f->ProviderFlags |= pfInKey;
        } catch (...) {
        }
    }
    return result;
}

bool TIBOCds::ExecQu(const std::string &Qu, bool SollevaEccezione) {
    if (!FKvelConnection)
        throw Exception("Connection non definita ");
    return FKvelConnection->ExecQu(Qu, SollevaEccezione);
}

std::int32_t TIBOCds::QuRecCount(const std::string &Qu) {
    if (!FKvelConnection)
        throw Exception("Connection non definita ");
    return FKvelConnection->QuRecCount(Qu);
}

std::string TIBOCds::QuReadFirstField(const std::string &Qu) {
    if (!FKvelConnection)
        throw Exception("Connection non definita ");
    return FKvelConnection->QuReadFirstField(Qu, "");
}

bool TIBOCds::TableExists(const std::string &) const { return false; }

const TIBOCds *TIBOCds::OriginsSource() const {
    // Prefers the base dataset, which received the server's answer, and falls back to this one.
    // The pointer is borrowed and is no longer valid once the base dataset is dropped.
    if (FBaseDataSet && !FBaseDataSet->FieldOrigins.empty())
        return FBaseDataSet.get();
    return FieldOrigins.empty() ? nullptr : this;
}

std::string TIBOCds::GetOrderFields(const std::string &qu) const {
    return TKvelSQLParser::GetOrderFields(qu.empty() ? CommandText() : qu);
}

std::string TIBOCds::GetTableName() {
    // The name is parsed from the command text on each call. When it changes, the cached column
    // list belongs to another table and is dropped; a difference in case alone does not count.
    const std::string t = TKvelSQLParser::GetSQLTbName(CommandText());
    if (!SameText(t, FTableName))
        TS_Phisical_Fields.reset();
    FTableName = t;
    return t;
}

bool TIBOCds::IsPhisicalField(const std::string &FieldName) {
    // When the server reported where the data comes from, the table and the field's column are
    // compared by their exact names; otherwise by the text's table name, ignoring case.
    const std::string parsed = GetTableName();
    const TIBOCds *described = OriginsSource();
    const bool exact = described && !described->WriteTable.empty();
    const std::string table = exact ? described->WriteTable : AsciiUpper(parsed);
    // The list is kept per table, so the system tables are queried once for many fields. The
    // comparison also covers a switch between the exact and the upper-case name.
    if (table != FPhysicalFieldsTable)
        TS_Phisical_Fields.reset();
    if (!TS_Phisical_Fields) {
        auto list = std::make_unique<std::vector<std::string>>();
        const std::string relation = exact ? "RDB$RELATIONS.RDB$RELATION_NAME = " + QuotedSQLString(table)
                                           : "upper(RDB$RELATIONS.RDB$RELATION_NAME) = " + QuotedSQLString(table);
        const std::string qu =
            " SELECT RDB$RELATION_FIELDS.RDB$FIELD_NAME AS COLUMN_NAME, RDB$TYPES.RDB$TYPE_NAME AS DATA_TYPE" +
            std::string(14, ' ') + "FROM RDB$RELATIONS" + std::string(90, ' ') +
            "INNER JOIN RDB$RELATION_FIELDS ON RDB$RELATIONS.RDB$RELATION_NAME = "
            "RDB$RELATION_FIELDS.RDB$RELATION_NAME" +
            std::string(3, ' ') +
            "LEFT JOIN RDB$FIELDS ON RDB$RELATION_FIELDS.RDB$FIELD_SOURCE = RDB$FIELDS.RDB$FIELD_NAME" +
            std::string(20, ' ') + "LEFT JOIN RDB$TYPES ON RDB$FIELDS.RDB$FIELD_TYPE = RDB$TYPES.RDB$TYPE" +
            std::string(39, ' ') + "WHERE " + relation + " AND RDB$RELATIONS.RDB$SYSTEM_FLAG = 0" +
            std::string(70, ' ') + " AND RDB$TYPES.RDB$FIELD_NAME='RDB$FIELD_TYPE'" + std::string(60, ' ') +
            kWritableColumnsOnly + " ORDER BY RDB$RELATION_FIELDS.RDB$FIELD_POSITION";
        std::unique_ptr<TIBOCds> columns(OpenQuAsCs(qu, "", nullptr, true, nullptr, nullptr));
        if (columns && columns->Active() && columns->FieldCount() > 0)
            for (columns->First(); !columns->Eof(); columns->Next()) {
                // System tables store names padded with blanks, which would make every comparison
                // fail if they were not trimmed.
                const std::string name = Trim(columns->Fields(0).AsString());
                list->push_back(exact ? name : AsciiUpper(name));
            }
        if (columns)
            columns->Close();
        TS_Phisical_Fields = std::move(list);
        FPhysicalFieldsTable = table;
    }
    // An alias is resolved to its source first. If a query writes to ORDERS and shows CITY.NAME as
    // CITY_NAME, the origin's table is CITY, so the answer is no even if ORDERS has a column
    // called NAME. A field without an origin, such as an expression, is no column either.
    if (exact) {
        const auto origin = described->FieldOrigins.find(FieldName);
        return origin != described->FieldOrigins.end() && origin->second.Table == table &&
               std::find(TS_Phisical_Fields->begin(), TS_Phisical_Fields->end(), origin->second.Column) !=
                   TS_Phisical_Fields->end();
    }
    const std::string wanted = AsciiUpper(FieldName);
    return std::any_of(TS_Phisical_Fields->begin(), TS_Phisical_Fields->end(),
                       [&](const std::string &c) { return SameText(c, wanted); });
}

// ---- export ----------------------------------------------------------------------------------

void TIBOCds::getCSV(TMemoryStream &MS) {
    // The semicolon separates the columns, so it is removed from names and values. Fields ID and
    // NAME with a record 7 and "A;B" give the lines "ID;NAME;" and "7;AB;", each ending in a
    // semicolon.
    auto clean = [](std::string text) {
        std::erase(text, ';');
        return text;
    };
    First();
    // Controls are switched off so they do not follow the cursor through the rows, and both ways
    // out switch them on again. The cursor is left at the end of the dataset.
    DisableControls();
    std::vector<std::string> lines;
    try {
        std::string header;
        for (int i = 0; i < FieldCount(); ++i)
            header += clean(Fields(i).FieldName()) + ";";
        lines.push_back(std::move(header));
        while (!Eof()) {
            std::string line;
            for (int i = 0; i < FieldCount(); ++i)
                line += clean(Fields(i).DisplayText()) + ";";
            lines.push_back(std::move(line));
            Next();
        }
    } catch (...) {
        EnableControls();
        throw;
    }
    EnableControls();
    // The lines are appended to whatever the stream already holds, and only once all rows were
    // read, so a failure half way leaves the stream untouched.
    for (const std::string &line : lines)
        MS.bytes() += line + "\n";
}

// ---- settings --------------------------------------------------------------------------------

bool TIBOCds::isListedLookup(const TDataSet *dataSet) const {
    return std::any_of(DSetLists.begin(), DSetLists.end(), [&](const auto &d) { return d.get() == dataSet; });
}

void TIBOCds::destroyLookupField(TMyTSF &field) {
    // The links are cut before the field is removed, so nothing looks up through it while it goes.
    // The lookup dataset is closed but not freed, since it may belong to the form. The reference
    // is dead once RemoveField returns.
    field.KeyFields.clear();
    field.LookupKeyFields.clear();
    field.LookupResultField.clear();
    if (TDataSet *lk = field.LookupDataSet) {
        try {
            lk->Close();
        } catch (...) {
        }
        field.LookupDataSet = nullptr;
    }
    RemoveField(field);
}

void TIBOCds::removeLookupFieldsAndDataSets() {
    // Lookup fields go first because they point at the datasets freed in the next step; the
    // remaining fields follow. The loops run backwards, since removing a field shifts the
    // positions of those behind it.
    for (int i = FieldCount() - 1; i >= 0; --i)
        if (auto *lk = dynamic_cast<TMyTSF *>(&Fields(i)))
            destroyLookupField(*lk);
    while (!DSetLists.empty()) {
        try {
            if (DSetLists.back()->Active())
                DSetLists.back()->Close();
        } catch (...) {
        }
        DSetLists.pop_back();
    }
    for (int i = FieldCount() - 1; i >= 0; --i)
        RemoveField(Fields(i));
    ClearFields();
    TDataSet::FieldDefs().Clear();
}

void TIBOCds::ClearSettings() {
    NonImpostareDSet = false;
    // The first error is kept as text so that the flag below is reset even when removing the
    // fields fails, and is thrown only at the end. Without loaded definitions there are no fields
    // to take down.
    std::string failure;
    if (Ds) {
        try {
            Ds->Close();
        } catch (...) {
        }
        Ds.reset();
        try {
            removeLookupFieldsAndDataSets();
        } catch (const std::exception &e) {
            failure = e.what();
        }
    }
    FieldPropertyAlreadySets = false;
    if (!failure.empty())
        throw Exception(failure);
}

// ---- field definitions -----------------------------------------------------------------------

std::unique_ptr<TClientDataSet> TIBOCds::GetFieldDataSet() {
    if (!IsVisual)
        return nullptr;
    TComponent *form = Owner();
    if (!form)
        throw Exception("l'owner del comeponente deve essere un forms");
    const std::string cacheName = definitionsCacheFile();
    // Definitions are taken from the first source that has them: this dataset's own cache file,
    // the shared CUSTOM_FIELD.cds filtered for this form and dataset, or the Custom_Field table.
    // The last two write the own file, so the next run stops at the first. The caller owns the
    // result.
    std::unique_ptr<TClientDataSet> result;
    if (!cacheName.empty() && FileExists(cacheName)) {
        result = std::make_unique<TClientDataSet>();
        result->LoadFromFile(cacheName);
        result->SetIndexFieldNames("field_index");
    } else if (cacheFolderExists() && FileExists(cacheFile("CUSTOM_FIELD.cds"))) {
        auto shared = std::make_unique<TClientDataSet>(this);
        shared->LoadFromFile(cacheFile("CUSTOM_FIELD.cds"));
        shared->SetFilter("(TAGCLASSFORM = " + std::to_string(form->Tag) +
                          ") AND ( CLASSFORMNAME = " + QuotedSQLString(form->ClassName()) +
                          ") and ( DATA_SET_NAME = " + QuotedSQLString(Name) + ") ");
        shared->SetFiltered(true);
        result = std::make_unique<TClientDataSet>();
        // A packet with the field list but no rows gives the result the same structure as the
        // shared file. The filtered rows are then appended one by one, so that only this dataset's
        // definitions are carried over.
        TDataPacket copy;
        const TDataPacket all = shared->Data();
        copy.Fields = all.Fields;
        result->SetData(copy);
        for (shared->First(); !shared->Eof(); shared->Next()) {
            std::vector<TFieldValue> values;
            for (int i = 0; i < shared->FieldCount(); ++i)
                values.push_back(shared->Fields(i).Value());
            result->AppendRecord(values);
        }
        // Appended rows count as pending inserts. Merging them makes them plain records before
        // they are saved.
        result->MergeChangeLog();
        if (!cacheName.empty())
            result->SaveToFile(cacheName);
        result->SetIndexFieldNames("field_index");
        shared->Close();
        shared.reset();
    } else {
        const std::string qu = "Select * from Custom_Field where ( TAGCLASSFORM = " + std::to_string(form->Tag) +
                               ") AND ( CLASSFORMNAME = '" + doubledQuotes(form->ClassName()) +
                               "') and ( DATA_SET_NAME = '" + doubledQuotes(Name) + "') " +
                               " order by field_index , field_name";
        result.reset(OpenQuAsCs(qu, "field_index", nullptr, true, nullptr, nullptr));
        if (result && !cacheName.empty())
            result->SaveToFile(cacheName);
    }
    if (result)
        result->SetIndexFieldNames("field_index;field_name");
    return result;
}

void TIBOCds::ImpostaDataSet(TComponent *Form) {
    // Definitions are applied once: as long as Ds is set, later calls return at once.
    // ClearSettings or a new SetIDCustom value clears it and makes the next call read them again.
    if (Ds)
        return;
    Ds = GetFieldDataSet();
    if (!Ds || Ds->IsEmpty() || FieldPropertyAlreadySets)
        return;
    TDataSet::FieldDefs().Update();
    // Fields can be removed and added only while the dataset is closed. On an open one the loop
    // merely adjusts the fields that exist.
    const bool closed = !Active();
    if (closed)
        removeLookupFieldsAndDataSets();
    bool deletedRow = false;
    int i = 0;
    // The row counter doubles as the field's position, so the order of the definitions is the
    // order of the fields. It counts rows that end up without a field too.
    for (Ds->First(); !Ds->Eof(); Ds->Next(), ++i) {
        const std::string isLk = fieldText(*Ds, "IS_LKFIELD");
        const std::string fieldName = fieldText(*Ds, "FIELD_NAME");
        const int dataType = fieldInt(*Ds, "DATA_TYPE");
        const std::string label = fieldText(*Ds, "DISPLAY_LABEL");
        // Only an exact "N" makes a data field; any other value, an empty one included, is handled
        // as a lookup row.
        if (isLk == "N") {
            bool definitionError = false;
            try {
                // A DATA_TYPE outside 0 to 52 ends the setup with the error below. A missing or
                // null one reads as 0 and passes.
                if (dataType < 0 || dataType > 52) {
                    definitionError = true;
                } else {
                    TField *F = FindField(fieldName);
                    // Without a query result nothing says the column is gone: the row only
                    // gets no field, and its definition stays in the table.
                    if (closed && !F && FBaseDataSet) {
                        try {
                            const TField &baseField = FBaseDataSet->FieldByName(fieldName);
                            // Type and size come from the query's own field, not from DATA_TYPE in
                            // the definition, so a definition that has fallen behind the table
                            // cannot give the field a wrong type.
                            F = &AddField(std::make_unique<TField>(
                                *this, TFieldDef{fieldName, baseField.DataType(), baseField.Size(), false}));
                        } catch (const std::exception &e) {
                            const std::string message = AsciiLower(e.what());
                            // The wording of the exception decides whether the column is really
                            // gone, and only then is the definition deleted. Changing the text
                            // that FieldByName raises would silently turn this cleaning off.
                            if (containsText(message, "field") && containsText(message, "not found")) {
                                ExecQu("DELETE FROM Custom_Field where ( TAGCLASSFORM = " + std::to_string(Form->Tag) +
                                           ") AND ( CLASSFORMNAME = '" + doubledQuotes(Form->ClassName()) +
                                           "') and ( DATA_SET_NAME = '" + doubledQuotes(Name) + "') " +
                                           "AND (UPPER(FIELD_NAME) = '" + doubledQuotes(AsciiUpper(fieldName)) + "')",
                                       false);
                                const std::string cacheName = definitionsCacheFile();
                                if (!cacheName.empty())
                                    removeFile(cacheName);
                                deletedRow = true;
                            }
                            // The row goes on without a field: the settings below are skipped and
                            // the loop moves to the next definition.
                            F = nullptr;
                        }
                        if (F) {
                            if (F->DataType() == TFieldType::ftString || F->DataType() == TFieldType::ftWideString)
                                F->SetSize(fieldInt(*Ds, "FIELD_SIZE"));
                            if (auto flag = dataFlag(fieldText(*Ds, "NOT_NULL")))
                                F->SetRequired(*flag);
                        }
                    }
                    if (F) {
                        const int width = fieldInt(*Ds, "DISPLAY_WIDTH");
                        if (width > 0)
                            F->SetDisplayWidth(width);
                        const std::string format = fieldText(*Ds, "DISPLAY_FORMAT");
                        if (!format.empty() &&
                            (IsFloatFieldType(F->DataType()) || F->DataType() == TFieldType::ftCurrency))
                            F->SetDisplayFormat(format);
                        F->Tag = fieldInt(*Ds, "FIELD_ACTION");
                        F->SetDisplayLabel(label);
                        F->SetIndex(i);
                        if (auto flag = dataFlag(fieldText(*Ds, "VISIBLE")))
                            F->SetVisible(*flag);
                        if (auto flag = dataFlag(fieldText(*Ds, "READ_ONLY")))
                            F->SetReadOnly(*flag);
                    }
                }
            } catch (const std::exception &e) {
                MsgToUser(false, e.what());
                definitionError = true;
            }
            // One bad definition ends the whole setup, leaving the rows after it unprocessed. The
            // text names the type, field, label and dataset so that the row can be found in the
            // table.
            if (definitionError)
                throw Exception("Errore nella definizione del campo : \rDataType : " + std::to_string(dataType) +
                                "  ----  \rNome Campo : " + fieldName + "  ----  \rLabel Campo : " + label +
                                "\rDataSet : " + Name);
            continue;
        }
        // Lookup row.
        const std::string lkName = fieldText(*Ds, "LK_DSET");
        const std::string lkQuery = fieldText(*Ds, "LKQUERY");
        TDataSet *lkds = nullptr;
        bool cacheable = false;
        // A dataset named in LK_DSET and found on the form wins; the row's own query is used only
        // when there is none. With neither, the row cannot work and an error is raised.
        if (!lkName.empty() && Form)
            if (TComponent *c = Form->FindComponent(lkName))
                lkds = dynamic_cast<TDataSet *>(c);
        if (!lkds && !lkQuery.empty()) {
            if (const TField *flag = Ds->FindField("cache_able")) {
                const std::string v = AsciiUpper(flag->AsString());
                cacheable = v == "S" || v == "Y";
            }
            lkds = GetLKFieldDataSet(cacheable, fieldName, lkQuery, nullptr);
        }
        if (!lkds)
            throw Exception("Definire dataset : [" + lkName + "]");
        CreaFieldStaticoLK(Form, this, lkds, label, fieldText(*Ds, "Lk_KEYFIELD"), fieldText(*Ds, "LK_LINKFIELD"),
                           fieldText(*Ds, "LK_RESULTFIELD"), upperFlag(fieldText(*Ds, "VISIBLE")),
                           fieldInt(*Ds, "DISPLAY_WIDTH"), 1, fieldName, upperFlag(fieldText(*Ds, "NOT_NULL")),
                           fieldInt(*Ds, "FIELD_SIZE"), fieldText(*Ds, "SOURCE_FIELDS"), fieldText(*Ds, "DEST_FIELDS"),
                           fieldText(*Ds, "READ_ONLY"), i, cacheable);
    }
    SetProvider(FMyProvider.get());
    // The shared file still contains the deleted definition and would bring it back, so it is
    // removed together with this dataset's own file. The next load then reads the table.
    if (deletedRow && cacheFolderExists()) {
        removeFile(cacheFile("CUSTOM_FIELD.cds"));
        const std::string cacheName = definitionsCacheFile();
        if (!cacheName.empty())
            removeFile(cacheName);
    }
    if (IsVisual && Owner())
        for (int c = Owner()->ComponentCount() - 1; c >= 0; --c)
            if (auto *controls = dynamic_cast<IDataControls *>(Owner()->Components(c))) {
                try {
                    controls->FieldsDefined(this);
                } catch (...) {
                }
            }
}

void TIBOCds::CreaFieldStaticoLK(TComponent *, TIBOCds *DSet, TDataSet *LKDSet, const std::string &VDisplayLabel,
                                 const std::string &VKey_Fields, const std::string &VLK_Key_Fields,
                                 const std::string &VResultField, bool Visibile, std::int32_t VDisplayWidth,
                                 std::int32_t, const std::string &VFieldName, bool Required, std::int32_t VSize,
                                 const std::string &SOURCE_FIELDS, const std::string &DEST_FIELDS,
                                 const std::string &VReadOnly, std::int32_t FieldIndex, bool cacheable) {
    // An open dataset's fields are not touched, so a lookup row has no effect on it.
    if (!DSet || DSet->Active())
        return;
    // Opened first because the result field must exist: its size is the display width used when
    // none is given.
    if (!LKDSet->Active())
        LKDSet->Open();
    const TField &result = LKDSet->FieldByName(VResultField);
    const std::string componentName = DSet->Name + VFieldName;
    TMyTSF *field = nullptr;
    if (TField *present = DSet->FindField(VFieldName)) {
        // A lookup field of that name is set up again rather than added twice. A field of another
        // kind is an error, since turning it into a lookup would lose the data column.
        field = dynamic_cast<TMyTSF *>(present);
        if (!field)
            throw Exception("un field con il nome [" + componentName +
                            "] è già presente nel sistema e non è un field di lookup");
    } else {
        auto made = std::make_unique<TMyTSF>(*DSet, VFieldName, 20);
        made->SetDisplayLabel(VDisplayLabel);
        made->ComponentName = componentName;
        // The dataset takes ownership of the field, and the pointer kept here is only borrowed.
        field = static_cast<TMyTSF *>(&DSet->AddField(std::move(made)));
    }
    field->dsetcache = cacheable;
    field->KeyFields = VKey_Fields;
    field->LookupDataSet = LKDSet;
    field->LookupKeyFields = VLK_Key_Fields;
    field->LookupResultField = VResultField;
    field->LookupCache = false;
    field->SetVisible(Visibile);
    field->SetRequired(Required);
    field->SourceFieldList = SOURCE_FIELDS;
    field->DestFieldList = DEST_FIELDS;
    field->SetIndex(FieldIndex);
    if (auto flag = dataFlag(VReadOnly))
        field->SetReadOnly(*flag);
    // A size of 0 means not given: a new field keeps the 20 it was created with, an existing one
    // its present size.
    if (VSize != 0)
        field->SetSize(VSize);
    // A width of 0 falls back to the size of the result field: looking up a 30-character name
    // gives a width of 30.
    field->SetDisplayWidth(VDisplayWidth != 0 ? VDisplayWidth : result.Size());
}

TDataSet *TIBOCds::GetLKFieldDataSet(bool cache_enabled, const std::string &fieldName, const std::string &qu,
                                     TDataSet *lkdataset) {
    // A dataset that belongs to the form is returned as it is. Only those made here, which are in
    // DSetLists, or plain client datasets are filled again.
    if (auto *own = dynamic_cast<TIBOCds *>(lkdataset); own && !isListedLookup(own))
        return own;
    auto *target = dynamic_cast<TClientDataSet *>(lkdataset);
    if (lkdataset && !target)
        throw Exception("lookup dataset must be  ClientDataSet");
    std::unique_ptr<TClientDataSet> made;
    TClientDataSet *lk = target;
    const bool caching = Owner() && cache_enabled;
    std::string cacheName;
    bool loaded = false;
    if (caching) {
        if (cacheFolderExists())
            cacheName = cacheFile(definitionsKey(Owner()) + "_" + fieldName + ".cds");
        if (!cacheName.empty() && FileExists(cacheName)) {
            // An unreadable cache file is no error: loaded stays false and the query below fills
            // the dataset, which may already have been created here, and then overwrites the file.
            try {
                if (!lk) {
                    made = std::make_unique<TIBOCds>();
                    lk = made.get();
                }
                lk->SetIndexFieldNames("");
                lk->FileName = cacheName;
                // Saved in the query's order, as the query path leaves it unindexed.
                lk->LoadFromFile(cacheName);
                loaded = true;
            } catch (...) {
                loaded = false;
            }
        }
    }
    if (!loaded) {
        // There are three ways to fill it: a TIBOCds takes the answer directly, a plain client
        // dataset gets a copy of the answer's data, and with no dataset at all the answer itself
        // becomes the lookup dataset.
        if (auto *asClient = dynamic_cast<TIBOCds *>(lk)) {
            OpenQuAsCs(qu, "", asClient, true, nullptr, nullptr);
        } else if (lk) {
            std::unique_ptr<TIBOCds> answer(OpenQuAsCs(qu, "", nullptr, true, nullptr, nullptr));
            lk->SetData(answer->Data());
        } else {
            made.reset(OpenQuAsCs(qu, "", nullptr, true, nullptr, nullptr));
            lk = made.get();
        }
        lk->FileName = cacheName;
        if (caching && !cacheName.empty())
            lk->SaveToFile(cacheName);
    }
    // RefreshLKDSet renews only datasets carrying this tag, using the command text stored in the
    // next line.
    lk->Tag = 10;
    // The base class method is named explicitly because this class's own version may run the query
    // again for a read-only dataset, while here the rows are already loaded and the text is only
    // to be remembered.
    lk->TClientDataSet::SetCommandText(qu);
    // Only the datasets made here are listed: a window's own dataset stays the window's.
    if (made)
        DSetLists.push_back(std::move(made));
    return lk;
}

void TIBOCds::RefreshLKDSet() {
    // Runs each stored query again, straight from the database and without touching the cache
    // files. An error leaves that dataset as it is and the loop goes on to the others.
    for (auto it = DSetLists.rbegin(); it != DSetLists.rend(); ++it) {
        TClientDataSet *lk = it->get();
        if (lk->Tag != 10)
            continue;
        try {
            if (auto *asClient = dynamic_cast<TIBOCds *>(lk)) {
                OpenQuAsCs(lk->CommandText(), "", asClient, true, nullptr, nullptr);
            } else {
                std::unique_ptr<TIBOCds> answer(OpenQuAsCs(lk->CommandText(), "", nullptr, true, nullptr, nullptr));
                lk->SetData(answer->Data());
            }
        } catch (...) {
        }
    }
}

void TIBOCds::ImpostaValoriDefault() {
    MsgToUser(true, " Assegno Valori di default ai campi ");
    // Defaults need a record being inserted or edited and loaded definitions. Otherwise there is
    // nothing to fill and the method returns quietly.
    if ((State() != TDataSetState::dsInsert && State() != TDataSetState::dsEdit) || !Ds || !Ds->Active())
        return;
    for (Ds->First(); !Ds->Eof(); Ds->Next()) {
        TField &F = FieldByName(fieldText(*Ds, "FIELD_NAME"));
        const TField *def = Ds->FindField("DEFAULT_VALUE");
        if (F.ReadOnly() || !def || def->IsNull() || def->AsString().empty())
            continue;
        const std::string value = def->AsString();
        // A default starting with "@" names a field of the master: "@CODE" copies the master's
        // CODE. It replaces whatever the field holds, but is skipped when the master is missing or
        // closed.
        if (value[0] == '@') {
            TDataSet *master = nullptr;
            if (Owner() && !Master_Source.empty())
                if (TComponent *c = Owner()->FindComponent(Master_Source)) {
                    if (auto *source = dynamic_cast<TDataSource *>(c))
                        master = source->DataSet;
                    else
                        master = dynamic_cast<TDataSet *>(c);
                }
            if (master && master->Active())
                F.SetValue(master->FieldByName(value.substr(1)).Value());
        } else if (value[0] == '#') {
            // A default starting with "#" names a generator: "#GEN_ORD" runs GEN_ID( GEN_ORD, 1 ).
            // The number is used up even if the insert is cancelled later, so gaps are normal. The
            // name stands unquoted in the statement, so it has to pass CheckSQLIdentifier before
            // it is put there.
            std::string generator = value;
            std::erase(generator, '#');
            CheckSQLIdentifier(generator);
            // The number comes back as text, and the field converts it to its own type.
            F.SetAsString(QuReadFirstField("SELECT GEN_ID( " + generator + ", 1 ) FROM RDB$DATABASE"));
        } else if (F.IsNull()) {
            F.SetAsString(value);
        }
    }
}

} // namespace qn
