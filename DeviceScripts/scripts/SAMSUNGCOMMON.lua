--Key:SAMSUNGCOMMON
--Ver:1.0.0
-- Samsung printers (enterprise 236).

SamsungCommon = { Enterprise = "1.3.6.1.4.1.236", Vendor = "Samsung" }

-- A supply name and the cartridge's serial number it ends with ("Toner S/N:CRUM-16021314488"): the first "S/N"
-- that only a colon, blanks and the last word follow. Each "S/N" is looked at once, so a name of many costs
-- its length. Nil when the name carries none.
local function SplitSerial(text)
    local lastBlank = string.match(text, "^.*()%s") or 0
    local from = 1
    while true do
        local at = string.find(text, "S/N", from, true)
        if not at then
            return nil
        end
        local _, colon = string.find(text, "^%s*:", at + 3)
        if colon then
            local _, blanks = string.find(text, "^%s*", colon + 1)
            if blanks < #text and blanks >= lastBlank then
                -- The name keeps what stands before the blanks ahead of "S/N".
                local name = string.match(string.sub(text, 1, at - 1), "^(.*%S)") or ""
                return name, string.sub(text, blanks + 1)
            end
        end
        from = at + 3
    end
end

function SamsungCommon.Adjust(device)
    -- Supply names carry the cartridge's serial number: "Toner S/N:CRUM-16021314488".
    for _, consumable in ipairs(device.Consumables) do
        local name, serial = SplitSerial(consumable.Name or "")
        if serial then
            consumable.Serial = serial
            if name ~= "" then
                consumable.Name = name
            end
        end
    end
end

RegisterVendorProfile(SamsungCommon.Enterprise, SamsungCommon)
