-- rotate_page.lua - drives kelhost from a stock interpreter (lua5.1, luajit):
-- makes a page, saves and reloads it, turns it by 90 and by 3 degrees, saves
-- and reloads the turned copies, and checks sizes and pixels on the way.
--   lua5.1 tests/lua/rotate_page.lua MODULE_FOLDER WORK_FOLDER
-- Prints "rotate_page: ok" and exits 0 when every check holds.
local moduleFolder, workFolder = arg[1], arg[2]
assert(moduleFolder and workFolder, "usage: rotate_page.lua MODULE_FOLDER WORK_FOLDER")
package.cpath = moduleFolder .. "/?.so;" .. package.cpath
local kelhost = require "kelhost"

local function check(condition, message)
    if not condition then error(message, 2) end
end

local function saveAndReload(page, name)
    local path = workFolder .. "/" .. name
    page:save(path)
    local copy, info = kelhost.load(path)
    check(info.width == page:width() and info.height == page:height(), name .. ": size changed")
    check(info.dpi == page:dpi(), name .. ": resolution changed")
    return copy
end

-- a 300 x 200 page at 300 dpi: a black bar across, a red mark in the top-left corner
local page = kelhost.new(300, 200, 300)
for y = 90, 99 do
    for x = 20, 279 do kelhost.setpixel(page, x, y, 0, 0, 0) end
end
for y = 0, 3 do
    for x = 0, 3 do kelhost.setpixel(page, x, y, 255, 0, 0) end
end
page = saveAndReload(page, "page.png")
check(select(2, page:pixel(0, 0)) == 0 and page:pixel(0, 0) == 255, "the red mark survives PNG")

-- a quarter turn clockwise: the page stands up, the mark goes to the top-right
local standing = saveAndReload(assert(kelhost.rotate(page, 90)), "page-90.png")
check(standing:width() == 200 and standing:height() == 300, "90: size")
local r, g, b = standing:pixel(199, 0)
check(r == 255 and g == 0 and b == 0, "90: the mark is at the top-right")
check(standing:pixel(105, 150) == 0, "90: the bar now runs down the page")

-- 3 degrees: a canvas grown to the turned page's bounding box, new area white
local angle = math.rad(3)
local skewed = saveAndReload(assert(kelhost.rotate(page, 3)), "page-3.png")
local wantWidth = 300 * math.cos(angle) + 200 * math.sin(angle)
local wantHeight = 300 * math.sin(angle) + 200 * math.cos(angle)
check(math.abs(skewed:width() - wantWidth) <= 2, "3: width " .. skewed:width())
check(math.abs(skewed:height() - wantHeight) <= 2, "3: height " .. skewed:height())
check(skewed:pixel(0, 0) == 255, "3: the new corner is white")
local centreX, centreY = math.floor(skewed:width() / 2), math.floor(skewed:height() / 2)
local dark = 0
for y = centreY - 8, centreY + 8 do
    if skewed:pixel(centreX, y) < 128 then dark = dark + 1 end
end
check(dark >= 8 and dark <= 12, "3: the bar crosses the centre, " .. dark .. " rows")

print("rotate_page: ok")
