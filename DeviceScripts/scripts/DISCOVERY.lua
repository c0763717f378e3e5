--Key:DISCOVERY
--Ver:1.0.0
-- Names a script for devices that no key and no vendor prefix matched. The core scripts loaded after this one
-- register, at their top level, the enterprise prefixes a vendor's script also serves (OEM brands, older
-- enterprise numbers) with RegisterDiscoveryKey: discovery runs before any device script is loaded.

DiscoveryKeys = {}

function RegisterDiscoveryKey(vendorId, key)
    DiscoveryKeys[vendorId] = key
end

-- Returns the key of the script to use and true, or an empty text and false.
function DiscoverDeviceScript(vendorId)
    local key = DiscoveryKeys[vendorId or ""]
    if type(key) == "string" and key ~= "" then
        return key, true
    end
    return "", false
end
