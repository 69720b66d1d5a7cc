-- hostile_callback.lua - a CallBack that attacks the page of the running
-- call: drops its only reference and collects, or frees it by hand through
-- its __gc. The call must never read a freed page. Prints
-- "hostile_callback: ok" at the end.
--   lua5.1 tests/plugin/hostile_callback.lua BUILD_DIR SOURCE_DIR   (or luajit)
local build = assert(arg[1], "usage: hostile_callback.lua BUILD_DIR SOURCE_DIR")
local source = assert(arg[2], "usage: hostile_callback.lua BUILD_DIR SOURCE_DIR")
package.cpath = build .. "/lib/?.so;" .. package.cpath
local kelhost = require "kelhost"
assert(package.loadlib(build .. "/lib/kel_AutoRotate.so", "register_in_engine"))()
local sample = source .. "/samples/skewed-page.png"

local texts = {}
function CallBack(text) texts[#texts + 1] = text end
local want = assert(Deskew({"IM", kelhost.load(sample)}), "an undisturbed call succeeds")[2]

-- The page lives only in the argument table, which CallBack empties.
local t = {"IM", kelhost.load(sample)}
function CallBack(s) t[2] = nil; collectgarbage(); collectgarbage() end
local r = Deskew(t)
assert(r and r[2] == want, "the call holds its page: " .. tostring(r and r[2]) .. ", want " .. want)
assert(r[1]:width() > 0)

-- CallBack frees the page by hand at its first text: refused, not read.
t = {"IM", kelhost.load(sample)}
texts = {}
function CallBack(s)
  texts[#texts + 1] = s
  local p = t[2]
  if p then debug.getmetatable(p).__gc(p) end
end
assert(select("#", Deskew(t)) == 0, "an emptied page gives no results")
assert(texts[#texts] == "Deskew:FALSE", "an emptied page ends with FALSE, not " .. tostring(texts[#texts]))
assert(tostring(t[2]) == "LBitmap (empty)")

-- Without the debug library a script does not reach the metatable.
assert(getmetatable(r[1]) == "LBitmap", "the metatable is guarded")
print("hostile_callback: ok")
