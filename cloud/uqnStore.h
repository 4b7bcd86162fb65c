#pragma once
// The site settings of the cloud account: the primary web alias, the additional domains, the
// web template and the public address of the site.

#include <cstdint>
#include <string>
#include <utility>

#include "cloud/uqnCommonComponent.h"

namespace qn {

class TqnStore : public TqnBaseComponent {
  public:
    explicit TqnStore(TComponent *AOwner = nullptr) : TqnBaseComponent(AOwner) {}

    // The stored alias; reading never asks the cloud.
    const std::string &webAlias() const { return FwebAlias; }
    // Sends a changed alias when bound, connected and active, and stores the cloud's answer.
    void SetwebAlias(const std::string &Value);
    std::string webTemplate() { return getWebTemplate(); }
    void SetwebTemplate(const std::string &Value) { setWebTemplate(Value); }
    std::string StoreUrl() const { return getStoreUrl(); }
    std::int32_t http_port() const { return Fhttp_port; }
    void Sethttp_port(std::int32_t Value) { Fhttp_port = Value; }
    const TNotifyEvent &onWebAliasChange() const { return FonWebAliasChange; }
    void SetonWebAliasChange(TNotifyEvent Value) { FonWebAliasChange = std::move(Value); }

    // Each sends one request when its connection condition holds and returns the empty text
    // otherwise; a status outside 200..299 raises with the status and the answer.
    std::string getWebAlias();
    std::string addNonPrimaryWebAlias(const std::string &NewWebAlias);
    std::string deleteWebAlias(const std::string &WebAlias);
    std::string getWebTemplate();
    void setWebTemplate(const std::string &Value);
    std::string getStoreUrl() const;

  protected:
    void doBeforeActivate() override;

  private:
    bool bound() const { return FqnConnection != nullptr; }
    bool connected() const;

    std::string FwebAlias;
    TNotifyEvent FonWebAliasChange;
    std::int32_t Fhttp_port = 443;
};

} // namespace qn
