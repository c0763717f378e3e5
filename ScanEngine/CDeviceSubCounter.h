#pragma once

#include <cstdint>

// One sub-counter of a device: its type (1 to 49) and page count.
class CDeviceSubCounter {
  public:
    CDeviceSubCounter() = default;
    CDeviceSubCounter(const CDeviceSubCounter&) = default;
    CDeviceSubCounter& operator=(const CDeviceSubCounter&) = default;
    virtual ~CDeviceSubCounter() = default;

    int32_t Type = 0;
    int32_t Value = 0;
};
