// The cpcareader plug-in: Plugins.GetCanonCounters and Plugins.GetSerialNumber read a Canon device over CPCA
// into the calling script's device table. A marker file beside the host program turns on a debug log, written
// in the host's Logs folder.
#include <lua.hpp>

#include <memory>
#include <mutex>
#include <string>

#include "ScanEngine/KRPluginDeadline.h"
#include "ScanEngine/KRPluginLogs.h"
#include "ScanEngine/plugins/common/PluginRegistration.h"
#include "ScanEngine/plugins/cpcareader/CPCAWrapper.h"
#include "common/SWLogger.h"
#include "common/ZEMProductNames.h"
#include "platform/SWExecutable.h"
#include "platform/SWFileOps.h"

namespace {

constexpr int kTimeoutSeconds = 10;
constexpr size_t kMessageLimit = 255;
constexpr const char* kNotCPCA = "Device does not support CPCA.";

// The debug log of the whole process: created by the first initialisation that finds the marker, kept until
// the library is unloaded.
struct DebugLog {
    std::mutex lock;
    std::shared_ptr<SWLogger> logger;
};

DebugLog& TheDebugLog() {
    static DebugLog log;
    return log;
}

std::shared_ptr<SWLogger> DebugLogger() {
    DebugLog& log = TheDebugLog();
    std::lock_guard<std::mutex> guard(log.lock);
    return log.logger;
}

// The marker stays beside the program; the log goes where the host's logs go, under their cap.
void OpenDebugLogIfMarked(lua_State* L) {
    DebugLog& log = TheDebugLog();
    std::lock_guard<std::mutex> guard(log.lock);
    if (log.logger) {
        return;
    }
    const std::string folder = SWExecutable::Folder();
    std::string logsFolder;
    uint64_t maxFileSize = 0;
    if (!folder.empty() && KRPluginLogs(L, logsFolder, maxFileSize) &&
        SWFileOps::Readable(folder + "krcanondebug.txt")) {
        log.logger = std::make_shared<SWLogger>(logsFolder + ZEMProductNames::kCanonPluginLog, false, true);
        log.logger->SetMaxFileSize(maxFileSize);
    }
}

// The wrapper's log lines are written as they are, never used as a format.
void LogLine(const std::string& message, int /*level*/) {
    if (std::shared_ptr<SWLogger> logger = DebugLogger()) {
        logger->WriteText(message);
    }
}

int Results(lua_State* L, bool success, std::string message) {
    if (message.size() > kMessageLimit) {
        message.resize(kMessageLimit);
    }
    lua_pushboolean(L, success);
    lua_pushlstring(L, message.data(), message.size());
    return 2;
}

// A counter the device table can hold; otherwise the counter is left out as absent, with a log line.
bool Fits(lua_State* L, const CPCACounterValue& value, const std::string& what) {
    if (!value.Present()) {
        return false;
    }
    if (value.Value() <= static_cast<uint64_t>(kLargestFieldValue)) {
        return true;
    }
    const std::string line = SWFormat("Canon %s %llu does not fit a 32-bit count and is left out.",
                                      what.c_str(), static_cast<unsigned long long>(value.Value()));
    LogLine(line, 1);
    PluginLog(L, line, 1);
    return false;
}

void WriteCounters(lua_State* L, const CPCACounters& counters) {
    if (Fits(L, counters.ColorTotal, "colour count")) {
        lua_pushnumber(L, static_cast<lua_Number>(counters.ColorTotal.Value()));
        lua_setfield(L, 1, "ColorCount");
        if (counters.ColorTotal.Value() != 0) {
            lua_pushboolean(L, 1);
            lua_setfield(L, 1, "IsColor");
        }
    }
    lua_getfield(L, 1, "SubCounters");
    if (lua_istable(L, -1)) {
        const int table = lua_gettop(L);
        for (const auto& [type, value] : counters.SubCounters()) {
            if (!Fits(L, value, SWFormat("sub-counter %d", type))) {
                continue;
            }
            LogLine(SWFormat("Adding counter %d with value %llu.", type,
                             static_cast<unsigned long long>(value.Value())),
                    2);
            lua_pushnumber(L, static_cast<lua_Number>(value.Value()));
            lua_rawseti(L, table, type);
        }
    }
    lua_pop(L, 1);
}

// The client for the device of the table at index 1, whose waits end with the address's time.
CPCAWrapper WrapperFor(lua_State* L) {
    CPCAWrapper wrapper(TableText(L, 1, "IPAddress"), kTimeoutSeconds, &LogLine);
    wrapper.mSetDeadline(KRPluginDeadline(L));
    return wrapper;
}

// The message of a failed read of `what` ("counters", "serial number").
std::string ReadError(const CPCAWrapper& wrapper, const char* what) {
    return std::string("Error occurred retrieving Canon ") + what + ". Error: " + wrapper.GetLastErrorText();
}

// Whether the device answers CPCA; when not, the message says why.
bool AnswersCPCA(CPCAWrapper& wrapper, const char* what, std::string& message) {
    bool isCPCA = false;
    if (!wrapper.IsCPCADevice(isCPCA)) {
        message = ReadError(wrapper, what);
        return false;
    }
    if (!isCPCA) {
        message = kNotCPCA;
        return false;
    }
    return true;
}

int GetSerialNumber(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    std::string serial;
    std::string message;
    {
        CPCAWrapper wrapper = WrapperFor(L);
        if (AnswersCPCA(wrapper, "serial number", message)) {
            serial = wrapper.GetDeviceSerial();
            if (serial.empty()) {
                message = ReadError(wrapper, "serial number");
            }
        }
    }
    if (!serial.empty()) {
        lua_pushlstring(L, serial.data(), serial.size());
        lua_setfield(L, 1, "SerialNumber");
        return Results(L, true, {});
    }
    return Results(L, false, message);
}

int GetCanonCounters(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    CPCACounters counters;
    std::string message;
    bool success = false;
    {
        CPCAWrapper wrapper = WrapperFor(L);
        if (AnswersCPCA(wrapper, "counters", message)) {
            success = wrapper.mblnGetAllCounters(counters);
            if (!success) {
                message = ReadError(wrapper, "counters");
            }
        }
    }
    if (success) {
        WriteCounters(L, counters);
    }
    return Results(L, success, message);
}

const luaL_Reg kFunctions[] = {
    {"GetCanonCounters", &GetCanonCounters},
    {"GetSerialNumber", &GetSerialNumber},
    {nullptr, nullptr},
};

}  // namespace

extern "C" __attribute__((visibility("default"))) bool InitializePlugin(lua_State* L) {
    OpenDebugLogIfMarked(L);
    RegisterPluginFunctions(L, kFunctions);
    return true;
}
