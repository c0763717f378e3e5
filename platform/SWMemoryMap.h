#pragma once

#include <cstddef>
#include <string>

#include "platform/SWFileDescriptor.h"

// A named block of shared memory (POSIX shm_open) mapped into the process.
//
// Every process that maps a block holds a shared flock on a lock file of the same name in the folder of
// named objects. The one that gets the lock exclusively is alone with the block: it creates it, or resets
// a block that a dead process left behind, to the asked size filled with zeros. Everyone else maps the
// existing block at its real size and leaves its bytes alone. The last one to close removes the block.
// The block's name carries a digest of the folder, so a test installation with its own folder never meets
// the machine's block.
class SWMemoryMap {
  public:
    // folder: where the named objects live; empty for the platform's folder of named objects.
    explicit SWMemoryMap(std::string folder = std::string());
    virtual ~SWMemoryMap();

    SWMemoryMap(const SWMemoryMap&) = delete;
    SWMemoryMap& operator=(const SWMemoryMap&) = delete;

    // Creates or opens the block and maps it for reading and writing; false with the system error kept.
    bool Create(const std::string& name, size_t size);
    void Close();

    void* GetPointer() const { return mpView; }
    // The mapped size: the asked one for a new block, the real one for an existing block.
    size_t GetSize() const { return mSize; }
    // True when this object created (or reset) the block.
    bool IsNew() const { return mblnNew; }
    int GetLastError() const { return mintLastError; }

    // The shm_open name of a block in a folder: "/zem.<digest of folder>.<name with unsafe characters as
    // '.'>".
    static std::string ObjectNameFor(const std::string& name, const std::string& folder);

  private:
    bool mblnCreate(const std::string& name, size_t size);
    bool mblnFail();

    std::string mstrFolder;
    std::string mstrObjectName;
    void* mpView = nullptr;
    size_t mSize = 0;
    SWFileDescriptor mLock;  // the lock file: shared by every user of the block
    bool mblnNew = false;
    int mintLastError = 0;
};
