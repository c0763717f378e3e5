// AddressScanTimeLimit (seconds) bounds the time of one address in the product's scan threads.
#include <gtest/gtest.h>

#include <chrono>

#include "ZEM/Engine/cycle/CLuaScanThreadEngine.h"
#include "common/SWRegistryHelpers.h"
#include "platform/SWFolders.h"
#include "platform/tests/TempFolder.h"

namespace {

using std::chrono::seconds;

// Each case writes its value to a temporary store (the "missing" case writes nothing) and builds
// an engine. Zero and a missing value give the default, and values past one day are capped at
// 86400 seconds.
TEST(AddressScanTimeLimitSetting, TakenInSecondsWhenSetAndAboveZero) {
    TempFolder folder;
    SWFolders::Roots roots;
    roots.settingsFile = folder / "ZEM.reg";
    SWFolders::ScopedOverride override(roots);
    const struct {
        const char* name;
        bool set;
        uint32_t value;
        seconds limit;
    } cases[] = {
        {"missing", false, 0, CKRLuaScanEngine::kDefaultAddressTimeLimit},
        {"zero", true, 0, CKRLuaScanEngine::kDefaultAddressTimeLimit},
        {"ten minutes", true, 600, seconds(600)},
        {"beyond a day", true, 1000000, seconds(86400)},
    };
    // All cases share one store file, so "missing" must come first, before any value is written.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.set) {
            ASSERT_TRUE(SWRegistryHelpers(folder / "ZEM.reg")
                            .mblnWriteRegistryDWORD("AddressScanTimeLimit", c.value));
        }
        // A new engine for each case, so each one picks up the value just written.
        CLuaScanThreadEngine engine(folder.Path() + "/", nullptr, nullptr, nullptr, 161);
        EXPECT_EQ(engine.Engine().AddressTimeLimit(), c.limit);
    }
}

}  // namespace
