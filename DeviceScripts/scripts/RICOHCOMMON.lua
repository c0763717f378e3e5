--Key:RICOHCOMMON
--Ver:1.0.0
-- Ricoh printers and their OEM brands (enterprise 367).

RicohCommon = { Enterprise = "1.3.6.1.4.1.367", Vendor = "Ricoh", Brands = { "Lanier", "Gestetner", "NRG" } }

function RicohCommon.Adjust(device)
    -- OEM models keep their own brand as the first word of the model name.
    local brand = string.match(device.DeviceShortName or "", "^(%a+)%s")
    if brand and string.upper(brand) ~= "RICOH" then
        device.DeviceVendor = brand
    end
end

RegisterVendorProfile(RicohCommon.Enterprise, RicohCommon)
