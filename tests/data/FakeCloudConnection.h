#pragma once
// The account "u" / "p" of company "C1" on a fake cloud, and a data connection pointed at it
// without account validation.

#include <string>

#include "data/kvelConnection.h"
#include "tests/fake_cloud/FakeCloud.h"

namespace qn::test {

inline void addTestAccount(FakeCloud &cloud) {
    FakeAccount account;
    account.companyId = "C1";
    account.userName = "u";
    account.password = "p";
    cloud.addAccount(account);
}

// The cloud's base address without its closing "/".
inline std::string serviceOf(const FakeCloud &cloud) {
    const std::string base = cloud.baseUrl();
    return base.substr(0, base.size() - 1);
}

inline void pointAtFakeCloud(TKvelConnection &conn, const FakeCloud &cloud) {
    conn.SetConnectionString(serviceOf(cloud));
    conn.SetServiceURL(serviceOf(cloud));
    conn.SetuserName("u");
    conn.Setpassword("p");
    conn.SetCompanyID("C1");
    conn.SetignoreValidateAccount(true);
    conn.SetReadTimeout(30000);
}

} // namespace qn::test
