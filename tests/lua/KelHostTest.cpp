// KelHostTest.cpp - the kelhost module in a real Lua state: the LBitmap type,
// new pages and pixels, rotation, argument checks and the cancellation event.
#include "tests/lua/LuaTestSupport.h"

#include "host/bitmap/BitmapBuffer.h"
#include "host/platform/Platform.h"

namespace {

// The module and the checks below have to use the same event name, so it comes from
// CancelEventName and is not spelled out here. The buffer is local, and the returned std::string
// keeps its own copy of the text.
std::string EventName()
{
    char name[64];
    return CancelEventName(name, sizeof name);
}

// OpenEventA opens an existing event and does not create one, so asking leaves nothing behind. The
// handle is closed at once because an open handle keeps a named event alive, which would spoil the
// later check that the event is gone.
bool EventExists()
{
    HANDLE event = OpenEventA(EVENT_ALL_ACCESS, FALSE, EventName().c_str());
    if (event == nullptr) return false;
    CloseHandle(event);
    return true;
}

// The zero timeout makes the wait a poll that returns at once. A missing event also gives false,
// so false alone does not show that the event exists.
bool EventSignalled()
{
    HANDLE event = OpenEventA(EVENT_ALL_ACCESS, FALSE, EventName().c_str());
    if (event == nullptr) return false;
    bool signalled = WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
    CloseHandle(event);
    return signalled;
}

TEST(LuaKelHost, NewPageSizePixelsAndText)
{
    LuaHost host;
    // Run returns the Lua error text, so a failed assert inside the chunk shows up in the mismatch
    // with "". Pixel 29, 19 is the last one of a 30 x 20 page, since coordinates start at 0.
    EXPECT_EQ("", host.Run(R"lua(
        local page = kelhost.new(30, 20, 300)
        assert(page:width() == 30 and page:height() == 20 and page:dpi() == 300)
        local r, g, b = page:pixel(29, 19)
        assert(r == 255 and g == 255 and b == 255, "white by default")
        kelhost.setpixel(page, 29, 19, 1, 2, 3)
        r, g, b = page:pixel(29, 19)
        assert(r == 1 and g == 2 and b == 3)
        assert(tostring(page) == "LBitmap 30 x 20, 300 dpi", tostring(page))
        local red = kelhost.new(2, 2, 0, 255, 0, 0)
        r, g, b = red:pixel(1, 1)
        assert(r == 255 and g == 0 and b == 0)
        assert(debug.getmetatable(page) == debug.getregistry().LBitmap)
        assert(getmetatable(page) == "LBitmap", "the metatable is guarded")
    )lua"));
}

// Calls __gc by hand twice, and closing the state can run it once more on the same block. The
// emptied block must still be usable from Lua: tostring describes it, while a method such as width
// raises an error.
TEST(LuaKelHost, CollectingTwiceFreesOnceAndEmptiesTheBlock)
{
    LuaHost host;
    EXPECT_EQ("", host.Run(R"lua(
        local page = kelhost.new(10, 10, 150)
        local gc = debug.getmetatable(page).__gc
        gc(page)
        gc(page)
        assert(tostring(page) == "LBitmap (empty)")
        local ok, message = pcall(page.width, page)
        assert(not ok and message:find("holds no bitmap"), message)
    )lua"));
}

struct ArgumentCase {
    const char *name;
    const char *call;
    const char *expected;  // part of the message
};

// Run gives "" when a call raises nothing, so a case that wrongly succeeds fails the search for
// its expected text. That search accepts a match anywhere, so a position put before the message
// does no harm.
TEST(LuaKelHost, BadArgumentsRaiseClearErrors)
{
    // The doubled backslash leaves the escape to Lua; a real NUL in the C++ text would cut the
    // chunk short in Run. A 30000 x 30000 page keeps both sides within 40000, so it is the total
    // size that is refused. 0/0 is NaN in Lua.
    const ArgumentCase cases[] = {
        {"no path", "kelhost.load()", "string expected"},
        {"empty path", "kelhost.load('')", "path is empty"},
        {"NUL in path", "kelhost.load('a\\0b.png')", "NUL byte"},
        {"options not a table", "kelhost.load('x.png', 3)", "table expected"},
        {"dpi zero", "kelhost.load('x.png', {dpi = 0})", "option dpi must be a whole number"},
        {"dpi fraction", "kelhost.load('x.png', {dpi = 1.5})", "option dpi must be a whole number"},
        {"dpi as text", "kelhost.load('x.png', {dpi = '300'})", "number expected"},
        {"page zero", "kelhost.info('x.png', {page = 0})", "option page must be a whole number"},
        {"unknown option", "kelhost.load('x.png', {Dpi = 300})", "unknown option"},
        {"width zero", "kelhost.new(0, 10, 300)", "width must be a whole number from 1 to 40000"},
        {"side too large", "kelhost.new(40001, 1, 300)", "width must be"},
        {"over 1 GiB", "kelhost.new(30000, 30000, 300)", "exceed 1 GiB"},
        {"negative dpi", "kelhost.new(1, 1, -1)", "dpi must be"},
        {"colour out of range", "kelhost.new(1, 1, 300, 256)", "red must be"},
        {"not a bitmap", "kelhost.rotate({}, 90)", "LBitmap expected"},
        {"foreign userdata", "kelhost.save(io.stdout, 'a.png')", "LBitmap expected"},
        {"angle not finite", "kelhost.rotate(kelhost.new(2, 2, 1), 0/0)", "finite"},
        {"pixel outside", "kelhost.new(2, 2, 1):pixel(2, 0)", "x must be a whole number from 0 to 1"},
        {"setpixel outside", "kelhost.setpixel(kelhost.new(2, 2, 1), 0, -1, 0, 0, 0)", "y must be"},
        {"setpixel colour", "kelhost.setpixel(kelhost.new(2, 2, 1), 0, 0, 0, 0, 300)", "blue must be"},
        {"save extension", "kelhost.save(kelhost.new(2, 2, 1), 'page.bmp')", "unknown image file extension"},
    };
    // One state serves all cases, so each refused call must leave it usable for the next.
    LuaHost host;
    for (const ArgumentCase &c : cases) {
        std::string error = host.Run(c.call);
        EXPECT_NE(std::string::npos, error.find(c.expected)) << c.name << ": " << error;
    }
}

TEST(LuaKelHost, HostBitmapHandover)
{
    LuaHost host;
    lua_State *L = host.L;
    int top = lua_gettop(L);
    BitmapBuffer *bitmap = BitmapBuffer::Create(4, 3, 200);
    // From here the Lua block holds the bitmap, and the test does not free it itself.
    PushHostBitmap(L, bitmap);
    EXPECT_EQ(top + 1, lua_gettop(L));
    EXPECT_EQ(bitmap, ToHostBitmap(L, -1));
    EXPECT_EQ(bitmap, static_cast<LBitmapBlock *>(lua_touserdata(L, -1))->bitmap);
    EXPECT_EQ(lua_touserdata(L, -1), static_cast<LBitmapBlock *>(lua_touserdata(L, -1))->self);
    // Pops the block and keeps it reachable as a global, so the stack is back at top.
    lua_setglobal(L, "handed");
    EXPECT_EQ("", host.Run("assert(handed:width() == 4 and handed:dpi() == 200)"));

    PushHostBitmap(L, nullptr);  // nothing to hand over: nil
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 1);

    // Three values that are not bitmaps, at -3, -2 and -1. ToHostBitmap must return null for them
    // and not raise: no protected call surrounds it here, so a Lua error would end the process.
    lua_newuserdata(L, sizeof(LBitmapBlock));  // right size, no metatable
    lua_pushinteger(L, 7);
    lua_newtable(L);
    EXPECT_EQ(nullptr, ToHostBitmap(L, -3));
    EXPECT_EQ(nullptr, ToHostBitmap(L, -2));
    EXPECT_EQ(nullptr, ToHostBitmap(L, -1));
    lua_pop(L, 3);
    EXPECT_EQ(top, lua_gettop(L));
}

// Uses a bare state and not LuaHost, because the metatable must be in the registry before
// luaopen_kelhost runs. The module must then add the missing fields and leave the present
// __tostring alone.
TEST(LuaKelHost, ExistingMetatableIsKeptAndCompleted)
{
    lua_State *L = luaL_newstate();
    luaL_openlibs(L);
    luaL_newmetatable(L, LBitmapTypeName);
    lua_pushliteral(L, "host's own");
    lua_setfield(L, -2, "__tostring");
    lua_pop(L, 1);
    lua_pushcfunction(L, luaopen_kelhost);
    lua_call(L, 0, 1);
    lua_pop(L, 1);
    EXPECT_EQ(0, luaL_dostring(L, R"lua(
        local mt = debug.getregistry().LBitmap
        assert(mt.__tostring == "host's own")
        assert(type(mt.__gc) == "function" and type(mt.__index) == "table")
    )lua")) << lua_tostring(L, -1);
    lua_close(L);
}

TEST(LuaKelHost, RotateByQuarterTurnAndSmallAngle)
{
    LuaHost host;
    // A quarter turn swaps 40 x 20 to 20 x 40, so pixel 0, 0 lands on 19, 0. At 3 degrees the
    // width is about 39.9 + 1.0 = 41, with 2 pixels allowed for rounding. Comparing pixel() with
    // == looks at its first result, red.
    EXPECT_EQ("", host.Run(R"lua(
        local page = kelhost.new(40, 20, 300)
        kelhost.setpixel(page, 0, 0, 0, 0, 0)
        local turned = assert(kelhost.rotate(page, 90))
        assert(turned:width() == 20 and turned:height() == 40 and turned:dpi() == 300)
        -- clockwise: the top-left corner goes to the top-right
        assert(turned:pixel(19, 0) == 0 and turned:pixel(0, 0) == 255)
        local skewed = assert(kelhost.rotate(page, 3))
        local expectWidth = 40 * math.cos(math.rad(3)) + 20 * math.sin(math.rad(3))
        assert(math.abs(skewed:width() - expectWidth) <= 2, skewed:width())
        assert(page:width() == 40, "the source is left as it was")
    )lua"));
}

TEST(LuaKelHost, CancelStopsARotationOnce)
{
    LuaHost host;
    EXPECT_FALSE(EventSignalled());
    // The cancellation is signalled before any rotation runs, so the first one finds it pending.
    // It returns nil and a message where bad arguments raise an error.
    EXPECT_EQ("", host.Run(R"lua(
        local page = kelhost.new(200, 200, 300)
        assert(kelhost.cancel() == true)
        local none, message = kelhost.rotate(page, 3)
        assert(none == nil and message == "kelhost.rotate: canceled", message)
        assert(kelhost.rotate(page, 3), "the cancellation was taken by the first rotation")
    )lua"));
    EXPECT_FALSE(EventSignalled());
    // With no rotation to take it, this cancellation stays pending, and signalling it again still
    // succeeds.
    EXPECT_EQ("", host.Run("assert(kelhost.cancel())"));
    EXPECT_TRUE(EventSignalled());
    EXPECT_TRUE(SignalCancelEvent());
}

TEST(LuaKelHost, EventLivesWhileAnyStateHoldsTheModule)
{
    EXPECT_FALSE(EventExists());
    {
        LuaHost first;
        // The C++ literal yields two backslashes, which Lua reads as one. substr(6) drops the six
        // characters of the prefix from the real name, whose single backslash Lua would take for
        // an escape.
        EXPECT_EQ("", first.Run("assert(kelhost.eventname() == '" + std::string("Local\\\\") +
                                EventName().substr(6) + "')"));
        EXPECT_TRUE(EventExists());
        // loading again in the same state changes nothing
        lua_pushcfunction(first.L, luaopen_kelhost);
        lua_call(first.L, 0, 1);
        lua_pop(first.L, 1);
        LuaHost second;
        // Close also clears L, so the destructor does not close the state again.
        first.Close();
        EXPECT_TRUE(EventExists()) << "the second state still holds it";
        EXPECT_EQ("", second.Run("assert(kelhost.cancel())"));
        EXPECT_TRUE(EventSignalled());
    }
    // Both states are closed by now. A hold left over from the repeated open above would keep the
    // event alive and fail here.
    EXPECT_FALSE(EventExists());
    EXPECT_FALSE(SignalCancelEvent());
}

}  // namespace
