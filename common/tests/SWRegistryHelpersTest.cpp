#include "common/SWRegistryHelpers.h"

#include <gtest/gtest.h>

#include "platform/SWFolders.h"
#include "platform/tests/TempFolder.h"

namespace {

TEST(SWRegistryHelpers, WritesCreateTheKeyAndReadsTreatOtherTypesAsMissing) {
    TempFolder folder;
    SWFolders::Roots roots;
    roots.settingsFile = folder / "etc/ZEM.reg";
    SWFolders::ScopedOverride scoped(roots);
    SWRegistryHelpers helpers;  // the default store follows the override
    EXPECT_EQ(helpers.RegistryPath(), folder / "etc/ZEM.reg");

    std::string text = "left over";
    uint32_t number = 9;
    EXPECT_FALSE(helpers.mblnReadRegistryString("Version", text));
    EXPECT_EQ(text, "");

    ASSERT_TRUE(helpers.mblnWriteRegistryString("Version", "2.0.1.0"));
    ASSERT_TRUE(helpers.mblnWriteRegistryDWORD("SiteId", 17));
    EXPECT_TRUE(helpers.mblnReadRegistryString("Version", text));
    EXPECT_EQ(text, "2.0.1.0");
    EXPECT_TRUE(helpers.mblnReadRegistryDWORD("SiteId", number));
    EXPECT_EQ(number, 17u);

    text = "left over";
    EXPECT_FALSE(helpers.mblnReadRegistryString("SiteId", text));
    EXPECT_EQ(text, "");
    number = 9;
    EXPECT_FALSE(helpers.mblnReadRegistryDWORD("Version", number));
    EXPECT_EQ(number, 9u);

    SWRegistryHelpers noRights(folder / "etc/ZEM.reg/under-a-file");
    EXPECT_FALSE(noRights.mblnWriteRegistryDWORD("SiteId", 1));
}

}  // namespace
