/*
 * Maps a named shared block through two files in the named-objects folder: a lock file whose flock
 * decides each process's role, and the block file itself. Create runs mblnCreate; on any failure
 * it closes everything and keeps the error. The process that gets the lock exclusively rebuilds
 * the block through mblnMakeBlock and then steps down to a shared lock. Every other process takes
 * a shared lock and maps the existing file at its size. Close unmaps and, if it can then lock
 * exclusively, removes the block.
 */
#include "platform/SWMemoryMap.h"

#include "platform/SWFileDescriptor.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/SWFolders.h"
#include "platform/SWLowSecurityDescriptor.h"

namespace {

// Upper bound for getting either lock in mblnCreate; once it passes, the call fails, mostly with
// EWOULDBLOCK.
constexpr auto kLockLimit = std::chrono::seconds(5);

}  // namespace

std::string SWMemoryMap::BlockPathFor(const std::string& name, const std::string& folder) {
    return SWFolders::NamedObjectPath(name, ".block", folder);
}

SWMemoryMap::SWMemoryMap(std::string folder) : mstrFolder(std::move(folder)) {}

SWMemoryMap::~SWMemoryMap() {
    Close();
}

bool SWMemoryMap::Create(const std::string& name, size_t size) {
    mintLastError = 0;
    // Closing first means a second Create on the same object gives up the earlier mapping and lock
    // before it takes new ones.
    Close();
    if (mblnCreate(name, size)) {
        return true;
    }
    // Close may remove the block when this object is left alone with it, so a failed creator
    // leaves nothing behind; the error from mblnCreate is carried across the Close.
    int error = mintLastError;
    Close();
    mintLastError = error;
    return false;
}

bool SWMemoryMap::mblnFail() {
    // Falls back to EIO so that GetLastError never reads 0 after a failure.
    mintLastError = errno != 0 ? errno : EIO;
    return false;
}

bool SWMemoryMap::mblnCreate(const std::string& name, size_t size) {
    std::string folder = mstrFolder.empty() ? SWFolders::NamedObjectsFolder() : mstrFolder;
    if (folder.empty() || name.empty() || size == 0) {
        errno = folder.empty() ? EACCES : EINVAL;
        return mblnFail();
    }
    std::string lockPath = SWFolders::NamedObjectPath(name, ".map", folder);
    // The lock file stays open for as long as the mapping lives, because the flock held on it is
    // what marks this process as a user of the block.
    mLock.Reset(open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!mLock.Valid()) {
        return mblnFail();
    }
    mstrBlockPath = BlockPathFor(name, folder);

    auto deadline = std::chrono::steady_clock::now() + kLockLimit;
    for (;;) {
        // An exclusive lock succeeds only when no other process holds even a shared one, so nobody
        // has the block mapped.
        if (flock(mLock.Get(), LOCK_EX | LOCK_NB) == 0) {
            if (!mblnMakeBlock(size)) {
                return false;
            }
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
        // Shared means others may already use the block; it is opened, never created, and its
        // contents stay as they are.
        if (flock(mLock.Get(), LOCK_SH | LOCK_NB) == 0) {
            SWFileDescriptor block(open(mstrBlockPath.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
            if (!block.Valid() && errno == ENOENT) {
                flock(mLock.Get(), LOCK_UN);  // the last user removed it just now: start over
                if (std::chrono::steady_clock::now() >= deadline) {
                    return mblnFail();
                }
                continue;
            }
            struct stat info {};
            if (!block.Valid() || fstat(block.Get(), &info) != 0) {
                return mblnFail();
            }
            // Only a regular file of this account with a positive size is mapped. A zero-length
            // regular file reports EINVAL, and anything else reports EACCES.
            if (!S_ISREG(info.st_mode) || info.st_uid != geteuid() || info.st_size <= 0) {
                errno = info.st_size <= 0 && S_ISREG(info.st_mode) ? EINVAL : EACCES;
                return mblnFail();
            }
            // Maps at the file's real size, not the asked one. For example, asking 4096 of a block
            // made at 8192 gives GetSize 8192.
            if (!mblnMapBlock(block.Get(), static_cast<size_t>(info.st_size))) {
                return false;
            }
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

// Alone with the block: a new one, or one whose users are all gone. Whatever stands at its name goes, so the
// block always starts as a zeroed file of this account.
bool SWMemoryMap::mblnMakeBlock(size_t size) {
    // ENOENT only means that nothing stood at the name.
    if (unlink(mstrBlockPath.c_str()) != 0 && errno != ENOENT) {
        return mblnFail();
    }
    mode_t mode = SWLowSecurityDescriptor().GetSecurityAttributes();
    // O_EXCL with O_NOFOLLOW makes the open fail rather than reuse anything that appeared at the
    // name after the unlink. fchmod then sets the full mode that the umask may have narrowed, and
    // ftruncate grows the empty file with zeros.
    SWFileDescriptor block(
        open(mstrBlockPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (!block.Valid() || fchmod(block.Get(), mode) != 0 ||
        ftruncate(block.Get(), static_cast<off_t>(size)) != 0) {
        return mblnFail();
    }
    if (!mblnMapBlock(block.Get(), size)) {
        return false;
    }
    // Set only after the mapping succeeded, so IsNew never reports a block that this object failed
    // to map.
    mblnNew = true;
    return true;
}

bool SWMemoryMap::mblnMapBlock(int block, size_t size) {
    // MAP_SHARED makes writes reach the file and so every other process mapping it.
    void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, block, 0);
    if (view == MAP_FAILED) {
        return mblnFail();
    }
    mpView = view;
    mSize = size;
    return true;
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
        if (!mstrBlockPath.empty() && flock(mLock.Get(), LOCK_EX | LOCK_NB) == 0) {
            unlink(mstrBlockPath.c_str());
        }
        // Resetting closes the lock file, which lets go of this process's flock.
        mLock.Reset();
    }
    // Cleared so that a later Close on this object cannot remove a block it no longer uses.
    mstrBlockPath.clear();
}
