-- cancel.lua - cancellation through the real named event: set before the
-- call, during the analysis (from CallBack and from another thread), during
-- the rotation; another process's event is ignored; every cancellation is
-- seen once and logged at DEBUG.
local support = dofile(arg[0]:gsub("[^/\\]+$", "") .. "support.lua")
local page = kelhost.new(320, 240, 150)
local eventName = kelhost.eventname()
kelwin.capturelog()

local function cancelOn(wanted)
  support.onText = function(text) if text == wanted then kelhost.cancel() end end
end

local steps = {
  {"set before the call", AutoRotate, "before", {"AutoRotate:FALSE"}},
  {"set during the analysis", AutoRotate, "AutoRotate:%0", {"AutoRotate:%0", "AutoRotate:FALSE"}},
  {"set during the rotation", Deskew, "Deskew:%10", {"Deskew:%1", "Deskew:%10", "Deskew:FALSE"}},
}
for _, s in ipairs(steps) do
  local what, f, on, want = s[1], s[2], s[3], s[4]
  if on == "before" then kelhost.cancel() else cancelOn(on) end
  support.check(select("#", f({"IM", page})) == 0, what .. ": no results")
  support.onText = nil
  support.expectTexts(want, what)
  support.check(not kelwin.eventset(), what .. ": the cancellation is used up")
end

-- The plug-in logs the two it saw; the third was the bitmap library's.
local records = kelwin.logrecords()
support.check(#records == 2, ("%d log records, want 2: %s"):format(#records, table.concat(records, " | ")))
for i = 1, #records do
  support.check(records[i] == "DEBUG include/OutputStuff:278 Canceled() :" .. eventName, "record " .. records[i])
end

-- Another process's event is no cancellation.
support.check(kelwin.signal("Local\\QORVANTE_CANCELED_EVENT_" .. (kelwin.pid() + 1)), "other event signalled")
local result = AutoRotate({"IM", page})
support.check(type(result) == "table", "another process's event: the call ends normally")
support.texts = {}

-- Set from another thread while a large page is analysed: the analysis'
-- progress step or the rotation sees it.
local big = kelhost.new(2480, 3508, 300)
support.onText = function(text) if text == "Deskew:%1" then kelwin.cancelsoon() end end
support.check(select("#", Deskew({"IM", big})) == 0, "cancelled from another thread: no results")
support.onText = nil
local got = table.concat(support.texts, ", ")
support.check(got == "Deskew:%1, Deskew:FALSE" or got == "Deskew:%1, Deskew:%10, Deskew:FALSE",
              "cancelled from another thread: texts " .. got)
support.texts = {}
support.check(not kelwin.eventset(), "the thread's cancellation is used up")
support.finish("cancel")
