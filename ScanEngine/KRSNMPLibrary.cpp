/*
 * Holds the net-snmp library's process-wide state behind one mutex. That state is a one-time
 * library set-up, a started flag that Start and Stop toggle, the placeholder pass phrase read from
 * the settings store, the engine ID found for each peer, and the USM users this code has added.
 * Start sets the library up only on its first call and reloads the placeholder every time. Stop
 * removes only the users recorded in that set and clears the engine IDs, leaving the library
 * itself set up. ReplaceUser builds a user from already localized keys and records it so Stop can
 * take it out again.
 */
#include "ScanEngine/KRSNMPLibrary.h"

#include <atomic>
#include <map>
#include <set>
#include <utility>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <net-snmp/library/lcd_time.h>
#include <net-snmp/library/snmpusm.h>
#include <net-snmp/library/transform_oids.h>

#include "ScanEngine/KRSNMPProtocols.h"
#include "platform/SWSettingsStore.h"

namespace {

struct LibraryState {
    bool initialised = false;
    std::string placeholder = KRSNMPLibrary::kPlaceholderDefault;
    std::map<std::string, KRSNMPKey> engineIds;
    // Our users in the library's table: engine ID bytes and name. The engine ID is kept as a string, whose
    // comparison works on unsigned lengths; a byte vector's <=> leaves GCC unsure its memcmp length is not
    // negative, and it warns.
    std::set<std::pair<std::string, std::string>> users;
};

// Atomic so that Started can be read without the lock; Start and Stop change it only while holding
// the lock.
std::atomic<bool> gStarted{false};

// A function-local static is built on first use, so no other static's start-up order matters.
LibraryState& State() {
    static LibraryState state;
    return state;
}

void InitialiseOnce(const char* engineId) {
    LibraryState& state = State();
    // The library cannot be set up twice, so the engine ID given to any later Start has no effect.
    if (state.initialised) {
        return;
    }
    // With configuration files and persistent storage off, the library takes no settings from disk
    // and writes none back.
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIB_ERRORS, 0);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIB_WARNINGS, 0);
    netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIB_WARNINGS, 0);
    // No MIB files: values are formatted by us and OIDs are always numeric.
    netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIBDIRS, "/nonexistent");
    // Library log output is switched off and its log handler set to none.
    snmp_disable_log();
    netsnmp_register_loghandler(NETSNMP_LOGHANDLER_NONE, LOG_DEBUG);
    init_snmp("krsnmp");
    // Sets the local engine ID from the given text.
    setup_engineID(nullptr, engineId);
    state.initialised = true;
}

void RemoveUsers() {
    LibraryState& state = State();
    // Users that are no longer in the library's table are skipped.
    for (const auto& [engineId, name] : state.users) {
        struct usmUser* user =
            usm_get_user(reinterpret_cast<const u_char*>(engineId.data()), engineId.size(), name.c_str());
        if (user) {
            // The user is unlinked from the table first and only then freed.
            usm_remove_user(user);
            usm_free_user(user);
        }
    }
    state.users.clear();
}

}  // namespace

std::mutex& KRSNMPLibrary::Lock() {
    static std::mutex lock;
    return lock;
}

void KRSNMPLibrary::Start(const char* engineId) {
    std::lock_guard<std::mutex> guard(Lock());
    if (gStarted.load()) {
        return;
    }
    // A null or empty engine ID falls back to the default name.
    InitialiseOnce(engineId && *engineId ? engineId : "KRSNMPDefaultEngine");
    std::string placeholder;
    SWSettingsStore settings;
    // An unreadable or empty setting falls back to the default, so the placeholder is never empty.
    if (settings.ReadString(kPlaceholderSetting, placeholder) && !placeholder.empty()) {
        State().placeholder = placeholder;
    } else {
        State().placeholder = kPlaceholderDefault;
    }
    gStarted.store(true);
}

void KRSNMPLibrary::Stop() {
    std::lock_guard<std::mutex> guard(Lock());
    if (!gStarted.load()) {
        return;
    }
    // Engine IDs are cleared with the users, so after a new Start each peer's engine must be found
    // again.
    RemoveUsers();
    State().engineIds.clear();
    gStarted.store(false);
}

bool KRSNMPLibrary::Started() {
    return gStarted.load();
}

std::string KRSNMPLibrary::PlaceholderPassphrase() {
    return State().placeholder;
}

// engineId is written only when the peer is known; otherwise the caller's value is left as it was.
bool KRSNMPLibrary::FindEngineId(const std::string& peer, KRSNMPKey& engineId) {
    const auto found = State().engineIds.find(peer);
    if (found == State().engineIds.end()) {
        return false;
    }
    engineId = found->second;
    return true;
}

void KRSNMPLibrary::StoreEngineId(const std::string& peer, const KRSNMPKey& engineId) {
    // Overwrites any earlier engine ID for the same peer.
    State().engineIds[peer] = engineId;
    // Authenticated requests need a time record for the engine; the agent's first notInTimeWindow report
    // then fills in its boots and time.
    u_int boots = 0;
    u_int seconds = 0;
    // A zero record is created only when none exists yet, so boots and time already learned are
    // not reset.
    if (get_enginetime(engineId.data(), engineId.size(), &boots, &seconds, FALSE) != SNMPERR_SUCCESS) {
        set_enginetime(engineId.data(), engineId.size(), 0, 0, FALSE);
    }
}

void KRSNMPLibrary::ForgetEngineId(const std::string& peer) {
    State().engineIds.erase(peer);
}

bool KRSNMPLibrary::ReplaceUser(const User& wanted) {
    // Removing the old entry first keeps one user per engine ID and name, with the new keys in
    // effect.
    struct usmUser* old = usm_get_user(wanted.EngineId.data(), wanted.EngineId.size(), wanted.Name.c_str());
    if (old) {
        usm_remove_user(old);
        usm_free_user(old);
    }
    struct usmUser* user = usm_create_user();
    // When creation fails, the old user has already been removed.
    if (!user) {
        return false;
    }
    user->engineID = static_cast<u_char*>(netsnmp_memdup(wanted.EngineId.data(), wanted.EngineId.size()));
    user->engineIDLen = wanted.EngineId.size();
    user->name = strdup(wanted.Name.c_str());
    user->secName = strdup(wanted.Name.c_str());
    const KRSNMPProtocolOid auth = KRSNMPAuthProtocolOid(wanted.AuthProtocol);
    // Any protocol OID the new user already carries is freed and nulled before being replaced, so
    // it is not leaked.
    SNMP_FREE(user->authProtocol);
    user->authProtocol = snmp_duplicate_objid(auth.Oid, auth.Length);
    user->authProtocolLen = auth.Length;
    // An empty key leaves the user without an authentication key.
    if (!wanted.AuthKey.empty()) {
        user->authKey = static_cast<u_char*>(netsnmp_memdup(wanted.AuthKey.data(), wanted.AuthKey.size()));
        user->authKeyLen = wanted.AuthKey.size();
    }
    const KRSNMPProtocolOid priv = KRSNMPPrivacyProtocolOid(wanted.PrivacyProtocol);
    SNMP_FREE(user->privProtocol);
    user->privProtocol = snmp_duplicate_objid(priv.Oid, priv.Length);
    user->privProtocolLen = priv.Length;
    if (!wanted.PrivacyKey.empty()) {
        user->privKey =
            static_cast<u_char*>(netsnmp_memdup(wanted.PrivacyKey.data(), wanted.PrivacyKey.size()));
        user->privKeyLen = wanted.PrivacyKey.size();
    }
    // Only an active user is used by the library.
    user->userStatus = RS_ACTIVE;
    user->userStorageType = ST_READONLY;
    usm_add_user(user);
    // Recorded as a string pair so RemoveUsers can find it. Replacing the same user again leaves
    // the set unchanged.
    State().users.insert({std::string(wanted.EngineId.begin(), wanted.EngineId.end()), wanted.Name});
    return true;
}
