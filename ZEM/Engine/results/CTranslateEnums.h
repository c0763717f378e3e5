#pragma once

#include <string>

// Readable texts for the coded values of a device, as the scan document carries them beside the codes. The
// texts reach the server unchanged. A code without a text comes back as its decimal number.
class CTranslateEnums {
  public:
    virtual ~CTranslateEnums() = default;

    // Host Resources detected-error bits (first octet), the set bits' texts joined by ", ".
    static std::string mstrDeviceStatus(int bits);
    static std::string mstrSubCounterType(int type);
    static std::string mstrConsumableType(int type);
    static std::string mstrLevelType(int type);
    // Level of a supply whose level type is enumerated.
    static std::string mstrLevel(int level);
    // Printer MIB sub-unit status: one availability text, then the set state bits' texts, joined by ", ".
    static std::string mstrConsumableStatus(int status);
    static std::string mstrAlertCode(int code);
    static std::string mstrAlertGroup(int group);
    static std::string mstrAlertSeverity(int severity);
    static std::string mstrTrainingLevel(int level);
};
