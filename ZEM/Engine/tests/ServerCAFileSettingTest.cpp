// The ServerCAFile setting names the authorities zemengine trusts for its server; only a file that no one
// else can rewrite is taken, anything else leaves the system's store.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "ZEM/Engine/tests/LogCapture.h"
#include "common/SWRegistryHelpers.h"
#include "common/ZEMServerSettings.h"
#include "platform/tests/TempFolder.h"

namespace {

// Each case sets the bundle's mode, writes the case's value into the same settings file and reads
// the settings back. Only the first case is taken, so the five refused cases are expected to log
// one error line each, and the count after the loop checks that.
TEST(ServerCAFileSetting, OnlyAnAbsolutePathToAFileOthersCannotChangeIsTaken) {
    TempFolder folder;
    LogCapture log;
    const std::string bundle = folder / "ca.pem";
    std::ofstream(bundle) << "-----BEGIN CERTIFICATE-----\n";
    ASSERT_EQ(mkdir((folder / "dir").c_str(), 0700), 0);
    struct Case {
        const char* name;
        std::string value;
        mode_t mode;
        bool taken;
    };
    const Case cases[] = {
        {"root-only file", bundle, 0644, true},
        {"group-writable file", bundle, 0664, false},
        {"world-writable file", bundle, 0646, false},
        {"relative path", "ca.pem", 0644, false},
        {"missing file", folder / "none.pem", 0644, false},
        {"folder", folder / "dir", 0644, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The mode is set on the bundle in every case, even where the value names another path.
        // Only the first three cases differ by mode alone: 0644 lets only the owner write, 0664
        // adds the group, and 0646 adds everyone else.
        ASSERT_EQ(chmod(bundle.c_str(), c.mode), 0);
        SWRegistryHelpers store(folder / "ZEM.reg");
        ASSERT_TRUE(store.mblnWriteRegistryString(ZEMServerSettings::kServerCAFileName, c.value));
        ZEMServerSettings settings = ZEMServerSettings::Read(store);
        // Each Read returns new settings, so a refused value shows as an empty CA file rather than
        // the value an earlier case took.
        EXPECT_EQ(settings.mstrCAFile, c.taken ? c.value : std::string());
    }
    EXPECT_EQ(LogCapture::Count(log.Errors(), "The setting ServerCAFile is not valid"), 5u);
}

}  // namespace
