/*
 * Reads and changes the site's alias, additional domains and template through synchronous requests
 * that use the connection's parameters. Names pass checkedName before they enter a query, and a
 * status outside 200..299 ends in fail, which throws. FwebAlias keeps the cloud's last answer:
 * activation and SetwebAlias fill it, and getStoreUrl builds the address from it without a
 * request.
 */
#include "cloud/uqnStore.h"

#include "cloud/qnConnection.h"
#include "cloud/uProviderHTTP.h"
#include "core/qnSettings.h"
#include "platform/Exceptions.h"
#include "platform/text/Text.h"

namespace qn {

namespace {

// Aliases, domains and template names travel raw in the query; a "#", "&" or "=" in one would
// change the command, so only the characters of a host name label pass.
std::string checkedName(const std::string &what, const std::string &value) {
    // Lowering first lets the loop test one letter range: "My-Shop" comes back as "my-shop", while
    // "a&b" throws. An empty value passes.
    const std::string lowered = AsciiLower(value);
    for (const char c : lowered) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        if (!ok)
            throw EArgumentException("Invalid " + what + " \"" + value +
                                     "\": only letters, digits, \".\", \"-\" and \"_\" are allowed");
    }
    return lowered;
}

IHTTPResponse get(const TQnConnection &connection, const std::string &service, const std::string &query) {
    return TProviderHttp::doGet(connection.ConnectionParams(), service, query, "application/json", "utf-8");
}

bool succeeded(const IHTTPResponse &response) { return response.StatusCode >= 200 && response.StatusCode <= 299; }

[[noreturn]] void fail(const char *operation, const IHTTPResponse &response) {
    throw Exception(std::string(operation) + " error [" + std::to_string(response.StatusCode) +
                    "]: " + response.ContentAsString());
}

} // namespace

// The pointer is tested first, so an unbound component counts as not connected.
bool TqnStore::connected() const { return FqnConnection && FqnConnection->Connected(); }

std::string TqnStore::getWebAlias() {
    if (!connected())
        return {};
    const IHTTPResponse response = get(*FqnConnection, "getwebalias", "");
    if (!succeeded(response))
        fail("getWebAlias", response);
    return response.ContentAsString();
}

void TqnStore::SetwebAlias(const std::string &Value) {
    // The comparison takes Value as given, before checkedName lowers it, so "Shop" against a
    // stored "shop" still sends a request.
    if (!connected() || !Factive || Value == FwebAlias)
        return;
    const IHTTPResponse response = get(*FqnConnection, "setwebalias", "web_alias=" + checkedName("web alias", Value));
    if (!succeeded(response))
        fail("getWebAlias", response);
    // The cloud's answer is stored rather than Value, and before the event, so a handler reading
    // webAlias sees the new one. A refusal throws earlier and keeps the old alias.
    FwebAlias = response.ContentAsString();
    if (FonWebAliasChange)
        FonWebAliasChange(this);
}

std::string TqnStore::addNonPrimaryWebAlias(const std::string &NewWebAlias) {
    if (!bound())
        return {};
    // The additional_domain flag separates this from the primary alias change on the same service;
    // FwebAlias stays untouched.
    const IHTTPResponse response =
        get(*FqnConnection, "setwebalias", "web_alias=" + checkedName("domain", NewWebAlias) + "&additional_domain=Y");
    if (!succeeded(response))
        fail("getWebAlias", response);
    return response.ContentAsString();
}

std::string TqnStore::deleteWebAlias(const std::string &WebAlias) {
    if (!bound())
        return {};
    const IHTTPResponse response = TProviderHttp::doDelete(
        FqnConnection->ConnectionParams(), "setwebalias",
        "web_alias=" + checkedName("domain", WebAlias) + "&additional_domain=Y", "application/json", "utf-8");
    if (!succeeded(response))
        fail("getWebAlias", response);
    return response.ContentAsString();
}

std::string TqnStore::getWebTemplate() {
    if (!connected())
        return {};
    const IHTTPResponse response = get(*FqnConnection, "getwebtemplate", "");
    if (!succeeded(response))
        fail("getwebtemplate", response);
    return response.ContentAsString();
}

void TqnStore::setWebTemplate(const std::string &Value) {
    if (!bound())
        return;
    const IHTTPResponse response =
        get(*FqnConnection, "setwebtemplate", "template_name=" + checkedName("template name", Value));
    if (!succeeded(response))
        fail("getWebAlias", response);
}

std::string TqnStore::getStoreUrl() const {
    const std::string domain = settings::StoreDomain;
    std::string url;
    if (FwebAlias.empty())
        url = "https://" + domain;
    else if (Fhttp_port == 443)
        url = "https://" + FwebAlias + "." + domain;
    else
        url = "http://" + FwebAlias + "." + domain;
    if (Fhttp_port != 443 && Fhttp_port != 0 && Fhttp_port != 80)
        url += ":" + std::to_string(Fhttp_port);
    return url;
}

void TqnStore::doBeforeActivate() {
    TqnBaseComponent::doBeforeActivate();
    // Assigned directly, because SetwebAlias would send a change request. Without a connection the
    // alias becomes empty and the event still fires; if the request throws, the old alias stays
    // and no event fires.
    FwebAlias = getWebAlias();
    if (FonWebAliasChange)
        FonWebAliasChange(this);
}

} // namespace qn
