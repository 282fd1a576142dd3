// The sealed-profile stand-in and the component catalog.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>

#include "ComponentTestSupport.h"
#include "common/TempDir.h"
#include "components/ComponentCatalog.h"
#include "components/CountedComponent.h"
#include "platform/Text.h"

namespace {

using tavrin_test::TempDir;

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    // Building the string from a range keeps zero bytes, which binary profiles contain.
    tavrin_test::WriteTextFile(path, std::string(bytes.begin(), bytes.end()));
}

// Asks the catalog for a new component on each call, so these tests also cover the default
// registration and the interface query.
plat::CCountedRef<IProfileFactory> ProfileFactory() {
    plat::CCountedRef<IComponent> component;
    EXPECT_EQ(CComponentCatalog::CreateInstance(kProfileVaultId, component), plat::S_OK);
    return QueryComponent<IProfileFactory>(component);
}

// The start values differ from a real answer: hasId is -1, neither 0 nor 1, and stays so when the
// open fails and no query is made.
struct OpenResult {
    plat::HRESULT hr;
    plat::GUID id{};
    int32_t hasId = -1;
};

OpenResult Open(const std::string& path) {
    OpenResult result;
    plat::CCountedRef<ISealedProfile> profile;
    result.hr = ProfileFactory()->OpenProfile(plat::Utf8ToUtf16(path), profile);
    // A profile must be handed out exactly when the call succeeds; a failure code with an object,
    // or success without one, fails here.
    EXPECT_EQ(static_cast<bool>(profile), plat::Succeeded(result.hr));
    if (profile) {
        EXPECT_EQ(profile->GetProfileId(&result.id), plat::S_OK);
        EXPECT_EQ(profile->HasProfileId(&result.hasId), plat::S_OK);
        // A null destination has to be refused even on a profile that opened correctly.
        EXPECT_EQ(profile->GetProfileId(nullptr), plat::E_INVALIDARG);
    }
    return result;
}

TEST(ProfileVault, SealedProfileGivesTheIdentifierOfItsHeader) {
    TempDir dir;
    const std::vector<uint8_t> sealed = tavrin_test::SaveProfile(cmsCreate_sRGBProfile(), true);
    WriteFile(dir / "sealed.icc", sealed);
    const OpenResult result = Open(dir / "sealed.icc");
    // Stops here on failure, since the identifier would still be all zeros and the comparisons
    // below would say nothing about the header.
    ASSERT_EQ(result.hr, plat::S_OK);
    EXPECT_EQ(result.hasId, 1);
    // Header bytes 84 to 99, in their order.
    EXPECT_EQ(std::memcmp(&result.id, sealed.data() + 84, 16), 0);
    EXPECT_FALSE(plat::IsNilGuid(result.id));
}

TEST(ProfileVault, UnsealedProfileGivesTheNilIdentifier) {
    TempDir dir;
    // A missing identifier is not an error: the open succeeds, and the absence shows in both hasId
    // and the nil value.
    WriteFile(dir / "plain.icc", tavrin_test::SaveProfile(cmsCreate_sRGBProfile(), false));
    const OpenResult result = Open(dir / "plain.icc");
    ASSERT_EQ(result.hr, plat::S_OK);
    EXPECT_EQ(result.hasId, 0);
    EXPECT_TRUE(plat::IsNilGuid(result.id));
}

TEST(ProfileVault, FilesThatAreNoReadableProfileFail) {
    TempDir dir;
    // 500 bytes are more than the 128 of an ICC header, so this file has to be rejected for its
    // content rather than its length.
    WriteFile(dir / "text.icc", std::vector<uint8_t>(500, 'x'));
    std::vector<uint8_t> truncated = tavrin_test::SaveProfile(cmsCreate_sRGBProfile(), true);
    // 100 bytes end inside the 128-byte header but just after the identifier at 84 to 99. Having a
    // whole identifier must not be enough for a successful open.
    truncated.resize(100);
    WriteFile(dir / "short.icc", truncated);
    ::mkdir((dir / "folder.icc").c_str(), 0700);
    EXPECT_EQ(Open(dir / "text.icc").hr, E_INVALID_DATA);
    EXPECT_EQ(Open(dir / "short.icc").hr, E_INVALID_DATA);
    // File system errors keep their own codes and are not folded into E_INVALID_DATA.
    EXPECT_EQ(Open(dir / "missing.icc").hr, plat::HResultFromWin32(plat::ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(Open(dir / "folder.icc").hr, plat::HResultFromWin32(plat::ERROR_DIRECTORY));
}

class ComponentCatalogTest : public ::testing::Test {
  protected:
    // The catalog's registrations are static state shared by the whole process. TearDown also runs
    // after a failed assertion, so later tests find the default components again.
    void TearDown() override { CComponentCatalog::RestoreDefaults(); }
};

// A component that offers none of the expected interfaces.
class CForeignComponent final : public CCountedComponent<IComponent> {};

TEST_F(ComponentCatalogTest, ComponentsCanBeRemovedReplacedAndRestored) {
    plat::CCountedRef<IComponent> component;
    for (const std::u16string_view id : {kHalftoneEngineId, kColorEngineId, kProfileVaultId}) {
        EXPECT_EQ(CComponentCatalog::CreateInstance(id, component), plat::S_OK);
        EXPECT_TRUE(component);
    }
    // Identifiers are compared without regard to case.
    EXPECT_EQ(CComponentCatalog::CreateInstance(u"profilevault.profilefactory", component),
              plat::S_OK);
    EXPECT_TRUE(QueryComponent<IProfileFactory>(component));
    // An interface the component lacks gives an empty reference.
    EXPECT_FALSE(QueryComponent<IColorFactory>(component));

    CComponentCatalog::Unregister(kProfileVaultId);
    EXPECT_EQ(CComponentCatalog::CreateInstance(kProfileVaultId, component),
              plat::REGDB_E_CLASSNOTREG);
    // The reference still held the component from the lookup before, so this shows that a failed
    // creation clears it.
    EXPECT_FALSE(component);

    int made = 0;
    // Registering a known identifier replaces its entry without an Unregister first. The lambda
    // refers to a local counter, so it must not stay registered beyond this test; the next
    // Register displaces it.
    CComponentCatalog::Register(kColorEngineId, [&made](plat::CCountedRef<IComponent>& out) {
        ++made;
        out = MakeComponent<CForeignComponent>();
        return plat::S_OK;
    });
    EXPECT_EQ(CComponentCatalog::CreateInstance(kColorEngineId, component), plat::S_OK);
    EXPECT_EQ(made, 1);
    // Creation succeeds whatever interfaces the component has; the mismatch only appears at the
    // query.
    EXPECT_FALSE(QueryComponent<IColorFactory>(component));
    CComponentCatalog::Register(
        kColorEngineId, [](plat::CCountedRef<IComponent>&) { return plat::E_ACCESSDENIED; });
    // The error of the registered function reaches the caller unchanged.
    EXPECT_EQ(CComponentCatalog::CreateInstance(kColorEngineId, component), plat::E_ACCESSDENIED);

    // Has to bring back both kinds of change: the removed profile vault and the replaced colour
    // engine.
    CComponentCatalog::RestoreDefaults();
    EXPECT_EQ(CComponentCatalog::CreateInstance(kProfileVaultId, component), plat::S_OK);
    EXPECT_EQ(CComponentCatalog::CreateInstance(kColorEngineId, component), plat::S_OK);
    EXPECT_TRUE(QueryComponent<IColorFactory>(component));
}

}  // namespace
