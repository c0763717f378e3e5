/*
 * Derives SNMPv3 USM keys with Crypto++ MD5 or SHA-1: Stretch turns a pass phrase into a master
 * key, Digest over master, engine ID and master localizes it, and fitting a privacy key repeats
 * Digest over the key so far. HashParts feeds any number of byte vectors into one hash in the
 * given order. Each public function picks the hash from the enum, and every value other than MD5
 * selects SHA-1.
 */
#include "ScanEngine/KRSNMPKeys.h"

// Crypto++ keeps MD5 in its Weak namespace and lets md5.h be included only with this macro
// defined.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md5.h>
#include <cryptopp/sha.h>

namespace {

template <class Hash>
KRSNMPKey HashParts(const std::vector<const KRSNMPKey*>& parts) {
    Hash hash;
    for (const KRSNMPKey* part : parts) {
        hash.Update(part->data(), part->size());
    }
    KRSNMPKey digest(Hash::DIGESTSIZE);
    hash.Final(digest.data());
    return digest;
}

KRSNMPKey Digest(KRSNMPAuthHash which, const std::vector<const KRSNMPKey*>& parts) {
    return which == KRSNMPAuthHash::MD5 ? HashParts<CryptoPP::Weak::MD5>(parts)
                                        : HashParts<CryptoPP::SHA1>(parts);
}

template <class Hash>
KRSNMPKey Stretch(const std::string& passphrase) {
    constexpr size_t kTotal = 1048576;
    unsigned char block[64];
    Hash hash;
    size_t index = 0;
    // 1048576 / 64 gives 16384 blocks. index carries over between blocks, so "abc" fills them as
    // one unbroken abcabc... stream. An empty pass phrase would divide by zero here, so it is only
    // reached after the empty check below.
    for (size_t done = 0; done < kTotal; done += sizeof block) {
        for (unsigned char& byte : block) {
            byte = static_cast<unsigned char>(passphrase[index++ % passphrase.size()]);
        }
        hash.Update(block, sizeof block);
    }
    KRSNMPKey digest(Hash::DIGESTSIZE);
    hash.Final(digest.data());
    return digest;
}

}  // namespace

KRSNMPKey KRSNMPPasswordToKey(KRSNMPAuthHash hash, const std::string& passphrase) {
    if (passphrase.empty()) {
        return {};
    }
    return hash == KRSNMPAuthHash::MD5 ? Stretch<CryptoPP::Weak::MD5>(passphrase)
                                       : Stretch<CryptoPP::SHA1>(passphrase);
}

KRSNMPKey KRSNMPLocalizeKey(KRSNMPAuthHash hash, const KRSNMPKey& master, const KRSNMPKey& engineId) {
    return Digest(hash, {&master, &engineId, &master});
}

KRSNMPKey KRSNMPFitPrivacyKey(KRSNMPAuthHash hash, KRSNMPKey localized, size_t length) {
    // No localized key means no privacy key; the result stays empty rather than being hashed from
    // nothing.
    if (localized.empty()) {
        return {};
    }
    // Example: a 20-byte SHA-1 key fitted to 32 grows once to 40 and is cut to 32. A 16-byte MD5
    // key fitted to 24 grows to 32 and is cut to 24. A length at or below the key's size only
    // truncates.
    while (localized.size() < length) {
        const KRSNMPKey more = Digest(hash, {&localized});
        localized.insert(localized.end(), more.begin(), more.end());
    }
    localized.resize(length);
    return localized;
}
