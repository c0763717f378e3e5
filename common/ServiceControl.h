#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/SWServiceManager.h"

// Drives one named service through the machine's service manager, for the programs that control the
// system's services from outside. Every operation reports by its result and keeps the failure's code for
// GetLastError; nothing is logged here. Waits for a pending state are bounded (SetWaitLimit).
class ServiceControl {
  public:
    static constexpr uint32_t Unknown = 0;
    static constexpr uint32_t Stopped = 1;
    static constexpr uint32_t StartPending = 2;
    static constexpr uint32_t StopPending = 3;
    static constexpr uint32_t Running = 4;

    // Over the machine's own service manager.
    explicit ServiceControl(const std::string& serviceName);
    ServiceControl(const std::string& serviceName, std::shared_ptr<SWServiceManager> manager);
    ~ServiceControl();
    ServiceControl(const ServiceControl&) = delete;
    ServiceControl& operator=(const ServiceControl&) = delete;

    // The service's state; 0 when it cannot be opened or queried.
    uint32_t GetState();
    uint32_t GetLastError() const { return mlngLastError; }

    // With wait: true when the service ends up running (stopped); a service that stays pending past the
    // wait limit gives false with SWServiceError::RequestTimeout. Stopping a stopped or stopping service is
    // true at once. Before systemd starts one of the product's services, its own program brings the unit's
    // confinement up to date (its -Install word), as its -Start does: the folders it may write follow the
    // settings (LogPath).
    bool Start(bool wait);
    bool Stop(bool wait);

    // Runs the service as a local account from the next start: the domain must be empty, "." or this
    // computer's name. The password is not used and never stored: a service needs none to run as a user.
    bool SetLogonAccount(const std::string& domain, const std::string& user, const std::string& password);
    // The account the service runs as. A service without one (root) reads as "LocalSystem", named false.
    bool GetLogonAccount(std::string& domain, std::string& user, bool& named);

    void SetWaitLimit(std::chrono::milliseconds limit) { mWaitLimit = limit; }

    // A start name split into domain and user: one that begins with '\' or holds none gives an empty
    // domain, the whole name as user and named false; else "." reads as an empty domain and named is true.
    static void SplitStartName(const std::string& startName, std::string& domain, std::string& user,
                               bool& named);

  private:
    bool mblnOpen();
    void mClose();
    void mReset();
    // False when the service was still in the state when the wait limit ran out.
    bool mblnWaitWhileState(uint32_t state);
    void mRefreshUnit();
    // Resolves domain and user to a local account of this machine; 0 or the failure's code.
    uint32_t mlngGrantServiceLogonRight(const std::string& domain, const std::string& user,
                                        std::string& account);

    int32_t mintOpenCount = 0;
    std::shared_ptr<SWServiceManager> mManager;
    std::string mstrServiceName;
    uint32_t mlngLastError = 0;
    std::chrono::milliseconds mWaitLimit = std::chrono::seconds(60);
};
