--Key:SAMSUNGCOMMON
--Ver:1.0.0
-- Samsung printers (enterprise 236).

SamsungCommon = { Enterprise = "1.3.6.1.4.1.236", Vendor = "Samsung" }

function SamsungCommon.Adjust(device)
    -- Supply names carry the cartridge's serial number: "Toner S/N:CRUM-16021314488".
    for _, consumable in ipairs(device.Consumables) do
        local name, serial = string.match(consumable.Name or "", "^(.-)%s*S/N%s*:%s*(%S+)$")
        if serial then
            consumable.Serial = serial
            if name ~= "" then
                consumable.Name = name
            end
        end
    end
end

RegisterVendorProfile(SamsungCommon.Enterprise, SamsungCommon)
