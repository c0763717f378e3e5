/*
 * A plain record of one device alert, copied member by member; Code starts at 0 and Severity,
 * TrainingLevel and Group start at 1.
 */
#pragma once

#include <cstdint>
#include <string>

// One alert of a device.
class CDeviceAlert {
  public:
    CDeviceAlert() = default;
    CDeviceAlert(const CDeviceAlert&) = default;
    CDeviceAlert& operator=(const CDeviceAlert&) = default;
    virtual ~CDeviceAlert() = default;

    int32_t Code = 0;
    std::string Description;
    int32_t Severity = 1;
    int32_t TrainingLevel = 1;
    int32_t Group = 1;
};
