// CKRLuaScanEngine: construction, the scan of one address with its probe and MAC steps, the error text.
#include "ScanEngine/CKRLuaScanEngine.h"

#include "ScanEngine/CKRLuaDeviceScriptRunner.h"
#include "ScanEngine/CKRMIBArpLookup.h"
#include "ScanEngine/KRMacText.h"
#include "common/SWLogger.h"
#include "common/SWText.h"

#include <cstdarg>
#include <utility>

namespace {

// Root OID walked by mintCheckPrinterMIB; a successful but empty walk means the device is not a
// printer.
constexpr const char* kPrinterMIB = "1.3.6.1.2.1.43";
constexpr const char* kGenericErrorText = "An unexpected error occurred trying to scan the device.";

// Returns nullptr for codes without a fixed text, such as SCANENGINE_SCANNED and
// SCANENGINE_UNEXPECTED, which mintSetLastError handles separately.
const char* FixedErrorText(ScanEngineResult code) {
    switch (code) {
        case SCANENGINE_NO_PING_REPLY:
            return "Nothing at this IP address.";
        case SCANENGINE_NO_SNMP:
            return "This device does not support SNMP.";
        case SCANENGINE_NOT_A_PRINTER:
            return "Could not retrieve printer MIB, address is not a printer.";
        case SCANENGINE_TIMEOUT:
            return "A timeout occurred while trying to scan the device.";
        case SCANENGINE_NO_MAC:
            return "No MAC address found for this device.";
        case SCANENGINE_SNMPV3_AUTHORIZATION:
            return "SNMPv3 authorization error. Check authorization settings on device and in configuration.";
        default:
            return nullptr;
    }
}

}  // namespace

CKRLuaScanEngine::CKRLuaScanEngine(const std::string& databasePath, const std::string& scriptFolder,
                                   ScanEngineProgressCallback progressCallback,
                                   ScanEngineLogCallback logCallback, void* userData, int port,
                                   KRSNMPSessionFactory sessionFactory)
    : mstrDatabasePath(databasePath),
      mstrScriptFolder(scriptFolder),
      mpLogCallback(logCallback),
      mpProgressCallback(progressCallback),
      mpUserData(userData),
      mSessionFactory(std::move(sessionFactory)),
      mpArpLookup(std::make_unique<CKRMIBArpLookup>()),
      mpScriptRunner(std::make_unique<CKRLuaDeviceScriptRunner>()) {
    // A port outside 1..65535 leaves mintPort at its declared default and is only logged.
    if (port >= 1 && port <= 65535) {
        mintPort = port;
    } else {
        mLogMessage("CSiteProperties::mSetSNMPPort - Port '%d' is not valid.  Reverting to the default port.",
                    1, port);
    }
    // Created last because mMakeSession needs mSessionFactory and this to be ready.
    mpSession = mMakeSession();
}

CKRLuaScanEngine::~CKRLuaScanEngine() = default;

std::unique_ptr<IKRSNMP> CKRLuaScanEngine::mMakeSession() {
    // With no factory, or a factory returning null, mpSession stays null. Probing then reports
    // SCANENGINE_UNEXPECTED, and the MAC step relies on ARP alone.
    std::unique_ptr<IKRSNMP> session = mSessionFactory ? mSessionFactory() : nullptr;
    if (session) {
        // The session logs through this engine, which owns the session, so the callback never
        // outlives it.
        session->mblnSetLogCallback(&CKRLuaScanEngine::SessionLogForward, this);
        session->mSetDeadline(mDeadline);
    }
    return session;
}

void CKRLuaScanEngine::SessionLogForward(const char* /*target*/, const char* message, void* context) {
    auto* engine = static_cast<CKRLuaScanEngine*>(context);
    if (engine != nullptr && message != nullptr) {
        // The "%s" format keeps any percent signs in the session's text from being read as
        // conversions; session lines are logged at level 3.
        engine->mLogMessage("%s", 3, message);
    }
}

bool CKRLuaScanEngine::mblnSetLogCallback(ScanEngineLogCallback callback, void* userData) {
    // A null callback or null userData is refused, and the old pair is kept.
    if (callback == nullptr || userData == nullptr) {
        return false;
    }
    mpLogCallback = callback;
    mpUserData = userData;
    return true;
}

void CKRLuaScanEngine::mSetArpLookup(std::unique_ptr<IKRArpLookup> lookup) {
    // Null restores a CKRMIBArpLookup, so mpArpLookup is never null and mintGetDeviceMAC calls it
    // without a check.
    mpArpLookup = lookup ? std::move(lookup) : std::make_unique<CKRMIBArpLookup>();
}

void CKRLuaScanEngine::mSetDeviceScriptRunner(std::unique_ptr<IKRDeviceScriptRunner> runner) {
    // Null substitutes a CKRNoDeviceScriptRunner, so mpScriptRunner is never null either.
    mpScriptRunner = runner ? std::move(runner) : std::make_unique<CKRNoDeviceScriptRunner>();
}

void CKRLuaScanEngine::mSetAddress(const std::string& address) {
    // Cut by SWCutUtf8 to kMaxAddress; this cut text is what logs, progress and the ARP lookup
    // see.
    mstrAddress = SWCutUtf8(address, kMaxAddress);
}

void CKRLuaScanEngine::mSetAddressTimeLimit(std::chrono::milliseconds limit) {
    // Zero or a negative limit falls back to kDefaultAddressTimeLimit.
    mAddressTimeLimit = limit > std::chrono::milliseconds::zero() ? limit : kDefaultAddressTimeLimit;
}

ScanEngineResult CKRLuaScanEngine::mintScanDevice(const std::string& address, CKRLuaScannedDevices& devices,
                                                  const CKRLuaScanConfig& config) {
    mSetAddress(address);
    // The deadline is per address and is handed to the session, so SNMP calls can stop at it.
    mDeadline = std::chrono::steady_clock::now() + mAddressTimeLimit;
    if (mpSession) {
        mpSession->mSetDeadline(mDeadline);
    }
    const ScanEngineResult result = mintScanWithinTimeLimit(address, devices, config);
    // Checked before the deadline is reset on the next line, which would otherwise lose it.
    const bool outOfTime = mblnTimeLimitPassed();
    // A default deadline means calls between scans have no limit.
    mDeadline = {};
    if (mpSession) {
        mpSession->mSetDeadline(mDeadline);
    }
    if (!outOfTime) {
        return result;
    }
    // Whatever the steps made of it, an address that ran out of time is a failed script step: its
    // collection may be half filled.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(mAddressTimeLimit).count();
    mLogMessage(
        "CKRLuaScanEngine::mintScanDevice - "
        "The scan of this address took longer than its limit of %lld seconds and was stopped.",
        1, static_cast<long long>(seconds));
    // Set before mintSetLastError, because the unexpected code keeps an existing text instead of
    // writing the generic one.
    mSetErrorText("The scan of this address took longer than its limit of " + std::to_string(seconds) +
                  " seconds and was stopped.");
    return mintSetLastError(SCANENGINE_UNEXPECTED);
}

ScanEngineResult CKRLuaScanEngine::mintScanWithinTimeLimit(const std::string& address,
                                                           CKRLuaScannedDevices& devices,
                                                           const CKRLuaScanConfig& config) {
    CKRLuaScanDiscoveryInfo discovery;
    // Probe, then MAC, then script; the first result other than SCANENGINE_SCANNED stops the
    // chain, and devices is filled only once a MAC is known.
    ScanEngineResult result = mintProbeDevice(address, config, discovery);
    if (result == SCANENGINE_SCANNED) {
        std::string mac;
        std::string mask;
        result = mintGetDeviceMAC(mac, mask);
        if (result == SCANENGINE_SCANNED) {
            devices.IPAddress = address;
            devices.MACAddress = mac;
            devices.SubnetMask = mask;
            devices.SNMPVersion = discovery.SNMPVersion;
            devices.Community = discovery.Community;
            devices.SysObjectID = discovery.SysObjectID;
            result = mintRunDeviceScript(devices, config.OptionalConfigFeatures);
        }
    }
    return mintSetLastError(result);
}

ScanEngineResult CKRLuaScanEngine::mintProbeDevice(const std::string& address, const CKRLuaScanConfig& config,
                                                   CKRLuaScanDiscoveryInfo& discovery) {
    // Sets the address again so this step also works when called on its own.
    mSetAddress(address);
    // A text left by the previous address must not describe this one.
    mstrErrorText.clear();
    if (!mpSession) {
        return mintSetLastError(SCANENGINE_UNEXPECTED);
    }
    // With SCANSTEPS_NO_PING (6) the ping is skipped. A set without SCANSTEP_IDENTIFY, such as 4,
    // skips the printer check too and reports SCANENGINE_SCANNED.
    const int steps = config.ScanSteps;
    if (steps & SCANSTEP_PING) {
        const CKRLuaScanTimeouts& t = config.Timeouts;
        // Any status other than success counts as no reply.
        if (mpSession->GetPing(address, t.PingRetries, t.PingTimeout, true) != KRSNMP_SUCCESS) {
            return mintSetLastError(SCANENGINE_NO_PING_REPLY);
        }
    }
    ScanEngineResult result = SCANENGINE_SCANNED;
    if (steps & SCANSTEP_IDENTIFY) {
        result = mintIdentifyDevice(address, config, discovery);
        if (result == SCANENGINE_SCANNED && (steps & SCANSTEP_PRINTER_CHECK)) {
            result = mintCheckPrinterMIB(address, config.Timeouts);
        }
    }
    return mintSetLastError(result);
}

ScanEngineResult CKRLuaScanEngine::mintCheckPrinterMIB(const std::string& /*address*/,
                                                       const CKRLuaScanTimeouts& timeouts) {
    if (!mpSession) {
        return mintSetLastError(SCANENGINE_UNEXPECTED);
    }
    // The request time-out holds from here on for the rest of the address, device script included.
    mpSession->mSetTimeout(timeouts.SNMPRequestTimeout, timeouts.SNMPRetries);
    KRSNMPRows rows;
    const int status = mpSession->GetSNMPTable(kPrinterMIB, rows, 1, false);
    ScanEngineResult result;
    if (status == KRSNMP_SUCCESS) {
        result = rows.empty() ? SCANENGINE_NOT_A_PRINTER : SCANENGINE_SCANNED;
    } else if (status == KRSNMP_TIMEOUT) {
        result = SCANENGINE_TIMEOUT;
    } else {
        mLogMessage("CKRLuaScanEngine::mintCheckPrinterMIB - Unexpected SNMP status %d", 1, status);
        result = SCANENGINE_UNEXPECTED;
    }
    return mintSetLastError(result);
}

ScanEngineResult CKRLuaScanEngine::mintGetDeviceMAC(std::string& macAddress, std::string& subnetMask) {
    std::string mac;
    std::string mask;
    // Starts as a timeout. That is the answer when there is no session, or GetNetworkInfo fails,
    // and ARP also fails; an empty MAC from a good answer gives SCANENGINE_NO_MAC unless ARP finds
    // one.
    ScanEngineResult result = SCANENGINE_TIMEOUT;
    if (mpSession && mpSession->GetNetworkInfo(mac, mask) == KRSNMP_SUCCESS) {
        result = mac.empty() ? SCANENGINE_NO_MAC : SCANENGINE_SCANNED;
        if (!mac.empty()) {
            macAddress = mac;
        }
        // A mask is kept even when the MAC is missing, because the ARP fallback supplies no mask.
        if (!mask.empty()) {
            subnetMask = mask;
        }
    }
    if (result == SCANENGINE_SCANNED) {
        return result;
    }
    uint32_t ipv4 = 0;
    std::array<uint8_t, 6> bytes{};
    // Resolves the cut address stored by mSetAddress, not the raw argument.
    if (mpArpLookup->ResolveAddress(mstrAddress, ipv4) && mpArpLookup->GetMACFromARP(ipv4, bytes)) {
        macAddress = KRFormatMac(bytes.data());
        result = SCANENGINE_SCANNED;
        mLogMessage("CKRLuaScanEngine::mintGetDeviceMAC - Got MAC via ARP '%s'", 2, macAddress.c_str());
    }
    return result;
}

KRDeviceScriptContext CKRLuaScanEngine::mScriptContext() {
    KRDeviceScriptContext context;
    context.Session = mpSession.get();
    context.DatabasePath = mstrDatabasePath;
    context.ScriptFolder = mstrScriptFolder;
    context.Scripts = mpScripts;
    // Both sinks capture this, so the context must not be used after the engine is destroyed.
    // Progress reports false when no callback is set.
    context.LogSink = [this](int level, const std::string& message) { mLogText(level, message); };
    context.ProgressSink = [this](int32_t progress) {
        return mpProgressCallback != nullptr && mpProgressCallback(mstrAddress.c_str(), progress, mpUserData);
    };
    // A copy of the current deadline, so a later reset does not reach a running script.
    context.Deadline = mDeadline;
    return context;
}

ScanEngineResult CKRLuaScanEngine::mintRunDeviceScript(CKRLuaScannedDevices& devices,
                                                       int32_t optionalConfigFeatures) {
    const KRDeviceScriptContext context = mScriptContext();
    std::string text;
    // The runner answers SCANENGINE_SCANNED or SCANENGINE_UNEXPECTED.
    const ScanEngineResult result =
        mpScriptRunner->mintRunDeviceScript(context, devices, optionalConfigFeatures, text);
    // The runner's text is kept only on failure and when not empty; mintSetLastError then keeps
    // it, or writes the generic text if it is empty.
    if (result != SCANENGINE_SCANNED && !text.empty()) {
        mSetErrorText(text);
    }
    return result;
}

ScanEngineResult CKRLuaScanEngine::mintSetLastError(ScanEngineResult code) {
    // Fixed codes overwrite the text, SCANENGINE_UNEXPECTED keeps any text already set, and every
    // other code, success included, clears it.
    if (const char* text = FixedErrorText(code)) {
        mstrErrorText = text;
    } else if (code == SCANENGINE_UNEXPECTED) {
        if (mstrErrorText.empty()) {
            mstrErrorText = kGenericErrorText;
        }
    } else {
        mstrErrorText.clear();
    }
    return code;
}

void CKRLuaScanEngine::mSetErrorText(const std::string& text) {
    mstrErrorText = SWCutUtf8(text, kMaxErrorText);
}

void CKRLuaScanEngine::mLogMessage(const char* format, int level, ...) {
    // Returns before formatting when nothing would receive the message.
    if (mpLogCallback == nullptr || format == nullptr) {
        return;
    }
    va_list args;
    // va_start needs the last named parameter, which is why level sits after format and directly
    // before the variadic arguments.
    va_start(args, level);
    const std::string message = SWFormatV(format, args);
    va_end(args);
    mLogText(level, message);
}

void CKRLuaScanEngine::mLogText(int level, const std::string& message) {
    if (mpLogCallback == nullptr) {
        return;
    }
    const std::string cut = SWCutUtf8(message, kMaxLogMessage);
    // The callback gets the cut address, the cut message, the level and the stored userData, in
    // that order.
    mpLogCallback(mstrAddress.c_str(), cut.c_str(), level, mpUserData);
}
