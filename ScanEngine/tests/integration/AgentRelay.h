/*
 * Relays UDP, on a background thread, between a loopback port given to the scanner and port 161 of
 * an agent address. The constructor sets the target, binds a front socket to a free loopback port,
 * opens an unbound back socket, and then starts mServe. SwitchTo may run at any time: it replaces
 * the target under mLock, and the thread copies the target under the same lock for each request.
 * Answers arriving on the back socket go to whichever client sent the latest datagram, so one
 * relay serves one scanner at a time.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

// One SNMP address on loopback that forwards every datagram to an agent of the simulated site and its
// answers back. Switching the agent puts another SNMP engine behind the same address, as when a device is
// replaced or two devices swap their addresses between two scans.
class AgentRelay {
  public:
    explicit AgentRelay(const std::string& agent) {
        // The target is set before the thread starts, so the very first forwarded datagram already
        // has somewhere to go.
        SwitchTo(agent);
        mFront = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        mBack = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The zeroed port in the address asks the kernel for a free port; getsockname reads it
        // back into mPort.
        bind(mFront, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(mFront, reinterpret_cast<sockaddr*>(&address), &length);
        mPort = ntohs(address.sin_port);
        mThread = std::thread([this] { mServe(); });
    }
    ~AgentRelay() {
        // mServe checks the flag at least once per 50 ms poll timeout, so join returns soon after.
        mStop = true;
        mThread.join();
        close(mFront);
        close(mBack);
    }
    AgentRelay(const AgentRelay&) = delete;
    AgentRelay& operator=(const AgentRelay&) = delete;

    std::string Address() const { return "127.0.0.1"; }
    uint16_t Port() const { return mPort; }

    void SwitchTo(const std::string& agent) {
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(161);
        inet_pton(AF_INET, agent.c_str(), &to.sin_addr);
        std::lock_guard<std::mutex> guard(mLock);
        mAgent = to;
    }

  private:
    void mServe() {
        sockaddr_in client = {};
        // Stays zero until the first request arrives. Agent replies that come before any client
        // has spoken are dropped instead of being sent to an empty address.
        socklen_t clientLength = 0;
        while (!mStop) {
            pollfd watch[2] = {{mFront, POLLIN, 0}, {mBack, POLLIN, 0}};
            if (poll(watch, 2, 50) <= 0) {
                continue;
            }
            char buffer[65536];
            if (watch[0].revents & POLLIN) {
                clientLength = sizeof client;
                const ssize_t got = recvfrom(mFront, buffer, sizeof buffer, 0,
                                             reinterpret_cast<sockaddr*>(&client), &clientLength);
                sockaddr_in agent = {};
                {
                    std::lock_guard<std::mutex> guard(mLock);
                    agent = mAgent;
                }
                if (got > 0) {
                    sendto(mBack, buffer, got, 0, reinterpret_cast<sockaddr*>(&agent), sizeof agent);
                }
            }
            if (watch[1].revents & POLLIN) {
                const ssize_t got = recv(mBack, buffer, sizeof buffer, 0);
                if (got > 0 && clientLength > 0) {
                    sendto(mFront, buffer, got, 0, reinterpret_cast<sockaddr*>(&client), clientLength);
                }
            }
        }
    }

    int mFront = -1;
    int mBack = -1;
    uint16_t mPort = 0;
    std::mutex mLock;
    sockaddr_in mAgent = {};
    std::atomic<bool> mStop{false};
    std::thread mThread;
};
