--Key:STRICT
--Ver:1.0.0
-- Guards the globals of a device script: inside functions, reading or assigning a global that was never
-- set at a chunk's top level is an error, so a misspelt name fails loudly instead of reading nil or
-- leaking a value into the next script. Top-level code and the host may do as they please.

local declared = {}
-- Globals that exist only in some states (the plug-ins create Plugins).
local optional = { Plugins = true }

local function calledFromFunction()
    local info = debug.getinfo(3, "S")
    return info ~= nil and info.what == "Lua"
end

-- Makes a global known without giving it a value.
function Declare(name)
    declared[name] = true
end

-- True when the global holds a value; never an error.
function GlobalExists(name)
    return rawget(_G, name) ~= nil
end

setmetatable(_G, {
    __newindex = function(t, name, value)
        if not declared[name] and calledFromFunction() then
            error("assignment to undeclared global '" .. tostring(name) .. "'", 2)
        end
        declared[name] = true
        rawset(t, name, value)
    end,
    __index = function(_, name)
        if not declared[name] and not optional[name] and calledFromFunction() then
            error("global '" .. tostring(name) .. "' is not declared", 2)
        end
        return nil
    end,
})
