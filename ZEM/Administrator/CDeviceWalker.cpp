/*
 * Writes one device's SNMP walk into a file named after its address in the walks folder. mlngWalk
 * checks the address, opens the file through ZEMOpenWalkFile and hands it to mintProbeAndWalk.
 * That method probes the device with the scan engine and then walks the MIB with a KRSNMP session
 * set up from what the probe found. WalkCallback writes each value as a line, reports progress,
 * and hands the cancel flag back to the walk.
 */
#include "ZEM/Administrator/CDeviceWalker.h"

#include <arpa/inet.h>

#include <cerrno>
#include <memory>
#include <string>

#include "ScanEngine/CKRLuaScanEngine.h"
#include "ScanEngine/IScanProgress.h"
#include "ScanEngine/KRSNMP.h"
#include "ZEM/Administrator/ZEMWalkFile.h"
#include "ZEM/Engine/config/ZEMSiteConfig.h"
#include "platform/SWFileOps.h"

namespace {

// Only a dotted IPv4 address names a walk file: anything else could lead the file's path elsewhere.
bool IsDottedIPv4(const std::string& address) {
    in_addr parsed{};
    return inet_pton(AF_INET, address.c_str(), &parsed) == 1;
}

}  // namespace

CDeviceWalker::CDeviceWalker(std::string home, std::string walksFolder,
                             std::function<void(const std::string&, int)> eventLog, uint16_t port,
                             SWChildProcess::Identity owner)
    : mstrHome(std::move(home)),
      mstrWalksFolder(std::move(walksFolder)),
      mEventLog(std::move(eventLog)),
      mPort(port),
      mOwner(std::move(owner)) {}

CDeviceWalker::~CDeviceWalker() = default;

std::string CDeviceWalker::FileName(const std::string& address) {
    return address + "Walk.txt";
}

int CDeviceWalker::mintNextProgress() {
    // Wraps after 100: 99 gives 100 and 100 gives 1. The walk sets the counter to 0 first, so its
    // first value reports 1.
    mintValueCounter = mintValueCounter >= 100 ? 1 : mintValueCounter + 1;
    return mintValueCounter;
}

void CDeviceWalker::mWriteLine(const std::string& line) {
    std::fputs(line.c_str(), mFile.get());
    // Lines end in CR LF on every platform.
    std::fputs("\r\n", mFile.get());
}

int CDeviceWalker::mlngWalk(const ZEMSiteConfig& config, const std::string& address, const char* startOid,
                            bool stopAtEnd, IScanProgress* progress) {
    // The previous walk's state is cleared first, so FilePath and LastError only describe this
    // walk.
    mstrAddress = address;
    mpProgress = progress;
    mblnCancel.store(false);
    mstrFilePath.clear();
    mstrLastError.clear();
    // A non-IPv4 address fails before any file is touched, leaving LastError empty.
    if (!IsDottedIPv4(address)) {
        return WALK_FAILED;
    }
    const std::string path = mstrWalksFolder + FileName(address);
    // The length is checked on the joined path before the folder or the file is created.
    if (path.size() > kMaxPath) {
        mstrLastError = "The path '" + path + "' is longer than " + std::to_string(kMaxPath) + " characters.";
        return WALK_NO_FILE;
    }
    SWFileDescriptor descriptor;
    if (!ZEMOpenWalkFile(mstrHome, mstrWalksFolder, FileName(address), mOwner, descriptor, mstrLastError)) {
        if (mEventLog) {
            mEventLog(mstrLastError, 0);
        }
        return WALK_NO_FILE;
    }
    mFile.reset(fdopen(descriptor.Get(), "wb"));
    if (!mFile) {
        mstrLastError = SWFileOps::ErrorText("Could not write", path, errno);
        return WALK_NO_FILE;
    }
    // The descriptor is released only after fdopen succeeded; from here the FILE owns it and
    // fclose closes it.
    descriptor.Release();
    mstrFilePath = path;
    const int result = mintProbeAndWalk(config, startOid, stopAtEnd);
    // Closing here flushes the written lines, whatever result the walk had.
    mFile.reset();
    return result;
}

int CDeviceWalker::mintProbeAndWalk(const ZEMSiteConfig& config, const char* startOid, bool stopAtEnd) {
    CKRLuaScanEngine engine(std::string(), std::string(), nullptr, nullptr, nullptr, mPort);
    engine.mblnSetLogCallback(&CDeviceWalker::ScanEngineLogCallback, this);

    // Identification only, with "public" or the site's SNMPv3 user: the site's communities are not tried.
    CKRLuaScanConfig scan;
    scan.SNMPVersions = config.mintGetSNMPVersionFlags(0);
    scan.AlwaysTrySNMPv2c = true;
    scan.ScanSteps = SCANSTEP_IDENTIFY;
    scan.Security = config.SNMPv3;
    config.GetTimeouts(scan.Timeouts);
    CKRLuaScanDiscoveryInfo discovery;
    // A failed probe leaves only the probe error line in the file.
    if (engine.mintProbeDevice(mstrAddress, scan, discovery) != SCANENGINE_SCANNED) {
        mWriteLine(kProbeError);
        return WALK_FAILED;
    }
    if (mblnCancel.load()) {
        return WALK_DONE;  // cancelled during the probe: no value yet
    }

    KRSNMP session;
    session.mblnSetLogCallback(&CDeviceWalker::SNMPLogCallback, this);
    KRSNMPEngineConfig engineConfig;
    // The session reuses the probe's time-outs and the version and community the device answered
    // with, so the walk talks to the device the way the probe found working.
    engineConfig.Timeout = scan.Timeouts.SNMPRequestTimeout;
    engineConfig.Retries = scan.Timeouts.SNMPRetries;
    engineConfig.Version = discovery.SNMPVersion;
    engineConfig.Community = discovery.Community;
    engineConfig.Port = mPort;
    KRSNMPSecurity security;
    security.UserName = config.SNMPv3.UserName;
    security.AuthKey = config.SNMPv3.AuthKey;
    security.PrivacyKey = config.SNMPv3.PrivacyKey;
    // The discovered community doubles as the SNMPv3 context; the rest of the security comes from
    // the site's SNMPv3 settings.
    security.Context = discovery.Community;
    security.SecurityLevel = config.SNMPv3.SecurityLevel;
    security.AuthProtocol = config.SNMPv3.AuthProtocol;
    security.PrivacyProtocol = config.SNMPv3.PrivacyProtocol;

    std::string sysObjectID;
    int code = session.InitializeEngine(mstrAddress, sysObjectID, &engineConfig, &security);
    if (code == KRSNMP_SUCCESS) {
        mintValueCounter = 0;
        code = session.MIBWalk(startOid, stopAtEnd, &CDeviceWalker::WalkCallback, this);
    }
    if (code != KRSNMP_SUCCESS) {
        // The SNMP code goes into the file's error line, not into LastError.
        mWriteLine(kWalkError + std::to_string(code));
        return WALK_FAILED;
    }
    return WALK_DONE;
}

bool CDeviceWalker::WalkCallback(const char* oid, const char* value, int /*syntax*/, const char* typeName,
                                 void* context) {
    auto* walker = static_cast<CDeviceWalker*>(context);
    // Each line reads oid, type name, RO, fixed(value); the syntax number is not used.
    walker->mWriteLine(std::string(oid) + ", " + typeName + ", RO, fixed(" + value + ")");
    if (walker->mpProgress) {
        walker->mpProgress->ScanProgress(walker->mstrAddress, walker->mintNextProgress(), kProgressText, 0);
    }
    // Returning the cancel flag lets the walk stop at the first value after Cancel was called.
    return walker->mblnCancel.load();
}

void CDeviceWalker::ScanEngineLogCallback(const char* address, const char* message, int level,
                                          void* context) {
    auto* walker = static_cast<CDeviceWalker*>(context);
    // Only levels 2 and below reach the event log, and a null address or message becomes empty
    // text.
    if (level <= 2 && walker->mEventLog) {
        walker->mEventLog(std::string(address ? address : "") + " - " + (message ? message : ""), level);
    }
}

// The SNMP session's log lines are dropped.
void CDeviceWalker::SNMPLogCallback(const char*, const char*, void*) {}
