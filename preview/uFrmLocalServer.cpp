#include "preview/uFrmLocalServer.h"

#include "platform/Exceptions.h"
#include "platform/TypeInfo.h"
#include "preview/PreviewSettings.h"
#include "preview/uDmHttpServer.h"

#include <charconv>
#include <limits>

namespace qn {

namespace {

// Members that hold a secret; their rows never show the value in the clear.
bool isSecret(const std::string &name) { return name == "password" || name == "FB_DB_PW"; }

const MemberInfo *memberNamed(const std::string &name) {
    for (const auto &m : typeInfo<TCredential>().members)
        if (m.name == name)
            return &m;
    return nullptr;
}

// The integer text must fit the member: a 16-bit port typed as 70000 would otherwise wrap.
void checkIntegerRange(const MemberInfo &member, const std::string &text) {
    const TypeInfo &type = *member.type;
    if (type.kind != TypeKind::Integer && type.kind != TypeKind::Int64)
        return;
    long long value = 0;
    const char *b = text.data(), *e = b + text.size();
    if (b != e && *b == '+')
        ++b;
    const auto r = std::from_chars(b, e, value);
    bool fits = !text.empty() && r.ec == std::errc() && r.ptr == e;
    if (fits && type.kind == TypeKind::Integer && type.size < 8) {
        const int bits = static_cast<int>(type.size) * 8;
        const long long lo = type.isSigned ? -(1LL << (bits - 1)) : 0;
        const long long hi = type.isSigned ? (1LL << (bits - 1)) - 1 : (1LL << bits) - 1;
        fits = value >= lo && value <= hi;
    }
    if (fits && type.kind == TypeKind::Int64 && !type.isSigned)
        fits = value >= 0;
    if (!fits)
        throw EConvertError("'" + text + "' is not a valid value for " + member.name);
}

} // namespace

bool IsValidPreviewPort(long long port) { return port >= 1 && port <= 65535; }

std::string InvalidPreviewPortMessage(long long port) {
    return "The local server port of the connection is " + std::to_string(port) +
           ": it must be between 1 and 65535. Set it with \"Define Connection\".";
}

TfrmLocalServer::TfrmLocalServer(std::unique_ptr<TdmHttpServer> &dmHttpServer)
    : FixedWebAlias(settings::FixedWebAlias), FdmHttpServer(dmHttpServer) {
    FSettings.webAlias = FixedWebAlias;
    FSettings.Eshop_Enabled = true;
    refreshFields();
}

void TfrmLocalServer::SetSettings(const TCredential &Value) {
    FSettings = Value;
    FSettings.webAlias = FixedWebAlias;
    refreshFields();
}

void TfrmLocalServer::refreshFields() {
    Fields.clear();
    for (const auto &m : typeInfo<TCredential>().members) {
        TCredentialField f;
        f.FieldName = m.name;
        f.Label = m.name;
        const void *value = m.ref(const_cast<TCredential *>(&FSettings));
        if (isBooleanType(*m.type)) {
            f.IsSwitch = true;
            f.Checked = *static_cast<const bool *>(value);
        } else {
            f.Password = isSecret(m.name);
            f.Text = valueToText(*m.type, value);
        }
        Fields.push_back(std::move(f));
    }
}

TCredentialField *TfrmLocalServer::Field(const std::string &name) {
    for (auto &f : Fields)
        if (f.FieldName == name)
            return &f;
    return nullptr;
}

TCredential TfrmLocalServer::getData() const {
    TCredential result = FSettings;
    for (const auto &f : Fields) {
        const MemberInfo *m = memberNamed(f.FieldName);
        if (!m)
            continue;
        void *value = m->ref(&result);
        if (f.IsSwitch) {
            *static_cast<bool *>(value) = f.Checked;
            continue;
        }
        checkIntegerRange(*m, f.Text);
        valueFromText(*m->type, value, f.Text);
    }
    return result;
}

void TfrmLocalServer::FormShow() {
    if (FdmHttpServer)
        swActivate = FdmHttpServer->IdHTTPSrv.Active();
}

void TfrmLocalServer::swActivateSwitch() {
    FSettings = getData();
    if (!FdmHttpServer)
        FdmHttpServer = std::make_unique<TdmHttpServer>();
    if (!swActivate) {
        FdmHttpServer->IdHTTPSrv.SetActive(false);
        return;
    }
    if (!IsValidPreviewPort(FSettings.Port)) {
        swActivate = false;
        throw Exception(InvalidPreviewPortMessage(FSettings.Port));
    }
    FdmHttpServer->IdHTTPSrv.SetActive(false);
    FdmHttpServer->SetSettings(FSettings);
    try {
        FdmHttpServer->ActivateWebServer(settings::PreviewBindAddress);
    } catch (...) {
        swActivate = false;
        throw;
    }
}

void TfrmLocalServer::btnOkClick() {
    FSettings = getData();
    ModalResult = mrOk;
}

} // namespace qn
