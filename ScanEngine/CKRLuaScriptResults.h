#pragma once

#include <string>

#include "ScanEngine/CKRLuaScannedDevices.h"
#include "ScanEngine/ScanEngineTypes.h"

struct lua_State;

// Turns the three values that GetScanResults returned (message, result, ok) into device records.
// tableIndex is the stack position of the first of the three (the message); the result is at
// tableIndex + 1 and ok at tableIndex + 2. Returns SCANENGINE_SCANNED, with errorText emptied, or
// SCANENGINE_UNEXPECTED with errorText saying why ("Invalid return parameter.", "Script failed: %s", the
// type message of a rejected device, ...). The reading runs in its own protected call, so a metamethod
// that raises cannot escape: that ends as SCANENGINE_UNEXPECTED with "Error scanning device: %s". The
// stack is left as found.
ScanEngineResult KRTranslateScanResults(lua_State* L, int tableIndex, CKRLuaScannedDevices& devices,
                                        std::string& errorText);

// Calls the global GetScanResults(devices.IPAddress, devices.SysObjectID) in protected mode and
// translates its three results with KRTranslateScanResults. A Lua error gives SCANENGINE_UNEXPECTED with
// "Error scanning device: %s". The stack is left as found.
ScanEngineResult KRCallGetScanResults(lua_State* L, CKRLuaScannedDevices& devices, std::string& errorText);
