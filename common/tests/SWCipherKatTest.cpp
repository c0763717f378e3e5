// Known-answer tests against an independent reference (tests/tools/cipher_kat.py: pycryptodome, gzip,
// base64).
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/SWCipher.h"
#include "common/SWCipherKeys.h"
#include "platform/tests/TempFolder.h"
#include "tests/tools/CipherReference.h"

extern char** environ;

namespace {

// Reads the whole file in binary mode so NUL and CR bytes come back unchanged.
std::string KatReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Truncates so a shorter text leaves no bytes of an earlier write behind.
void KatWriteFile(const std::string& path, const std::string& data) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << data;
}

struct Profile {
    const char* name;
    SWCipherParams params;
};

// An empty reader keeps each profile at its built-in key and IV; the name is what
// RunCipherReference receives to choose its matching parameters.
std::vector<Profile> Profiles() {
    return {{"settings", SWCipherKeys::SettingsString(SWSettingReader())},
            {"upload", SWCipherKeys::Upload(SWSettingReader())},
            {"script", SWCipherKeys::Script(SWSettingReader())}};
}

// Block and line boundaries, binary bytes and a UTF-16 document with its byte-order mark.
std::vector<std::string> Plains() {
    // 600 bytes from a fixed formula, so every run uses the same data, spanning many 8-byte blocks
    // and several Base64 lines.
    std::string binary;
    for (int i = 0; i < 600; ++i) {
        binary.push_back(static_cast<char>((i * 37 + i / 7) & 0xFF));
    }
    // FF FE opens a little-endian text; each following byte gets a NUL high byte, so the single
    // byte DF becomes one UTF-16 unit.
    std::string document("\xFF\xFE", 2);
    for (char c : std::string("<?xml version=\"1.0\"?><ZEMUpload><Device>Stra\xDF"
                              "e</Device></ZEMUpload>")) {
        document.push_back(c);
        document.push_back('\0');
    }
    // Lengths 0, 1, 7, 8 and 9 sit on either side of one 8-byte block.
    return {"", "a", "1234567", "12345678", "123456789", "proxy.user@example.test", binary, document};
}

class SWCipherKat : public ::testing::Test {
  protected:
    // Each test gets its own temporary folder for the plain, reference and result files.
    TempFolder mFolder;
};

TEST_F(SWCipherKat, ReferenceCipherTextsDecipher) {
    const std::vector<std::string> plains = Plains();
    for (const Profile& profile : Profiles()) {
        SCOPED_TRACE(profile.name);
        std::vector<std::pair<std::string, std::string>> files;
        for (size_t i = 0; i < plains.size(); ++i) {
            // Names carry the profile and index so the profiles never overwrite one another's
            // files.
            std::string base = mFolder.File(std::string(profile.name) + std::to_string(i));
            KatWriteFile(base + ".plain", plains[i]);
            files.emplace_back(base + ".plain", base + ".ref");
        }
        // A nonzero exit from the reference stops this profile before any of its output is read.
        ASSERT_EQ(RunCipherReference("encipher", profile.name, files), 0);
        for (size_t i = 0; i < plains.size(); ++i) {
            std::string out, error;
            // Compared by deciphering rather than byte by byte, since two gzip streams of the same
            // data need not match.
            EXPECT_TRUE(SWCipher::Decipher(profile.params, KatReadFile(files[i].second), out, error))
                << "text " << i << ": " << error;
            EXPECT_EQ(out, plains[i]) << "text " << i;
        }
    }
}

TEST_F(SWCipherKat, CipherTextsDecipherInReference) {
    const std::vector<std::string> plains = Plains();
    for (const Profile& profile : Profiles()) {
        SCOPED_TRACE(profile.name);
        std::vector<std::pair<std::string, std::string>> files;
        for (size_t i = 0; i < plains.size(); ++i) {
            std::string cipherText, error;
            ASSERT_TRUE(SWCipher::Encipher(profile.params, plains[i], cipherText, error)) << error;
            std::string base = mFolder.File(std::string(profile.name) + std::to_string(i));
            KatWriteFile(base + ".cipher", cipherText);
            files.emplace_back(base + ".cipher", base + ".back");
        }
        // The reference also rejects a wrong line layout.
        ASSERT_EQ(RunCipherReference("decipher", profile.name, files), 0);
        for (size_t i = 0; i < plains.size(); ++i) {
            EXPECT_EQ(KatReadFile(files[i].second), plains[i]) << "text " << i;
        }
    }
}

TEST_F(SWCipherKat, ScriptCipherTextIsByteExact) {
    // No gzip in this chain, so both sides must produce the very same text.
    const std::vector<std::string> plains = Plains();
    std::vector<std::pair<std::string, std::string>> files;
    for (size_t i = 0; i < plains.size(); ++i) {
        KatWriteFile(mFolder.File("s" + std::to_string(i)), plains[i]);
        files.emplace_back(mFolder.File("s" + std::to_string(i)),
                           mFolder.File("s" + std::to_string(i) + ".ref"));
    }
    ASSERT_EQ(RunCipherReference("encipher", "script", files), 0);
    for (size_t i = 0; i < plains.size(); ++i) {
        std::string cipherText, error;
        ASSERT_TRUE(
            SWCipher::Encipher(SWCipherKeys::Script(SWSettingReader()), plains[i], cipherText, error));
        // With no gzip, padding and Base64 layout must agree to the last byte.
        EXPECT_EQ(cipherText, KatReadFile(files[i].second)) << "text " << i;
    }
}

TEST_F(SWCipherKat, ReferenceRejectsWrongParameters) {
    // Guards the reference itself: a text made with 32 key bytes, another IV or line breaks must not pass as
    // a settings string or an upload.
    SWCipherParams wrongKey = SWCipherKeys::SettingsString(SWSettingReader());
    // Settings use 16 key bytes, so 32 takes a longer slice of the same key text.
    wrongKey.keyBytes = 32;
    SWCipherParams wrongIV = SWCipherKeys::SettingsString(SWSettingReader());
    wrongIV.ivHex = "2A6869AD6B1304F1";
    SWCipherParams lines = SWCipherKeys::Upload(SWSettingReader());
    lines.base64Lines = true;
    struct Case {
        const char* name;
        SWCipherParams params;
        const char* profile;
    } cases[] = {
        {"key length", wrongKey, "settings"}, {"iv", wrongIV, "settings"}, {"line breaks", lines, "upload"}};
    const std::string plain(200, 'x');
    for (const Case& c : cases) {
        std::string cipherText, error;
        ASSERT_TRUE(SWCipher::Encipher(c.params, plain, cipherText, error));
        KatWriteFile(mFolder.File("w"), cipherText);
        // Exit code 1 is the reference's rejection; a crash or other nonzero code fails this check
        // too.
        EXPECT_EQ(RunCipherReference("decipher", c.profile, {{mFolder.File("w"), mFolder.File("w.out")}}), 1)
            << c.name;
    }
}

}  // namespace
