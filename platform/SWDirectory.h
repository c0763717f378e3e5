#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

// Owns one open folder listing (a DIR*) and closes it when it goes: the one closer of folder handles.
class SWDirectory {
  public:
    SWDirectory() = default;
    explicit SWDirectory(const std::string& path) : mDir(opendir(path.c_str())) {}
    ~SWDirectory() { Reset(); }
    SWDirectory(SWDirectory&& other) noexcept : mDir(std::exchange(other.mDir, nullptr)) {}
    SWDirectory& operator=(SWDirectory&& other) noexcept {
        if (this != &other) {
            Reset(std::exchange(other.mDir, nullptr));
        }
        return *this;
    }
    SWDirectory(const SWDirectory&) = delete;
    SWDirectory& operator=(const SWDirectory&) = delete;

    // Takes over a descriptor open on a folder; it is closed even when it cannot be listed.
    static SWDirectory FromDescriptor(int fd) {
        SWDirectory folder;
        if (fd >= 0) {
            folder.mDir = fdopendir(fd);
            if (!folder.mDir) {
                ::close(fd);
            }
        }
        return folder;
    }

    bool Valid() const { return mDir != nullptr; }
    // The descriptor the listing reads, for the *at calls; it stays owned here.
    int Descriptor() const { return mDir ? dirfd(mDir) : -1; }
    void Reset(DIR* dir = nullptr) {
        if (mDir) {
            closedir(mDir);
        }
        mDir = dir;
    }

    // Appends every name but "." and ".." in the order the folder gives them; false on a read error, when
    // the names read until then stay.
    bool Names(std::vector<std::string>& names) { return Names(names, static_cast<size_t>(-1)); }
    // The same, but a folder that holds more than `limit` names is not read further: false with errno E2BIG,
    // and at most `limit` names appended.
    bool Names(std::vector<std::string>& names, size_t limit) {
        if (!mDir) {
            return false;
        }
        size_t count = 0;
        errno = 0;
        while (const dirent* entry = readdir(mDir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") {
                if (count++ == limit) {
                    errno = E2BIG;
                    return false;
                }
                names.push_back(std::move(name));
            }
            errno = 0;
        }
        return errno == 0;
    }

  private:
    DIR* mDir = nullptr;
};
