#pragma once
// Stateless operations over a database connection of an account database: configuring and
// opening it from a connection record by protocol, reading the first field or row of a query,
// running statements, generator values and the account's settings through its stored
// procedures. Every value reaches the server as a bound parameter.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/qnCommonTypes.h"
#include "data/FDConnection.h"
#include "data/FDQuery.h"
#include "data/PasKvelSQLParser.h"

namespace qn {

class TFireDacHelper {
  public:
    // A new connection configured by applyFDConnSettings with no application path; always opened.
    static std::unique_ptr<TFDConnection> CreateFDConnection(const TDataBaseConnectionParam &param, bool autoActivate);
    // Closes FDConn, sets the driver and parameters of the record's protocol and opens it; a
    // failure to connect propagates (the InterBase drivers raise "Driver IB is not available").
    static void applyFDConnSettings(TFDConnection &FDConn, const TDataBaseConnectionParam &param, bool autoActivate,
                                    const std::string &appPath);

    // A query on the statement, prepared; with onlyPrepareDS it is handed back unopened and its
    // parameters untouched. Otherwise every parameter starts null and takes the value of its
    // name in Params (names compared in any case; line breaks removed and blanks trimmed; a
    // number with "." or "," as its decimal mark, empty for null), then the query is opened
    // with every row, float fields showing NumericDisplayFormat and text fields no wider than
    // maxFieldDisplaySize. openFlag and LocaleSettings change nothing.
    static std::unique_ptr<TFDQuery> OpenQu(TFDConnection &FDConn, const std::string &Qu, const TStringList *Params,
                                            bool openFlag, const std::string &LocaleSettings,
                                            const std::string &NumericDisplayFormat, int maxFieldDisplaySize,
                                            bool onlyPrepareDS);
    // The stored query of a custom report (any report for -1) named QuName in any case, opened
    // by OpenQu; raises "custom query named [NAME]" when there is none.
    static std::unique_ptr<TFDQuery> OpenQuByName(TFDConnection &FDConn, const std::string &QuName,
                                                  std::int64_t fk_custom_report, const TStringList *Params,
                                                  bool AutoOpen, const std::string &LocaleSettings,
                                                  const std::string &NumericDisplayFormat, int maxFieldDisplaySize);
    // No field of the dataset wider than 30 characters.
    static void stdFieldDispW(TDataSet &ds);

    static std::string quReadFirstField(TFDConnection &FDConn, const std::string &Qu,
                                        bool raiseExceptionIfNoRecordsFound);
    static std::vector<TFieldNameValue> QuReadFirstRecord(TFDConnection &FDConn, const std::string &Qu,
                                                          const TStringList *Params);
    static bool ExecQu(TFDConnection &FDConn, const std::string &Qu, bool SollevaEccezione);

    static std::int64_t GenValue(TFDConnection &FDConn, const std::string &generatorName, std::int64_t Increment);

    static std::string GetImpostazione(TFDConnection &FDConn, const std::string &costante,
                                       const std::string &DefaultValue);
    static std::int32_t GetImpostazioneAsInteger(TFDConnection &FDConn, const std::string &costante,
                                                 std::int32_t DefaultValue);
    static double GetImpostazioneAsExtended(TFDConnection &FDConn, const std::string &costante,
                                            const std::string &DefaultValue);
    static std::string SetImpostazione(TFDConnection &FDConn, const std::string &costante, const std::string &Value);

    // The parts of `paramsString` between "&", read as a delimited list: double quotes keep
    // blanks and "&" (and are removed), and outside them a blank also ends a part.
    static TStringList StringToParams(std::string_view paramsString);

    // Closes and releases the connection, leaving the caller's reference empty; true when
    // there was one.
    static bool DestroyConnection(std::unique_ptr<TFDConnection> &FDConn);
};

} // namespace qn
