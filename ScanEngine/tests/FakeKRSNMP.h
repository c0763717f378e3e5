/*
 * A scripted IKRSNMP for tests, handed to the engine through FakeNetwork::Factory instead of real
 * sessions. FakeNetwork holds the simulated agents, keyed by address, and records every
 * initialisation, timeout setting, ping and table root that any session was asked for. A session
 * looks up its agent on InitializeEngine and answers later table and network-info reads from that
 * agent. Those reads give KRSNMP_NOT_INITIALISED until an initialisation succeeds. Tests set up
 * agents first, run the engine, then inspect the recorded calls.
 */
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ScanEngine/CKRLuaScanEngine.h"
#include "ScanEngine/IKRSNMP.h"

// A simulated agent at one address, answering by community and by SNMPv3 context.
struct FakeAgent {
    // What GetPing returns for this address.
    int pingStatus = KRSNMP_SUCCESS;
    // The community sets decide version 1 and 2c initialisation; an empty community is treated as
    // "public".
    std::set<std::string> v1Communities{"public"};
    std::set<std::string> v2cCommunities{"public"};
    std::map<std::string, int> v3Contexts;  // context -> status; contexts not listed time out
    // Returned on success unless the session's version is exactly 2.
    std::string sysObjectID = "1.3.6.1.4.1.11.2.3.9.1";
    std::string v2cSysObjectID = "1.3.6.1.4.1.11.99";  // what an SNMPv2c read returns
    // The status GetSNMPTable returns, and whether a row is added when that status is success.
    int printerStatus = KRSNMP_SUCCESS;
    bool printerRow = true;
    // When not success, GetNetworkInfo returns it and leaves both outputs untouched.
    int netStatus = KRSNMP_SUCCESS;
    std::string mac = "00-11-22-33-44-55";
    std::string mask = "255.255.255.0";
};

// One InitializeEngine call as the fake saw it.
struct FakeAttempt {
    // The id the factory gave the session, starting at 1.
    int session;
    std::string address;
    int version;
    std::string community;
    std::string context;
    int timeout;
    int retries;
    int port;
    KRSNMPSecurity security;
};

// Everything the fake sessions of one test share: the agents and what the sessions were asked to do.
struct FakeNetwork {
    // An address with no entry times out on initialisation and gives no echo reply on ping.
    std::map<std::string, FakeAgent> agents;
    std::vector<FakeAttempt> attempts;
    std::vector<std::pair<int, int>> timeouts;  // mSetTimeout calls
    std::vector<std::string> pings;
    std::vector<std::string> tableRoots;
    // Incremented before each session is made, so the first session's id is 1.
    int sessionsMade = 0;
    std::string sessionLogLine;  // logged by each InitializeEngine when set

    // The returned factory captures this network, which must outlive the factory and every session
    // it makes.
    KRSNMPSessionFactory Factory();
};

class FakeKRSNMP : public IKRSNMP {
  public:
    // Holds a reference; network must outlive the session.
    FakeKRSNMP(FakeNetwork& network, int id) : mNetwork(network), mId(id) {}

    // A null callback or a null context is refused, and the previous one stays in place.
    bool mblnSetLogCallback(KRSNMPLogCallback callback, void* context) override {
        if (callback == nullptr || context == nullptr) {
            return false;
        }
        mLog = callback;
        mLogContext = context;
        return true;
    }

    // A null config or security keeps the previous values, so a retry without them reuses the last
    // ones. The attempt is recorded before the agent is looked up, and even unknown addresses are
    // logged. mInitialised is reset first, so a failed retry leaves later reads uninitialised.
    KRSNMPResult InitializeEngine(const std::string& address, std::string& sysObjectID,
                                  const KRSNMPEngineConfig* config, const KRSNMPSecurity* security) override {
        if (config) {
            mConfig = *config;
        }
        if (security) {
            mSecurity = *security;
        }
        mInitialised = false;
        sysObjectID.clear();
        mNetwork.attempts.push_back({mId, address, mConfig.Version, mConfig.Community, mSecurity.Context,
                                     mConfig.Timeout, mConfig.Retries, mConfig.Port, mSecurity});
        if (mLog && !mNetwork.sessionLogLine.empty()) {
            mLog(address.c_str(), mNetwork.sessionLogLine.c_str(), mLogContext);
        }
        auto it = mNetwork.agents.find(address);
        if (it == mNetwork.agents.end()) {
            return KRSNMP_TIMEOUT;
        }
        const FakeAgent& agent = it->second;
        const std::string community = mConfig.Community.empty() ? "public" : mConfig.Community;
        int status = KRSNMP_TIMEOUT;
        // Version 1 checks the v1 communities, version 3 checks contexts, and any other version
        // falls back to the v2c communities.
        if (mConfig.Version == 1) {
            status = agent.v1Communities.count(community) ? KRSNMP_SUCCESS : KRSNMP_TIMEOUT;
        } else if (mConfig.Version == 3) {
            auto ctx = agent.v3Contexts.find(mSecurity.Context);
            // A listed context returns its stored status, which may itself be a failure.
            status = ctx == agent.v3Contexts.end() ? KRSNMP_TIMEOUT : ctx->second;
        } else {
            status = agent.v2cCommunities.count(community) ? KRSNMP_SUCCESS : KRSNMP_TIMEOUT;
        }
        if (status == KRSNMP_SUCCESS) {
            sysObjectID = mConfig.Version == 2 ? agent.v2cSysObjectID : agent.sysObjectID;
            // Points into agents; it stays valid as long as that entry is not erased.
            mAgent = &agent;
            mInitialised = true;
        }
        return static_cast<KRSNMPResult>(status);
    }

    void mSetTimeout(int32_t milliseconds, int32_t retries) override {
        mNetwork.timeouts.emplace_back(milliseconds, retries);
    }

    // Single reads never find anything once initialised; list reads succeed without touching the
    // rows.
    KRSNMPResult GetSNMPValue(const std::string&, std::string&, bool, bool) override {
        return mInitialised ? KRSNMP_NOT_FOUND : KRSNMP_NOT_INITIALISED;
    }
    KRSNMPResult GetSNMPValues(KRSNMPRows&, bool, bool) override {
        return mInitialised ? KRSNMP_SUCCESS : KRSNMP_NOT_INITIALISED;
    }

    KRSNMPResult GetSNMPTable(const std::string& root, KRSNMPRows& rows, int, bool) override {
        // The root is recorded even when the session is not initialised.
        mNetwork.tableRoots.push_back(root);
        if (!mInitialised) {
            return KRSNMP_NOT_INITIALISED;
        }
        if (mAgent->printerStatus == KRSNMP_SUCCESS && mAgent->printerRow) {
            // The row's OID is the requested root followed by ".5.1.1.1.1".
            rows.push_back({root + ".5.1.1.1.1", "1"});
        }
        return static_cast<KRSNMPResult>(mAgent->printerStatus);
    }

    // Ping needs no initialisation, only an agent at that address.
    KRSNMPResult GetPing(const std::string& host, int, int, bool) override {
        mNetwork.pings.push_back(host);
        auto it = mNetwork.agents.find(host);
        return it == mNetwork.agents.end() ? KRSNMP_NO_ECHO_REPLY
                                           : static_cast<KRSNMPResult>(it->second.pingStatus);
    }

    KRSNMPResult GetNetworkInfo(std::string& macAddress, std::string& subnetMask) override {
        if (!mInitialised) {
            return KRSNMP_NOT_INITIALISED;
        }
        if (mAgent->netStatus != KRSNMP_SUCCESS) {
            return static_cast<KRSNMPResult>(mAgent->netStatus);
        }
        macAddress = mAgent->mac;
        subnetMask = mAgent->mask;
        return KRSNMP_SUCCESS;
    }

    // Always 0.
    int32_t LastStatus() const override { return 0; }

  private:
    FakeNetwork& mNetwork;
    int mId;
    KRSNMPEngineConfig mConfig;
    KRSNMPSecurity mSecurity;
    const FakeAgent* mAgent = nullptr;
    bool mInitialised = false;
    KRSNMPLogCallback mLog = nullptr;
    void* mLogContext = nullptr;
};

inline KRSNMPSessionFactory FakeNetwork::Factory() {
    return
        [this]() -> std::unique_ptr<IKRSNMP> { return std::make_unique<FakeKRSNMP>(*this, ++sessionsMade); };
}
