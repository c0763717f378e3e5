--Key:BROTHERCOMMON
--Ver:1.0.0
-- Brother printers and print servers (enterprise 2435).

BrotherCommon = { Enterprise = "1.3.6.1.4.1.2435", Vendor = "Brother" }

function BrotherCommon.Adjust(device)
    -- The model is in hrDeviceDescr ("Brother MFC-9970CDW"); the print server's name is in sysDescr.
    if device.DeviceShortName then
        device.DeviceShortName = string.gsub(device.DeviceShortName, "^Brother%s+", "")
    end
end

RegisterVendorProfile(BrotherCommon.Enterprise, BrotherCommon)
