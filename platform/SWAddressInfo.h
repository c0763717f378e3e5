#pragma once

#include <netdb.h>
#include <sys/socket.h>

#include <string>
#include <utility>

// One getaddrinfo lookup of a host name: owns the address list it gave and frees it when it goes, the one
// owner of such lists.
class SWAddressInfo {
  public:
    SWAddressInfo(const std::string& host, int family, int socketType) {
        addrinfo hints{};
        hints.ai_family = family;
        hints.ai_socktype = socketType;
        mError = getaddrinfo(host.c_str(), nullptr, &hints, &mList);
        if (mError != 0) {
            mList = nullptr;
        }
    }
    ~SWAddressInfo() {
        if (mList) {
            freeaddrinfo(mList);
        }
    }
    SWAddressInfo(const SWAddressInfo&) = delete;
    SWAddressInfo& operator=(const SWAddressInfo&) = delete;

    // getaddrinfo's code (an EAI_ value), 0 when the name resolved.
    int Error() const { return mError; }
    // The first address (follow ai_next for the others), null when the lookup failed or found none.
    const addrinfo* First() const { return mList; }

  private:
    addrinfo* mList = nullptr;
    int mError = 0;
};
