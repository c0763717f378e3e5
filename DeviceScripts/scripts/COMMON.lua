--Key:COMMON
--Ver:1.0.0
-- Helpers every device script may use: SNMP reads in few requests, text cleaning, and readers of the
-- standard Printer MIB (RFC 3805) and Host Resources MIB (RFC 2790) that fill a device table.

OID = {
    sysDescr = "1.3.6.1.2.1.1.1.0",
    sysUpTime = "1.3.6.1.2.1.1.3.0",
    sysName = "1.3.6.1.2.1.1.5.0",
    sysLocation = "1.3.6.1.2.1.1.6.0",
    hrDeviceTable = "1.3.6.1.2.1.25.3.2.1",
    hrPrinterTable = "1.3.6.1.2.1.25.3.5.1",
    prtGeneralTable = "1.3.6.1.2.1.43.5.1.1",
    prtMarkerTable = "1.3.6.1.2.1.43.10.2.1",
    prtMarkerSuppliesTable = "1.3.6.1.2.1.43.11.1.1",
    prtMarkerColorantTable = "1.3.6.1.2.1.43.12.1.1",
    prtConsoleDisplayBufferTable = "1.3.6.1.2.1.43.16.5.1",
    prtAlertTable = "1.3.6.1.2.1.43.18.1.1",
    hrDevicePrinter = "1.3.6.1.2.1.25.3.1.5",
}

-- Sub-counter types used by the core scripts.
SubCounterType = { Total = 13, TotalMono = 14, TotalColor = 15 }

-- Consumable level types and the enumerated levels.
LevelType = { Enumerated = 1, Percentage = 2, Absolute = 3 }
EnumLevel = { Unknown = 0, OK = 1, Empty = 2, Low = 3, Mid = 4, High = 5, Full = 6 }

-- Colour of a supply: 0 none or unknown, 1 black, 2 cyan, 3 magenta, 4 yellow, 5 any other colour.
ColorType = { None = 0, Black = 1, Cyan = 2, Magenta = 3, Yellow = 4, Other = 5 }

-- Type of a supply (its ConsumeType).
ConsumeType = {
    BlackToner = 1, CyanToner = 2, MagentaToner = 3, YellowToner = 4, WasteToner = 5, OtherToner = 6, Paper = 7,
    Fuser = 8, Staples = 9, MaintenanceKit = 10, PhotoConductor = 11, TransferUnit = 12, Developer = 13,
    CoronaWire = 14, FuserOil = 15, FuserOilWick = 16, FuserCleaningPad = 17, FuserOiler = 18, CleanerUnit = 19,
    DrumKit = 20, Belt = 21, DocumentFeeder = 22, Other = 23,
}

function WriteDebug(message, level)
    cWriteDebug(tostring(message), level or 2)
end

-- True when the engine's owner asked to stop.
function ReportProgress(percent)
    return cReportProgress(percent) == true
end

-- Runs one optional step of a scan in protected mode: a step that fails (an SNMP time-out, a broken
-- table) is logged and the device is kept with what the other steps read. Returns true when it ran.
function RunOptionalStep(name, step, ...)
    local ok, message = pcall(step, ...)
    if not ok then
        WriteDebug(string.format("%s failed; the device is kept without it: %s", name, tostring(message)), 1)
    end
    return ok
end

---------------------------------------------------------------------------------------------------------
-- Text helpers

-- Every text rule here reads a text in a few passes, whatever an agent sends: no pattern whose parts can retry
-- each other over a long run of one kind, and no match over a whole text for each of its words.

function Trim(text)
    -- Blanks alone first: over them the match below would retry at every blank.
    if type(text) ~= "string" or not string.find(text, "%S") then
        return ""
    end
    return (string.match(text, "^%s*(.*%S)"))
end

-- Raw octets to a plain text: cut at the first NUL (agents that send C strings), blank out control
-- bytes and anything outside printable ASCII, trim.
function CleanText(octets)
    if type(octets) ~= "string" then
        return ""
    end
    local nul = string.find(octets, "\0", 1, true)
    if nul then
        octets = string.sub(octets, 1, nul - 1)
    end
    octets = string.gsub(octets, "[^\32-\126]", " ")
    return Trim(octets)
end

-- A number from an SNMP value text; nil when it is not one.
function ToNumber(value)
    if type(value) == "number" then
        return value
    end
    if type(value) ~= "string" then
        return nil
    end
    local text = Trim(value)
    if not string.find(text, "^%-?%d+$") and not string.find(text, "^%-?%d+%.%d*$") then
        return nil
    end
    return tonumber(text)
end

-- The device record holds its counts in signed 32-bit fields, and a value outside them would reject the
-- whole device. Returns the value when it fits, else nil with a log line (agents report 4294967295 for
-- "unknown" in a Counter32).
function InInt32Range(value, what)
    if value == nil then
        return nil
    end
    if value < -2147483648 or value > 2147483647 then
        WriteDebug(string.format("%s %s is out of range and is left out.", what, tostring(value)), 1)
        return nil
    end
    return value
end

-- The counts a vendor plug-in wrote into the device table, kept only where the record's fields hold them: a
-- colour count or sub-counter beyond them is left out (absent) with a log line, and the device stays.
function KeepCountsInRange(device)
    if type(device.ColorCount) == "number" then
        device.ColorCount = InInt32Range(device.ColorCount, "ColorCount")
    end
    if type(device.SubCounters) == "table" then
        for kind, value in pairs(device.SubCounters) do
            if type(value) == "number" and InInt32Range(value, "SubCounter " .. tostring(kind)) == nil then
                device.SubCounters[kind] = nil
            end
        end
    end
end

-- sysUpTime in hundredths of a second, from a count or from the "N days, H:MM:SS.hh" clock text.
function ParseTimeTicks(value)
    local count = ToNumber(value)
    if count then
        return count
    end
    if type(value) ~= "string" then
        return nil
    end
    local days = tonumber(string.match(value, "^%s*(%d+) days?")) or 0
    local h, m, s, hs = string.match(value, "%f[%d](%d+):(%d+):(%d+)%.(%d+)")
    if not h then
        return nil
    end
    return (((days * 24 + tonumber(h)) * 60 + tonumber(m)) * 60 + tonumber(s)) * 100 + tonumber(hs)
end

-- The colour a text names, as a ColorType.
function ColorFromText(text)
    local lower = string.lower(text or "")
    if string.find(lower, "black") or string.find(lower, "schwarz") or string.find(lower, "noir") then
        return ColorType.Black
    elseif string.find(lower, "cyan") then
        return ColorType.Cyan
    elseif string.find(lower, "magenta") then
        return ColorType.Magenta
    elseif string.find(lower, "yellow") or string.find(lower, "gelb") or string.find(lower, "jaune") then
        return ColorType.Yellow
    end
    return ColorType.None
end

---------------------------------------------------------------------------------------------------------
-- SNMP reads

-- Values of several objects in one request (exact get). Returns a table OID -> value text (nil when the
-- agent has none). An SNMPv1 agent fails a whole request for one missing object, so when nothing came
-- back the objects are asked one by one.
function SNMPGetValues(oids)
    local function ask(list)
        local requests = {}
        for i, oid in ipairs(list) do
            requests[i] = { Oid = oid, Value = "*UNSET*" }
        end
        cGetSNMPValues(requests, true)
        local values, any = {}, false
        for i, oid in ipairs(list) do
            local value = requests[i].Value
            if value ~= nil and value ~= "*UNSET*" then
                values[oid] = value
                any = true
            end
        end
        return values, any
    end
    local values, any = ask(oids)
    if not any and #oids > 1 then
        for _, oid in ipairs(oids) do
            local one = ask({ oid })
            values[oid] = one[oid]
        end
    end
    return values
end

-- The rows a get-bulk walk below an OID gives, each as the rest of its OID after that one ("3.1" below a
-- table, "1" below a column) and its value, in the agent's order.
local function SNMPWalkBelow(baseOid, binary)
    local rows = {}
    if binary then
        cGetSNMPTableBinary(baseOid, rows)
    else
        cGetSNMPTable(baseOid, rows)
    end
    local prefix = baseOid .. "."
    local below = {}
    for _, row in ipairs(rows) do
        local oid = string.gsub(row.Oid or "", "^%.", "")
        if string.sub(oid, 1, #prefix) == prefix then
            below[#below + 1] = { Rest = string.sub(oid, #prefix + 1), Value = row.Value }
        end
    end
    return below
end

-- Walks a table with get-bulk requests. Returns columns[column][index] = value and the row indexes in
-- the order the agent gave them (index texts such as "1.3").
function SNMPReadTable(tableOid, binary)
    local columns, indexes, seen = {}, {}, {}
    for _, row in ipairs(SNMPWalkBelow(tableOid, binary)) do
        local column, index = string.match(row.Rest, "^(%d+)%.(.+)$")
        column = tonumber(column)
        if column then
            columns[column] = columns[column] or {}
            columns[column][index] = row.Value
            if not seen[index] then
                seen[index] = true
                indexes[#indexes + 1] = index
            end
        end
    end
    return columns, indexes
end

-- One column of a table: values by row index, and the indexes in the agent's order.
function SNMPReadColumn(columnOid, binary)
    local values, indexes = {}, {}
    for _, row in ipairs(SNMPWalkBelow(columnOid, binary)) do
        if values[row.Rest] == nil then
            indexes[#indexes + 1] = row.Rest
        end
        values[row.Rest] = row.Value
    end
    return values, indexes
end

-- Exact gets of several columns of known rows, a few objects per request. Returns columns[column][index].
function SNMPGetCells(tableOid, columns, indexes)
    local oids, cells = {}, {}
    for _, column in ipairs(columns) do
        cells[column] = {}
        for _, index in ipairs(indexes) do
            oids[#oids + 1] = { column, index, tableOid .. "." .. column .. "." .. index }
        end
    end
    local batch = 20
    for first = 1, #oids, batch do
        local list = {}
        for i = first, math.min(first + batch - 1, #oids) do
            list[#list + 1] = oids[i][3]
        end
        local values = SNMPGetValues(list)
        for i = first, math.min(first + batch - 1, #oids) do
            cells[oids[i][1]][oids[i][2]] = values[oids[i][3]]
        end
    end
    return cells
end

-- Raw octets of one object; nil when the agent has none.
function SNMPGetBinary(oid)
    local requests = { { Oid = oid } }
    cGetSNMPBinaryValue(requests, true)
    return requests[1].Value
end

-- The last arc of an index text ("1.3" gives 3).
function LastArc(index)
    return tonumber(string.match(index or "", "%f[%d](%d+)$"))
end

---------------------------------------------------------------------------------------------------------
-- Device table

function NewDevice(address)
    return {
        IPAddress = address,
        SubCounters = {},
        Consumables = {},
        Alerts = {},
        LCDLines = {},
    }
end

-- sysDescr, sysUpTime, sysName and sysLocation in one request. Returns sysDescr.
function ReadSystemGroup(device)
    local values = SNMPGetValues({ OID.sysDescr, OID.sysUpTime, OID.sysName, OID.sysLocation })
    local descr = CleanText(values[OID.sysDescr])
    device.HostName = CleanText(values[OID.sysName])
    device.Location = CleanText(values[OID.sysLocation])
    device.UpTime = ParseTimeTicks(values[OID.sysUpTime])
    return descr
end

-- Model name, status and detected errors of the printer device in the Host Resources MIB. Returns the
-- printer's hrDeviceIndex.
function ReadHostResources(device)
    local types, indexes = SNMPReadColumn(OID.hrDeviceTable .. ".2", false)
    local printer
    for _, index in ipairs(indexes) do
        if string.gsub(types[index] or "", "^%.", "") == OID.hrDevicePrinter then
            printer = index
            break
        end
    end
    printer = printer or indexes[1] or "1"
    local values = SNMPGetValues({ OID.hrDeviceTable .. ".3." .. printer, OID.hrPrinterTable .. ".1." .. printer })
    device.DeviceShortName = CleanText(values[OID.hrDeviceTable .. ".3." .. printer])
    if device.DeviceShortName == "" then
        device.DeviceShortName = nil
    end
    device.PrinterStatus = ToNumber(values[OID.hrPrinterTable .. ".1." .. printer])
    -- The first octet of hrPrinterDetectedErrorState holds the bits lowPaper (128) to serviceRequested (1).
    local errorState = SNMPGetBinary(OID.hrPrinterTable .. ".2." .. printer)
    if type(errorState) == "string" and #errorState > 0 then
        device.Status = string.byte(errorState, 1)
    else
        device.Status = 0
    end
    device.PrinterIndex = printer
    return printer
end

-- The text of an object that agents may leave empty or fill with "NULL"; nil when it holds nothing.
function ReadOptionalText(oid)
    local text = CleanText(SNMPGetBinary(oid))
    if text == "" or string.upper(text) == "NULL" then
        return nil
    end
    return text
end

-- Serial number and the name the administrator gave the printer (row of the printer's hrDeviceIndex).
function ReadGeneral(device)
    local row = device.PrinterIndex or "1"
    device.SerialNumber = ReadOptionalText(OID.prtGeneralTable .. ".17." .. row)
    device.FriendlyName = ReadOptionalText(OID.prtGeneralTable .. ".16." .. row)
end

-- Page count of the first marker, its unit, and whether it prints in colour when the marker says how many
-- colorants it has.
function ReadMarkers(device)
    local lifeCounts, indexes = SNMPReadColumn(OID.prtMarkerTable .. ".4", false)
    local first = indexes[1]
    if not first then
        return
    end
    local life = InInt32Range(ToNumber(lifeCounts[first]), "LifeCount")
    if life and life >= 0 then
        device.LifeCount = life
        device.SubCounters[SubCounterType.Total] = life
    end
    local cells = SNMPGetCells(OID.prtMarkerTable, { 3, 6 }, { first })
    device.LifeCountUnits = InInt32Range(ToNumber(cells[3][first]), "LifeCountUnits")
    local colorants = ToNumber(cells[6][first])
    if colorants ~= nil then
        device.IsColor = colorants > 1
    end
end

-- Colour names of the colorant table by colorant index.
function ReadColorants()
    local names = {}
    for index, value in pairs(SNMPReadColumn(OID.prtMarkerColorantTable .. ".4", true)) do
        names[LastArc(index)] = CleanText(value)
    end
    return names
end

local function IsProcessColor(color)
    return color == ColorType.Cyan or color == ColorType.Magenta or color == ColorType.Yellow
end

-- For a marker that does not say how many colorants it has: a colorant or a supply in cyan, magenta or
-- yellow makes a colour printer.
function PrintsInColor(device, colorantNames)
    for _, name in pairs(colorantNames) do
        if IsProcessColor(ColorFromText(name)) then
            return true
        end
    end
    for _, consumable in ipairs(device.Consumables) do
        if IsProcessColor(consumable.ColorType) then
            return true
        end
    end
    return false
end

-- Printer MIB supply type (prtMarkerSuppliesType) to our consumable type.
local SupplyTypes = {
    [4] = ConsumeType.WasteToner,         -- waste toner
    [8] = ConsumeType.WasteToner,         -- waste ink
    [9] = ConsumeType.PhotoConductor,     -- opc
    [10] = ConsumeType.Developer,
    [11] = ConsumeType.FuserOil,
    [15] = ConsumeType.Fuser,
    [16] = ConsumeType.CoronaWire,
    [17] = ConsumeType.FuserOilWick,
    [18] = ConsumeType.CleanerUnit,
    [19] = ConsumeType.FuserCleaningPad,
    [20] = ConsumeType.TransferUnit,
    [22] = ConsumeType.FuserOiler,
    [32] = ConsumeType.Staples,
}
local ColorantSupplies = { [3] = true, [5] = true, [6] = true, [7] = true, [21] = true }

-- Toner, ink and their cartridges: the toner of their colour, or other toner.
local Colorant = "colorant"

-- A supply without a known type is named for what it is; the first pattern its name holds decides. A cleaner
-- is named for the part it cleans, and a cartridge for its purpose when it holds no colorant; a cleaning pad
-- of the fuser stays with the fuser.
local SupplyNames = {
    { "drum", ConsumeType.DrumKit },
    { "%f[%a]cleaner", ConsumeType.CleanerUnit },     -- "Transfer Belt Cleaner"
    { "belt", ConsumeType.Belt },
    { "maintenance", ConsumeType.MaintenanceKit },
    { "fuser", ConsumeType.Fuser },
    { "feeder", ConsumeType.DocumentFeeder },
    { "staple", ConsumeType.Staples },
    { "waste", ConsumeType.WasteToner },
    { "collection", ConsumeType.WasteToner },         -- "Toner Collection Unit"
    { "fusing", ConsumeType.Fuser },
    { "developer", ConsumeType.Developer },
    { "photoconductor", ConsumeType.PhotoConductor },
    { "%f[%a]opc%f[%A]", ConsumeType.PhotoConductor },
    { "imaging unit", ConsumeType.PhotoConductor },
    { "imaging kit", ConsumeType.PhotoConductor },
    { "transfer", ConsumeType.TransferUnit },
    { "%f[%a]cleaning", ConsumeType.CleanerUnit },    -- "Cleaning Cartridge"
    { "%f[%a]stamp", ConsumeType.Other },             -- a fax's "Stamp Cartridge"
    { "%f[%a]toner", Colorant },
    { "%f[%a]ink%f[%A]", Colorant },
    { "cartridge", Colorant },                        -- "Black Cartridge HP CF410A", "Cartridge 719"
}

local TonerOfColor = {
    [ColorType.Black] = ConsumeType.BlackToner,
    [ColorType.Cyan] = ConsumeType.CyanToner,
    [ColorType.Magenta] = ConsumeType.MagentaToner,
    [ColorType.Yellow] = ConsumeType.YellowToner,
}

local function ColorantType(color)
    return TonerOfColor[color] or ConsumeType.OtherToner
end

function ConsumableType(supplyType, color, name)
    if ColorantSupplies[supplyType] then
        return ColorantType(color)
    end
    if SupplyTypes[supplyType] then
        return SupplyTypes[supplyType]
    end
    local lower = string.lower(name or "")
    for _, rule in ipairs(SupplyNames) do
        if string.find(lower, rule[1]) then
            if rule[2] == Colorant then
                return ColorantType(color)
            end
            return rule[2]
        end
    end
    return ConsumeType.Other
end

-- Level of a supply from its maximum and current level, with the Printer MIB's special values
-- (-2 unknown, -3 some remaining).
function SupplyLevel(maximum, level)
    if level == nil or level == -2 or level == -1 then
        return LevelType.Enumerated, EnumLevel.Unknown
    end
    if level == -3 then
        return LevelType.Enumerated, EnumLevel.OK
    end
    if level < 0 then
        return LevelType.Enumerated, EnumLevel.Unknown
    end
    if maximum and maximum > 0 then
        local percent = math.floor(level * 100 / maximum + 0.5)
        if percent > 100 then
            percent = 100
        end
        return LevelType.Percentage, percent
    end
    return LevelType.Absolute, level
end

-- The supplies, their colours named by themselves or by their entry in colorantNames (ReadColorants).
function ReadSupplies(device, colorantNames)
    colorantNames = colorantNames or {}
    local names, indexes = SNMPReadColumn(OID.prtMarkerSuppliesTable .. ".6", true)
    if #indexes == 0 then
        return
    end
    local supplies = SNMPGetCells(OID.prtMarkerSuppliesTable, { 3, 5, 8, 9 }, indexes)
    for _, index in ipairs(indexes) do
        local name = CleanText(names[index])
        local supplyType = ToNumber(supplies[5][index]) or 2
        -- The supply's own name wins over its colorant entry, which some agents number wrongly.
        local color = ColorFromText(name)
        if color == ColorType.None then
            local colorant = colorantNames[ToNumber(supplies[3][index])]
            if colorant and colorant ~= "" then
                color = ColorFromText(colorant)
                if color == ColorType.None then
                    color = ColorType.Other
                end
            end
        end
        local levelType, level = SupplyLevel(ToNumber(supplies[8][index]),
            InInt32Range(ToNumber(supplies[9][index]), "Supply level"))
        device.Consumables[#device.Consumables + 1] = {
            ConsumeType = ConsumableType(supplyType, color, name),
            LevelType = levelType,
            Level = level,
            Status = 0,
            RowIndex = InInt32Range(LastArc(index), "Supply row") or 0,
            Name = name,
            ColorType = color,
        }
    end
end

function ReadAlerts(device)
    local codes, indexes = SNMPReadColumn(OID.prtAlertTable .. ".7", false)
    if #indexes == 0 then
        return
    end
    local alerts = SNMPGetCells(OID.prtAlertTable, { 2, 3, 4, 8 }, indexes)
    for _, index in ipairs(indexes) do
        local code = InInt32Range(ToNumber(codes[index]), "Alert code")
        if code then
            device.Alerts[#device.Alerts + 1] = {
                Code = code,
                Description = CleanText(alerts[8][index]),
                Group = InInt32Range(ToNumber(alerts[4][index]), "Alert group") or 1,
                Severity = InInt32Range(ToNumber(alerts[2][index]), "Alert severity") or 1,
                TrainingLevel = InInt32Range(ToNumber(alerts[3][index]), "Alert training level") or 1,
            }
        end
    end
end

-- Lines of the operator panel that hold text.
function ReadConsole(device)
    local buffer, indexes = SNMPReadTable(OID.prtConsoleDisplayBufferTable, true)
    for _, index in ipairs(indexes) do
        local line = CleanText((buffer[2] or {})[index])
        if line ~= "" then
            device.LCDLines[#device.LCDLines + 1] = line
        end
    end
end

-- 1 when the panel or an alert says the printer sleeps (alert code 23 is subunitPowerSaver), else 0.
function SleepModeOf(device)
    for _, alert in ipairs(device.Alerts) do
        if alert.Code == 23 then
            return 1
        end
    end
    for _, line in ipairs(device.LCDLines) do
        if string.find(string.lower(line), "sleep") then
            return 1
        end
    end
    return 0
end

-- Printer makers, each with the other names it goes by on its devices (a group name of two words among them,
-- "Toshiba TEC") and the brands it sells under. A device that names a brand is delivered under the brand; one
-- that names a maker by another name, under the maker.
PrinterMakers = {
    { "Brother" },
    { "Canon" },
    { "Dell" },
    { "Epson", Names = { "Seiko Epson" } },
    { "Fujifilm", Brands = { "Fuji Xerox" } },
    { "HP", Names = { "Hewlett-Packard", "Hewlett Packard" } },
    { "Konica Minolta", Names = { "Konica-Minolta" }, Brands = { "Develop", "Konica", "Minolta" } },
    { "Kyocera", Names = { "Kyocera Mita", "Kyocera Document Solutions" },
      Brands = { "Copystar", "TA Triumph-Adler", "Triumph-Adler", "TA", "UTAX", "Olivetti" } },
    { "Lexmark" },
    { "Muratec", Names = { "Murata" } },
    { "OKI", Names = { "Okidata" } },
    { "Panasonic" },
    { "Pantum" },
    { "Ricoh", Brands = { "Savin", "Lanier", "Gestetner", "NRG", "Rex-Rotary", "Infotec", "Nashuatec" } },
    { "Samsung" },
    { "Sharp" },
    { "Sindoh" },
    { "Toshiba", Names = { "Toshiba TEC" } },
    { "Xerox" },
}

-- Vendor adjustments that the vendor scripts register by enterprise prefix ("1.3.6.1.4.1.2435"). A profile
-- holds Vendor, and may hold ModelInSysDescr = false (sysDescr names a print server, not the printer) and
-- Adjust(device, address, sysObjectID).
VendorProfiles = {}

-- The tables of MakerNames, built at the first look-up of a state: by then the core scripts and the device script
-- have registered their profiles at their top level. A profile registered later has them built again.
local deliveredForName, makerOfName, longestMakerName

function RegisterVendorProfile(enterprise, profile)
    VendorProfiles[enterprise] = profile
    deliveredForName = nil
end

-- "1.3.6.1.4.1.2435" of "1.3.6.1.4.1.2435.2.3.9.1"; nil for an OID outside the enterprises.
function EnterpriseOf(sysObjectID)
    return string.match(sysObjectID or "", "^(1%.3%.6%.1%.4%.1%.%d+)")
end

function VendorProfileOf(sysObjectID)
    local enterprise = EnterpriseOf(sysObjectID)
    return enterprise and VendorProfiles[enterprise] or nil
end

-- Every name a text may start with, in lower case: the name delivered for it, and the maker whose entry holds
-- it; and the length of the longest name. A name of PrinterMakers wins over the same name of a profile.
local function MakerNames()
    if deliveredForName then
        return deliveredForName, makerOfName, longestMakerName
    end
    local delivered, makers, longest = {}, {}, 0
    local function add(name, deliveredName, maker)
        local lower = string.lower(name)
        if not delivered[lower] then
            delivered[lower], makers[lower] = deliveredName, maker
            longest = math.max(longest, #lower)
        end
    end
    for _, entry in ipairs(PrinterMakers) do
        local maker = entry[1]
        add(maker, maker, maker)
        for _, name in ipairs(entry.Names or {}) do
            add(name, maker, maker)
        end
        for _, brand in ipairs(entry.Brands or {}) do
            add(brand, brand, maker)
        end
    end
    for _, profile in pairs(VendorProfiles) do
        add(profile.Vendor, profile.Vendor, profile.Vendor)
    end
    deliveredForName, makerOfName, longestMakerName = delivered, makers, longest
    return delivered, makers, longest
end

-- The maker a text starts with as a whole word, whatever its case, as PrinterMakers or a profile writes it, the
-- length of the name it was found by, and the maker of PrinterMakers whose entry holds that name ("Ricoh" for
-- "Savin"); nil for any other text.
function MakerNamedIn(text)
    local delivered, makers, longest = MakerNames()
    -- Only the start of a text can name a maker; the character after the name says whether the word ends there.
    local lower = string.lower(string.sub(text or "", 1, longest + 1))
    -- Longest first: "Konica Minolta" is found before "Konica", "TA Triumph-Adler" before "TA".
    for length = math.min(longest, #lower), 1, -1 do
        local name = string.sub(lower, 1, length)
        if delivered[name] and not string.find(lower, "^%w", length + 1) then
            return delivered[name], length, makers[name]
        end
    end
    return nil
end

-- Words some agents write after the model in hrDeviceDescr: a firmware version ("V4.00", "1.10",
-- "LW61.DN2.P410": three or more dotted parts), and Dell's service tag (seven capitals and digits, "4KQ7T21").
local function IsFirmwareWord(word)
    return string.find(word, "^[Vv]?%d+%.[%d%.]*$") ~= nil
        or (string.find(word, "^%w+%.%w+%.[%w%.]*$") ~= nil and string.find(word, "%d") ~= nil)
end

local function IsServiceTag(word)
    return #word == 7 and not string.find(word, "[^%dA-Z]") and string.find(word, "%d") ~= nil
        and string.find(word, "%u") ~= nil
end

-- A text that does not end in a blank, as what comes before its last word (up to the blank before it) and that
-- word; nil when it is one word.
local function SplitAtLastBlank(text)
    local blank = string.match(text, "^.*()%s")
    if not blank then
        return nil
    end
    return string.sub(text, 1, blank), string.sub(text, blank + 1)
end

-- The model alone: a name without the maker it starts with, whatever its case, and without the firmware
-- version or service tag that follows its model number ("Dell B2375dn 4KQ7T21 LW61.DN2.P410" of Dell gives
-- "B2375dn"). Nil when the name is only a maker.
function ModelName(name, maker)
    if not name then
        return nil
    end
    local named, length = MakerNamedIn(name)
    if named then
        if length == #name then
            return nil
        end
        if string.find(name, "^%s", length + 1) then
            name = Trim(string.sub(name, length + 1))
        end
    end
    -- The words are found once and dropped from the end.
    local starts, ends = {}, {}
    for first, after in string.gmatch(name, "()%S+()") do
        starts[#starts + 1] = first
        ends[#ends + 1] = after - 1
    end
    local last = #starts
    if last == 0 or ends[last] ~= #name then
        return name
    end
    -- Only while a model number stays before the word.
    local firstDigit = string.find(name, "%d")
    while last > 1 and firstDigit and firstDigit < starts[last] do
        local word = string.sub(name, starts[last], ends[last])
        if not (IsFirmwareWord(word) or (maker == "Dell" and IsServiceTag(word))) then
            break
        end
        last = last - 1
    end
    return string.sub(name, 1, ends[last])
end

-- A model name that only names a universal driver ("Generic 28C-1") says nothing of the printer.
function IsGenericModel(name)
    local lower = string.lower(name or "")
    return lower == "" or string.find(lower, "^generic%f[%A]") ~= nil
        or string.find(lower, "universal", 1, true) ~= nil
end

-- The model that a sysDescr starting with its maker names ("Xerox AltaLink C8045; SS 100.002...", "TOSHIBA
-- e-STUDIO338CS version CXTZJ..."): the text before the first separator and version word. Nil when the
-- text names no known maker, a network interface, or nothing that looks like a model.
function ModelFromSysDescr(descr)
    local lower = string.lower(descr or "")
    if not MakerNamedIn(descr) or string.find(lower, "server", 1, true)
        or string.find(lower, "ethernet", 1, true) then
        return nil
    end
    local model = string.match(descr, "^[^;,/]*")
    for _, word in ipairs({ " version", " firmware", " ver.", " rev.", " os " }) do
        local at = string.find(string.lower(model), word, 1, true)
        if at then
            model = string.sub(model, 1, at - 1)
        end
    end
    model = Trim(model)
    local before, last = SplitAtLastBlank(model)
    if before and string.find(last, "^[Vv]?%d+%.[%d%.]*$") then
        model = Trim(before)
    end
    if #model > 64 or not string.find(model, "%d") then
        return nil
    end
    return model
end

-- The maker of a device, the one its model or sysDescr starts with, else its profile's, or none: never a word
-- of a model that names no maker. The name is the model alone; a universal driver's name, or none, gives way to
-- the model a sysDescr that starts with its maker names.
function IdentifyMakerAndModel(device, profile)
    if IsGenericModel(device.DeviceShortName) and not (profile and profile.ModelInSysDescr == false) then
        device.DeviceShortName = ModelFromSysDescr(device.Description) or device.DeviceShortName
    end
    device.DeviceVendor = MakerNamedIn(device.DeviceShortName) or MakerNamedIn(device.Description)
        or (profile and profile.Vendor)
    device.DeviceShortName = ModelName(device.DeviceShortName, device.DeviceVendor)
end

-- Firmware version and date from sysDescr, for agents that name them there. Patterns are tried in order;
-- a pattern's first capture is the version.
FirmwarePatterns = {
    "[Ff]irmware [Vv]er%.?%s*([%w%.%-]+)",
    "EEPROM%s+([%w%.%-]+)",
    "OS%s+(%d[%w%.%-]*)",
    "[Ff]irmware[:%s]+([%w%.%-]+)",
    "FW[:%s]+([%w%.%-]+)",
    "[Vv]ersion%s+([%w%.%-]+)",
}

local MonthNumbers = {
    jan = "01", feb = "02", mar = "03", apr = "04", may = "05", jun = "06",
    jul = "07", aug = "08", sep = "09", oct = "10", nov = "11", dec = "12",
}

-- "yyyymmdd" from the dates agents put into sysDescr: "CIDATE mm/dd/yyyy", "mm-dd-yyyy", "(yy.mm.dd)" and
-- "Mon-dd-yyyy".
function FirmwareDateFrom(descr)
    local m, d, y = string.match(descr, "CIDATE%s+(%d%d)/(%d%d)/(%d%d%d%d)")
    if not m then
        m, d, y = string.match(descr, "(%d%d)%-(%d%d)%-(%d%d%d%d)")
    end
    if not m then
        local yy, mm, dd = string.match(descr, "%((%d%d)%.(%d%d)%.(%d%d)%)")
        if yy then
            y, m, d = "20" .. yy, mm, dd
        end
    end
    if not m then
        local month, dd, yyyy = string.match(descr, "%f[%a](%a%a%a)%-(%d%d)%-(%d%d%d%d)")
        m = MonthNumbers[string.lower(month or "")]
        if m then
            y, d = yyyy, dd
        end
    end
    if y and tonumber(m) >= 1 and tonumber(m) <= 12 and tonumber(d) >= 1 and tonumber(d) <= 31 then
        return y .. m .. d
    end
    return nil
end

-- Makers whose sysDescr names the firmware after the model in a place of their own, by the maker of
-- PrinterMakers that sysDescr starts with. A reader returns the version and the part of sysDescr that is the
-- firmware's, where its own date stands; nil when sysDescr is not of that shape.
SysDescrFirmwareReaders = {
    -- "RICOH Aficio MP C3003 1.10 / RICOH Network Printer C model", as the brands it builds for write it too:
    -- the word before the slash.
    Ricoh = function(descr)
        local slash = string.find(descr, " / ", 1, true)
        local before, word = SplitAtLastBlank(Trim(string.sub(descr, 1, slash or 0)))
        if before and IsFirmwareWord(word) then
            return word, word
        end
        return nil
    end,
    -- "Xerox WorkCentre 5225; System 55.2.0, ESS PS1.210.11, IOT 80.19.0": the System version.
    Xerox = function(descr)
        local version = string.match(descr, ";%s*System%s+(%d[%w%.%-]*)")
        return version, version
    end,
    -- Parts between semicolons, the firmware's with its date before the engine's and the network card's:
    -- "Samsung ML-2850 Series OS 1.01.15.47 02-10-2010;Engine 1.01.25;NIC V4.01.09(ML-285x) 12-16-2009" in the
    -- model's part after "OS", "Samsung CLX-3185 Series;V1.00.01.27 Mar-14-2011;Engine 1.10;NIC ..." in the part
    -- after the model's.
    Samsung = function(descr)
        local model, after = string.match(descr, "^([^;]*);?([^;]*)")
        local version = string.match(model, "OS%s+(%d[%w%.%-]*)")
        if version then
            return version, model
        end
        version = string.match(after, "^%s*([Vv]?%d+%.[%w%.%-]*)")
        return version, after
    end,
}

-- The firmware and its date: where the maker's own format of sysDescr names them, else the first version of
-- FirmwarePatterns and the first date that sysDescr holds.
function ReadFirmware(device, descr)
    local _, _, maker = MakerNamedIn(descr)
    local reader = maker and SysDescrFirmwareReaders[maker]
    if reader then
        local version, part = reader(descr)
        if version then
            device.Firmware = version
            device.FirmwareDate = FirmwareDateFrom(part)
            return
        end
    end
    for _, pattern in ipairs(FirmwarePatterns) do
        local version = string.match(descr, pattern)
        if version and string.lower(version) ~= "none" then
            device.Firmware = version
            break
        end
    end
    device.FirmwareDate = FirmwareDateFrom(descr)
end

-- The printer's serial number that some agents write into sysDescr ("...,SN:XNB0Q00053,..." or Samsung's
-- "...;S/N 4F00TEST053J"); nil when it names none or one without a digit.
SerialPatterns = { "%f[%w]SN:%s*([%w%-]+)", "%f[%w]S/N%s+([%w%-]+)" }

function SerialFromSysDescr(descr)
    for _, pattern in ipairs(SerialPatterns) do
        local serial = string.match(descr or "", pattern)
        if serial and string.find(serial, "%d") then
            return serial
        end
    end
    return nil
end

-- Makers' own objects for the printer's serial number, by enterprise, for agents whose Printer MIB and sysDescr
-- hold none.
MakerSerialNumberOids = {
    ["1.3.6.1.4.1.2435"] = "1.3.6.1.4.1.2435.2.3.9.4.2.1.5.5.1.0",  -- Brother
    ["1.3.6.1.4.1.1347"] = "1.3.6.1.4.1.1347.43.5.1.1.28.1",        -- Kyocera and the brands it builds for
}

-- The serial number where the Printer MIB has none: from sysDescr, else from the maker's own object.
function ReadSerialNumber(device, sysObjectID)
    if device.SerialNumber then
        return
    end
    device.SerialNumber = SerialFromSysDescr(device.Description)
    local oid = MakerSerialNumberOids[EnterpriseOf(sysObjectID) or ""]
    if not device.SerialNumber and oid then
        RunOptionalStep("Serial number of the maker's object", function()
            device.SerialNumber = ReadOptionalText(oid)
        end)
    end
end

-- The whole generic scan of one printer. Returns the device table, or nil when the scan was cancelled.
function ScanPrinterMIB(address, sysObjectID)
    local device = NewDevice(address)
    local profile = VendorProfileOf(sysObjectID)
    -- Identity comes first and must succeed; the tables after it are optional, each on its own. The colorants
    -- only name colours: without them the supplies are still worth keeping.
    local colorantNames = {}
    local steps = {
        { nil, function() device.Description = ReadSystemGroup(device) end },
        { nil, function() ReadHostResources(device) end },
        { nil, function() ReadGeneral(device) end },
        { "Counters", function() ReadMarkers(device) end },
        { "Colorant table", function() colorantNames = ReadColorants() end },
        { "Supplies", function() ReadSupplies(device, colorantNames) end },
        { "Alerts", function() ReadAlerts(device) end },
        { "Console panel", function() ReadConsole(device) end },
    }
    for i, step in ipairs(steps) do
        if step[1] then
            RunOptionalStep(step[1], step[2])
        else
            step[2]()
        end
        if ReportProgress(math.floor(i * 90 / #steps)) then
            return nil
        end
    end
    if device.IsColor == nil then
        device.IsColor = PrintsInColor(device, colorantNames)
    end
    ReadSerialNumber(device, sysObjectID)
    IdentifyMakerAndModel(device, profile)
    ReadFirmware(device, device.Description or "")
    device.SleepMode = SleepModeOf(device)
    if profile and profile.Adjust then
        profile.Adjust(device, address, sysObjectID)
    end
    device.UpTime = device.UpTime or -1
    return device
end
