#pragma once

#include <cstdint>
#include <string>

#include "platform/SWFileDescriptor.h"

// A mutex shared by processes, named like the system's kernel objects ("Global\\<name>").
// It is a lock file held with flock: the kernel releases it when the holding process dies, and only the
// owner of the file (root for the services) can take it.
class SWNamedMutex {
  public:
    enum class WaitResult { Obtained, TimedOut, Failed };

    // folder: where the lock files live; empty for the platform's folder of named objects.
    explicit SWNamedMutex(const std::string& name, const std::string& folder = std::string());
    ~SWNamedMutex();

    SWNamedMutex(const SWNamedMutex&) = delete;
    SWNamedMutex& operator=(const SWNamedMutex&) = delete;

    // Opens the lock file, creating it (0600) when it is missing. True when it is open.
    bool Open();
    bool IsOpen() const { return mFile.Valid(); }
    // Waits up to the time-out (polled); Open is called first when needed.
    WaitResult Wait(uint32_t timeoutMs);
    void Release();

    const std::string& Path() const { return mstrPath; }
    const std::string& LastError() const { return mstrError; }

    // "Global\\NAME" -> "Global.NAME": a file name that cannot leave the folder.
    static std::string FileNameFor(const std::string& name);

  private:
    std::string mstrPath;
    std::string mstrError;
    SWFileDescriptor mFile;
    bool mblnHeld = false;
};
