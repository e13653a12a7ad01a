// The installer's own registry keys: trusted only when nobody but the system and the
// administrators can change them; judged from their security, and made with it.
#include "hostenv/Registry.h"

#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/Keys.h"

namespace {

bool Judged(const char* sddl)
{
    UniqueLocal descriptor;
    EXPECT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, descriptor.put(), nullptr))
        << sddl;
    return OnlyAdministratorsMayChange(descriptor.get());
}

TEST(OnlyAdministratorsMayChange, JudgesTheOwnerAndEveryEntryThatAllows)
{
    const std::pair<const char*, bool> cases[] = {
        {"O:BAD:P(A;OICI;GA;;;SY)(A;OICI;GA;;;BA)", true},  // as the installer makes them
        {"O:SYD:P(A;;KA;;;SY)(A;;KA;;;BA)(A;;KR;;;BU)(A;;KR;;;WD)", true},  // others may read
        {"O:BAD:(A;;KA;;;BA)(D;;KA;;;BU)", true},                            // a denial takes away
        {"O:BAD:(A;OICIIO;GA;;;CO)(A;;KA;;;BA)", true},                      // for whoever makes a subkey
        {"O:BUD:P(A;;KA;;;SY)(A;;KA;;;BA)", false},                          // owned by the users
        {"O:BAD:(A;;KA;;;BA)(A;;KA;;;BU)", false},                           // the users may change it
        {"O:BAD:(A;;KA;;;BA)(A;;KW;;;AU)", false},
        {"O:BAD:(A;;KA;;;BA)(A;CIIO;KA;;;BU)", false},                       // ... or what is made below it
        {"O:BAD:(A;;KA;;;BA)(A;;0x4;;;BU)", false},                          // make a subkey
        {"O:BAD:(A;;KA;;;BA)(A;;0x2;;;WD)", false},                          // set a value
        {"O:BAD:(A;;KA;;;BA)(A;;SD;;;BU)", false},                           // delete it
        {"O:BAD:(A;;KA;;;BA)(A;;WD;;;BU)", false},                           // change its security
        {"O:BAD:(A;;KA;;;BA)(A;;WO;;;BU)", false},                           // take it
        {"O:BAD:(A;;KA;;;BA)(A;;GW;;;BU)", false},
        {"O:BA", false},                                                     // no DACL: anybody, anything
    };
    for (const auto& [sddl, trusted] : cases) EXPECT_EQ(Judged(sddl), trusted) << sddl;

    // A null DACL, made by hand (not every SDDL parser makes one of "D:NO_ACCESS_CONTROL").
    SECURITY_DESCRIPTOR open{};
    ASSERT_TRUE(::InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(::SetSecurityDescriptorDacl(&open, TRUE, nullptr, FALSE));
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof administrators;
    ASSERT_TRUE(::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size));
    ASSERT_TRUE(::SetSecurityDescriptorOwner(&open, administrators, FALSE));
    EXPECT_FALSE(OnlyAdministratorsMayChange(&open)) << "a null DACL: anybody, anything";
}

// A key the installer makes has the security it trusts; a key it finds is judged by its own.
class OwnKeyTest : public ::testing::Test {
protected:
    static constexpr char kScratch[] = "SOFTWARE\\KavintoTests\\OwnKeys";
    void SetUp() override { Delete(); }
    void TearDown() override { Delete(); }
    static void Delete()
    {
        HKEY software = nullptr;
        if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_ALL_ACCESS | kRegistryView, &software) != ERROR_SUCCESS)
            return;
        ::RegDeleteTreeA(software, "KavintoTests");
        ::RegCloseKey(software);
    }
    static UniqueKey Parent()
    {
        UniqueKey parent;
        EXPECT_EQ(CreateMachineKey(HKEY_LOCAL_MACHINE, kScratch, KEY_ALL_ACCESS, nullptr, parent), ERROR_SUCCESS);
        return parent;
    }
};

TEST_F(OwnKeyTest, AKeyItMakesIsTrustedAfterwards)
{
    const UniqueKey parent = Parent();
    {
        Result<UniqueKey> made = OpenOwnKey(parent.get(), "Own", "Own");
        ASSERT_TRUE(made.Ok()) << made.Failure().Text();
    }
    Result<UniqueKey> found = OpenOwnKey(parent.get(), "Own", "Own");
    ASSERT_TRUE(found.Ok()) << found.Failure().Text();
    // Made with no rights at all for anybody else, not even reading.
    BYTE descriptor[4096];
    DWORD size = sizeof descriptor;
    ASSERT_EQ(::RegGetKeySecurity(found->get(), DACL_SECURITY_INFORMATION, descriptor, &size), ERROR_SUCCESS);
    UniqueLocal text;
    ASSERT_TRUE(::ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                                       reinterpret_cast<LPSTR*>(text.put()), nullptr));
    EXPECT_STREQ(static_cast<const char*>(text.get()), "D:P(A;OICI;GA;;;SY)(A;OICI;GA;;;BA)");
}

TEST_F(OwnKeyTest, AKeySomebodyElseMadeOpenToUsersIsRefused)
{
    const UniqueKey parent = Parent();
    const UniqueKey planted = MakeKeyWithSecurity(parent.get(), "Planted", "D:(A;OICI;KA;;;BU)(A;OICI;KA;;;BA)");
    const Result<UniqueKey> found = OpenOwnKey(parent.get(), "Planted", "HKLM\\...\\Planted");
    ASSERT_FALSE(found.Ok());
    EXPECT_EQ(found.Failure().Kind(), Fault::Registry);
    EXPECT_EQ(found.Failure().Code(), static_cast<unsigned long>(ERROR_ACCESS_DENIED));
    EXPECT_NE(found.Failure().Subject().find("Planted"), std::string::npos);
}

}  // namespace
