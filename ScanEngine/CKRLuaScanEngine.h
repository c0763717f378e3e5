#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ScanEngine/CKRLuaScanConfig.h"
#include "ScanEngine/CKRLuaScanDiscoveryInfo.h"
#include "ScanEngine/CKRLuaScannedDevices.h"
#include "ScanEngine/CKRScriptSnapshot.h"
#include "ScanEngine/IKRArpLookup.h"
#include "ScanEngine/IKRDeviceScriptRunner.h"
#include "ScanEngine/IKRSNMP.h"
#include "ScanEngine/KRDeviceScriptContext.h"
#include "ScanEngine/KRSNMPFactory.h"
#include "ScanEngine/ScanEngineTypes.h"

struct lua_State;

// Creates one SNMP session; the engine makes its own session and the SNMPv2c upgrade sessions with it.
using KRSNMPSessionFactory = std::function<std::unique_ptr<IKRSNMP>()>;

// Turns one IPv4 address into a collection of devices or a result code with a text. One thread at a time.
class CKRLuaScanEngine {
  public:
    static constexpr int kDefaultSNMPPort = 161;
    static constexpr size_t kMaxErrorText = 1023;
    static constexpr size_t kMaxLogMessage = 2047;
    static constexpr size_t kMaxAddress = 51;
    // Time one address may take at most, from the ping to the end of its device script.
    static constexpr std::chrono::seconds kDefaultAddressTimeLimit{300};

    // Process-wide start and stop of the SNMP layer: once before the first scan, once after the last.
    static void InitializeLibrary();
    static void UninitializeLibrary();

    // scriptFolder empty means no loose scripts. A port outside 1..65535 is logged and replaced by 161.
    CKRLuaScanEngine(const std::string& databasePath, const std::string& scriptFolder,
                     ScanEngineProgressCallback progressCallback, ScanEngineLogCallback logCallback,
                     void* userData, int port, KRSNMPSessionFactory sessionFactory = KRMakeSNMP);
    virtual ~CKRLuaScanEngine();

    CKRLuaScanEngine(const CKRLuaScanEngine&) = delete;
    CKRLuaScanEngine& operator=(const CKRLuaScanEngine&) = delete;

    ScanEngineResult mintScanDevice(const std::string& address, CKRLuaScannedDevices& devices,
                                    const CKRLuaScanConfig& config);
    ScanEngineResult mintProbeDevice(const std::string& address, const CKRLuaScanConfig& config,
                                     CKRLuaScanDiscoveryInfo& discovery);
    const std::string& GetErrorText() const { return mstrErrorText; }
    // Replaces both; false and no change when either is missing.
    bool mblnSetLogCallback(ScanEngineLogCallback callback, void* userData);

    // Seams filled in by the local-MIB and script tasks; null restores the defaults (find nothing, run
    // nothing).
    void mSetArpLookup(std::unique_ptr<IKRArpLookup> lookup);
    void mSetDeviceScriptRunner(std::unique_ptr<IKRDeviceScriptRunner> runner);
    // The scripts shared by the engines of one scan run; none reads the folder and the database for each
    // address.
    void mSetScriptSnapshot(KRScriptSnapshotPtr scripts) { mpScripts = std::move(scripts); }

    // A limit of zero or below restores the default.
    void mSetAddressTimeLimit(std::chrono::milliseconds limit);
    std::chrono::milliseconds AddressTimeLimit() const { return mAddressTimeLimit; }

    // The session identification left: replaced by the SNMPv2c upgrade.
    IKRSNMP* Session() const { return mpSession.get(); }

    // Fill one record from the device table at stack position `table`, or the collection from the list at
    // `list`, as the device scripts return them. False when a value of the device had the wrong kind (the
    // record is filled as far as it could be), or when no device of the list could be translated; errorText
    // says why. They raise Lua errors: call them in protected mode.
    static bool mblnTranslateLuaToDevice(lua_State* L, int table, CKRLuaScannedDevice& device,
                                         std::string& errorText);
    static bool mblnTranslateLuaToCollection(lua_State* L, int list, CKRLuaScannedDevices& devices,
                                             std::string& errorText);

  private:
    static void SessionLogForward(const char* target, const char* message, void* context);
    std::unique_ptr<IKRSNMP> mMakeSession();
    void mSetAddress(const std::string& address);
    // The steps of mintScanDevice, run while its deadline is set.
    ScanEngineResult mintScanWithinTimeLimit(const std::string& address, CKRLuaScannedDevices& devices,
                                             const CKRLuaScanConfig& config);

    // Identification: communities first, then SNMPv3 when enabled.
    ScanEngineResult mintIdentifyDevice(const std::string& address, const CKRLuaScanConfig& config,
                                        CKRLuaScanDiscoveryInfo& discovery);
    ScanEngineResult mintScanCommunities(const std::string& address, const CKRLuaScanConfig& config,
                                         CKRLuaScanDiscoveryInfo& discovery);
    ScanEngineResult mintScanSNMPv3(const std::string& address, const CKRLuaScanConfig& config,
                                    CKRLuaScanDiscoveryInfo& discovery);
    static bool mblnIsV2cVendor(const std::string& sysObjectID);

    ScanEngineResult mintCheckPrinterMIB(const std::string& address, const CKRLuaScanTimeouts& timeouts);
    ScanEngineResult mintGetDeviceMAC(std::string& macAddress, std::string& subnetMask);
    // Hands the script runner the context of this address; its text, if any, becomes the error text.
    ScanEngineResult mintRunDeviceScript(CKRLuaScannedDevices& devices, int32_t optionalConfigFeatures);
    KRDeviceScriptContext mScriptContext();

    // True once the address being scanned has used up its time; SNMP requests are refused from then on, and
    // the device script is stopped by its Lua hook.
    bool mblnTimeLimitPassed() const { return KRDeadlinePassed(mDeadline); }
    // Writes the fixed text of a code; SCANENGINE_UNEXPECTED keeps a text a step already wrote;
    // SCANENGINE_SCANNED empties the text.
    ScanEngineResult mintSetLastError(ScanEngineResult code);
    // Every text put into the error text goes through here so it stays within its limit.
    void mSetErrorText(const std::string& text);
    void mLogMessage(const char* format, int level, ...) __attribute__((format(printf, 2, 4)));
    // The one way to the log callback: adds the current address and cuts the message to its limit.
    void mLogText(int level, const std::string& message);

    std::string mstrDatabasePath;
    std::string mstrScriptFolder;
    std::string mstrAddress;
    std::string mstrErrorText;
    ScanEngineLogCallback mpLogCallback = nullptr;
    ScanEngineProgressCallback mpProgressCallback = nullptr;
    void* mpUserData = nullptr;
    int mintPort = kDefaultSNMPPort;
    KRSNMPSessionFactory mSessionFactory;
    std::unique_ptr<IKRSNMP> mpSession;
    std::unique_ptr<IKRArpLookup> mpArpLookup;
    std::unique_ptr<IKRDeviceScriptRunner> mpScriptRunner;
    std::chrono::milliseconds mAddressTimeLimit = kDefaultAddressTimeLimit;
    std::chrono::steady_clock::time_point mDeadline{};  // none outside mintScanDevice
    KRScriptSnapshotPtr mpScripts;
};
