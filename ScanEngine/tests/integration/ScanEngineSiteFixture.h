#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ScanEngine/CKRLuaScanEngine.h"

// Base of the tests that scan the simulated site: the scan library started once, and the engine's and the
// session's log lines collected and shown when a test fails.
class ScanEngineSiteFixture : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { CKRLuaScanEngine::InitializeLibrary(); }
    static void TearDownTestSuite() { CKRLuaScanEngine::UninitializeLibrary(); }
    void TearDown() override {
        if (HasFailure()) {
            for (const std::string& line : log) {
                std::fprintf(stderr, "  log: %s\n", line.c_str());
            }
        }
    }
    // The engine's log callback; user data is the log vector.
    static void Collect(const char* address, const char* message, int level, void* userData) {
        static_cast<std::vector<std::string>*>(userData)->push_back(std::string(address) + " [" +
                                                                    std::to_string(level) + "] " + message);
    }

    std::vector<std::string> log;
};
