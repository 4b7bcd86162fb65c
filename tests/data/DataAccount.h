#pragma once
// The account the data tests use on the fake cloud, and a connection that signs in to it.

#include "data/kvelConnection.h"
#include "tests/fake_cloud/FakeCloud.h"

namespace qn::test {

// User "u", password "p", company "c".
inline void AddDataAccount(FakeCloud &cloud, int userId = 12, int accessLevel = 3) {
    FakeAccount account;
    account.companyId = "c";
    account.userName = "u";
    account.password = "p";
    account.userId = userId;
    account.accessLevel = accessLevel;
    cloud.addAccount(account);
}

inline void SignInToDataAccount(TKvelConnection &conn, const FakeCloud &cloud) {
    conn.SetConnectionString(cloud.baseUrl());
    conn.SetuserName("u");
    conn.Setpassword("p");
    conn.SetCompanyID("c");
}

} // namespace qn::test
