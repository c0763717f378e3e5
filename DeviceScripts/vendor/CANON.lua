--Key:1.3.6.1.4.1.1602
--Ver:1.0.1
-- Canon devices (enterprise 1602): the Printer MIB scan, with the page counters that SNMP does not show
-- and, when SNMP gave none, the serial number, both read over CPCA by the cpcareader plug-in.

function GetScanResults(address, sysObjectID)
    local device = ScanPrinterMIB(address, sysObjectID)
    if device == nil then
        return "Scan cancelled.", nil, false
    end
    if type(Plugins) ~= "table" or Plugins.GetCanonCounters == nil then
        WriteDebug("The cpcareader plug-in is not loaded: the Canon counters are left out.", 1)
        return "", device, true
    end
    -- A device without CPCA keeps what SNMP gave; the plug-in says why in its message.
    local read, message = Plugins.GetCanonCounters(device)
    KeepCountsInRange(device)
    if not read then
        WriteDebug("Canon counters not read: " .. tostring(message), 1)
    elseif device.SerialNumber == nil then
        local found, reason = Plugins.GetSerialNumber(device)
        if not found then
            WriteDebug("Canon serial number not read: " .. tostring(reason), 1)
        end
    end
    return "", device, true
end
