-- progress.lua - status texts and the progress sequences of a run of calls
-- in one process (the two report states are process-wide), and the result
-- table with its 8-byte LBitmap block.
local support = dofile(arg[0]:gsub("[^/\\]+$", "") .. "support.lua")
local page = kelhost.new(320, 240, 150)

local steps = {
  {"first AutoRotate", AutoRotate, {"IM", page}, 1,
   {"AutoRotate:%0", "AutoRotate:%10", "AutoRotate:%100", "AutoRotate:OK"}},
  {"second AutoRotate: the driver's 10 is held", AutoRotate, {"IM", page}, 1,
   {"AutoRotate:%0", "AutoRotate:%100", "AutoRotate:OK"}},
  {"Deskew after it: its 10 is held too", Deskew, {"IM", page}, 1,
   {"Deskew:%1", "Deskew:%100", "Deskew:OK"}},
  {"no page: FAIL", AutoRotate, nil, 0, {"AutoRotate:%0", "AutoRotate:%100", "AutoRotate:FAIL"}},
  {"Deskew again", Deskew, {"IM", page}, 1, {"Deskew:%1", "Deskew:%100", "Deskew:OK"}},
}
for _, s in ipairs(steps) do
  local what, f, params, wantCount, wantTexts = s[1], s[2], s[3], s[4], s[5]
  local results = params and {f(params)} or {f()}
  support.check(#results == wantCount, ("%s: %d results, want %d"):format(what, #results, wantCount))
  support.expectTexts(wantTexts, what)
  local result = results[1]
  if wantCount == 1 and type(result) == "table" then
    local copy, angle = result[1], result[2]
    support.check(tostring(copy):match("^LBitmap 320 x 240, 150 dpi"), what .. ": the copy is an LBitmap of the page's size")
    support.check(angle == 0, what .. ": a white page needs no turn, angle " .. tostring(angle))
    local bytes, selfOk = kelwin.block(copy)
    support.check(bytes == 8 and selfOk, ("%s: block of %d bytes, self %s"):format(what, bytes, tostring(selfOk)))
    support.check(rawequal(debug.getmetatable(copy), debug.getregistry().LBitmap), what .. ": the host's metatable")
  end
end
support.finish("progress")
