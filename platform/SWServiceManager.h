#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Codes the service operations report. They keep the numbers the programs have always shown to users and
// compared against, so a message reads the same on every platform.
namespace SWServiceError {
constexpr uint32_t None = 0;
constexpr uint32_t FileNotFound = 2;
constexpr uint32_t AccessDenied = 5;
constexpr uint32_t InvalidParameter = 87;
constexpr uint32_t InvalidName = 123;
constexpr uint32_t RequestTimeout = 1053;
constexpr uint32_t DatabaseLocked = 1055;
constexpr uint32_t AlreadyRunning = 1056;
constexpr uint32_t InvalidAccount = 1057;
constexpr uint32_t Disabled = 1058;
constexpr uint32_t DoesNotExist = 1060;
constexpr uint32_t NotActive = 1062;
constexpr uint32_t ManagerFailed = 1066;
constexpr uint32_t ProcessAborted = 1067;
constexpr uint32_t LogonFailed = 1069;
constexpr uint32_t Exists = 1073;
constexpr uint32_t NoneMapped = 1332;
}  // namespace SWServiceError

enum class SWServiceState : uint32_t {
    Unknown = 0,
    Stopped = 1,
    StartPending = 2,
    StopPending = 3,
    Running = 4
};

enum class SWServiceStartType { Automatic, Manual, Disabled };

struct SWServiceConfig {
    std::string name;
    std::string displayName;
    std::string programPath;  // absolute
    std::vector<std::string> arguments;
    SWServiceStartType startType = SWServiceStartType::Automatic;
    std::string account;  // a local user name; empty runs the service as root
};

struct SWServiceStatus {
    SWServiceState state = SWServiceState::Unknown;
    uint32_t waitHintMs = 0;  // how long a pending state may still last
};

// The machine's service manager: registers, starts, stops and queries services by name. Every operation
// returns 0 or an SWServiceError code; none throws and none waits without a bound.
class SWServiceManager {
  public:
    virtual ~SWServiceManager() = default;

    virtual uint32_t Install(const SWServiceConfig& config) = 0;
    // Stops the service when it runs (bounded), then removes it.
    virtual uint32_t Uninstall(const std::string& name) = 0;
    // Asks the service to start or stop and returns; Query follows the change.
    virtual uint32_t Start(const std::string& name) = 0;
    virtual uint32_t Stop(const std::string& name) = 0;
    virtual uint32_t Query(const std::string& name, SWServiceStatus& status) = 0;
    virtual uint32_t SetAccount(const std::string& name, const std::string& account) = 0;
    virtual uint32_t GetAccount(const std::string& name, std::string& account) = 0;

    // systemd when it runs the machine (PID 1), else our own process backend.
    static std::unique_ptr<SWServiceManager> Create();

    // Letters, digits, '_', '.', '-'; starts with a letter or digit; at most 80 characters.
    static bool IsValidServiceName(const std::string& name);
    // A local user name safe to put in a unit or record: [A-Za-z_][A-Za-z0-9_-]*, at most 32 characters.
    static bool IsValidAccountName(const std::string& account);
    // Checks every field of a configuration before it is written anywhere.
    static uint32_t ValidateConfig(const SWServiceConfig& config);
};
