#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "ZEM/Updater/IInstaller.h"
#include "platform/SWServiceManager.h"

// A service manager of named services that change state at once, and records what it was asked.
class FakeServiceManager : public SWServiceManager {
  public:
    std::map<std::string, SWServiceState> states;
    uint32_t startError = SWServiceError::None;
    std::vector<std::string> calls;  // "Stop <name>", "Start <name>"
    int pendingQueries = 0;

    uint32_t Install(const SWServiceConfig&) override { return SWServiceError::None; }
    uint32_t Uninstall(const std::string&) override { return SWServiceError::None; }
    uint32_t Start(const std::string& name) override {
        calls.push_back("Start " + name);
        if (states.count(name) == 0) {
            return SWServiceError::DoesNotExist;
        }
        if (startError != SWServiceError::None) {
            return startError;
        }
        if (states[name] == SWServiceState::StartPending) {
            return SWServiceError::AlreadyRunning;
        }
        states[name] = SWServiceState::Running;
        return SWServiceError::None;
    }
    uint32_t Stop(const std::string& name) override {
        calls.push_back("Stop " + name);
        if (states.count(name) == 0) {
            return SWServiceError::DoesNotExist;
        }
        states[name] = SWServiceState::Stopped;
        return SWServiceError::None;
    }
    uint32_t Query(const std::string& name, SWServiceStatus& status) override {
        if (states.count(name) == 0) {
            return SWServiceError::DoesNotExist;
        }
        // A start under way ends after that many queries.
        if (states[name] == SWServiceState::StartPending && pendingQueries > 0 && --pendingQueries == 0) {
            states[name] = SWServiceState::Running;
        }
        status.state = states[name];
        return SWServiceError::None;
    }
    uint32_t SetAccount(const std::string&, const std::string&) override { return SWServiceError::None; }
    uint32_t GetAccount(const std::string&, std::string& account) override {
        account.clear();
        return SWServiceError::None;
    }
};

// An installer that answers with the codes it is given and records the packages it installs, with their
// bytes at that moment.
class FakeInstaller : public IInstaller {
  public:
    int32_t installResult = kSuccess;
    std::function<void()> onInstall;  // what the package's scripts do, such as stopping the services
    bool installed = true;
    std::string installedVersion = "2.0.1.0";
    int32_t packageResult = kSuccess;
    std::string packageVersion = "2.0.2.0";
    std::vector<std::string> installedPackages;
    std::vector<std::string> installedBytes;
    std::vector<std::string> versionPaths;  // the files PackageVersion read
    std::string output;                     // what the installer says

    int32_t Install(const std::string& packagePath) override {
        installedPackages.push_back(packagePath);
        std::ifstream file(packagePath, std::ios::binary);
        installedBytes.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        if (onInstall) {
            onInstall();
        }
        return installResult;
    }
    bool InstalledVersion(std::string& version) override {
        version = installed ? installedVersion : std::string();
        return installed;
    }
    int32_t PackageVersion(const std::string& packagePath, std::string& version) override {
        versionPaths.push_back(packagePath);
        version = packageResult == kSuccess ? packageVersion : std::string();
        return packageResult;
    }
    const std::string& LastOutput() const override { return output; }
};
