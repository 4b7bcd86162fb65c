// The tools the template engine opens its tables and writes its log lines with.
#include <mutex>

#include "cloud/qnDatasetEntity.h"
#include "core/kvelLog.h"
#include "platform/text/DateUtils.h"
#include "platform/text/Text.h"
#include "preview/EngineText.h"
#include "preview/uWebMorvelinREST.h"

namespace qn {

namespace {

// Guards writerSlot. As a function-local static it is built on first use, so logging from another
// file's static initialisation still finds it ready.
std::mutex &writerLock() {
    static std::mutex lock;
    return lock;
}

TKvelWebTools::TLogWriter &writerSlot() {
    static TKvelWebTools::TLogWriter writer;
    return writer;
}

// Integer types are left out, so whole-number fields keep their own display format.
bool takesDisplayFormat(TFieldType t) {
    using enum TFieldType;
    return t == ftFloat || t == ftCurrency || t == ftBCD || t == ftFMTBcd || t == ftExtended || t == ftSingle;
}

} // namespace

// Returns the first match, so a later duplicate name is ignored. Lines without '=' are skipped,
// and -1 means no match.
int ParamIndexOfName(const TStringList &list, std::string_view name) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto eq = list[i].find('=');
        if (eq != std::string::npos && engine::SameName(std::string_view(list[i]).substr(0, eq), name))
            return static_cast<int>(i);
    }
    return -1;
}

// A missing name and a name with an empty value both give an empty string; use ParamIndexOfName to
// tell them apart.
std::string ParamValue(const TStringList &list, std::string_view name) {
    const int i = ParamIndexOfName(list, name);
    return i < 0 ? std::string() : ParamLineValue(list[static_cast<std::size_t>(i)]);
}

std::string ParamLineName(const std::string &line) {
    const auto eq = line.find('=');
    return eq == std::string::npos ? std::string() : line.substr(0, eq);
}

// Splits at the first '=', so the value may contain more of them: "filter=a=b" gives "a=b".
std::string ParamLineValue(const std::string &line) {
    const auto eq = line.find('=');
    return eq == std::string::npos ? std::string() : line.substr(eq + 1);
}

// Accepts ASCII letters, digits and underscore only, whatever the locale: "Orders_2" passes, while
// "a-b", "a b" and an empty name fail.
bool IsValidDatasetName(std::string_view name) {
    if (name.empty())
        return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

std::unique_ptr<TDataSet> TCloudQuerySource::OpenTable(const std::string &name, const TStringList &params,
                                                       std::int64_t maxRecords) {
    auto table = std::make_unique<TqnDatasetEntity>();
    table->SetqnEntityName(name);
    table->SetqnConnection(conn_);
    table->SetqnParams(params);
    table->SetqnMaxRecords(maxRecords);
    table->Open();
    return table;
}

// Opens the named query, then adjusts how its fields display. A null Params counts as an empty
// list. A string field 100 wide is cut to 40, and one 30 wide is left alone; only the display
// width changes, not the data.
std::unique_ptr<TDataSet> TKvelWebTools::OpenQu(TNamedQuerySource &FDConn, const std::string &Qu,
                                                const TStringList *Params, bool /*AutoOpen*/,
                                                const std::string & /*LocaleSettings*/,
                                                const std::string &NumericDisplayFormat, std::int64_t maxRecords) {
    try {
        std::unique_ptr<TDataSet> table = FDConn.OpenTable(Qu, Params ? *Params : TStringList{}, maxRecords);
        for (int i = 0; i < table->FieldCount(); ++i) {
            TField &f = table->Fields(i);
            if (takesDisplayFormat(f.DataType()))
                f.SetDisplayFormat(NumericDisplayFormat);
            else if (f.DataType() == TFieldType::ftString && f.DisplayWidth() > 40)
                f.SetDisplayWidth(40);
        }
        return table;
    } catch (const std::exception &e) {
        const std::string text = "errore apertura query[" + Qu + "]" + e.what();
        // Passed without the exception or the force flag, so this line is written only in debug
        // mode. The caller gets the same text either way through the throw, which replaces the
        // original exception type.
        writeLog(text, "", nullptr, false);
        throw Exception(text);
    }
}

std::unique_ptr<TDataSet> TKvelWebTools::OpenQu(TQnConnection *FDConn, const std::string &Qu, const TStringList *Params,
                                                bool AutoOpen, const std::string &LocaleSettings,
                                                const std::string &NumericDisplayFormat) {
    // The wrapper lives only for this call; the table is given the connection, not the wrapper.
    // The record limit comes from the other overload's default argument.
    TCloudQuerySource source(FDConn);
    return OpenQu(source, Qu, Params, AutoOpen, LocaleSettings, NumericDisplayFormat);
}

// A message with an exception is written regardless of the flags and gets the error prefix and the
// exception's text. Without one, it needs forcedWrite or debug_mode, otherwise nothing is written.
void TKvelWebTools::writeLog(const std::string &messaggio, const std::string &webAlias, const std::exception *e,
                             bool forcedWrite) {
    std::string message = messaggio;
    if (e)
        message = "[### ERRORE ###] " + messaggio + " " + e->what();
    else if (!forcedWrite && !debug_mode)
        return;
    const std::string when = FormatDateTime("c", NowLocal(), FormatSettings());
    writeProcessLog("[" + when + " - " + webAlias + "]" + message);
}

void TKvelWebTools::flushlogNow() { flushLog(); }

std::string TKvelWebTools::getDatasetquery(TNamedQuerySource *, const std::string &, std::int64_t) { return {}; }

std::string TKvelWebTools::quReadFirstField(TNamedQuerySource *, const std::string &, bool) { return {}; }

// Replaces the writer for the whole process. An empty writer sends lines back to writeThLog.
void TKvelWebTools::SetLogWriter(TLogWriter writer) {
    std::lock_guard lock(writerLock());
    writerSlot() = std::move(writer);
}

void TKvelWebTools::writeProcessLog(const std::string &line) {
    TLogWriter writer;
    {
        // Copies the writer under the lock and calls it after release, so a writer may itself log
        // or call SetLogWriter without deadlock. A line already in progress can therefore still
        // reach the old writer just after a replacement.
        std::lock_guard lock(writerLock());
        writer = writerSlot();
    }
    // A log line never ends an expansion.
    try {
        if (writer)
            writer(line);
        else
            writeThLog(line);
    } catch (...) {
    }
}

} // namespace qn
