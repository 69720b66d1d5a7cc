-- support.lua - shared by the Windows host's test scripts: the texts that
-- CallBack receives, checks that name the case, and a table-driven runner.
local support = {}

support.texts = {}
support.onText = nil  -- optional function(text), run after a text is recorded

function CallBack(text)
  support.texts[#support.texts + 1] = text
  if support.onText then support.onText(text) end
end

local failures = 0

function support.check(ok, what)
  if not ok then
    failures = failures + 1
    io.stderr:write("FAILED: ", what, "\n")
  end
end

-- Compares the texts since the last call with want, then forgets them.
function support.expectTexts(want, what)
  local got = support.texts
  support.texts = {}
  local same = #got == #want
  for i = 1, #want do same = same and got[i] == want[i] end
  support.check(same, ("%s: texts {%s}, want {%s}"):format(what, table.concat(got, ", "), table.concat(want, ", ")))
end

-- The number of results and the results of f(...), the Lua stack top
-- unchanged around the call being part of what Lua itself guarantees.
function support.call(f, ...)
  return select("#", f(...)), ...
end

function support.finish(name)
  if failures > 0 then error(("%s: %d checks failed"):format(name, failures), 0) end
  print(name .. ": ok")
end

return support
