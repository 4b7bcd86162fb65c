#pragma once
// The client dataset of the data layer. Its command text runs through a data connection into an
// inner client dataset (the base dataset) that its own provider serves back to it; with
// CSDAutoUpdate every post and delete goes straight back to the database through the
// connection's provider. Around that: "#FIELD" placeholders filled from a master's current
// record, a disk cache of read-only results, field definitions, lookups and defaults read from
// the database's Custom_Field table, and listeners told of every scroll.
//
// Providers fill a client dataset they are handed with SetData (or LoadFromStream); data
// assigned that way opens the dataset without any query.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "data/kvelConnection.h"
#include "platform/data/ClientDataSet.h"

namespace qn {

class TIBOCds;

enum class TDependancyStatus { tdsDontKwon = 0, tdsYes = 1, tdsNo = 2 };

// Where a field of a query result comes from, as the database server reported it: the table
// and the column as the catalogue names them; both empty for an expression.
struct TFieldOrigin {
    std::string Table;
    std::string Column;
};

// A listener told of every scroll of a dataset it was added to.
class TNotificationObject {
  public:
    virtual ~TNotificationObject() = default;
    virtual void doNotification() {}
};

// Implemented by window components that follow a visual client dataset of their owner.
class IDataControls {
  public:
    virtual ~IDataControls() = default;
    virtual void DataSetScrolled(TIBOCds *DataSet) = 0;
    virtual void FieldsDefined(TIBOCds *DataSet) = 0;
    virtual void SetFieldProperties(TIBOCds *DataSet) = 0;
};

// The field class of lookup fields made from stored definitions.
class TMyTSF : public TField {
  public:
    TMyTSF(TDataSet &dataSet, const std::string &fieldName, int size);
    bool dsetcache = false;
    std::string SourceFieldList;
    std::string DestFieldList;
    // The dataset's name followed by the field name.
    std::string ComponentName;
};

// Serves the base dataset to its client dataset and turns the platform's apply into the
// system's: the whole change log goes to the connection's provider at once, then each modified
// record is copied into the base dataset and reported applied.
class TKvlePrv : public TDataSetProvider {
  public:
    explicit TKvlePrv(TComponent *AOwner);
    ~TKvlePrv() override;
    std::string ClassName() const override { return "TKvlePrv"; }

    const std::string &LastPostError() const { return FLastPostError; }
    void SetLastPostError(const std::string &Value) { FLastPostError = Value; }
    TKvelConnection *Connection() const { return FConnection; }
    void SetConnection(TKvelConnection *Value) { FConnection = Value; }
    TIBOCds *ClientCS = nullptr;

    void MyBeforeUpdRecord(TComponent *Sender, TDataSet *SourceDS, TClientDataSet *DeltaDS, TUpdateKind UpdateKind,
                           bool &Applied);

  protected:
    void DoBeforeApplyUpdates() override;
    void DoAfterApplyUpdates() override;

  private:
    // The position of the single key field of the served dataset (or of the forced key);
    // raises for several key fields or none.
    int keyIndexOf(const TDataSet *SourceDS) const;
    std::string FLastPostError;
    TKvelConnection *FConnection = nullptr;
};

class TIBOCds : public TClientDataSet {
  public:
    explicit TIBOCds(TComponent *AOwner = nullptr);
    ~TIBOCds() override;
    std::string ClassName() const override { return "TIBOCds"; }

    // Names the provider after the dataset as well.
    void SetName(const std::string &NewName);

    TKvelConnection *KvelConnection() const { return FKvelConnection; }
    // Closes the dataset first; the connection is not owned.
    void SetKvelConnection(TKvelConnection *Value);

    std::string ForcedKeyFieldName;
    bool RefreshAfterPost = true;
    bool IsVisual = false;
    bool CSDAutoUpdate = false;
    bool Cacheable = false;
    std::string Caption;
    // The caption, or the component name while it is empty.
    std::string GetCaption() const { return Caption.empty() ? Name : Caption; }

    const std::string &TableName() const { return FTableName; }
    bool WasInInsertMode = false;
    TDependancyStatus thereAreDependancy = TDependancyStatus::tdsDontKwon;
    bool FieldPropertyAlreadySets = false;
    TIBOCds *BaseDataSet() const { return FBaseDataSet.get(); }
    TKvlePrv *MyProvider() const { return FMyProvider.get(); }
    std::int32_t IDCustom() const { return FIDCustom; }
    // Closes the dataset and, for another value, forgets the definitions read for the old one.
    void SetIDCustom(std::int32_t Value);
    TDataSource *InnerDataSource() const { return FInnerDataSource.get(); }

    std::string Master_Source;
    std::string OriginalCommandText;
    std::unique_ptr<TClientDataSet> Ds;
    // Lookup datasets made for lookup fields; owned. A window's own dataset named by a
    // definition is used but never listed.
    std::vector<std::unique_ptr<TClientDataSet>> DSetLists;
    // Listeners are not owned.
    std::vector<TNotificationObject *> NotificationObjects;
    bool NonImpostareDSet = false;
    bool EseguiAfterScroll = true;
    std::int32_t Changes = 0;
    std::unique_ptr<std::vector<std::string>> TS_Phisical_Fields;
    std::string cacheFileName;
    std::string LastPostError;
    // Set by a provider that knows them, for the data it filled this dataset with: the origin
    // of each field by field name, and the table the dataset's changes are written to (empty
    // when the result does not tell which).
    std::map<std::string, TFieldOrigin> FieldOrigins;
    std::string WriteTable;
    // The dataset whose origins describe this dataset's data: the base dataset when it has
    // any, else this one; none when nobody reported them.
    const TIBOCds *OriginsSource() const;
    // The key the database gave the record of the last insert applied, as field names and
    // values, when the provider reports it: the record is found again by it after the post.
    std::vector<std::pair<std::string, TFieldValue>> InsertedKey;

    using TClientDataSet::Open;
    // Deletes the dataset's cache file and queries its lookup datasets again when asked, then
    // opens.
    void Open(bool EmptyCacheFile);
    // The connection is opened when it is not connected. The dataset answered is `cs` filled,
    // or a new one the caller owns.
    TIBOCds *OpenQuAsCs(const std::string &Qu, const std::string &IndexFieldNames, TIBOCds *cs, bool AutoOpen,
                        TComponent *Owner, const TStringList *Parametri);
    bool ExecQu(const std::string &Qu, bool SollevaEccezione);
    std::int32_t QuRecCount(const std::string &Qu);
    std::string QuReadFirstField(const std::string &Qu);
    // Looks nothing up: no caller relies on it.
    bool TableExists(const std::string &ATableName) const;
    bool IsPhisicalField(const std::string &FieldName);
    std::string GetTableName();
    std::string GetOrderFields(const std::string &qu) const;
    // Replaces the data with the stream's data packet and opens without a query.
    void LoadFromStream(const TMemoryStream &Stream);
    // The field names, then one line per record, every value followed by ";" (semicolons
    // inside names and values removed).
    void getCSV(TMemoryStream &MS);
    // Forgets fields, definitions and lookup datasets.
    void ClearSettings();
    std::int32_t addNotificationObject(TNotificationObject *no);
    void CreateDataSet() override;
    void SetCommandText(const std::string &Value) override;

    // Field definitions, lookups and defaults.
    void ImpostaDataSet(TComponent *Form);
    // None unless the dataset is visual; the caller owns what it answers.
    std::unique_ptr<TClientDataSet> GetFieldDataSet();
    void CreaFieldStaticoLK(TComponent *Form, TIBOCds *DSet, TDataSet *LKDSet, const std::string &VDisplayLabel,
                            const std::string &VKey_Fields, const std::string &VLK_Key_Fields,
                            const std::string &VResultField, bool Visibile, std::int32_t VDisplayWidth,
                            std::int32_t Indice, const std::string &VFieldName, bool Required, std::int32_t VSize,
                            const std::string &SOURCE_FIELDS, const std::string &DEST_FIELDS,
                            const std::string &VReadOnly, std::int32_t FieldIndex, bool cacheable);
    TDataSet *GetLKFieldDataSet(bool cache_enabled, const std::string &fieldName, const std::string &qu,
                                TDataSet *lkdataset);
    void RefreshLKDSet();
    void ImpostaValoriDefault();

    void AmmazzaFigli() {}
    void RefreshByQuery(const std::string &) {}


  protected:
    void DoBeforeOpen() override;
    void DoAfterOpen() override;
    void DoAfterClose() override;
    void DoAfterScroll() override;
    void DoBeforeEdit() override;
    void DoBeforeInsert() override;
    void DoAfterInsert() override;
    void DoBeforeDelete() override;
    void DoAfterDelete() override;
    void DoBeforePost() override;
    void DoAfterPost() override;
    void DoBeforeRefresh() override;
    void DoAfterRefresh() override;
    void DoBeforeExecute() override;

  private:
    void MsgToUser(bool, const std::string &) {}
    void ckReadOnlyConnection();
    std::string prepareCommandText();
    TDataSet *masterDataSet();
    void dropBaseDataSet();
    void removeLookupFieldsAndDataSets();
    void destroyLookupField(TMyTSF &field);
    std::string cacheFolder() const;
    bool cacheFolderExists() const;
    std::string cacheFile(const std::string &fileName) const;
    std::string definitionsCacheFile() const;
    std::string definitionsKey(TComponent *form) const;
    bool isListedLookup(const TDataSet *dataSet) const;
    void afterScrollProcessing();

    TKvelConnection *FKvelConnection = nullptr;
    std::string FTableName;
    std::unique_ptr<TIBOCds> FBaseDataSet;
    std::unique_ptr<TKvlePrv> FMyProvider;
    std::int32_t FIDCustom = 0;
    std::unique_ptr<TDataSource> FInnerDataSource;
    // The key of the current record across a refresh.
    std::string refreshKeyFields_;
    std::vector<TFieldValue> refreshKeyValues_;
    std::string refreshIndex_;
    // The refresh after an insert looks for the key the database gave the record, and tells
    // when it is not there.
    bool refreshToInsertedKey_ = false;
    // The table whose columns TS_Phisical_Fields lists.
    std::string FPhysicalFieldsTable;
    bool insertedKeyLost_ = false;
};

} // namespace qn
