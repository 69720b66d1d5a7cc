-- correct-pages.lua - corrects page files under a stock Lua 5.1 interpreter
-- (lua5.1 or luajit), the way a user's script does: kelhost through require,
-- the plug-in through package.loadlib and register_in_engine.
--   lua5.1 correct-pages.lua LIBDIR FUNCTION PATH WANT TOLERANCE LEVEL [FUNCTION PATH ...]
-- For each page: FUNCTION ("AutoRotate" or "Deskew") must answer WANT within
-- TOLERANCE degrees, and a Deskew of its copy must answer within LEVEL of 0.
-- Prints one line per page; raises an error (exit status 1) when any is off.
local libdir = assert(arg[1], "usage: correct-pages.lua LIBDIR FUNCTION PATH WANT TOLERANCE LEVEL ...")
package.cpath = libdir .. "/?.so;" .. package.cpath
local kelhost = require("kelhost")
local register = assert(package.loadlib(libdir .. "/kel_AutoRotate.so", "register_in_engine"))

local texts = {}
function CallBack(text) texts[#texts + 1] = text end
register()

local failures = {}
local i = 2
while arg[i] do
    local name, path = arg[i], arg[i + 1]
    local want, tolerance, levelTolerance = tonumber(arg[i + 2]), tonumber(arg[i + 3]), tonumber(arg[i + 4])
    texts = {}
    local page = assert(kelhost.load(path))
    local r = _G[name]({"IM", page})
    local status = texts[#texts] or "(no status)"
    if not r then
        failures[#failures + 1] = path .. ": " .. name .. " gave no result, " .. status
    else
        local again = Deskew({"IM", r[1]})
        local level = again and again[2]
        print(string.format("%s %s %.9g status %s copy %dx%d deskew-of-copy %s", path, name, r[2],
                            status, r[1]:width(), r[1]:height(), tostring(level)))
        if math.abs(r[2] - want) > tolerance then
            failures[#failures + 1] = string.format("%s: %s answered %.9g, want %g", path, name, r[2], want)
        end
        if not level or math.abs(level) > levelTolerance then
            failures[#failures + 1] = path .. ": the copy is not level: " .. tostring(level)
        end
    end
    page, r = nil, nil
    collectgarbage("collect")
    i = i + 5
end

if #failures > 0 then error(table.concat(failures, "\n"), 0) end
print("all pages right")
