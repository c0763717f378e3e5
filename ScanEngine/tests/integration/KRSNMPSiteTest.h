/*
 * Declares the fixture base for the KRSNMP integration tests, the site description it reads from
 * the environment, and the collector that receives the log lines of every session it opens.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ScanEngine/KRSNMP.h"
#include "tests/peers/SimulatedSite.h"

// What the simulated site offers, read from its environment.
struct KRSNMPSite {
    // Keyed by the printer names the tests look up with at(), which throws for a name the site
    // lacks.
    std::map<std::string, std::string> Printers;  // name -> address
    std::string Snmpd;
    std::vector<std::string> SnmpdExtra;
    std::string SnmpdV1;
    std::string Blackhole;
    bool Present = false;

    static const KRSNMPSite& Get();
};

// Collects every log line of a session.
struct KRSNMPLogLines {
    std::vector<std::string> Lines;
    // The first argument is ignored; context must point to a KRSNMPLogLines.
    static void Collect(const char*, const char* message, void* context) {
        static_cast<KRSNMPLogLines*>(context)->Lines.push_back(message);
    }
};

using KRSNMPUser = SimulatedV3User;

class KRSNMPSiteTest : public ::testing::Test {
  protected:
    void SetUp() override;
    const KRSNMPSite& Site() const { return KRSNMPSite::Get(); }
    std::unique_ptr<KRSNMP> Community(const std::string& address, int version, const std::string& community,
                                      int& result, std::string* sysObjectID = nullptr);
    std::unique_ptr<KRSNMP> User(const std::string& address, const KRSNMPUser& user, int& result,
                                 const std::string& context = std::string(),
                                 std::string* sysObjectID = nullptr, uint16_t port = 161);
    // Sessions opened by Community and User point their log callback at this member, so they must
    // be destroyed before the fixture.
    KRSNMPLogLines mLog;
};
