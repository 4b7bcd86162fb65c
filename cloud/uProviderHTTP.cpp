/*
 * Builds the cloud's HTTP requests and reads the account answer. The HEAD, GET, DELETE and POST
 * wrappers differ in the arguments they hand to execute, which alone adds credentials, address,
 * timeouts and answer limit before calling THttpClient; list overloads first flatten their
 * parameters with ParamsToUrlParams. dloadFromUrl stays outside that path and takes a complete URL
 * without account data. The class methods here keep no state between calls. Escaping is split:
 * EncodeStringToUrl serves record fields through appendPair, EscapeQueryValue serves values a
 * caller puts into a list.
 */
#include "cloud/uProviderHTTP.h"

#include "platform/Exceptions.h"
#include "platform/net/HttpSettings.h"
#include "platform/text/Text.h"
#include "platform/text/TypeInfo.h"

namespace qn {

namespace {

std::vector<std::string> splitAt(const std::string &text, char delimiter) {
    std::vector<std::string> items;
    std::size_t start = 0;
    for (;;) {
        const auto pos = text.find(delimiter, start);
        // Empty pieces are kept so that positions stay fixed: "a;;b" gives "a", "" and "b", and an
        // empty text gives one empty item. For the last piece pos is npos, and substr cuts the
        // oversized length down to the end of the text.
        items.push_back(text.substr(start, pos - start));
        if (pos == std::string::npos)
            return items;
        start = pos + 1;
    }
}

std::int32_t toInt32(const std::string &text) {
    std::int32_t value = 0;
    valueFromText(typeInfo<std::int32_t>(), &value, text);
    return value;
}

// The most of an answer kept in memory: services that answer one short line of text get a cap
// of their size, so that a peer streaming without end costs little before it fails; lists,
// documents and files keep the general one.
std::int64_t answerLimit(const std::string &service) {
    static const char *const shortAnswers[] = {"ValidateAccount", "UploadAttachment", "customizewebfile"};
    // SameText ignores case, so the spelling used by the caller doesn't change the limit. A
    // service missing from the list gets the general, not the short, cap.
    for (const char *name : shortAnswers)
        if (SameText(service, name))
            return settings::HttpMaxShortAnswerBytes;
    return settings::HttpMaxAnswerBytes;
}

// The name of a string-list item: the text before its first "=".
std::string itemName(const std::string &item) {
    const auto eq = item.find('=');
    return eq == std::string::npos ? std::string() : item.substr(0, eq);
}

} // namespace

IHTTPResponse TProviderHttp::execute(const std::string &method, const TConnectionParam &param,
                                     const std::string &service, const std::string &params, std::string_view body,
                                     const TMultipartFormData *form, const std::string &ContentType,
                                     const std::string &AcceptCharSet, const TReceiveDataEvent &OnReceiveData,
                                     const TTransferOptions *transfer) {
    // The credentials table below holds pointers into this copy, so it must stay alive until the
    // headers are built.
    const TConnectionParam p = param;
    THttpRequest request;
    request.Method = method;

    // GET, HEAD and DELETE leave out empty credentials; the cloud expects all three on a POST.
    const bool allCredentials = method == "POST";
    const std::pair<const char *, const std::string *> credentials[] = {
        {"CID", &p.companyId}, {"username", &p.userName}, {"password", &p.password}};
    for (const auto &[name, value] : credentials)
        if (allCredentials || !value->empty())
            request.Headers.emplace_back(name, *value);
    if (!ContentType.empty())
        request.Headers.emplace_back("Content-Type", ContentType);
    if (!AcceptCharSet.empty())
        request.Headers.emplace_back("Accept-Charset", AcceptCharSet);

    std::string base = p.ServerAddress;
    // The separator is added just when it is missing: "host" and "host/" both lead to
    // "host/jdataset?a=1" for service "jdataset" and parameters "a=1". The "?" is written even
    // when the parameters are empty.
    if (base.empty() || base.back() != '/')
        base += '/';
    request.Url = EncodeUrlQueryForWire(base + service + "?" + params);
    request.ConnectionTimeoutMs = p.connectionTimeOut;
    request.ReadTimeoutMs = p.readTimeOut;
    request.MaxAnswerBytes = answerLimit(service);
    // For other methods a receive handler passed in is dropped without an error.
    if (method == "GET" || method == "DELETE")
        request.OnReceiveData = OnReceiveData;
    // The body is copied into the request, but the form is passed as a bare pointer and has to
    // outlive the Execute call below.
    request.Body = std::string(body);
    request.Form = form;
    // Presence of the options is what marks a file transfer; ordinary requests pass none and keep
    // the request's defaults.
    if (transfer) {
        request.FileTransfer = true;
        request.OnBody = transfer->OnBody;
        request.OnTick = transfer->OnTick;
    }
    return THttpClient::Execute(request);
}

IHTTPResponse TProviderHttp::doHead(const TConnectionParam &param, const std::string &service,
                                    const std::string &params, const std::string &ContentType,
                                    const std::string &AcceptCharSet) {
    return execute("HEAD", param, service, params, {}, nullptr, ContentType, AcceptCharSet, nullptr);
}

IHTTPResponse TProviderHttp::doGet(const TConnectionParam &param, const std::string &service, const std::string &params,
                                   const std::string &ContentType, const std::string &AcceptCharSet,
                                   const TReceiveDataEvent &OnReceiveData) {
    return execute("GET", param, service, params, {}, nullptr, ContentType, AcceptCharSet, OnReceiveData);
}

IHTTPResponse TProviderHttp::doGet(const TConnectionParam &param, const std::string &service, const TStringList *params,
                                   const std::string &ContentType, const std::string &AcceptCharSet,
                                   const TReceiveDataEvent &OnReceiveData) {
    // A null list becomes an empty parameter text, so it is allowed here and in the matching
    // doPost.
    return doGet(param, service, ParamsToUrlParams(params), ContentType, AcceptCharSet, OnReceiveData);
}

IHTTPResponse TProviderHttp::doDelete(const TConnectionParam &param, const std::string &service,
                                      const std::string &params, const std::string &ContentType,
                                      const std::string &AcceptCharSet, const TReceiveDataEvent &OnReceiveData) {
    return execute("DELETE", param, service, params, {}, nullptr, ContentType, AcceptCharSet, OnReceiveData);
}

IHTTPResponse TProviderHttp::doPost(const TConnectionParam &param, const std::string &service,
                                    const std::string &params, std::string_view postStream,
                                    const std::string &ContentType, const std::string &AcceptCharSet) {
    return execute("POST", param, service, params, postStream, nullptr, ContentType, AcceptCharSet, nullptr);
}

IHTTPResponse TProviderHttp::doPost(const TConnectionParam &param, const std::string &service,
                                    const TStringList *params, std::string_view postStream,
                                    const std::string &ContentType, const std::string &AcceptCharSet) {
    return doPost(param, service, ParamsToUrlParams(params), postStream, ContentType, AcceptCharSet);
}

IHTTPResponse TProviderHttp::doPostMultiPart(const TConnectionParam &param, const std::string &service,
                                             const std::string &params, const TMultipartFormData &postStream,
                                             const std::string &ContentType, const std::string &AcceptCharSet,
                                             const TTransferOptions &transfer) {
    // The content goes in the form, so the plain body stays empty. Passing the address of
    // postStream is fine because execute returns after the exchange has ended.
    return execute("POST", param, service, params, {}, &postStream, ContentType, AcceptCharSet, nullptr, &transfer);
}

IHTTPResponse TProviderHttp::doDownload(const TConnectionParam &param, const std::string &service,
                                        const std::string &params, const std::string &ContentType,
                                        const std::string &AcceptCharSet, const TTransferOptions &transfer,
                                        const TReceiveDataEvent &OnReceiveData) {
    // Differs from doGet by the transfer options alone; the receive handler still works, as the
    // method is GET.
    return execute("GET", param, service, params, {}, nullptr, ContentType, AcceptCharSet, OnReceiveData, &transfer);
}

TValidateAccount TProviderHttp::validateAccount(const TConnectionParam &param) {
    TValidateAccount result;
    const IHTTPResponse response = doGet(param, "ValidateAccount", TNullRecord{}, "application/json", "utf-8");
    const std::string answer = response.ContentAsString();
    // Each piece is put in quotes for display: the answer "ok;1" becomes "ok" and 1, both quoted,
    // with the ";" between them.
    result.ResultString = "\"" + ReplaceAll(answer, ";", "\";\"") + "\"";
    // Items are kept whole, spaces and quotes included: the answer is split at every ";".
    const std::vector<std::string> items = splitAt(answer, ';');
    // The ";" is part of the test: "OK;..." in any case is accepted, but a bare "ok" is not.
    // Success and Ok are set together here, and Open requires both.
    if (AsciiLower(answer).starts_with("ok;")) {
        result.Success = true;
        result.Ok = true;
    }
    // Index 7 is the highest one read, so eight items are the least that can be used. A shorter
    // answer leaves the fields at their defaults, even when it was accepted. In
    // "ok;true;x;x;full;42;3;m" the user id is 42, the level 3, the limit flag true and its text
    // "full".
    if (items.size() >= 8) {
        result.UserId = toInt32(items[5]);
        result.accesslevel = toInt32(items[6]);
        result.LimitiSuperati = AsciiLower(items[1]) == "true";
        result.LimitString = items[4];
        result.userMail = items[7];
    }
    if (!result.Ok)
        result.ErrorString = answer;
    return result;
}

TMemoryStreamRef TProviderHttp::dloadFromUrl(const std::string &url, std::int32_t readTimeOut,
                                             std::int32_t connectionTimeOut) {
    try {
        // Built by hand instead of through execute, so no credential headers are added and the URL
        // is not extended with a service or parameters.
        THttpRequest request;
        request.Method = "POST";
        request.Url = EncodeUrlQueryForWire(url);
        request.ReadTimeoutMs = readTimeOut;
        request.ConnectionTimeoutMs = connectionTimeOut;
        request.FileTransfer = true;
        auto stream = std::make_shared<TMemoryStream>();
        stream->bytes() = THttpClient::Execute(request).Content;
        // Readers such as customPost start at the current position, so the stream is handed over
        // at its beginning.
        stream->position = 0;
        return stream;
    } catch (const std::exception &e) {
        throw Exception(std::string("[TKvelConnection.dloadFromUrl] : ") + e.what());
    }
}

std::string TProviderHttp::getDomain(const std::string &URI) {
    const TUrlParts parts = ParseUrl(URI);
    // Path and query are dropped, and the closing "/" lets a service name be appended directly.
    return parts.scheme + "://" + parts.host + "/";
}

std::string TProviderHttp::EncodeStringToUrl(const std::string &qu) {
    // "%" first, so that an escape already in the text is escaped again.
    static const std::pair<const char *, const char *> steps[] = {
        {"%", "%25"},  {"/", "%2F"},  {"\\", "%5C"}, {" ", "%20"}, {"&", "%26"},
        {"\n", "%20"}, {"\r", "%20"}, {"\t", "%20"}, {"#", "%23"}, {"$", "%24"},
        {"<", "%3C"},  {">", "%3E"},  {"?", "%3F"},  {"@", "%40"}, {"+", "%2B"},
    };
    // Trimming loses outer blanks, and inner line breaks and tabs turn into encoded spaces, so the
    // original text can't always be recovered. "50% off" goes through "50%25 off" to
    // "50%25%20off"; with "%" handled last, the new "%20" would become "%2520".
    std::string text = Trim(qu);
    for (const auto &[from, to] : steps)
        text = ReplaceAll(text, from, to);
    return text;
}

std::string TProviderHttp::ParamsToUrlParams(const TStringList *params) {
    std::string result;
    if (!params)
        return result;
    for (std::size_t i = 0; i < params->size(); ++i) {
        const std::string name = itemName((*params)[i]);
        // The value is looked up by name, so a repeated name repeats the first value.
        std::string value;
        for (const std::string &other : *params) {
            // For "a=1", "b=2", "a=3" the result is "a=1&b=2&a=1". The second test keeps an item
            // without "=" from passing as the value of an empty name. Nothing is escaped here, so
            // a "&" within a value would start a new parameter unless the caller escaped it.
            if (SameText(itemName(other), name) && other.find('=') != std::string::npos) {
                value = other.substr(other.find('=') + 1);
                break;
            }
        }
        if (i > 0)
            result += '&';
        result += name + "=" + value;
    }
    return result;
}

void TProviderHttp::appendPair(std::string &paramList, const MemberInfo &field, const void *holder) {
    std::string text;
    if (field.isField()) {
        // A plain field is read in place; the cast is there because ref takes a non-const pointer,
        // and the holder is only read.
        text = valueToText(*field.type, field.ref(const_cast<void *>(holder)));
    } else {
        // A member that is not a field has no storage to point at, so its value is read into a
        // temporary of the right type and turned into text before that temporary is destroyed.
        ErasedValue value(*field.type);
        field.read(holder, value.data());
        text = valueToText(*field.type, value.data());
    }
    // The text so far decides the separator: an empty list gets no leading "&", and "a=1" with a
    // field "b" holding "x y" becomes "a=1&b=x%20y". The name is written unescaped.
    if (!paramList.empty())
        paramList += '&';
    paramList += field.name + "=" + EncodeStringToUrl(text);
}

std::string TProviderHttp::EscapeQueryValue(const std::string &value) {
    std::string out;
    // One pass over the input means that escapes written to out are never escaped again: "50%+1"
    // gives "50%25%2B1". The four characters handled are those that would change how a query is
    // split or read; spaces, "=" and line breaks pass through, and nothing is trimmed, unlike in
    // EncodeStringToUrl.
    for (const char c : value) {
        switch (c) {
        case '%':
            out += "%25";
            break;
        case '&':
            out += "%26";
            break;
        case '#':
            out += "%23";
            break;
        case '+':
            out += "%2B";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace qn
