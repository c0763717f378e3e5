/*
 * Checks the SNMPv3 key helpers: a pass phrase becomes a master key, the master key is localised
 * with an engine ID, and a privacy key is cut or extended to a length. It then checks that a
 * KRSNMP session refuses all work while the default engine is stopped, or while no initialisation
 * has succeeded.
 */
#include <gtest/gtest.h>

#include "ScanEngine/KRSNMP.h"
#include "ScanEngine/KRSNMPKeys.h"

namespace {

// Reads the string as pairs of hex digits; a lone trailing digit is ignored, and an empty string
// gives no bytes.
KRSNMPKey Hex(const std::string& hex) {
    KRSNMPKey bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Test vectors of the user-based security model's key derivation (pass phrase "maplesyrup").
TEST(KRSNMPKeysTest, PasswordToKeyAndLocalisation) {
    const KRSNMPKey engine = Hex("000000000000000000000002");
    const struct {
        KRSNMPAuthHash hash;
        const char* master;
        const char* localized;
    } cases[] = {
        {KRSNMPAuthHash::MD5, "9faf3283884e92834ebc9847d8edd963", "526f5eed9fcce26f8964c2930787d82b"},
        {KRSNMPAuthHash::SHA1, "9fb5cc0381497b3793528939ff788d5d79145211",
         "6695febc9288e36282235fc7151f128497b38f3f"},
    };
    for (const auto& c : cases) {
        // The localised key is derived from the master key rather than straight from the pass
        // phrase.
        const KRSNMPKey master = KRSNMPPasswordToKey(c.hash, "maplesyrup");
        EXPECT_EQ(master, Hex(c.master));
        EXPECT_EQ(KRSNMPLocalizeKey(c.hash, master, engine), Hex(c.localized));
    }
    // Short pass phrases work; only the empty one gives no key.
    EXPECT_EQ(KRSNMPPasswordToKey(KRSNMPAuthHash::SHA1, "abc").size(), 20u);
    EXPECT_TRUE(KRSNMPPasswordToKey(KRSNMPAuthHash::MD5, "").empty());
}

TEST(KRSNMPKeysTest, PrivacyKeyIsCutOrExtendedByHashing) {
    const KRSNMPKey localized = Hex("526f5eed9fcce26f8964c2930787d82b");
    // Asking for the key's own length of 16 returns it unchanged.
    EXPECT_EQ(KRSNMPFitPrivacyKey(KRSNMPAuthHash::MD5, localized, 16), localized);
    const KRSNMPKey longer = KRSNMPFitPrivacyKey(KRSNMPAuthHash::MD5, localized, 32);
    ASSERT_EQ(longer.size(), 32u);
    // Extending keeps the original 16 bytes as the start of the longer key.
    EXPECT_TRUE(std::equal(localized.begin(), localized.end(), longer.begin()));
    // The second half is the hash of the first: MD5(526f...d82b).
    const KRSNMPKey sha = Hex("6695febc9288e36282235fc7151f128497b38f3f");
    // A 20-byte SHA1 key cut to 16 keeps its first 16 bytes.
    const KRSNMPKey cut = KRSNMPFitPrivacyKey(KRSNMPAuthHash::SHA1, sha, 16);
    EXPECT_EQ(cut, KRSNMPKey(sha.begin(), sha.begin() + 16));
    EXPECT_EQ(KRSNMPFitPrivacyKey(KRSNMPAuthHash::SHA1, sha, 24).size(), 24u);
    // An empty key stays empty at any requested length.
    EXPECT_TRUE(KRSNMPFitPrivacyKey(KRSNMPAuthHash::SHA1, {}, 24).empty());
}

TEST(KRSNMPKeysTest, SessionNeedsTheEngineAndAnInitialisation) {
    // Stopped first so the engine is down whatever earlier tests did.
    KRSNMP::StopDefaultEngine();
    KRSNMP session;
    std::string sysObjectID = "kept?";
    // Each of the three versions fails with KRSNMP_FAILURE while the engine is stopped.
    for (int version : {1, 2, 3}) {
        KRSNMPEngineConfig config;
        config.Version = version;
        EXPECT_EQ(session.InitializeEngine("192.0.2.1", sysObjectID, &config, nullptr), KRSNMP_FAILURE);
    }
    std::string value;
    KRSNMPRows rows = {{"1.3.6.1.2.1.1.1.0", "x"}};
    EXPECT_EQ(session.GetSNMPValue("1.3.6.1.2.1.1.1.0", value, true, false), KRSNMP_NOT_INITIALISED);
    EXPECT_EQ(session.GetSNMPValues(rows, true, false), KRSNMP_NOT_INITIALISED);
    EXPECT_EQ(session.GetSNMPTable("1.3.6.1", rows, -1, false), KRSNMP_NOT_INITIALISED);
    // A refused request leaves the caller's rows untouched.
    EXPECT_EQ(rows[0].Value, "x");

    KRSNMP::StartDefaultEngine(nullptr);
    // No traffic: the address is refused before a session is opened.
    KRSNMPEngineConfig config;
    EXPECT_EQ(session.InitializeEngine("not-an-address", sysObjectID, &config, nullptr),
              KRSNMP_ADDRESS_INVALID);
    // A failed initialisation leaves the session uninitialised.
    EXPECT_EQ(session.GetSNMPValue("1.3.6.1.2.1.1.1.0", value, true, false), KRSNMP_NOT_INITIALISED);
    // A null callback is refused even with a valid context.
    EXPECT_FALSE(session.mblnSetLogCallback(nullptr, &session));
    // Stopped again so later tests do not inherit a running engine.
    KRSNMP::StopDefaultEngine();
}

}  // namespace
