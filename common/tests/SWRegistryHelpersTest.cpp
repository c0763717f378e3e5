#include "common/SWRegistryHelpers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>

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

// A bounded read answers what its reader takes as it is, or nothing for the reader's default.
TEST(SWRegistryHelpers, BoundedReadsOfNumbers) {
    TempFolder folder;
    SWRegistryHelpers helpers(folder / "ZEM.reg");
    ASSERT_TRUE(helpers.mblnWriteRegistryString("Text", "60"));
    const struct {
        const char* name;
        std::optional<uint32_t> stored;
        std::optional<uint32_t> read;
    } cases[] = {
        {"Missing", std::nullopt, std::nullopt},
        {"Text", std::nullopt, std::nullopt},  // a text, not a number
        {"Zero", 0, std::nullopt},
        {"BelowMinimum", 4, std::nullopt},
        {"Minimum", 5, 5},
        {"Within", 60, 60},
        {"Maximum", 3600, 3600},
        {"AboveMaximum", 3601, 3600},
        {"Largest", UINT32_MAX, 3600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.stored) {
            ASSERT_TRUE(helpers.mblnWriteRegistryDWORD(c.name, *c.stored));
        }
        EXPECT_EQ(helpers.mReadBoundedDWORD(c.name, 5, 3600), c.read);
    }
    // A file that cannot be read now (a folder in its place) leaves each answer as it was.
    std::filesystem::remove(folder / "ZEM.reg");
    ASSERT_TRUE(std::filesystem::create_directory(folder / "ZEM.reg"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SWRegistryHelpers(folder / "ZEM.reg").mReadBoundedDWORD(c.name, 5, 3600), c.read);
    }
}

}  // namespace
