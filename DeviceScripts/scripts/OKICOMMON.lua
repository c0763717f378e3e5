--Key:OKICOMMON
--Ver:1.0.0
-- OKI printers (enterprise 2001).

OkiCommon = { Enterprise = "1.3.6.1.4.1.2001", Vendor = "OKI" }

function OkiCommon.Adjust(device)
    if device.DeviceShortName then
        device.DeviceShortName = string.gsub(device.DeviceShortName, "^OKI%s+", "")
    end
end

RegisterVendorProfile(OkiCommon.Enterprise, OkiCommon)
