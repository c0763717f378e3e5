#pragma once

#include <string>

#include "platform/SWFileDescriptor.h"

// An advisory flock on a file that its writers replace by a rename: shared for readers, exclusive for
// writers, waited for up to a limit. The lock is held on the file the path names at the moment it is
// granted, so a reader never reads a file while another program edits it, and a writer never replaces a
// file another program holds. Released when the object goes.
class SWFileLock {
  public:
    enum class Result {
        Locked,
        Missing,  // no file at the path
        Busy,     // another holder kept it past the wait
        Failed,   // it could not be opened or locked; ErrorText says why
    };

    SWFileLock() = default;
    SWFileLock(const SWFileLock&) = delete;
    SWFileLock& operator=(const SWFileLock&) = delete;

    // Opens the existing file and locks it, trying again until waitMs have passed.
    Result Lock(const std::string& path, bool exclusive, int waitMs);
    const std::string& ErrorText() const { return mstrError; }

  private:
    SWFileDescriptor mFile;
    std::string mstrError;
};
