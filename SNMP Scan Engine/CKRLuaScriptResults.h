#pragma once

#include <string>

#include "SNMP Scan Engine/CKRLuaScannedDevices.h"

struct lua_State;

// Turns the three values that GetScanResults returned (message, result, ok) into device records.
// tableIndex is the stack position of the first of the three (the message); the result is at
// tableIndex + 1 and ok at tableIndex + 2. Returns 0 or 6 (ScanEngineResult).
// On 0 errorText is emptied; on 6 it holds why ("Invalid return parameter.", "Script failed: %s", the
// type message of a rejected device, ...). The reading runs in its own protected call, so a metamethod
// that raises cannot escape: that ends as 6 with "Error scanning device: %s". The stack is left as found.
int mintTranslateScanResults(lua_State* L, int tableIndex, CKRLuaScannedDevices& devices,
                             std::string& errorText);

// Calls the global GetScanResults(devices.IPAddress, devices.SysObjectID) in protected mode and
// translates its three results with mintTranslateScanResults. A Lua error gives 6 with
// "Error scanning device: %s". The stack is left as found.
int mintCallGetScanResults(lua_State* L, CKRLuaScannedDevices& devices, std::string& errorText);
