// The Windows version classes and both ways of telling whether the user is an administrator.
#include "hostenv/Rights.h"

#include "common/SystemLibrary.h"
#include "common/Unique.h"
#include "tests/support/Tokens.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct VersionCase {
    DWORD major, minor;
    uint8_t want;
};

TEST(VersionClass, ClassifiesMajorAndMinorVersions)
{
    // Windows 10 and 11 report 10.0 to a program whose manifest lists them; a later number is
    // still a system from Vista on.
    const VersionCase kCases[] = {
        {0, 0, 0}, {2, 9, 0}, {3, 0, 1}, {3, 51, 1}, {4, 0, 2}, {4, 90, 2}, {5, 0, 3}, {5, 1, 4},
        {5, 2, 5}, {5, 3, 0}, {5, 9, 0}, {6, 0, 6}, {6, 1, 6}, {6, 2, 6}, {6, 3, 6}, {7, 0, 6},
        {10, 0, 6}, {11, 0, 6},
    };
    for (const VersionCase& c : kCases) {
        EXPECT_EQ(VersionClass(c.major, c.minor), c.want) << c.major << "." << c.minor;
    }
}

// The shell's own answer, which the membership test gives without loading the shell.
bool ShellSaysAdmin()
{
    const UniqueLibrary shell(::LoadLibraryA("shell32.dll"));
    auto isUserAnAdmin = BindProc<BOOL(WINAPI*)()>(shell.get(), "IsUserAnAdmin");
    return isUserAnAdmin && isUserAnAdmin();
}

// Every Wine process is an administrator; this test program has no manifest, so Wine reports a
// 6.x version to it.
TEST(IsUserAdmin, AnAdministratorByEveryWay)
{
    EXPECT_EQ(GetWindowsVersion(), 6);
    EXPECT_TRUE(ShellSaysAdmin());
    EXPECT_TRUE(IsUserAdminByMembership());
    EXPECT_TRUE(IsUserAdminByToken());
    EXPECT_TRUE(IsUserAdmin());
}

// A thread that impersonates a token whose Administrators group is deny-only, as the token of an
// administrator who was not elevated: the system's membership test says no, the oldest systems'
// token reading (which does not look at the attributes) says yes, and both judge the thread's
// token, not the process's.
TEST(IsUserAdmin, ADenyOnlyAdministratorsGroupOfTheThreadToken)
{
    const UniqueSid administrators = AdministratorsSid();
    ASSERT_TRUE(administrators);
    const UniqueHandle restricted = StandardUserToken();
    ASSERT_TRUE(restricted);
    HANDLE raw = nullptr;
    ASSERT_TRUE(::DuplicateToken(restricted.get(), SecurityImpersonation, &raw));
    UniqueHandle impersonation(raw);

    // The fixture: the group is really there, and deny-only, in the new token.
    std::vector<DWORD> buffer(4096);
    DWORD length = 0;
    ASSERT_TRUE(::GetTokenInformation(impersonation.get(), TokenGroups, buffer.data(),
                                      static_cast<DWORD>(buffer.size() * sizeof(DWORD)), &length));
    const auto& groups = *reinterpret_cast<const TOKEN_GROUPS*>(buffer.data());
    DWORD attributes = 0;
    for (DWORD i = 0; i < groups.GroupCount; ++i)
        if (::EqualSid(groups.Groups[i].Sid, administrators.get())) attributes = groups.Groups[i].Attributes;
    ASSERT_NE(attributes & SE_GROUP_USE_FOR_DENY_ONLY, 0u);
    ASSERT_EQ(attributes & SE_GROUP_ENABLED, 0u);

    ASSERT_TRUE(::SetThreadToken(nullptr, impersonation.get()));
    const bool byMembership = IsUserAdminByMembership();
    const bool answer = IsUserAdmin();
    const bool byToken = IsUserAdminByToken();
    ::RevertToSelf();
    EXPECT_FALSE(byMembership);
    EXPECT_FALSE(answer);
    EXPECT_TRUE(byToken);
    // Back on the process token.
    EXPECT_TRUE(IsUserAdminByMembership());
}

// The token path reads a group list of any length (a managed machine's administrator has dozens
// of groups; the list once had to fit 1,024 bytes) and finds the group wherever it is, whatever
// its attributes.
TEST(HoldsAdministrators, AnyLengthAndAnyAttributes)
{
    const UniqueSid administrators = AdministratorsSid();
    ASSERT_TRUE(administrators);
    constexpr DWORD kGroups = 60;
    // Domain groups S-1-5-21-1-2-3-RID, 28 bytes each: with their entries about 2 KB.
    std::vector<UniqueSid> others;
    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    for (DWORD rid = 1000; rid < 1000 + kGroups - 1; ++rid) {
        PSID sid = nullptr;
        ASSERT_TRUE(::AllocateAndInitializeSid(&ntAuthority, 5, 21, 1, 2, 3, rid, 0, 0, 0, &sid));
        others.emplace_back(sid);
    }
    std::vector<BYTE> buffer(sizeof(TOKEN_GROUPS) + kGroups * sizeof(SID_AND_ATTRIBUTES));
    auto& groups = *reinterpret_cast<TOKEN_GROUPS*>(buffer.data());
    SID_AND_ATTRIBUTES* entries = groups.Groups;
    groups.GroupCount = kGroups - 1;
    for (DWORD i = 0; i < kGroups - 1; ++i) entries[i] = {others[i].get(), SE_GROUP_ENABLED | SE_GROUP_MANDATORY};
    EXPECT_FALSE(HoldsAdministrators(groups));

    const DWORD kAttributes[] = {SE_GROUP_ENABLED | SE_GROUP_MANDATORY, 0, SE_GROUP_USE_FOR_DENY_ONLY};
    for (DWORD attributes : kAttributes) {
        groups.GroupCount = kGroups;
        entries[kGroups - 1] = {administrators.get(), attributes};
        EXPECT_TRUE(HoldsAdministrators(groups)) << "attributes " << attributes;
    }
}

}  // namespace
