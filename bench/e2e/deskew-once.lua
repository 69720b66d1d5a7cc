-- deskew-once.lua - one Deskew of one page file, as a user's script runs it.
--   lua5.1 deskew-once.lua LIBDIR PAGE
local libdir, path = assert(arg[1]), assert(arg[2])
package.cpath = libdir .. "/?.so;" .. package.cpath
local kelhost = require("kelhost")
assert(package.loadlib(libdir .. "/kel_AutoRotate.so", "register_in_engine"))()
function CallBack() end
local page = assert(kelhost.load(path))
local r = assert(Deskew({"IM", page}), "Deskew gave no result")
print(string.format("Deskew %.9g, copy %dx%d", r[2], r[1]:width(), r[1]:height()))
