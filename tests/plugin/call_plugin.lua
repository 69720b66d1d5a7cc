-- call_plugin.lua - loads the plug-in as the host does and runs both script
-- functions on a small white page; prints "call_plugin: ok" at the end.
--   lua5.1 tests/plugin/call_plugin.lua BUILD_DIR   (or luajit)
local build = assert(arg[1], "usage: call_plugin.lua BUILD_DIR")
package.cpath = build .. "/lib/?.so;" .. package.cpath
local kelhost = require "kelhost"

-- The host hands its state to register_in_engine; calling the loaded C
-- function from Lua passes the running state, which is the same thing.
local register = assert(package.loadlib(build .. "/lib/kel_AutoRotate.so", "register_in_engine"))
assert(select("#", register()) == 0, "register_in_engine returns no results")
assert(type(AutoRotate) == "function" and type(Deskew) == "function", "both functions registered")

local texts = {}
function CallBack(text) texts[#texts + 1] = text end

local function expectTexts(want)
  assert(#texts == #want, ("%d texts, want %d: %s"):format(#texts, #want, table.concat(texts, " ")))
  for i = 1, #want do
    assert(texts[i] == want[i], ("text %d is %s, want %s"):format(i, tostring(texts[i]), want[i]))
  end
  texts = {}
end

local function expectResult(result, page)
  assert(type(result) == "table", "a result table")
  local copy, angle = result[1], result[2]
  assert(type(copy) == "userdata" and type(angle) == "number", "an LBitmap at [1], a number at [2]")
  local quarter = math.abs(angle) == 90
  assert(copy:width() == (quarter and page:height() or page:width()) or angle % 90 ~= 0, "copy's size")
  assert(copy:dpi() == page:dpi(), "resolution kept")
end

local page = kelhost.new(320, 240, 150)
expectResult(AutoRotate({"IM", page}), page)
expectTexts({"AutoRotate:%0", "AutoRotate:%10", "AutoRotate:%100", "AutoRotate:OK"})

-- Within ten seconds the driver's 10 per cent repeats the last one: held back.
expectResult(Deskew({"IM", page}), page)
expectTexts({"Deskew:%1", "Deskew:%100", "Deskew:OK"})

assert(select("#", AutoRotate()) == 0, "no page: no results")
expectTexts({"AutoRotate:%0", "AutoRotate:%100", "AutoRotate:FAIL"})

print("call_plugin: ok")
