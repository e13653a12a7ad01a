// The Windows version classes and both ways of telling whether the user is an administrator.
#include "hostenv/Rights.h"

#include "common/Unique.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct VersionCase {
    DWORD major, minor;
    uint8_t want;
};

TEST(VersionClass, ClassifiesMajorAndMinorVersions)
{
    const VersionCase kCases[] = {
        {0, 0, 0}, {2, 9, 0}, {3, 0, 1}, {3, 51, 1}, {4, 0, 2}, {4, 90, 2}, {5, 0, 3}, {5, 1, 4},
        {5, 2, 5}, {5, 3, 0}, {5, 9, 0}, {6, 0, 6}, {6, 1, 6}, {6, 3, 6}, {7, 0, 0}, {10, 0, 0},
    };
    for (const VersionCase& c : kCases) {
        EXPECT_EQ(VersionClass(c.major, c.minor), c.want) << c.major << "." << c.minor;
    }
}

// Every Wine process is an administrator, and Wine reports a 6.x version.
TEST(IsUserAdmin, AsksTheShellOnVersionSix)
{
    EXPECT_EQ(GetWindowsVersion(), 6);
    EXPECT_TRUE(IsUserAdminByShell());
    EXPECT_TRUE(IsUserAdmin());
}

TEST(IsUserAdmin, FindsTheAdministratorsGroupInTheProcessToken)
{
    EXPECT_TRUE(IsUserAdminByToken());
}

// A thread that impersonates is judged by its own token, where a deny-only entry still counts.
TEST(IsUserAdmin, CountsADenyOnlyAdministratorsEntryOfTheThreadToken)
{
    HANDLE raw = nullptr;
    ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &raw));
    UniqueHandle processToken(raw);

    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    PSID sid = nullptr;
    ASSERT_TRUE(::AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0,
                                           0, 0, 0, 0, 0, &sid));
    UniqueSid administrators(sid);
    SID_AND_ATTRIBUTES disable{administrators.get(), 0};
    raw = nullptr;
    if (!::CreateRestrictedToken(processToken.get(), 0, 1, &disable, 0, nullptr, 0, nullptr, &raw))
        GTEST_SKIP() << "restricted tokens unavailable, error " << ::GetLastError();
    UniqueHandle restricted(raw);
    raw = nullptr;
    ASSERT_TRUE(::DuplicateToken(restricted.get(), SecurityImpersonation, &raw));
    UniqueHandle impersonation(raw);

    // The fixture is only meaningful when the group really is deny-only in the new token.
    std::vector<DWORD> buffer(4096);
    DWORD length = 0;
    ASSERT_TRUE(::GetTokenInformation(impersonation.get(), TokenGroups, buffer.data(),
                                      static_cast<DWORD>(buffer.size() * sizeof(DWORD)), &length));
    const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(buffer.data());
    const SID_AND_ATTRIBUTES* entries = groups->Groups;
    bool denyOnly = false;
    for (DWORD i = 0; i < groups->GroupCount; ++i) {
        if (::EqualSid(entries[i].Sid, administrators.get()))
            denyOnly = (entries[i].Attributes & SE_GROUP_USE_FOR_DENY_ONLY) != 0;
    }
    if (!denyOnly) GTEST_SKIP() << "this system does not mark the group deny-only";

    ASSERT_TRUE(::SetThreadToken(nullptr, impersonation.get()));
    bool answer = IsUserAdminByToken();
    ::RevertToSelf();
    EXPECT_TRUE(answer);
}

}  // namespace
