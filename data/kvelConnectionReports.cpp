// The data connection's report, report-template, upgrade-script and sign-up services, the
// digest registration, and small dataset and text helpers.
#include <algorithm>
#include <istream>

#include <glib.h>

#include "cloud/qnConnection.h"
#include "core/qnRTTI.h"
#include "data/HttpProviderAndroid.h"
#include "data/SqlText.h"
#include "data/kvelConnection.h"
#include "data/kvelFileUpload.h"
#include "platform/data/DataSet.h"
#include "platform/text/FormatSettings.h"
#include "platform/net/HttpClient.h"
#include "platform/net/PercentEncoding.h"
#include "platform/text/Text.h"

namespace qn {

namespace {

// Goes only to the template upload, as PostStreamPart's connect timeout; the downloads in this
// file pass no timeout of their own.
constexpr std::int32_t kReportConnectTimeoutMs = 9000;

// The credentials as query keys, encoded so that none of their characters can split the query.
std::string credentialKeys(const TKvelConnection &conn, const char *companyKey) {
    // companyKey goes in unencoded because callers pass a fixed literal: "companyid" for
    // /DownloadReport, "company" for /UploadReportTemplate. The two services differ in that key,
    // so it cannot become a constant here.
    return "username=" + PercentEncode(conn.userName()) + "&password=" + PercentEncode(conn.password()) + "&" +
           companyKey + "=" + PercentEncode(conn.CompanyID());
}

std::string reportNameQuery(std::int32_t pk_report) {
    return "select report_name from custom_report where pk_id = " + std::to_string(pk_report);
}

std::string notDefinedText(std::int32_t pk_report, const TKvelConnection &conn) {
    return "Report (pk_id=" + std::to_string(pk_report) + ") not defined in your database (" + conn.CompanyID() + ")";
}

// The byte length of the first `count` characters of UTF-8 text; a byte that starts no valid
// sequence counts as one character.
std::size_t bytesOfCharacters(const std::string &text, std::size_t count) {
    std::size_t at = 0;
    // Stops at whichever comes first, the count or the end, so a count beyond the text gives its
    // full byte length. With "àb" and count 1 the result is 2, since "à" takes two bytes.
    for (; count > 0 && at < text.size(); --count) {
        // GLib returns null once the search reaches the end bound, which happens on the last
        // character; that case has to become text.size() or the offset would be lost.
        const gchar *next = g_utf8_find_next_char(text.data() + at, text.data() + text.size());
        at = next ? static_cast<std::size_t>(next - text.data()) : text.size();
    }
    return at;
}

std::size_t characterCount(const std::string &text) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size(); ++count) {
        const gchar *next = g_utf8_find_next_char(text.data() + at, text.data() + text.size());
        at = next ? static_cast<std::size_t>(next - text.data()) : text.size();
    }
    return count;
}

// Lengths are in characters, not bytes. Text longer than len_g is cut at its right end for both
// directions; shorter text gets whole copies of padchar until the length is reached. A padchar of
// several characters is never split, so "7" padded with "ab" to 4 becomes five characters long.
std::string pad(const std::string &str, const std::string &padchar, std::int32_t len_g, bool left) {
    // A negative length counts as 0 and gives an empty result; cast directly, -1 would become a
    // huge unsigned length.
    const std::size_t wanted = len_g < 0 ? 0 : static_cast<std::size_t>(len_g);
    std::size_t length = characterCount(str);
    if (length > wanted)
        return str.substr(0, bytesOfCharacters(str, wanted));
    // An empty pad text has a step of 0, and the loop below would never end.
    if (padchar.empty())
        return str;
    const std::size_t step = characterCount(padchar);
    std::string padding;
    for (; length < wanted; length += step)
        padding += padchar;
    return left ? padding + str : str + padding;
}

// A script's text: UTF-8, unless a byte-order mark names UTF-16.
std::string scriptText(const std::string &bytes) {
    // The mark has to go, or it would stay in front of the script's first line, from which
    // getNextScript reads the id.
    if (bytes.starts_with("\xEF\xBB\xBF"))
        return bytes.substr(3);
    const char *from = bytes.starts_with("\xFF\xFE")   ? "UTF-16LE"
                       : bytes.starts_with("\xFE\xFF") ? "UTF-16BE"
                                                       : nullptr;
    if (!from)
        return bytes;
    GError *error = nullptr;
    gsize written = 0;
    // Skips the two bytes of the mark. The subtraction cannot go below zero, because a matched
    // mark proves at least two bytes are there.
    gchar *utf8 =
        g_convert(bytes.data() + 2, static_cast<gssize>(bytes.size() - 2), "UTF-8", from, nullptr, &written, &error);
    if (!utf8) {
        // The message is copied before g_clear_error frees the structure that holds it.
        const std::string message = error ? error->message : "The script's text cannot be read";
        g_clear_error(&error);
        throw EConvertError(message);
    }
    // Built from the written length rather than the terminator, so a zero character inside the
    // script does not cut it short.
    std::string text(utf8, written);
    g_free(utf8);
    return text;
}

} // namespace

TMemoryStreamRef TKvelConnection::downloadReport(std::int32_t pk_report, const std::string &urlParams,
                                                 const std::string &rptFormat) {
    // A key below 1 gives null without any request, so callers must check the result. The overload
    // by name relies on this for a report it cannot find.
    if (pk_report < 1)
        return nullptr;
    // Extra parameters join the address as given, so the caller must have encoded their values.
    // Only the separator is supplied: "a=1" becomes "&a=1", and blank text adds nothing.
    std::string extra = Trim(urlParams);
    if (!extra.empty() && extra.front() != '&')
        extra = "&" + extra;
    TMemoryStreamRef report =
        dloadFromUrl(GetServiceUrl() + "/DownloadReport?" + credentialKeys(*this, "companyid") +
                     "&pk_report=" + std::to_string(pk_report) + "&rptformat=" + PercentEncode(rptFormat) + extra);
    report->position = 0;
    return report;
}

TMemoryStreamRef TKvelConnection::downloadReport(const std::string &reportName, const std::string &urlParams,
                                                 const std::string &rptFormat) {
    std::int32_t key = -1;
    // Only the lookup and the number conversion are covered: a failure there turns into key -1 and
    // so into a null result. Errors of the download itself still reach the caller, as it runs
    // after the try.
    try {
        const std::string answer = QuReadFirstField("select pk_id from custom_report where lower(report_name) = " +
                                                        QuotedSQLString(AsciiLower(reportName)),
                                                    "pk_id");
        key = static_cast<std::int32_t>(StrToInt64(Trim(answer)));
    } catch (const std::exception &) {
        key = -1;
    }
    return downloadReport(key, urlParams, rptFormat);
}

TMemoryStreamRef TKvelConnection::downloadReportTemplate(std::int32_t pk_report) {
    if (pk_report < 1)
        return nullptr;
    // A positive key without a name in custom_report throws, while a key below 1 quietly gives
    // null.
    const std::string name = QuReadFirstField(reportNameQuery(pk_report), "");
    if (name.empty())
        throw Exception(notDefinedText(pk_report, *this));
    return downloadReportTemplate(pk_report, name);
}

TMemoryStreamRef TKvelConnection::downloadReportTemplate(std::int32_t pk_report, const std::string &report_name) {
    // Either a key or a name is enough to go on; null comes back only when both are lacking. The
    // table is read only if the name is empty.
    if (pk_report < 1 && report_name.empty())
        return nullptr;
    const std::string name = report_name.empty() ? QuReadFirstField(reportNameQuery(pk_report), "") : report_name;
    std::string url;
    getTemplateDownloadUrl(pk_report, name, url);
    return dloadFromUrl(url);
}

std::string TKvelConnection::uploadReportTemplate(std::int32_t pk_report, const std::string &report_name,
                                                  std::istream &report_stream) {
    // This lookup stands before the try, so its exceptions reach the caller; failures from the
    // request onwards come back as text instead.
    const std::string name = report_name.empty() ? QuReadFirstField(reportNameQuery(pk_report), "") : report_name;
    try {
        std::int64_t size = 0;
        const THTTPResponse response =
            PostStreamPart(*this,
                           GetServiceUrl() + "/UploadReportTemplate?" + credentialKeys(*this, "company") +
                               "&reportname=" + EncodeStringToUrl(name) + "&pk_report=" + std::to_string(pk_report),
                           report_stream, name, "frx", kReportConnectTimeoutMs, size);
        // PostStreamPart returns any status as an answer, so the check is needed here. Only 200
        // counts as success; even a 201 yields the error text.
        if (response.StatusCode != 200)
            return "Errore di upload report template (http code:" + std::to_string(response.StatusCode) +
                   "): " + response.Content;
        return response.Content;
    } catch (const std::exception &e) {
        return e.what();
    }
}

std::string TKvelConnection::uploadReportTemplate(std::int32_t pk_report, std::istream &report_stream) {
    try {
        const std::string name = QuReadFirstField(reportNameQuery(pk_report), "");
        // An undefined report is returned as text here, whereas downloadReportTemplate throws the
        // same message. Past this check the name is not empty, so the other overload does not
        // query again.
        if (name.empty())
            return notDefinedText(pk_report, *this);
        return uploadReportTemplate(pk_report, name, report_stream);
    } catch (const std::exception &e) {
        return e.what();
    }
}

TDBSCript TKvelConnection::getNextScript(std::int64_t db_version, const std::string &app_scope) {
    TDBSCript result;
    result.scriptID = -1;
    result.app_scope = app_scope;
    const TMemoryStreamRef answer =
        dloadFromUrl(GetServiceUrl() + "/getnextscript?db_version=" + std::to_string(db_version) +
                     "&app_scope=" + PercentEncode(app_scope));
    const std::string text = scriptText(answer->bytes());
    // Lines end at a line feed, a carriage return or both together.
    std::vector<std::string> lines;
    // Empty lines are kept, but a break at the very end adds no further line. For "a\r\nb" the
    // first break is at 1, the pair moves the position to 3, and the lines are "a" and "b".
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find_first_of("\r\n", at);
        lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos)
            break;
        at = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    // Only an empty answer leaves no lines; without this check front() would be undefined.
    if (lines.empty())
        throw Exception("List index out of bounds (0)");
    std::string key = ReplaceAll(ReplaceAll(lines.front(), "*/", ""), "/*DBSCRIPTID=", "");
    result.scriptID = StrToInt64(key);
    // The script is rebuilt with plain line feeds, one after the last line too. The id line stays
    // in, as it is a comment to the database.
    for (const std::string &line : lines)
        result.psql += line + "\n";
    return result;
}

TEsitoRegistrazioneAccount TKvelConnection::registerAccount(const std::string &srvAddress,
                                                            const TCreateQNAccountParams &Params) {
    TEsitoRegistrazioneAccount result;
    result.registratoCorrettamente = false;
    result.errorCode = -1000;
    result.messaggio = "non ancora eseguito";
    TMemoryStreamRef answer;
    try {
        std::string query;
        // The visitor takes a mutable record, so it works on a copy of the const parameters.
        TCreateQNAccountParams record = Params;
        // The query comes from the record's member information: each visited field is sent as
        // name=value, so the field names themselves are part of what the service receives.
        TRecordHelper<TCreateQNAccountParams>::ForEachField(
            record, [&query](TCreateQNAccountParams &holder, const MemberInfo &field, bool &) {
                if (!query.empty())
                    query += '&';
                query +=
                    field.name + "=" + PercentEncode(valueToText(*field.type, field.ref(static_cast<void *>(&holder))));
            });
        std::string text;
        std::int32_t status = 0;
        httpGet((srvAddress.empty() ? GetServiceUrl() : srvAddress) + "/registeraccount?" + query, answer, text,
                status);
        // Success needs both a 2xx status and a body of exactly "OK". A 200 with other text is a
        // refusal with errorCode 200, so callers must test the flag, not the code. An exception
        // gives -2000.
        result.registratoCorrettamente = status >= 200 && status <= 299 && text == "OK";
        result.errorCode = status;
        result.messaggio = text;
    } catch (const std::exception &e) {
        result.registratoCorrettamente = false;
        result.errorCode = -2000;
        result.messaggio = e.what();
    }
    return result;
}

std::string TKvelConnection::BlockChainProtocol(std::istream &SS) {
    // With no provider, or one of another type, the result is empty and the stream is left unread.
    auto *servlet = dynamic_cast<THttpProviderAndroid *>(Provider());
    if (!servlet)
        return {};
    return servlet->sendBlockChainHash(MakeHash256(SS));
}

TQnConnection *TKvelConnection::getQnConnection() {
    auto connection = std::make_shared<TQnConnection>(this);
    connection->SetConnectionURL(GetServiceUrl());
    connection->SetuserName(FuserName);
    connection->Setpassword(Fpassword);
    connection->SetCompanyID(FCompanyID);
    // This list keeps the new object alive after the local pointer goes, so the caller must not
    // delete the result. Every call adds another connection.
    FOwnedComponents.push_back(connection);
    return connection.get();
}

// Copies the current record's fields only and returns how many were copied. It neither opens nor
// posts a record in the target; the caller does that, as copyDatasetInto shows.
std::int32_t TKvelConnection::copyDatasetRecord(TDataSet &dSetSrc, TDataSet &dSetDest,
                                                const std::vector<std::string> &ExcludeFields) {
    std::int32_t copied = 0;
    for (int i = 0; i < dSetSrc.FieldCount(); ++i) {
        const TField &source = dSetSrc.Fields(i);
        // Names are compared exactly, so excluding "ID" does not exclude "id".
        if (std::find(ExcludeFields.begin(), ExcludeFields.end(), source.FieldName()) != ExcludeFields.end())
            continue;
        // Source fields without a counterpart in the target are passed over and not counted.
        if (TField *target = dSetDest.FindField(source.FieldName())) {
            target->SetValue(source.Value());
            ++copied;
        }
    }
    return copied;
}

std::int32_t TKvelConnection::copyDatasetInto(TDataSet &dSetSrc, TDataSet &dSetDest,
                                              const std::vector<std::string> &ExcludeFields) {
    std::int32_t records = 0;
    // Moves the source's cursor from the first record to the end and does not restore it.
    for (dSetSrc.First(); !dSetSrc.Eof(); dSetSrc.Next()) {
        dSetDest.Append();
        try {
            copyDatasetRecord(dSetSrc, dSetDest, ExcludeFields);
            dSetDest.Post();
        } catch (...) {
            // Drops only the half-filled record before passing the error on; records posted
            // earlier in the loop are not undone here.
            dSetDest.Cancel();
            throw;
        }
        ++records;
    }
    return records;
}

// "42" with "0" to length 5 gives "00042".
std::string TKvelConnection::StrPadLeft(const std::string &str, const std::string &padchar, std::int32_t len_g) {
    return pad(str, padchar, len_g, true);
}

// "42" with "." to length 5 gives "42...", while "12345" to length 3 gives "123".
std::string TKvelConnection::StrPadRight(const std::string &str, const std::string &padchar, std::int32_t len_g) {
    return pad(str, padchar, len_g, false);
}

} // namespace qn
