-- parameters.lua - reading the parameter tables: Lua's own argument errors,
-- refused bitmaps, calls without a page, case-blind names and atoi values.
--   kelwin-host parameters.lua [PAGE.raw]   (the hint cases need a text page)
local support = dofile(arg[0]:gsub("[^/\\]+$", "") .. "support.lua")
page = kelhost.new(64, 48, 200)

local errors = {
  {"{{}, page}", "string expected, got table"},
  {"{true, page}", "string expected, got boolean"},
  {"{}", "string expected, got table"},
  {"{'IM'}", "userdata expected, got table"},
  {"{'IM', 5}", "userdata expected, got number"},
  {"{'IM', io.stdout}", "LBitmap expected"},
  {"{'LR', {}}", "string expected, got table"},
  {"{'or', false}", "string expected, got boolean"},
  {"{'IM', page}, {'IM', 'page'}", "userdata expected, got string"},
}
for _, c in ipairs(errors) do
  local args = assert(loadstring("return " .. c[1]))
  local ok, message = pcall(AutoRotate, args())
  support.check(not ok and tostring(message):find(c[2], 1, true), c[1] .. ": error " .. tostring(message))
  support.expectTexts({}, c[1])
end

-- An LBitmap whose bitmap the host has already freed.
empty = kelhost.new(8, 8, 100)
debug.getmetatable(empty).__gc(empty)
support.check(select("#", Deskew({"IM", empty})) == 0, "empty LBitmap: no results")
support.expectTexts({"Deskew:FALSE"}, "empty LBitmap")

for _, args in ipairs({"", "5, 'x'", "{'OR', 2}", "{'IM', page}, 5", "{'XX'}", "{'zz', 1}"}) do
  local f = assert(loadstring("return " .. (args == "" and "nil" or args)))
  local n = args == "" and select("#", AutoRotate()) or select("#", AutoRotate(f()))
  support.check(n == 0, "without a page (" .. args .. "): no results")
  support.expectTexts({"AutoRotate:%0", "AutoRotate:%100", "AutoRotate:FAIL"}, "without a page (" .. args .. ")")
end

-- Names are compared without regard to case; with the lines said to run
-- across, "LR" 1 swaps the orientation decision, which on a blank page turns
-- it by a half turn.
local across = {"OR", 1}
local named = {
  {{"im", page}, 0}, {{"Im", page}, 0}, {{"iM", page}, 0},
  {{"IM", page}, {"lR", "1"}, across, 180}, {{"IM", page}, {"Lr", "  +1z"}, across, 180},
  {{"IM", page}, {"LR", 257}, {"oR", " 1"}, 180}, {{"IM", page}, {"LR", "2"}, across, 0},
}
for i, c in ipairs(named) do
  local want = table.remove(c)
  local result = AutoRotate(unpack(c))
  local angle = type(result) == "table" and result[2]
  support.check(angle == want, ("named case %d: angle %s, want %d"):format(i, tostring(angle), want))
end
support.texts = {}

-- With a text page the "OR" hint changes the measured skew: every spelling
-- of 2 (as atoi reads it, low 8 bits) gives the angle of 2.
if arg[1] then
  local text = kelwin.loadraw(arg[1])
  local function skew(...) local r = Deskew({"IM", text}, ...) return r and r[2] end
  local across, down = skew({"OR", 1}), skew({"OR", 2})
  support.check(across and down and across ~= down, ("hint 1 gives %s, hint 2 %s"):format(tostring(across), tostring(down)))
  for _, v in ipairs({"2", "  +2", "2abc", 2.9, 258, "-254"}) do
    support.check(skew({"or", v}) == down, ("OR %q reads as 2"):format(tostring(v)))
  end
  support.check(skew({"OR", "abc"}) == skew(), "OR 'abc' reads as 0")
  support.check(skew({"OR", 2}, {"OR", 1}) == down, "the leftmost OR wins")
end
support.finish("parameters")
