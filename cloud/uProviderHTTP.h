#pragma once
// The one place where a cloud service name, a query and the account's credentials become an
// HTTP request. Every operation makes its own client, runs synchronously on the calling thread
// and hands the answer back unexamined: the callers judge the status.

#include <concepts>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/qnCommonTypes.h"
#include "core/qnRTTI.h"
#include "platform/net/HttpClient.h"
#include "platform/files/MemoryStream.h"

namespace qn {

using IHTTPResponse = THTTPResponse;
// Items "name=value", in order.
using TStringList = std::vector<std::string>;

// A described request record (the query is built from its visible members), as opposed to a
// finished query text or a string list.
template <class T>
concept RequestRecord = std::is_class_v<T> && !std::is_convertible_v<const T &, std::string_view> &&
                        !std::is_same_v<T, TStringList> && !std::is_same_v<T, std::nullptr_t>;

// What a file transfer adds to its request: where a downloaded file's content goes as it
// arrives (unset: into the answer, up to the memory limit), and what runs while it waits.
struct TTransferOptions {
    std::function<void(std::string_view bytes)> OnBody;
    std::function<void(bool &abort)> OnTick;
};

class TProviderHttp {
  public:
    TProviderHttp() = delete;

    static IHTTPResponse doHead(const TConnectionParam &param, const std::string &service, const std::string &params,
                                const std::string &ContentType, const std::string &AcceptCharSet);

    static IHTTPResponse doGet(const TConnectionParam &param, const std::string &service, const std::string &params,
                               const std::string &ContentType, const std::string &AcceptCharSet,
                               const TReceiveDataEvent &OnReceiveData = nullptr);
    static IHTTPResponse doGet(const TConnectionParam &param, const std::string &service, const TStringList *params,
                               const std::string &ContentType, const std::string &AcceptCharSet,
                               const TReceiveDataEvent &OnReceiveData = nullptr);
    template <RequestRecord T>
    static IHTTPResponse doGet(const TConnectionParam &param, const std::string &service, const T &params,
                               const std::string &ContentType, const std::string &AcceptCharSet,
                               const TReceiveDataEvent &OnReceiveData = nullptr) {
        std::string query;
        record2paramList(query, params);
        return doGet(param, service, query, ContentType, AcceptCharSet, OnReceiveData);
    }

    static IHTTPResponse doDelete(const TConnectionParam &param, const std::string &service, const std::string &params,
                                  const std::string &ContentType, const std::string &AcceptCharSet,
                                  const TReceiveDataEvent &OnReceiveData = nullptr);

    static IHTTPResponse doPost(const TConnectionParam &param, const std::string &service, const std::string &params,
                                std::string_view postStream, const std::string &ContentType,
                                const std::string &AcceptCharSet);
    static IHTTPResponse doPost(const TConnectionParam &param, const std::string &service, const TStringList *params,
                                std::string_view postStream, const std::string &ContentType,
                                const std::string &AcceptCharSet);

    // A form carries a file: the request is paced as a file transfer.
    static IHTTPResponse doPostMultiPart(const TConnectionParam &param, const std::string &service,
                                         const std::string &params, const TMultipartFormData &postStream,
                                         const std::string &ContentType, const std::string &AcceptCharSet,
                                         const TTransferOptions &transfer = {});
    template <RequestRecord T>
    static IHTTPResponse doPostMultiPart(const TConnectionParam &param, const std::string &service, const T &params,
                                         const TMultipartFormData &postStream, const std::string &ContentType,
                                         const std::string &AcceptCharSet, const TTransferOptions &transfer = {}) {
        std::string query;
        record2paramList(query, params);
        return doPostMultiPart(param, service, query, postStream, ContentType, AcceptCharSet, transfer);
    }

    // A GET that fetches a file's content, paced as a file transfer.
    static IHTTPResponse doDownload(const TConnectionParam &param, const std::string &service,
                                    const std::string &params, const std::string &ContentType,
                                    const std::string &AcceptCharSet, const TTransferOptions &transfer,
                                    const TReceiveDataEvent &OnReceiveData = nullptr);

    // Asks the cloud whether the credentials of `param` belong to an account, and reads the
    // answer "OK;<limits exceeded>;;;<limit text>;<user id>;<access level>;<mail>".
    static TValidateAccount validateAccount(const TConnectionParam &param);
    // The body of a POST with no content to `url`, whatever the status, rewound.
    static TMemoryStreamRef dloadFromUrl(const std::string &url, std::int32_t readTimeOut,
                                         std::int32_t connectionTimeOut);
    // scheme + "://" + host + "/".
    static std::string getDomain(const std::string &URI);

    static std::string EncodeStringToUrl(const std::string &qu);
    // Keeps a raw value one value inside a query the cloud reads unencoded: "%", "&", "#" and
    // "+" would start an escape, end the value or read as a blank, so only they are escaped and
    // every other byte goes out as given.
    static std::string EscapeQueryValue(const std::string &value);
    static std::string ParamsToUrlParams(const TStringList *params);
    // Appends "name=value" for each visible member of the record, values encoded with
    // EncodeStringToUrl, joined by "&" to what `paramList` already holds.
    template <class T> static void record2paramList(std::string &paramList, const T &params) {
        T record = params;
        std::string built = paramList;
        TRecordHelper<T>::ForEachField(
            record, [&built](T &holder, const MemberInfo &field, bool &) { appendPair(built, field, &holder); });
        paramList = built;
    }

  private:
    static void appendPair(std::string &paramList, const MemberInfo &field, const void *holder);
    static IHTTPResponse execute(const std::string &method, const TConnectionParam &param, const std::string &service,
                                 const std::string &params, std::string_view body, const TMultipartFormData *form,
                                 const std::string &ContentType, const std::string &AcceptCharSet,
                                 const TReceiveDataEvent &OnReceiveData, const TTransferOptions *transfer = nullptr);
};

} // namespace qn
