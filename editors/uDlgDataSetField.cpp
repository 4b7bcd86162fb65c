/*
 * Lists the account's named queries, describes the selected one and turns the selection into a
 * template tag. FormShow reads the names and then runs Button1Click, which fills the field list
 * that btnOkClick takes its field from. A changed dataset selection therefore has to go through
 * Button1Click before btnOkClick, or the field list is still that of the dataset described before.
 * Failures to read the account leave through rethrowOffline.
 */
#include "editors/uDlgDataSetField.h"

#include "cloud/qnConnection.h"
#include "core/qnJSON.h"
#include "platform/Exceptions.h"
#include "platform/text/TypeInfo.h"

#include <algorithm>

namespace qn {

namespace {

// The casts matter: tolower is undefined for a negative char, which a byte of a non-ASCII name can
// be.
bool lessNoCase(const std::string &a, const std::string &b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
}

// The data-access framework's name of a field type, without its "ft" prefix.
std::string fieldTypeName(TFieldType type) {
    const auto &names = typeInfo<TFieldType>().enumNames;
    const auto index = static_cast<std::size_t>(type);
    // A value beyond the table gives an empty name; a negative one turns into a huge index and
    // ends here too.
    if (index >= names.size())
        return {};
    const std::string &name = names[index];
    return name.compare(0, 2, "ft") == 0 ? name.substr(2) : name;
}

} // namespace

// The catalogue and the descriptions are read over the main window's connection, which only live
// preview logs in: without it the failure says what to do.
void TDlgDataSetField::rethrowOffline() const {
    // The bare throw raises the exception being handled again so that its message can be read.
    // Call this from a catch block only: with no exception in flight, the throw ends the program.
    try {
        throw;
    } catch (const std::exception &e) {
        // On a logged-in connection the added line would mislead, so the failure goes on with its
        // own type and text.
        if (FQnConn && FQnConn->Connected())
            throw;
        throw Exception(std::string(e.what()) + "\n" + LivePreviewOffMessage);
    }
}

const std::vector<std::string> &TDlgDataSetField::PresetNames() {
    static const std::vector<std::string> names{"art_elenco_colori"};
    return names;
}

TDlgDataSetField::TDlgDataSetField(TQnConnection *QnConn) : FQnConn(QnConn) {
    cbDataSetNames = PresetNames();
    cbDataSetNamesIndex = 0;
}

// An index outside the list, such as the -1 of an empty list, counts as no selection and gives an
// empty string.
std::string TDlgDataSetField::selected(const std::vector<std::string> &list, int index) const {
    return index >= 0 && static_cast<std::size_t>(index) < list.size() ? list[index] : std::string();
}

void TDlgDataSetField::FormShow() {
    // Button1Click returns at once while this is set; finish clears it before its own call, which
    // would otherwise do nothing.
    creatingComp = true;
    auto finish = [this] {
        creatingComp = false;
        cbDataSetNamesIndex = cbDataSetNames.empty() ? -1 : 0;
        Button1Click();
    };
    try {
        TqnDatasetEntity table;
        table.SetqnConnection(FQnConn);
        table.SetqnEntityName("q_named_q");
        table.SetqnMaxRecords(CatalogueMaxRecords);
        table.Open();
        std::vector<std::string> names;
        TField &nome = table.FieldByName("nome");
        for (table.First(); !table.Eof(); table.Next())
            names.push_back(nome.AsString());
        // The stable sort leaves names that differ only in case in the order the catalogue gave
        // them.
        std::stable_sort(names.begin(), names.end(), lessNoCase);
        // The list is replaced only after every row was read, so a failure while reading keeps the
        // former names.
        cbDataSetNames = std::move(names);
        table.Close();
    } catch (...) {
        try {
            finish();
        } catch (...) {
            // The first failure is the one the user needs to see.
        }
        // The inner handler is over by now, so the exception being handled is again the one from
        // reading the catalogue.
        rethrowOffline();
    }
    // This stands outside the try because Button1Click already sends its failure through
    // rethrowOffline; caught above, it would run finish twice and could get the live-preview line
    // twice.
    finish();
}

void TDlgDataSetField::Button1Click() {
    if (creatingComp)
        return;
    const std::string name = selected(cbDataSetNames, cbDataSetNamesIndex);
    if (name.empty()) {
        Memo1.clear();
        cbFieldName.clear();
        cbFieldNameIndex = -1;
        TMSFMXGrid1 = {{"Param Name", "Value", "Data Type"}};
        return;
    }
    qnDS.SetqnConnection(FQnConn);
    qnDS.SetqnEntityName(name);
    TNamedDataSetInfo info;
    try {
        info = qnDS.getDataSetInfo();
    } catch (...) {
        rethrowOffline();
    }
    const auto json = TJSONPersistence::RecordToJSON(info);
    Memo1 = json ? json->toPretty() : std::string();
    cbFieldName.clear();
    for (const auto &field : info.Fields)
        cbFieldName.push_back(field.Name);
    // The first field is preselected, so a loop tag for a dataset with fields names that field
    // unless the selection is cleared.
    cbFieldNameIndex = cbFieldName.empty() ? -1 : 0;
    TMSFMXGrid1 = {{"Param Name", "Value", "Data Type"}};
    for (const auto &param : info.Params)
        TMSFMXGrid1.push_back({param.Name, "null", fieldTypeName(param.dataType)});
}

void TDlgDataSetField::btnOkClick() {
    const std::string dataset = selected(cbDataSetNames, cbDataSetNamesIndex);
    if (dataset.empty())
        throw Exception(NoDataSetMessage);
    const std::string field = selected(cbFieldName, cbFieldNameIndex);
    std::string snippet;
    // Dataset orders with field id gives [[#field=orders.id#]]. A loop tag can do without a field
    // and then carries the placeholder for a template file name.
    if (FcommandType == ctField) {
        if (field.empty())
            throw Exception(NoFieldMessage);
        snippet = "[[#field=" + dataset + "." + field + "#]]";
    } else if (!field.empty()) {
        snippet = "[[#loop=" + dataset + "&templateHTML=\"<BR>{{#field=" + dataset + "." + field + "#}}\"#]]";
    } else {
        snippet = "[[#loop=" + dataset + "&template=\"" + TemplatePlaceholder + "\"#]]";
    }
    Setcomando(snippet);
}

} // namespace qn
