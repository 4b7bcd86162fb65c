// The member descriptions are the single source of the records' JSON keys and query keys, so
// they must list every member, in declaration order, with its exact name.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/qnCommonTypes.h"
#include "core/qnRTTI.h"
#include "core/uCommonTypes.h"
#include "core/uWebMorvelinTypes.h"

namespace qn {
namespace {

// Counts the members of an aggregate by the longest brace list it accepts.
struct AnyValue {
    // Declared without a body because it is only used inside a requires expression, which is
    // checked but not evaluated. It claims to convert to whatever type a member has.
    template <class U> operator U() const;
};
// The comma expression turns each index into one AnyValue, so I... of length 3 asks whether T{a,
// b, c} would compile. The indices themselves are discarded.
template <class T, std::size_t... I> constexpr bool bracesAccept(std::index_sequence<I...>) {
    return requires { T{(void(I), AnyValue{})...}; };
}
// Tries one more initialiser at each step and stops at the first refusal. For a record of three
// members, lists of 1, 2 and 3 are accepted and 4 is not, so the result is 3.
template <class T, std::size_t N = 0> constexpr std::size_t aggregateFieldCount() {
    // Bounds the recursion. The count cannot exceed 65, so a larger record would be reported as 65
    // and its comparison with the description would fail.
    if constexpr (N > 64) {
        return N;
    } else if constexpr (bracesAccept<T>(std::make_index_sequence<N + 1>{})) {
        return aggregateFieldCount<T, N + 1>();
    } else {
        return N;
    }
}

// Compares the description of T with the type itself: the count comes from the compiler, the order
// from the addresses of the members in a real object.
template <class T> void expectCompleteAndOrdered() {
    const TypeInfo &info = typeInfo<T>();
    // The failing lines are shared by all records, so the trace adds the record's name to each
    // message.
    SCOPED_TRACE(info.name);
    EXPECT_EQ(info.kind, TypeKind::Record);
    EXPECT_EQ(info.members.size(), aggregateFieldCount<T>()) << "a member is missing from the description";
    T value{};
    // Starts at null so the first member passes, even though it may lie at the very start of the
    // object.
    const char *previous = nullptr;
    for (const MemberInfo &m : info.members) {
        const char *address = static_cast<const char *>(m.ref(&value));
        // Strictly greater, so a member described twice in a row is caught as well as one out of
        // order: its address would equal the previous one.
        EXPECT_GT(address, previous) << m.name << " is out of declaration order";
        // The member's end must lie inside the object, which ties the size in its type description
        // to the record's real layout.
        EXPECT_LE(address + m.type->size, reinterpret_cast<const char *>(&value) + sizeof(T));
        previous = address;
    }
}

template <class... T> void expectAll() { (expectCompleteAndOrdered<T>(), ...); }

// The list is kept by hand. A new described record is checked only once it is added here.
TEST(MemberDescriptions, EveryRecordListsAllMembersInDeclarationOrder) {
    expectAll<TConnectionParam, TValidateAccount, TValidateAccountResult, TCreateQNAccountParams, TLoginQNAccountParams,
              TEsitoRegistrazioneAccount, TAccountOutCome, TRecAllegatoProp, TRecFolderProp, TRecUploadAllegatoResult,
              TUploadAttachmentParams, TUpdateApplicationInfo, TDataBaseConnectionParam, TFieldInfo, TNamedDataSetInfo,
              TFieldNameValue, TDBSCript, TNextScriptResult, TAddressInfo, TMAIL_BATCH_ATTACHMENTS, TMAIL_BATCH_REPORTS,
              TMAIL_BATCH, TCredential, TPayPalSettings, TSettings, TSession, TUserProperty, TNewUser, TrcdProject>();
}

std::vector<std::string> names(const TypeInfo &t) {
    std::vector<std::string> out;
    for (const auto &m : t.members)
        out.push_back(m.name);
    return out;
}

// These names are compared letter by letter, case included, because they are used outside the
// program. The lists are mixed in style, and evening out a spelling would change a key.
TEST(MemberDescriptions, ExternalNamesAreSpelledExactly) {
    EXPECT_EQ(names(typeInfo<TrcdProject>()),
              (std::vector<std::string>{"Name", "FileName", "LocalPath", "BaseLanguage", "TemplateName", "Connections",
                                        "KeptPasswords"}));
    EXPECT_EQ(names(typeInfo<TCredential>()), (std::vector<std::string>{"companyID",
                                                                        "userName",
                                                                        "webAlias",
                                                                        "USER_ID",
                                                                        "password",
                                                                        "RemoteIP",
                                                                        "Eshop_Enabled",
                                                                        "IdLogo",
                                                                        "CONNECTION_URL",
                                                                        "FB_ServerAddress",
                                                                        "FB_DB_FileName",
                                                                        "FB_DB_UserName",
                                                                        "FB_DB_PW",
                                                                        "ShopMultiLangEnabled",
                                                                        "RefreshDate",
                                                                        "baseTemplateFolder",
                                                                        "cachePath",
                                                                        "fk_custom_report",
                                                                        "attachment_url",
                                                                        "Latitudine",
                                                                        "Longitudine",
                                                                        "Name",
                                                                        "Port",
                                                                        "CurrentTemplatePath",
                                                                        "Social_SSO_Enabled"}));
    // Both "forcedpkid" and "Forced_pk_id" belong here: they are two separate members, not one
    // written twice.
    EXPECT_EQ(names(typeInfo<TUploadAttachmentParams>()),
              (std::vector<std::string>{"filename", "action", "userid", "fk_users", "fk_cartella", "forcedpkid",
                                        "rel_tb_name", "rel_pk_id", "attachment_type", "description", "accesslevel",
                                        "Forced_pk_id", "fullpath", "custom_protocol"}));
}

TEST(MemberDescriptions, TypesThatThePersistenceTellsApartAreDistinct) {
    const TypeInfo &cred = typeInfo<TCredential>();
    // Finds a member's type by name. The explicit return type keeps it a reference, and an unknown
    // name throws, so a renamed member fails the test instead of being compared wrongly.
    auto member = [&](const char *n) -> const TypeInfo & {
        for (const auto &m : cred.members)
            if (m.name == n)
                return *m.type;
        throw std::runtime_error(n);
    };
    EXPECT_TRUE(isDateTimeType(member("RefreshDate")));
    EXPECT_TRUE(isBooleanType(member("Eshop_Enabled")));
    EXPECT_EQ(member("Latitudine").floatKind, FloatKind::Single);
    EXPECT_EQ(member("Port").kind, TypeKind::Integer);
    EXPECT_EQ(member("Port").size, 2u);
    EXPECT_EQ(member("fk_custom_report").kind, TypeKind::Int64);
    // A plain double and TDateTime must stay apart, and so must TDateTime and a pure date, or
    // values would be written in the wrong form.
    EXPECT_FALSE(isDateTimeType(typeInfo<double>()));
    EXPECT_FALSE(isDateType(typeInfo<TDateTime>()));
    EXPECT_EQ(typeInfo<TConnectionType>().enumNames.back(), "ctFireDac");
    EXPECT_EQ(typeInfo<TFieldType>().enumNames.size(), 52u);
    // With 52 names, index 51 is the last one. Checking size and last name together reveals an
    // entry inserted or dropped before it.
    EXPECT_EQ(typeInfo<TFieldType>().enumNames[51], "ftSingle");
    // Compares addresses: the vector's element type must be the very object that typeInfo returns
    // for the record, not an equal copy.
    EXPECT_EQ(typeInfo<std::vector<TCredential>>().element, &cred);
}

TEST(MemberDescriptions, ResetRestoresARecordsDefaults) {
    TCredential c;
    // Both members are moved away from their defaults first, so the checks below can only pass if
    // reset really writes them. Port goes back to 8888 rather than to zero.
    c.Port = 1;
    c.CONNECTION_URL.clear();
    typeInfo<TCredential>().reset(&c);
    EXPECT_EQ(c.Port, 8888);
    EXPECT_EQ(c.CONNECTION_URL, settings::DefaultApiEndpoint);
}

} // namespace
} // namespace qn
