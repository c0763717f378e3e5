--Key:BROTHERCOMMON
--Ver:1.0.0
-- Brother printers and print servers (enterprise 2435).

-- sysDescr names the print server ("Brother NC-7700w, Firmware Ver.1.06 ..."), not the printer.
BrotherCommon = { Enterprise = "1.3.6.1.4.1.2435", Vendor = "Brother", ModelInSysDescr = false }

-- Brother's own object for the printer's serial number, for agents whose Printer MIB has none.
BrotherCommon.SerialNumberOid = "1.3.6.1.4.1.2435.2.3.9.4.2.1.5.5.1.0"

function BrotherCommon.Adjust(device)
    -- The model is in hrDeviceDescr ("Brother MFC-9970CDW").
    if device.DeviceShortName then
        device.DeviceShortName = string.gsub(device.DeviceShortName, "^Brother%s+", "")
    end
    if not device.SerialNumber then
        RunOptionalStep("Brother serial number", function()
            device.SerialNumber = ReadOptionalText(BrotherCommon.SerialNumberOid)
        end)
    end
end

RegisterVendorProfile(BrotherCommon.Enterprise, BrotherCommon)
