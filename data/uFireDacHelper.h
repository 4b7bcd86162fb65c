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
