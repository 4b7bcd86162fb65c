#pragma once

#include "cloud/qnDatasetEntity.h"

#include <array>
#include <string>
#include <vector>

namespace qn {

class TQnConnection;

enum TcommandType { ctField, ctLoop };

// Builds a field or loop tag of the template language for a named query of the account, chosen
// from the account's catalogue of named queries with the query's fields.
class TDlgDataSetField {
  public:
    static constexpr const char *Caption = "Insert DataSet Field";
    static constexpr const char *NoDataSetMessage = "Select a dataset name to proceed";
    static constexpr const char *NoFieldMessage = "Select a field name to proceed";
    // The line added to a failure to read the account while the connection is not logged in.
    static constexpr const char *LivePreviewOffMessage = "Live preview must be on to list the datasets.";
    static constexpr const char *TemplatePlaceholder = "<choose your template html file name>";
    // The catalogue is listed whole, not only the table's default first ten rows.
    static constexpr std::int64_t CatalogueMaxRecords = 100000;

    // The names the list shows before the catalogue is read.
    static const std::vector<std::string> &PresetNames();

    // `QnConn` is the main window's cloud connection, borrowed and never opened or closed here.
    explicit TDlgDataSetField(TQnConnection *QnConn);

    std::vector<std::string> cbDataSetNames;
    int cbDataSetNamesIndex = -1;
    std::vector<std::string> cbFieldName;
    int cbFieldNameIndex = -1;
    std::string Memo1;
    // The parameter grid: a header row, then one row per parameter.
    std::vector<std::array<std::string, 3>> TMSFMXGrid1;
    TqnDatasetEntity qnDS;

    // Reads the catalogue into the list, then describes its first entry.
    void FormShow();
    // Describes the selected dataset: fields, parameters and the description as JSON.
    void Button1Click();
    // Builds the snippet; raises when a name the snippet needs is not selected.
    void btnOkClick();

    void SetcommandType(TcommandType value) { FcommandType = value; }
    TcommandType commandType() const { return FcommandType; }
    void Setcomando(const std::string &value) { Fcomando = value; }
    const std::string &comando() const { return Fcomando; }

  private:
    // Rethrows the failure being handled, with the live-preview line when the connection is
    // not logged in.
    [[noreturn]] void rethrowOffline() const;
    std::string selected(const std::vector<std::string> &list, int index) const;
    TQnConnection *FQnConn;
    std::string Fcomando;
    TcommandType FcommandType = ctField;
    bool creatingComp = false;
};

} // namespace qn
