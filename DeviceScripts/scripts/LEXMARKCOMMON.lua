--Key:LEXMARKCOMMON
--Ver:1.0.0
-- Lexmark printers (enterprise 641), and the ones Lexmark builds for other makers.

LexmarkCommon = { Enterprise = "1.3.6.1.4.1.641", Vendor = "Lexmark", Brands = { "Toshiba" } }

function LexmarkCommon.Adjust(device)
    if device.DeviceShortName then
        device.DeviceShortName = string.gsub(device.DeviceShortName, "^Lexmark%s+", "")
    end
end

RegisterVendorProfile(LexmarkCommon.Enterprise, LexmarkCommon)
