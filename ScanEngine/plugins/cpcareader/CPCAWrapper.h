#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "ScanEngine/plugins/cpcareader/CPCACounters.h"

// A client of the CPCA protocol of one Canon device: is it spoken, the serial number, the counters of the
// machine, print and copy services. Each exchange is one request and one reply on a fresh UDP socket; only
// replies from the device's address count (from any of its ports), and a closed port shows at once.
// Nothing here throws; failures leave a text that describes the current call.
class CPCAWrapper {
  public:
    using LogCallback = std::function<void(const std::string& message, int level)>;
    static constexpr uint16_t kDefaultPort = 47545;

    CPCAWrapper(std::string address, int timeoutSeconds, LogCallback log, uint16_t port = kDefaultPort);
    virtual ~CPCAWrapper() = default;

    // True when the question was answered, either way (isCPCA tells which); false on a failure.
    bool IsCPCADevice(bool& isCPCA);
    // Empty on failure.
    std::string GetDeviceSerial();
    // True when all seven services were read; the counters are complete then.
    bool mblnGetAllCounters(CPCACounters& counters);
    std::string GetLastErrorText() const { return mstrErrorText; }
    // Every wait for a reply ends by then at the latest, and none starts after it; the default time point
    // means no deadline.
    void mSetDeadline(std::chrono::steady_clock::time_point deadline) { mDeadline = deadline; }

    // Results of one exchange.
    static constexpr int kReceived = 0;
    static constexpr int kSocketError = -1;
    static constexpr int kTimedOut = -2;
    static constexpr int kBlockMismatch = -3;

  private:
    int mblnReceiveValidCPCAResponse(const std::string& request, size_t room, int* socketError);
    bool mblnGetCountersForServicev1(uint32_t service, CPCAServiceCounters& counters);
    bool mblnGetCounterValuesForServicev1(uint32_t service, CPCAServiceCounters& counters);
    bool mblnReadService(uint32_t service, const char* kind, CPCAServiceCounters& counters);
    // The entry count of a counter reply, or -1 with the error text set when the reply cannot hold it.
    int mintEntryCount(const char* function);
    void mLog(int level, const std::string& message) const;
    void mSetError(std::string text) { mstrErrorText = std::move(text); }

    std::string mstrAddress;
    int mintTimeoutSeconds;
    LogCallback mLogCallback;
    uint16_t mPort;
    std::string mReply;  // the last reply of a serial or counter request
    std::string mstrErrorText;
    std::chrono::steady_clock::time_point mDeadline{};
};
