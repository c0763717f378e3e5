#include "platform/SWMemoryMap.h"

#include "platform/SWFileDescriptor.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>

#include "platform/SWFolders.h"
#include "platform/SWLowSecurityDescriptor.h"

namespace {

constexpr auto kLockLimit = std::chrono::seconds(5);

std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

}  // namespace

std::string SWMemoryMap::ObjectNameFor(const std::string& name, const std::string& folder) {
    uint64_t digest = 1469598103934665603ull;  // FNV-1a
    for (unsigned char c : WithoutTrailingSlash(folder)) {
        digest = (digest ^ c) * 1099511628211ull;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(digest));
    return "/zem." + std::string(hex) + "." + SWFolders::NamedObjectFileName(name, "");
}

SWMemoryMap::SWMemoryMap(std::string folder) : mstrFolder(std::move(folder)) {}

SWMemoryMap::~SWMemoryMap() {
    Close();
}

bool SWMemoryMap::Create(const std::string& name, size_t size) {
    mintLastError = 0;
    Close();
    if (mblnCreate(name, size)) {
        return true;
    }
    int error = mintLastError;
    Close();
    mintLastError = error;
    return false;
}

bool SWMemoryMap::mblnFail() {
    mintLastError = errno != 0 ? errno : EIO;
    return false;
}

bool SWMemoryMap::mblnCreate(const std::string& name, size_t size) {
    std::string folder = mstrFolder.empty() ? SWFolders::NamedObjectsFolder() : mstrFolder;
    if (folder.empty() || name.empty() || size == 0) {
        errno = folder.empty() ? EACCES : EINVAL;
        return mblnFail();
    }
    folder = WithoutTrailingSlash(folder);
    std::string lockPath = SWFolders::NamedObjectPath(name, ".map", folder);
    mLock.Reset(open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!mLock.Valid()) {
        return mblnFail();
    }
    mstrObjectName = ObjectNameFor(name, folder);
    mode_t mode = SWLowSecurityDescriptor().GetSecurityAttributes();

    auto deadline = std::chrono::steady_clock::now() + kLockLimit;
    for (;;) {
        if (flock(mLock.Get(), LOCK_EX | LOCK_NB) == 0) {
            // Alone with the block: a new one, or one whose users are all gone. Either way it starts zeroed.
            SWFileDescriptor block(shm_open(mstrObjectName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode));
            struct stat info {};
            if (block.Get() < 0 || fstat(block.Get(), &info) != 0) {
                return mblnFail();
            }
            if (info.st_uid != geteuid()) {
                errno = EACCES;  // another account's block: not ours to reset or remove
                mstrObjectName.clear();
                return mblnFail();
            }
            if (fchmod(block.Get(), mode) != 0 || ftruncate(block.Get(), 0) != 0 ||
                ftruncate(block.Get(), static_cast<off_t>(size)) != 0) {
                return mblnFail();
            }
            void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, block.Get(), 0);
            if (view == MAP_FAILED) {
                return mblnFail();
            }
            mpView = view;
            mSize = size;
            mblnNew = true;
            // From exclusive to shared; another process may slip its exclusive turn in between, which
            // only ever zeroes a block nobody has used yet.
            while (flock(mLock.Get(), LOCK_SH | LOCK_NB) != 0) {
                if (std::chrono::steady_clock::now() >= deadline) {
                    errno = EWOULDBLOCK;
                    return mblnFail();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            return true;
        }
        if (flock(mLock.Get(), LOCK_SH | LOCK_NB) == 0) {
            SWFileDescriptor block(shm_open(mstrObjectName.c_str(), O_RDWR | O_CLOEXEC, 0));
            if (block.Get() < 0 && errno == ENOENT) {
                flock(mLock.Get(), LOCK_UN);  // the last user removed it just now: start over
                if (std::chrono::steady_clock::now() >= deadline) {
                    return mblnFail();
                }
                continue;
            }
            struct stat info {};
            if (block.Get() < 0 || fstat(block.Get(), &info) != 0) {
                return mblnFail();
            }
            if (info.st_size <= 0) {
                errno = EINVAL;
                return mblnFail();
            }
            size_t real = static_cast<size_t>(info.st_size);
            void* view = mmap(nullptr, real, PROT_READ | PROT_WRITE, MAP_SHARED, block.Get(), 0);
            if (view == MAP_FAILED) {
                return mblnFail();
            }
            mpView = view;
            mSize = real;
            mblnNew = false;
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            errno = EWOULDBLOCK;
            return mblnFail();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void SWMemoryMap::Close() {
    if (mpView) {
        munmap(mpView, mSize);
        mpView = nullptr;
    }
    mSize = 0;
    mblnNew = false;
    if (mLock.Valid()) {
        // Exclusive means nobody else maps it any more: the block goes with us.
        if (!mstrObjectName.empty() && flock(mLock.Get(), LOCK_EX | LOCK_NB) == 0) {
            shm_unlink(mstrObjectName.c_str());
        }
        mLock.Reset();
    }
    mstrObjectName.clear();
}
