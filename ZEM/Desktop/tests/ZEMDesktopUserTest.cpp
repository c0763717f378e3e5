// Who opens web pages and walk files when the administrator was started through pkexec or sudo.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>

#include "ZEM/Desktop/CZEMPrompts.h"
#include "ZEM/Desktop/ZEMDesktopUser.h"
#include "platform/tests/TestSupport.h"

// "nobody" is used as a known account other than root; its identity must ask for a change to its
// uid and gid, and its environment must carry its home and user name.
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

// Each text must give no user: root's id, an empty text, trailing letters, a sign, and two large
// numbers, the first too long for a user id.
TEST(ZEMDesktopUserTest, RefusesRootUnknownAndMalformedIds) {
    for (const char* uid : {"0", "", "12a", "-1", "4294967295999", "3999999999"}) {
        EXPECT_FALSE(ZEMDesktopUser::ForUid(uid).has_value()) << uid;
    }
}

// pkexec's user first, then sudo's; su leaves neither, and then no one but root is known.
TEST(ZEMDesktopUserTest, SessionUserFromPkexecThenSudo) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "the desktop user is only looked for while running as root";
    }
    struct passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const std::string uid = std::to_string(nobody->pw_uid);
    // With neither variable set there is no desktop user. Sudo's id alone names nobody. Once
    // pkexec's id is set to root, it is read before sudo's and yields none.
    ScopedEnvironment pkexec("PKEXEC_UID", nullptr);
    ScopedEnvironment sudo("SUDO_UID", nullptr);
    EXPECT_FALSE(ZEMDesktopUser::FromSession().has_value());

    sudo.Set("SUDO_UID", uid.c_str());
    auto fromSudo = ZEMDesktopUser::FromSession();
    ASSERT_TRUE(fromSudo.has_value());
    EXPECT_EQ(fromSudo->name, "nobody");

    pkexec.Set("PKEXEC_UID", "0");
    EXPECT_FALSE(ZEMDesktopUser::FromSession().has_value());
}

// Root with no desktop user known starts nothing on the desktop: the address or path is shown instead.
TEST(ZEMDesktopUserTest, RootWithoutADesktopUserShowsWhatItWouldOpen) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only a root process holds back";
    }
    // Shown records each message instead of showing it, so the test can check that OpenUrl shows
    // its target instead of opening it.
    class Shown : public CZEMPrompts {
      public:
        void ShowMessage(QWidget*, const std::string& text) override { messages.push_back(text); }
        std::vector<std::string> messages;
    };
    ScopedEnvironment pkexec("PKEXEC_UID", nullptr);
    ScopedEnvironment sudo("SUDO_UID", nullptr);
    Shown prompts;
    // A file address must appear as its path after a line break, and a web address as itself.
    prompts.OpenUrl("file:///tmp/walks/10.0.0.1Walk.txt");
    prompts.OpenUrl("https://zem.example/ZEMConfiguration/Edit?siteId=12");
    ASSERT_EQ(prompts.messages.size(), 2u);
    EXPECT_NE(prompts.messages[0].find("\n/tmp/walks/10.0.0.1Walk.txt"), std::string::npos)
        << prompts.messages[0];
    EXPECT_NE(prompts.messages[1].find("\nhttps://zem.example/ZEMConfiguration/Edit?siteId=12"),
              std::string::npos)
        << prompts.messages[1];
}
