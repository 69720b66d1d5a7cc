-- result_loop.lua - many corrections in a loop, each result dropped at once:
-- the collector must free the copies as it goes, since it is told how large
-- their pixels are. Prints the peak resident set (VmHWM, kB) after the first
-- call and at the end, then "result_loop: ok".
--   lua5.1 tests/plugin/result_loop.lua BUILD_DIR SOURCE_DIR [CALLS]   (or luajit)
local build = assert(arg[1], "usage: result_loop.lua BUILD_DIR SOURCE_DIR [CALLS]")
local calls = tonumber(arg[3]) or 120
package.cpath = build .. "/lib/?.so;" .. package.cpath
local kelhost = require "kelhost"
assert(package.loadlib(build .. "/lib/kel_AutoRotate.so", "register_in_engine"))()

local function peakKb()
  local status = assert(io.open("/proc/self/status"))
  local text = status:read("*a")
  status:close()
  return tonumber(text:match("VmHWM:%s*(%d+)"))
end

function CallBack(text) end
-- Half an A4 page at 300 dpi: 6.5 MB of pixels a copy.
local page = kelhost.new(1240, 1754, 300)
assert(AutoRotate({"IM", page}), "the first call succeeds")
local before = peakKb()
for i = 1, calls do
  local result = AutoRotate({"IM", page})
  assert(result and result[1]:width() == 1240, "call " .. i .. " failed")
end
print("peak kB after the first call: " .. before)
print("peak kB after the loop: " .. peakKb())
print("result_loop: ok")
