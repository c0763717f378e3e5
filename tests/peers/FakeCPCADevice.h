#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

// A Canon device's CPCA service for the tests: answers the probe, the serial number and the counter services
// on one UDP address. Configure it, then Start(); it stops when destroyed.
class FakeCPCADevice {
  public:
    struct Counter {
        uint8_t Type, Media, Size, Color;
        uint32_t Value;
    };
    struct Service {
        uint16_t DefinitionStatus = 1;
        uint16_t ValueStatus = 1;
        std::vector<Counter> Counters;
    };

    explicit FakeCPCADevice(std::string address, uint16_t port = 47545);
    ~FakeCPCADevice();
    FakeCPCADevice(const FakeCPCADevice&) = delete;
    FakeCPCADevice& operator=(const FakeCPCADevice&) = delete;

    // False when the address cannot be bound.
    bool Start();

    std::atomic<uint16_t> ProbeStatus{1};
    uint16_t SerialStatus = 1;
    std::string Serial = "FAKE0001";
    // Services not listed answer with no counters.
    std::map<uint32_t, Service> Services;
    // Requests that get no answer at all.
    bool Silent = false;
    // The first this many replies carry a wrong block number.
    int WrongBlockReplies = 0;
    // When set, replies leave from this address, on a free port the kernel picks, instead of the device's
    // own address and port: the device's own address for "another port of the device".
    std::string ReplyFrom;
    // Each reply is sent this long after its request came in (requests meanwhile wait their turn).
    std::chrono::milliseconds ReplyDelay{0};
    // Last change of every reply (request, reply) before it is sent; may cut or alter it.
    std::function<void(const std::string&, std::string&)> Alter;

    int Requests() const { return mRequests.load(); }

  private:
    std::string mReply(const std::string& request);
    void mServe();

    std::string mAddress;
    uint16_t mPort;
    int mSocket = -1;
    int mReplySocket = -1;
    std::atomic<bool> mStop{false};
    std::atomic<int> mRequests{0};
    std::thread mThread;
};

// A counter of the machine service in the form the sums read: pages (0x17), media 2.
inline FakeCPCADevice::Counter Pages(uint8_t size, uint8_t color, uint32_t value) {
    return {0x17, 2, size, color, value};
}

// A device with a counter in every service and every sum, for the scans of the simulated site.
void FillTypicalCanonCounters(FakeCPCADevice& device);
