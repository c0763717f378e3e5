// Who opens web pages when the administrator was started through pkexec.
#include <gtest/gtest.h>

#include <pwd.h>

#include <algorithm>

#include "ZEM/Administrator/ZEMDesktopUser.h"

// The account database's "nobody" entry supplies a real non-root uid; its uid, primary gid, home
// and name must all reach the result.
TEST(ZEMDesktopUserTest, TakesAKnownUserOtherThanRoot) {
    struct passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);

    auto user = ZEMDesktopUser::ForUid(std::to_string(nobody->pw_uid));

    ASSERT_TRUE(user.has_value());
    EXPECT_TRUE(user->identity.change);
    EXPECT_EQ(user->identity.uid, nobody->pw_uid);
    EXPECT_EQ(user->identity.gid, nobody->pw_gid);
    const auto& env = user->environment;
    EXPECT_NE(std::find(env.begin(), env.end(), "HOME=" + std::string(nobody->pw_dir)), env.end());
    EXPECT_NE(std::find(env.begin(), env.end(), "USER=nobody"), env.end());
}

TEST(ZEMDesktopUserTest, RefusesRootUnknownAndMalformedIds) {
    // Each case is root, empty, non-digit or longer than 10 digits, except "3999999999", which
    // passes the text check and must be refused because no account has that uid.
    for (const char* uid : {"0", "", "12a", "-1", "4294967295999", "3999999999"}) {
        EXPECT_FALSE(ZEMDesktopUser::ForUid(uid).has_value()) << uid;
    }
}
