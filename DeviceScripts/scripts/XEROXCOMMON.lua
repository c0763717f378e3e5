--Key:XEROXCOMMON
--Ver:1.0.0
-- Xerox printers (enterprise 253).

XeroxCommon = { Enterprise = "1.3.6.1.4.1.253", Vendor = "Xerox" }

function XeroxCommon.Adjust(device)
    -- Xerox agents put the system software version into sysDescr after "SS", a word of its own: "ESS" names
    -- another part.
    local version = string.match(device.Description or "", "%f[%w]SS%s+([%d%.]+)")
    if version then
        device.Firmware = version
    end
end

RegisterVendorProfile(XeroxCommon.Enterprise, XeroxCommon)
