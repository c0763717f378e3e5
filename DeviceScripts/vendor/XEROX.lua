--Key:1.3.6.1.4.1.253
--Ver:1.0.1
-- Xerox devices (enterprise 253): the Printer MIB scan; a Phaser 8400 also gets its colour page count,
-- which only a PostScript job on its print port reveals (the psreader plug-in).

local function IsPhaser8400(device)
    local names = (device.DeviceShortName or "") .. " " .. (device.Description or "")
    return string.find(names, "Phaser 8400", 1, true) ~= nil
end

function GetScanResults(address, sysObjectID)
    local device = ScanPrinterMIB(address, sysObjectID)
    if device == nil then
        return "Scan cancelled.", nil, false
    end
    if not IsPhaser8400(device) then
        return "", device, true
    end
    if type(Plugins) ~= "table" or Plugins.GetXerox8400Counters == nil then
        WriteDebug("The psreader plug-in is not loaded: the Phaser 8400 colour count is left out.", 1)
        return "", device, true
    end
    -- A busy or unreachable print port raises an error; the device is kept with what SNMP gave.
    local read = RunOptionalStep("Phaser 8400 colour count", Plugins.GetXerox8400Counters, device)
    KeepCountsInRange(device)
    if read and device.ColorCount ~= nil and device.ColorCount > 0 then
        device.IsColor = true
    end
    return "", device, true
end
