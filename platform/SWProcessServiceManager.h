#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/SWServiceManager.h"

// Services as plain processes, for machines where systemd does not run the system. Each service has a
// record ("<name>.service"), a pid file ("<name>.pid": pid, kernel start time, stop requested) and a lock
// file in a private folder owned by this account. A pid counts as the service only while the kernel's start
// time of that pid matches the one recorded, so a reused pid is never taken for it.
class SWProcessServiceManager : public SWServiceManager {
  public:
    // folder: where the records live; empty for "Korvane Inc/Dalmoor/2.0/Services" under the common
    // application data folder. stopLimit bounds the wait for a service to end when it is uninstalled.
    // environmentFile: the machine's environment for services, whose proxy variables every service gets.
    explicit SWProcessServiceManager(std::string folder = std::string(),
                                     std::chrono::milliseconds stopLimit = std::chrono::seconds(30),
                                     std::string environmentFile = "/etc/environment");

    uint32_t Install(const SWServiceConfig& config) override;
    uint32_t Uninstall(const std::string& name) override;
    uint32_t Start(const std::string& name) override;
    uint32_t Stop(const std::string& name) override;
    uint32_t Query(const std::string& name, SWServiceStatus& status) override;
    uint32_t SetAccount(const std::string& name, const std::string& account) override;
    uint32_t GetAccount(const std::string& name, std::string& account) override;

    static std::string DefaultFolder();

    // Record text and back; a record that does not parse gives nullopt.
    static std::string RecordText(const SWServiceConfig& config);
    static std::optional<SWServiceConfig> ParseRecord(const std::string& text);

  private:
    struct PidRecord {
        pid_t pid = 0;
        uint64_t startTime = 0;
        bool stopping = false;
    };
    class Lock;
    // The start of every change to one service: name checked, folder safe, the service's lock held and its
    // record read; then the work, still under the lock.
    uint32_t mlngWithRecord(const std::string& name, const std::function<uint32_t(SWServiceConfig&)>& work);

    uint32_t mlngCheckFolder() const;
    std::string mstrPath(const std::string& name, const char* suffix) const;
    uint32_t mlngReadRecord(const std::string& name, SWServiceConfig& config) const;
    uint32_t mlngWriteRecord(const SWServiceConfig& config) const;
    std::optional<PidRecord> mReadPid(const std::string& name) const;
    bool mblnWritePid(const std::string& name, const PidRecord& record) const;
    // The live process of the service, if any.
    std::optional<PidRecord> mRunning(const std::string& name) const;
    bool mblnWaitForEnd(const PidRecord& record, std::chrono::milliseconds limit) const;

    std::string mstrFolder;
    std::chrono::milliseconds mStopLimit;
    std::string mstrEnvironmentFile;
};
