#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/tests/TestSupport.h"

// A block of shared memory that the account nobody made in /dev/shm, where every account may create names,
// under the name that any account can work out from a block's folder and name. Removed at the end.
class PlantedSharedMemory {
  public:
    static constexpr char kBytes[] = "nobody's";

    PlantedSharedMemory(const std::string& name, const std::string& folder) : mName(NameFor(name, folder)) {
        shm_unlink(mName.c_str());
        mPlanted = PassesAsNobody([this] {
            const int fd = shm_open(mName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
            return fd >= 0 && write(fd, kBytes, sizeof kBytes) == static_cast<ssize_t>(sizeof kBytes) &&
                   close(fd) == 0;
        });
    }
    ~PlantedSharedMemory() { shm_unlink(mName.c_str()); }
    PlantedSharedMemory(const PlantedSharedMemory&) = delete;
    PlantedSharedMemory& operator=(const PlantedSharedMemory&) = delete;

    bool Planted() const { return mPlanted; }
    // True when the block still holds only what nobody wrote.
    bool Untouched() const {
        const int fd = shm_open(mName.c_str(), O_RDONLY, 0);
        char bytes[sizeof kBytes + 1] = {};
        const bool same = fd >= 0 && read(fd, bytes, sizeof bytes) == static_cast<ssize_t>(sizeof kBytes) &&
                          std::string(bytes) == kBytes;
        if (fd >= 0) {
            close(fd);
        }
        return same;
    }

    // "/zem.<FNV-1a of the folder>.<name with unsafe characters as '.'>".
    static std::string NameFor(const std::string& name, std::string folder) {
        while (folder.size() > 1 && folder.back() == '/') {
            folder.pop_back();
        }
        uint64_t digest = 1469598103934665603ull;
        for (unsigned char c : folder) {
            digest = (digest ^ c) * 1099511628211ull;
        }
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(digest));
        std::string plain;
        for (char c : name) {
            const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                              c == '_' || c == '-';
            plain += keep ? c : '.';
        }
        return "/zem." + std::string(hex) + "." + plain;
    }

  private:
    std::string mName;
    bool mPlanted = false;
};
