--Key:DEFAULT
--Ver:1.0.0
-- The scan used when no device script replaces it: the standard Printer MIB and Host Resources MIB,
-- with the adjustments of a registered vendor profile.

-- Returns a message, the device table, and true when the device table holds the result.
function GetScanResults(address, sysObjectID)
    local device = ScanPrinterMIB(address, sysObjectID)
    if device == nil then
        return "Scan cancelled.", nil, false
    end
    return "", device, true
end
