#pragma once

#include <cstdint>
#include <string>

#include "ScanEngine/KRSystemTime.h"

// One supply of a device. Type, ColorType and LevelType are always set by whoever fills the record.
class CDeviceConsumable {
  public:
    CDeviceConsumable() = default;
    CDeviceConsumable(const CDeviceConsumable&) = default;
    CDeviceConsumable& operator=(const CDeviceConsumable&) = default;
    virtual ~CDeviceConsumable() = default;

    std::string Name;
    int32_t Type = 0;
    int32_t ColorType = 0;
    int32_t LevelType = 0;
    int32_t Level = 0;
    int32_t Status = 0;
    std::string Serial;
    KRSystemTime InstallDate;
    int32_t PagesOutput = -1;
    int32_t RowIndex = 0;
};
