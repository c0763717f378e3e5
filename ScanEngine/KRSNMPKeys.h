#pragma once

#include <string>
#include <vector>

// USM key derivation done by us, so any pass phrase works, short ones included (the library refuses pass
// phrases below eight characters).
enum class KRSNMPAuthHash { MD5, SHA1 };

using KRSNMPKey = std::vector<unsigned char>;

// Master key: the hash of one megabyte of the repeated pass phrase. Empty for an empty pass phrase.
KRSNMPKey KRSNMPPasswordToKey(KRSNMPAuthHash hash, const std::string& passphrase);
// Key localized for one authoritative engine: H(master | engine id | master).
KRSNMPKey KRSNMPLocalizeKey(KRSNMPAuthHash hash, const KRSNMPKey& master, const KRSNMPKey& engineId);
// Localized key cut or extended to the cipher's length; longer keys grow by hashing the key so far (the plain
// AES-192/256 scheme, not the one that runs password-to-key again).
KRSNMPKey KRSNMPFitPrivacyKey(KRSNMPAuthHash hash, KRSNMPKey localized, size_t length);
