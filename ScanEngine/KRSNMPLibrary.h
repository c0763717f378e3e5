#pragma once

#include <mutex>
#include <string>

#include "ScanEngine/CKRLuaSNMPSecurity.h"
#include "ScanEngine/KRSNMPKeys.h"

// Process-wide state of the SNMP library: its one-time set-up, the lock that every library call is made
// under (the library is not thread-safe; the lock is never held while waiting on the network), the engine
// IDs found per agent, and the users we put into the library's shared user table.
class KRSNMPLibrary {
  public:
    static constexpr const char* kPlaceholderSetting = "SNMPv3PlaceholderPassphrase";
    static constexpr const char* kPlaceholderDefault = "kvbrt";

    static std::mutex& Lock();

    // Takes the lock. The library itself is set up once per process (it cannot be set up twice); later
    // starts only turn the engine on again. The placeholder pass phrase is read from the settings store.
    static void Start(const char* engineId);
    // Takes the lock. Removes our users and forgets the engine IDs; sessions then fail to initialise.
    static void Stop();
    static bool Started();

    // The rest expect the lock to be held.
    static std::string PlaceholderPassphrase();
    static bool FindEngineId(const std::string& peer, KRSNMPKey& engineId);
    static void StoreEngineId(const std::string& peer, const KRSNMPKey& engineId);
    static void ForgetEngineId(const std::string& peer);

    struct User {
        std::string Name;
        KRSNMPKey EngineId;
        int AuthProtocol = SNMPV3_AUTH_NONE;     // SNMPv3AuthProtocol
        int PrivacyProtocol = SNMPV3_PRIV_NONE;  // SNMPv3PrivacyProtocol
        KRSNMPKey AuthKey;                       // localized
        KRSNMPKey PrivacyKey;                    // localized and fitted to the cipher
    };
    // Replaces any user of the same name and engine ID, so a changed key takes effect at once.
    static bool ReplaceUser(const User& user);
};
