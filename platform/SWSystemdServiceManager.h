#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/SWServiceManager.h"

// Services as systemd units: "<name>.service" written in the unit folder, and systemctl started with a fixed
// argument list (no shell) for everything else. Each systemctl call is bounded by a time limit.
class SWSystemdServiceManager : public SWServiceManager {
  public:
    explicit SWSystemdServiceManager(std::string unitFolder = "/etc/systemd/system",
                                     std::string systemctl = "/usr/bin/systemctl",
                                     std::chrono::milliseconds callLimit = std::chrono::seconds(120));

    uint32_t Install(const SWServiceConfig& config) override;
    uint32_t Uninstall(const std::string& name) override;
    uint32_t Start(const std::string& name) override;
    uint32_t Stop(const std::string& name) override;
    uint32_t Query(const std::string& name, SWServiceStatus& status) override;
    uint32_t SetAccount(const std::string& name, const std::string& account) override;
    uint32_t GetAccount(const std::string& name, std::string& account) override;

    // The unit of a validated configuration.
    static std::string UnitFileText(const SWServiceConfig& config);
    // One word of ExecStart: double-quoted, with '\\' and '"' escaped and systemd's '%' and '$' doubled.
    static std::string ExecWord(const std::string& word);
    // A path in a setting that takes a list of paths: double-quoted, '\\' and '"' escaped, '%' doubled.
    static std::string PathWord(const std::string& path);
    // The program of a unit written here (the first word of its ExecStart), unquoted.
    uint32_t ProgramOf(const std::string& name, std::string& program) const;
    // Makes systemd read the unit files again.
    uint32_t Reload() const;
    // The unit with its User= line set to the account (none for an empty account).
    static std::string WithAccount(const std::string& unitText, const std::string& account);
    static std::string AccountOf(const std::string& unitText);
    // The state from "systemctl show --property=ActiveState" output.
    static SWServiceState StateFromShow(const std::string& output);

  private:
    uint32_t mlngSystemctl(const std::vector<std::string>& arguments, std::string* output = nullptr) const;
    uint32_t mlngReadUnit(const std::string& name, std::string& text) const;
    uint32_t mlngWriteUnit(const std::string& name, const std::string& text) const;
    std::string mstrUnitPath(const std::string& name) const;

    std::string mstrUnitFolder;
    std::string mstrSystemctl;
    std::chrono::milliseconds mCallLimit;
};
