#pragma once

#include <cstddef>
#include <string>

#include "platform/SWFileDescriptor.h"

// A named block of shared memory: a file in the folder of named objects, mapped into the process.
//
// The folder is private to this account, so no other account can make, take or hold a block's name before
// us (a name in /dev/shm would be anyone's to make first). Every process that maps a block holds a shared
// flock on a lock file of the same name. The one that gets the lock exclusively is alone with the block:
// it removes whatever stands at the block's name (a block a dead process left behind, or anything else) and
// makes it anew at the asked size, filled with zeros. Everyone else maps the existing block at its real
// size and leaves its bytes alone. The last one to close removes the block.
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

    // The file of a block in a folder (empty for the platform's folder of named objects); empty when there
    // is no usable folder.
    static std::string BlockPathFor(const std::string& name, const std::string& folder = std::string());

  private:
    bool mblnCreate(const std::string& name, size_t size);
    bool mblnMakeBlock(size_t size);
    bool mblnMapBlock(int block, size_t size);
    bool mblnFail();

    std::string mstrFolder;
    std::string mstrBlockPath;
    void* mpView = nullptr;
    size_t mSize = 0;
    SWFileDescriptor mLock;  // the lock file: shared by every user of the block
    bool mblnNew = false;
    int mintLastError = 0;
};
