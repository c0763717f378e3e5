#pragma once

#include <sys/types.h>

// The access given to shared objects that other programs of any account may look at: everyone may read,
// only the owner may write. Nothing the system shares this way is world-writable.
class SWLowSecurityDescriptor {
  public:
    static constexpr mode_t kMode = 0644;

    virtual ~SWLowSecurityDescriptor() = default;

    mode_t GetSecurityAttributes() const { return kMode; }
};
