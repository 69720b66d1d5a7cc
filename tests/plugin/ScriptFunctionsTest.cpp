// ScriptFunctionsTest.cpp - AutoRotate and Deskew called through a real Lua
// 5.1 state with the host's LBitmap type: parameters, status and progress
// texts, failures of the driver, cancellation at every point, the result
// table and its angle, and the ownership of the copy.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/bitmap/BitmapBuffer.h"
#include "host/lua/KelHost.h"
#include "host/platform/Platform.h"
#include "include/LBitmap.h"
#include "include/OutputStuff.h"
#include "include/TestSeams.h"
#include "plugin/CorrectionDriver.h"
#include "tests/plugin/PluginTestSupport.h"

// Calls the registered Lua functions AutoRotate and Deskew from end to end and checks texts,
// results and bitmap ownership. Two replacements sit in the driver's path: a fake analysis that
// records its inputs and returns a chosen angle, and a wrapper that watches the real rotation.
// Call() leaves the results on the Lua stack, where ResultBitmap() and ResultAngle() read them, so
// both must come before the next Call(). Pages belong to Lua once pushed, so a raw page pointer is
// usable only while some Lua value still holds the page. Report states last across calls, and a
// test that expects complete progress lists must reset them.
extern "C" int register_in_engine(lua_State *L);

namespace {

using plugintest::LuaState;
using Texts = std::vector<std::string>;

// What the page analysis was asked, and what it does, while a test runs.
struct AnalysisSeam {
    // Counts entries, including those that end in the exception, because it is raised before the
    // throw.
    int calls;
    const unsigned char *pixels;
    int32_t width, height, dpi;
    unsigned char skewWanted, orientationWanted, directionHint, lrHint;
    double angle;       // answer
    bool throwBadAlloc;  // or fail as an allocation would
    const BitmapBuffer *source;  // to see that the source is locked meanwhile
    int lockCountSeen;
};
// A plain global, since the fake has to match the analysis signature and cannot carry data. SetUp
// clears it for each test.
AnalysisSeam analysisSeam;

double FakeAnalysis(const unsigned char *pixels, int32_t width, int32_t height, unsigned char skewWanted,
                    unsigned char orientationWanted, unsigned char directionHint, unsigned char lrHint,
                    int32_t dpi)
{
    AnalysisSeam &s = analysisSeam;
    ++s.calls;
    s.pixels = pixels;
    s.width = width;
    s.height = height;
    s.dpi = dpi;
    s.skewWanted = skewWanted;
    s.orientationWanted = orientationWanted;
    s.directionHint = directionHint;
    s.lrHint = lrHint;
    // The value -1 means that no source was set, which cannot be mistaken for an unlocked page.
    s.lockCountSeen = s.source != nullptr ? s.source->LockCount() : -1;
    // Thrown after the inputs are recorded, so a failing analysis can still be examined.
    if (s.throwBadAlloc) throw std::bad_alloc();
    return s.angle;
}

// The library's rotation, watched: the angle it was given, and optionally a
// cancellation signalled right after it has finished (before the report of
// 100 per cent).
struct RotationSeam {
    int calls;
    double angle;
    bool cancelAfter;
};
RotationSeam rotationSeam;

BitmapBuffer *WatchedRotation(const BitmapBuffer *source, double angleDegrees, progress_callback *progress)
{
    ++rotationSeam.calls;
    rotationSeam.angle = angleDegrees;
    // The real rotation does the work, so its progress text and its failures are genuine.
    BitmapBuffer *rotated = bbTransformations::CreateRotated(source, angleDegrees, progress);
    // Signalled once the bitmap is finished, which leaves the report of 100 per cent as the next
    // place to notice it.
    if (rotationSeam.cancelAfter) plugintest::SetCancelEvent();
    return rotated;
}

class ScriptFunctions : public plugintest::PluginTest {
protected:
    void SetUp() override
    {
        // The base part comes first: it clears pending cancellations and resets the report states
        // before the functions are registered.
        PluginTest::SetUp();
        analysisSeam = AnalysisSeam{};
        rotationSeam = RotationSeam{};
        SetPageAnalysis(FakeAnalysis);
        SetPageRotation(WatchedRotation);
        // Registration prints a line on stdout, which is captured separately from the stderr
        // capture already running.
        testing::internal::CaptureStdout();
        int top = lua_gettop(lua.L());
        EXPECT_EQ(0, register_in_engine(lua.L()));
        EXPECT_EQ(top, lua_gettop(lua.L()));
        EXPECT_EQ("registered - AutoRotate plug-in\n", testing::internal::GetCapturedStdout());
    }
    void TearDown() override
    {
        SetPageAnalysis(nullptr);
        SetPageRotation(nullptr);
        PluginTest::TearDown();
    }

    // A white page in the global name; returns it (the LBitmap owns it).
    BitmapBuffer *NewPage(const char *name, int32_t width = 60, int32_t height = 40, int32_t dpi = 150)
    {
        BitmapBuffer *bitmap = BitmapBuffer::Create(width, height, dpi);
        EXPECT_NE(nullptr, bitmap);
        // From here the Lua value owns the bitmap; the returned pointer lasts while the global or
        // another reference keeps that value.
        PushHostBitmap(lua.L(), bitmap);
        lua_setglobal(lua.L(), name);
        return bitmap;
    }

    // Calls the global function with the arguments that the Lua expression
    // list yields; checks the stack top and returns the number of results,
    // which stay on the stack (-1 for a Lua error, whose message is kept).
    int Call(const char *function, const char *arguments)
    {
        lua_State *L = lua.L();
        // Starting from an empty stack makes the later count of arguments and results exact.
        lua_settop(L, 0);
        // The function goes below its arguments. The chunk's results then land right above it, as
        // lua_pcall expects them.
        lua_getglobal(L, function);
        std::string chunk = std::string("return ") + arguments;
        if (luaL_loadstring(L, chunk.c_str()) != 0 || lua_pcall(L, 0, LUA_MULTRET, 0) != 0) {
            ADD_FAILURE() << "bad arguments " << arguments << ": " << lua_tostring(L, -1);
            return -2;
        }
        // Everything above the function is an argument: for {'IM', page}, 5 the top is 3, so two
        // are passed.
        int arguments_ = lua_gettop(L) - 1;
        if (lua_pcall(L, arguments_, LUA_MULTRET, 0) != 0) {
            error = lua_tostring(L, -1);
            EXPECT_EQ(1, lua_gettop(L));
            // The error message stays on the stack as its only entry.
            return -1;
        }
        int results = lua_gettop(L);
        EXPECT_TRUE(results == 0 || results == 1) << results;
        return results;
    }

    // The result table on top: its copy (checked to be an LBitmap) and angle.
    BitmapBuffer *ResultBitmap()
    {
        lua_State *L = lua.L();
        int top = lua_gettop(L);
        lua_rawgeti(L, -1, 1);
        BitmapBuffer *bitmap = ToHostBitmap(L, -1);
        EXPECT_NE(nullptr, luaL_checkudata(L, -1, LBitmapMetatable));
        // Drops the pushed element. The bitmap stays alive through the result table, which is
        // still on the stack.
        lua_settop(L, top);
        return bitmap;
    }
    double ResultAngle()
    {
        lua_State *L = lua.L();
        lua_rawgeti(L, -1, 2);
        EXPECT_EQ(LUA_TNUMBER, lua_type(L, -1));
        double angle = lua_tonumber(L, -1);
        lua_pop(L, 1);
        return angle;
    }

    // Closed when the fixture is destroyed, after TearDown, so pages still held by Lua are
    // collected at that point.
    LuaState lua;
    std::string error;
};

// What differs between the two functions: which question the analysis is asked, and the first
// percentage reported.
struct FunctionCase {
    const char *function;
    unsigned char skewWanted, orientationWanted;
    const char *firstText;
};
const FunctionCase functionCases[] = {
    {"AutoRotate", 0, 1, "AutoRotate:%0"},
    {"Deskew", 1, 0, "Deskew:%1"},
};

TEST_F(ScriptFunctions, SuccessReturnsTheCopyAndTheAngle)
{
    for (const FunctionCase &f : functionCases) {
        // Both functions share the driver state, so without the reset the second one's text for 10
        // would be held as a repeat.
        ResetReportStates();
        lua.ClearTexts();
        BitmapBuffer *page = NewPage("page", 60, 40, 200);
        analysisSeam.source = page;
        analysisSeam.angle = 90.0;
        ASSERT_EQ(1, Call(f.function, "{'IM', page}")) << f.function;
        std::string name = f.function;
        // The first text and 100 go through the script state, while 10 comes from the rotation
        // through the driver state. The closing status follows the last percentage.
        EXPECT_EQ((Texts{f.firstText, name + ":%10", name + ":%100", name + ":OK"}), lua.Texts());
        EXPECT_EQ(f.skewWanted, analysisSeam.skewWanted) << f.function;
        EXPECT_EQ(f.orientationWanted, analysisSeam.orientationWanted) << f.function;
        EXPECT_EQ(page->Pixels(), analysisSeam.pixels);
        EXPECT_EQ(60, analysisSeam.width);
        EXPECT_EQ(40, analysisSeam.height);
        EXPECT_EQ(200, analysisSeam.dpi);
        EXPECT_EQ(1, analysisSeam.lockCountSeen) << "locked while analysed";
        EXPECT_EQ(0, page->LockCount()) << "unlocked afterwards";
        BitmapBuffer *copy = ResultBitmap();
        ASSERT_NE(nullptr, copy);
        EXPECT_NE(page, copy);
        // A quarter turn swaps the sides, so a page of 60 by 40 becomes 40 by 60.
        EXPECT_EQ(40, copy->Width());
        EXPECT_EQ(60, copy->Height());
        EXPECT_EQ(90.0, ResultAngle());
        EXPECT_EQ("", TakeStderr());
    }
}

TEST_F(ScriptFunctions, TheAngleIsHandedOnWholeAndReturnedInSinglePrecision)
{
    struct Case {
        double analysed, returned;
    };
    // The second column is the first rounded to single precision and widened again, so 0.1 comes
    // back as 0.10000000149011612. Values such as 90 and -3.75 are exact in both precisions and
    // return unchanged.
    const Case cases[] = {
        {0.0, 0.0}, {0.1, 0.10000000149011612}, {1.2345678, 1.2345677614212036},
        {90.0, 90.0}, {-90.0, -90.0}, {180.0, 180.0}, {-3.75, -3.75},
    };
    NewPage("page");
    for (const Case &c : cases) {
        analysisSeam.angle = c.analysed;
        ASSERT_EQ(1, Call("Deskew", "{'IM', page}")) << c.analysed;
        // The rotation gets the angle in double precision; only the value handed to Lua is
        // narrowed.
        EXPECT_EQ(c.analysed, rotationSeam.angle);
        EXPECT_EQ(c.returned, ResultAngle());
        EXPECT_NE(nullptr, ResultBitmap());
    }
    EXPECT_EQ(7, rotationSeam.calls) << "a copy is made for an angle of 0 too";
}

TEST_F(ScriptFunctions, CheckedArgumentsRaiseLuasArgumentError)
{
    struct Case {
        const char *arguments;
        const char *message;
    };
    // A missing entry is reported as a table, as {} and {'IM'} show. In the last case the faulty
    // argument is the right one, which is read first, so the good page on the left does not help.
    const Case cases[] = {
        {"{{}, page}", "string expected, got table"},
        {"{true, page}", "string expected, got boolean"},
        {"{}", "string expected, got table"},
        {"{'IM'}", "userdata expected, got table"},
        {"{'IM', 5}", "userdata expected, got number"},
        {"{'IM', io.stdout}", "LBitmap expected"},
        {"{'LR', {}}", "string expected, got table"},
        {"{'or', false}", "string expected, got boolean"},
        {"{'OR'}", "string expected, got table"},
        {"{'IM', page}, {'IM', 'page'}", "userdata expected, got string"},
    };
    NewPage("page");
    for (const Case &c : cases) {
        lua.ClearTexts();
        EXPECT_EQ(-1, Call("AutoRotate", c.arguments)) << c.arguments;
        EXPECT_NE(std::string::npos, error.find(c.message)) << c.arguments << ": " << error;
        // The arguments are checked before the first progress text, so a Lua error leaves no text
        // behind.
        EXPECT_TRUE(lua.Texts().empty()) << c.arguments;
        EXPECT_EQ(0, analysisSeam.calls);
    }
    EXPECT_EQ("", TakeStderr());
}

TEST_F(ScriptFunctions, RefusedBitmapsEndWithFalseBeforeAnyProgress)
{
    // A userdata of the host's type holding no bitmap, and a page whose
    // pixel format field (byte offset 28) says 4.
    lua_State *L = lua.L();
    auto *empty = static_cast<LBitmapUserdata *>(lua_newuserdata(L, sizeof(LBitmapUserdata)));
    empty->bitmap = nullptr;
    // The block is well formed apart from its missing bitmap: self points to the block and the
    // metatable is the host's.
    empty->self = empty;
    luaL_getmetatable(L, LBitmapMetatable);
    lua_setmetatable(L, -2);
    lua_setglobal(L, "empty");
    BitmapBuffer *odd = NewPage("odd");
    const int32_t format = 4;
    // Overwrites the format field in place, since the page was created with a valid one.
    std::memcpy(reinterpret_cast<unsigned char *>(odd) + 28, &format, sizeof format);
    // Confirms that the offset still reaches the format field; if the layout changes, the test
    // stops here.
    ASSERT_EQ(4, odd->Format());

    // In the third list the odd page stands on the right and is read first, so the call is refused
    // although a good page would follow.
    const char *arguments[] = {"{'IM', empty}", "{'IM', odd}", "{'IM', page}, {'IM', odd}",
                               "{'IM', odd}, {'OR', 2}"};
    NewPage("page");
    for (const char *args : arguments) {
        lua.ClearTexts();
        EXPECT_EQ(0, Call("Deskew", args)) << args;
        // Exactly the same status text arrives in every round without a reset, because the repeat
        // rule applies to percentages and not to status texts.
        EXPECT_EQ(Texts{"Deskew:FALSE"}, lua.Texts()) << args;
    }
    EXPECT_EQ(0, analysisSeam.calls);
    EXPECT_EQ("", TakeStderr());
    // Puts the real format back, so the page is an ordinary one again when Lua collects it.
    const int32_t rgb = BitmapBuffer::FormatRGB;
    std::memcpy(reinterpret_cast<unsigned char *>(odd) + 28, &rgb, sizeof rgb);
}

TEST_F(ScriptFunctions, ABlockTooShortForAnLBitmapIsRefusedUnread)
{
    // debug.setmetatable can give the host's metatable to any userdata; a
    // one-byte block has no bitmap pointer to read.
    lua_State *L = lua.L();
    *static_cast<unsigned char *>(lua_newuserdata(L, 1)) = 0;
    luaL_getmetatable(L, LBitmapMetatable);
    lua_setmetatable(L, -2);
    lua_setglobal(L, "short");
    // In Lua 5.1 newproxy() makes a userdata with an empty block, which is even shorter than the
    // one byte above.
    lua.Run("tiny = newproxy(); debug.setmetatable(tiny, debug.getregistry().LBitmap)");
    for (const char *args : {"{'IM', short}", "{'IM', tiny}"}) {
        lua.ClearTexts();
        EXPECT_EQ(0, Call("Deskew", args)) << args;
        EXPECT_EQ(Texts{"Deskew:FALSE"}, lua.Texts()) << args;
        // Unlike a full block without a bitmap, a short one is also reported on stderr. The
        // spelling is part of the compared text.
        EXPECT_EQ("Error:##err_argumrnt_not_LBitmap##\n", TakeStderr()) << args;
    }
    EXPECT_EQ(0, analysisSeam.calls);
}

TEST_F(ScriptFunctions, WithoutAPageTheCallFails)
{
    // These lists have no page, or one that is never reached: in the fourth, the 5 on the right is
    // no table and ends the reading before the page.
    const char *arguments[] = {"", "5, 'x'", "{'OR', 2}", "{'IM', page}, 5", "{'XX'}", "{'zz', 1}"};
    NewPage("page");
    for (const char *args : arguments) {
        ResetReportStates();
        lua.ClearTexts();
        EXPECT_EQ(0, Call("AutoRotate", args)) << args;
        // A missing page still brings the report of 100 before FAIL, whereas a failure in the
        // driver ends without it.
        EXPECT_EQ((Texts{"AutoRotate:%0", "AutoRotate:%100", "AutoRotate:FAIL"}), lua.Texts()) << args;
    }
    EXPECT_EQ(0, analysisSeam.calls);
    EXPECT_EQ("", TakeStderr());
}

TEST_F(ScriptFunctions, ParametersAreReadRightToLeftAndTheLeftmostWins)
{
    struct Case {
        const char *arguments;
        unsigned char directionHint, lrHint;
    };
    // Hints are cut to a whole number and then to one byte: 2.7 gives 2, -3 gives 256 - 3 = 253,
    // 258 gives 2 and 513 gives 1. Text counts up to its first character that is no digit, so
    // '2abc' gives 2 and 'abc' gives 0. A value that is no table ends the reading, which is why
    // the 'OR' left of the 5 has no effect; an unknown name is merely skipped.
    const Case cases[] = {
        {"{'IM', page}", 0, 0},
        {"{'im', page}, {'Or', 2}", 2, 0},
        {"{'iM', page}, {'lR', '2'}", 0, 2},
        {"{'IM', page}, {'OR', '2abc'}", 2, 0},
        {"{'IM', page}, {'OR', 'abc'}", 0, 0},
        {"{'IM', page}, {'OR', 2.7}", 2, 0},
        {"{'IM', page}, {'OR', '  -3'}", 253, 0},
        {"{'IM', page}, {'OR', 258}, {'LR', 513}", 2, 1},
        {"{'OR', 1}, {'IM', page}, {'OR', 2}", 1, 0},
        {"{'LR', 7}, {'LR', 1}, {'IM', page}", 0, 7},
        {"{'OR', 2, 9, 9}, {'IM', page, 'junk'}", 2, 0},
        {"{'XY', 5}, {'IM', page}, {'unknown', page}", 0, 0},
        {"{'OR', 2}, 5, {'IM', page}", 0, 0},
        {"{'LR', 1}, {'XX'}, {'IM', page}", 0, 1},
        {"{12, 3}, {'IM', page}", 0, 0},
    };
    NewPage("page");
    for (const Case &c : cases) {
        // Only the counter needs clearing, as the fake overwrites the hints at each call.
        analysisSeam.calls = 0;
        ASSERT_EQ(1, Call("AutoRotate", c.arguments)) << c.arguments;
        EXPECT_EQ(1, analysisSeam.calls) << c.arguments;
        EXPECT_EQ(c.directionHint, analysisSeam.directionHint) << c.arguments;
        EXPECT_EQ(c.lrHint, analysisSeam.lrHint) << c.arguments;
    }
}

TEST_F(ScriptFunctions, DriverFailuresAndCancellations)
{
    // NoPixels has a header but no pixel storage. TooWideToTurn already has the largest side
    // allowed, so a turn of 0.001 degrees needs a canvas beyond the limit.
    enum class Page { White, NoPixels, TooWideToTurn };
    struct Case {
        const char *what;
        Page page;
        bool throwBadAlloc;
        double angle;
        const char *cancelOn;  // CallBack signals the event on this text
        bool cancelAfterRotation;
        Texts want;
        const char *wantStderr;
        int wantAnalyses, wantRotations;
    };
    // A failure gives FAIL and one stderr line, a cancellation gives FALSE and nothing on stderr.
    // The two counts show how far the driver came: 0 and 0 means it stopped before the analysis, 1
    // and 0 between analysis and rotation.
    const Case cases[] = {
        {"Lock gives no pixels", Page::NoPixels, false, 0.0, "", false,
         {"AutoRotate:%0", "AutoRotate:FAIL"}, "Error:##err_no_memory##\n", 0, 0},
        {"analysis runs out of memory", Page::White, true, 0.0, "", false,
         {"AutoRotate:%0", "AutoRotate:FAIL"}, "Error:##err_no_memory##\n", 1, 0},
        {"rotation fails: canvas over the size limit", Page::TooWideToTurn, false, 0.001, "", false,
         {"AutoRotate:%0", "AutoRotate:%10", "AutoRotate:FAIL"}, "Error:##err_no_memory##\n", 1, 1},
        {"cancelled before the call", Page::White, false, 0.0, "before", false,
         {"AutoRotate:FALSE"}, "", 0, 0},
        {"cancelled during the analysis", Page::White, false, 0.0, "AutoRotate:%0", false,
         {"AutoRotate:%0", "AutoRotate:FALSE"}, "", 1, 0},
        {"cancelled during the rotation", Page::White, false, 2.5, "AutoRotate:%10", false,
         {"AutoRotate:%0", "AutoRotate:%10", "AutoRotate:FALSE"}, "", 1, 1},
        {"cancelled at the report of 100 per cent", Page::White, false, 2.5, "", true,
         {"AutoRotate:%0", "AutoRotate:%10", "AutoRotate:FALSE"}, "", 1, 1},
    };
    for (const Case &c : cases) {
        ResetReportStates();
        lua.ClearTexts();
        // Each case starts without a pending signal, so one that went unused could not cancel the
        // next case.
        plugintest::ClearCancelEvent();
        analysisSeam = AnalysisSeam{};
        rotationSeam = RotationSeam{};
        analysisSeam.throwBadAlloc = c.throwBadAlloc;
        analysisSeam.angle = c.angle;
        rotationSeam.cancelAfter = c.cancelAfterRotation;
        BitmapBuffer *page = nullptr;
        if (c.page == Page::NoPixels) {
            // GPTR gives zeroed memory at a fixed address, so the result can be used directly as
            // storage for the object. The constructor is called in place with null for the pixels.
            void *storage = GlobalAlloc(GPTR, sizeof(BitmapBuffer));
            page = new (storage) BitmapBuffer(nullptr, 60, 40, 150);
            PushHostBitmap(lua.L(), page);
            lua_setglobal(lua.L(), "page");
        } else {
            page = c.page == Page::White ? NewPage("page") : NewPage("page", BitmapBuffer::MaxSide, 2);
        }
        analysisSeam.source = page;
        // Here "before" is a marker and not a progress text: the event is signalled at once. Other
        // values are left for CallBack to compare with the texts it receives.
        if (std::strcmp(c.cancelOn, "before") == 0) plugintest::SetCancelEvent();
        else lua.CancelOn(c.cancelOn);
        EXPECT_EQ(0, Call("AutoRotate", "{'IM', page}")) << c.what;
        EXPECT_EQ(c.want, lua.Texts()) << c.what;
        EXPECT_EQ(c.wantStderr, TakeStderr()) << c.what;
        EXPECT_EQ(c.wantAnalyses, analysisSeam.calls) << c.what;
        EXPECT_EQ(c.wantRotations, rotationSeam.calls) << c.what;
        // The page is still held by the global, so its lock count can be read. It must be back at
        // 0 on the failing paths as well.
        EXPECT_EQ(0, page->LockCount()) << c.what;
        EXPECT_FALSE(plugintest::CancelEventSet()) << c.what << ": every cancellation is used up";
        // Without an analysis the recorded lock count has no meaning, so it is compared only when
        // the fake ran.
        if (c.wantAnalyses == 1) {
            EXPECT_EQ(1, analysisSeam.lockCountSeen) << c.what;
        }
        lua.CancelOn("");
    }
}

TEST_F(ScriptFunctions, RepeatRuleAcrossCalls)
{
    struct Step {
        const char *what;
        int64_t advanceMicroseconds;
        const char *function;
        bool analysisFails;
        Texts want;
    };
    // The times add up over the steps. The driver's 10 is sent at 0 s, held at 3 s and 4 s, and
    // sent again at 14 s. The script state alternates between a first percentage and 100, so its
    // texts normally pass. The failure at 34 s leaves it at 1, and the same 1 is therefore held
    // one second later. An hour back on the clock holds the driver's 10 once more.
    const Step steps[] = {
        {"first AutoRotate", 0, "AutoRotate", false,
         {"AutoRotate:%0", "AutoRotate:%10", "AutoRotate:%100", "AutoRotate:OK"}},
        {"second within 10 s: the driver's 10 is held", 3000000, "AutoRotate", false,
         {"AutoRotate:%0", "AutoRotate:%100", "AutoRotate:OK"}},
        {"Deskew after it: its 10 is held too", 1000000, "Deskew", false,
         {"Deskew:%1", "Deskew:%100", "Deskew:OK"}},
        {"10 s later everything is sent again", 10000000, "Deskew", false,
         {"Deskew:%1", "Deskew:%10", "Deskew:%100", "Deskew:OK"}},
        {"a failing Deskew sends no 100", 20000000, "Deskew", true, {"Deskew:%1", "Deskew:FAIL"}},
        {"so the next one's first report is held", 1000000, "Deskew", false,
         {"Deskew:%10", "Deskew:%100", "Deskew:OK"}},
        {"clock gone back: repeats are held", -3600000000LL, "Deskew", false,
         {"Deskew:%1", "Deskew:%100", "Deskew:OK"}},
    };
    NewPage("page");
    for (const Step &s : steps) {
        lua.ClearTexts();
        plugintest::AdvanceClock(s.advanceMicroseconds);
        analysisSeam.throwBadAlloc = s.analysisFails;
        // The number of results is not compared, because one step is meant to fail and the texts
        // tell the outcome.
        Call(s.function, "{'IM', page}");
        EXPECT_EQ(s.want, lua.Texts()) << s.what;
    }
    // Discards the stderr line of the step that fails.
    TakeStderr();
}

TEST_F(ScriptFunctions, ThePageStaysAliveWhileCallBackCollectsGarbage)
{
    // The page is reachable only through the argument table; CallBack runs a
    // full collection at every text. The copy is checked against the source.
    lua.Run("local record = CallBack\n"
            "function CallBack(text) record(text); collectgarbage('collect') end");
    lua_State *L = lua.L();
    BitmapBuffer *page = BitmapBuffer::Create(30, 20, 150);
    ASSERT_NE(nullptr, page);
    // A marker in the first pixel; the angle is 0 here, so the copy must show it at the same
    // place.
    page->Pixels()[0] = 7;
    PushHostBitmap(L, page);
    lua_setglobal(L, "onlyHere");
    // The global is cleared before the table is returned, so no other Lua variable refers to the
    // page during the call.
    ASSERT_EQ(1, Call("AutoRotate", "(function() local p = onlyHere; onlyHere = nil; return {'IM', p} end)()"));
    BitmapBuffer *copy = ResultBitmap();
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(7, copy->Pixels()[0]);
    EXPECT_EQ((Texts{"AutoRotate:%0", "AutoRotate:%10", "AutoRotate:%100", "AutoRotate:OK"}), lua.Texts());
}

TEST_F(ScriptFunctions, TheCallHoldsItsPageWhateverCallBackDoes)
{
    // The page is reachable only through the argument table t. CallBack acts
    // at one text (or at every one): it drops the page and collects, or runs
    // the page's __gc by hand. The call never reads a freed bitmap: it keeps
    // the page alive itself, refuses a page emptied before its pixels were
    // locked, and the host leaves a locked page alone.
    struct HostileCase {
        const char *what;
        const char *atText;  // "" = every text
        const char *action;
        int results;
        Texts texts;
        bool pageEmptyAfter;
    };
    const Texts ok = {"AutoRotate:%0", "AutoRotate:%10", "AutoRotate:%100", "AutoRotate:OK"};
    // debug.getmetatable passes by the guard that plain getmetatable meets. In the last case the
    // guarded lookup raises an error inside CallBack, which the send absorbs after the text was
    // recorded, so the call succeeds as usual.
    const char *byHand = "local p = t[2]; debug.getmetatable(p).__gc(p)";
    // Running __gc by hand empties the page only while it is unlocked. At 0 the pixels are not
    // locked yet and the call ends with FALSE; at 10 the lock protects them; at 100 the copy is
    // finished, so emptying the page no longer affects the result.
    const HostileCase cases[] = {
        {"drops the page and collects", "", "t[2] = nil; collectgarbage(); collectgarbage()", 1, ok, false},
        {"__gc by hand before the pixels are locked", "AutoRotate:%0", byHand, 0,
         {"AutoRotate:%0", "AutoRotate:FALSE"}, true},
        {"__gc by hand while the driver has the pixels locked", "AutoRotate:%10", byHand, 1, ok, false},
        {"__gc by hand after the rotation", "AutoRotate:%100", byHand, 1, ok, true},
        {"__gc through getmetatable, which is guarded", "AutoRotate:%0", "getmetatable(t[2]).__gc(t[2])", 1, ok,
         false},
    };
    lua.Run("record = CallBack\n"
            "function CallBack(text) record(text); if atText == '' or text == atText then action() end end");
    // The stack of this state is emptied at several points below, so no value may be kept on it
    // across them.
    lua_State *L = lua.L();
    for (const HostileCase &c : cases) {
        ResetReportStates();
        lua.ClearTexts();
        BitmapBuffer *page = BitmapBuffer::Create(60, 40, 150);
        ASSERT_NE(nullptr, page);
        page->Pixels()[0] = 7;
        PushHostBitmap(L, page);
        lua_setglobal(L, "page");
        lua_pushstring(L, c.atText);
        lua_setglobal(L, "atText");
        // Compiles the action without running it; the function it leaves on the stack becomes the
        // global that CallBack calls.
        ASSERT_EQ(0, luaL_loadstring(L, c.action)) << c.what;
        lua_setglobal(L, "action");
        // The table t becomes the only strong holder of the page. The weak table watch lets the
        // test see later whether the page still exists without keeping it alive.
        lua.Run("t = {'IM', page}; page = nil; watch = setmetatable({t[2]}, {__mode = 'v'}); collectgarbage()");
        ASSERT_EQ(c.results, Call("AutoRotate", "t")) << c.what;
        if (c.results == 1) {
            BitmapBuffer *copy = ResultBitmap();
            ASSERT_NE(nullptr, copy) << c.what;
            EXPECT_EQ(7, copy->Pixels()[0]) << c.what << ": the copy is made from the page";
        }
        EXPECT_EQ(c.texts, lua.Texts()) << c.what;
        // Removes the result and any other stack reference before collecting, so that only t can
        // still hold the page.
        lua_settop(L, 0);
        lua.Run("action = function() end; collectgarbage()");
        // dropped tells whether the action took the page out of t, and kept is the page itself or
        // nil once it has been collected.
        lua.Run("dropped = t[2] == nil; kept = watch[1]");
        lua_getglobal(L, "dropped");
        lua_getglobal(L, "kept");
        // With both globals pushed, dropped is at -2 and kept at -1.
        if (lua_toboolean(L, -2)) {
            EXPECT_TRUE(lua_isnil(L, -1)) << c.what << ": collected once the call is over";
        } else {
            // The userdata survives a __gc run by hand, but then holds no bitmap.
            EXPECT_EQ(c.pageEmptyAfter, ToHostBitmap(L, -1) == nullptr) << c.what;
            // The raw pointer may be read only if the bitmap was not released.
            if (!c.pageEmptyAfter) {
                EXPECT_EQ(0, page->LockCount()) << c.what;
            }
        }
        lua_settop(L, 0);
        // kept is a strong reference to the page, so it must go before the final collection of
        // this round.
        lua.Run("dropped = nil; kept = nil");
        lua.Run("t = nil; watch = nil; collectgarbage()");
        EXPECT_EQ("", TakeStderr()) << c.what;
    }
}

TEST_F(ScriptFunctions, PushBitmapLogsTheNewBlock)
{
    lua_State *L = lua.L();
    lua_settop(L, 0);
    // A null bitmap pushes nothing and gives null back.
    EXPECT_EQ(nullptr, pushBitmap(nullptr, L));
    EXPECT_EQ(0, lua_gettop(L));

    // Attached after the null call and before the real one, so exactly the records of the second
    // call are compared.
    plugintest::LogRecorder log;
    BitmapBuffer *bitmap = BitmapBuffer::Create(321, 123, 150);
    LBitmapUserdata *block = pushBitmap(bitmap, L);
    ASSERT_EQ(1, lua_gettop(L));
    EXPECT_EQ(block, lua_touserdata(L, -1));
    EXPECT_EQ(bitmap, block->bitmap);
    EXPECT_EQ(static_cast<void *>(block), block->self);
    EXPECT_EQ(bitmap, ToHostBitmap(L, -1)) << "the host's own type";
    std::ostringstream pointer;
    pointer << static_cast<const void *>(bitmap);
    // The block's address is logged as a decimal integer, the bitmap's in the way a stream prints
    // a pointer, so the two are built differently.
    const std::string want[] = {"pushBitmap : " + std::to_string(reinterpret_cast<std::intptr_t>(block)),
                                "pushBitmap image : " + pointer.str(), "pushBitmap image w,h: 321 123"};
    // Stops the test on a wrong count, since the loop below indexes three records.
    ASSERT_EQ(3u, log.Events().size());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(log4cplus::DEBUG_LOG_LEVEL, log.Events()[i].level);
        EXPECT_EQ(want[i], log.Events()[i].message);
        EXPECT_EQ("Include/LBitmap", log.Events()[i].file);
        // The three records carry consecutive line numbers, 416 to 418, in the order they are
        // written.
        EXPECT_EQ(416 + i, log.Events()[i].line);
    }
    EXPECT_EQ("", TakeStderr());
}

TEST_F(ScriptFunctions, ALoggerAboveDebugGetsNoRecordsFromASuccessfulCall)
{
    // INFO lies above DEBUG, so the debug records of pushBitmap must be filtered out while the
    // call still succeeds.
    plugintest::LogRecorder log(log4cplus::INFO_LOG_LEVEL);
    NewPage("page");
    ASSERT_EQ(1, Call("AutoRotate", "{'IM', page}"));
    EXPECT_TRUE(log.Events().empty());
}

TEST_F(ScriptFunctions, ReleaseBitmapTakesNull)
{
    ReleaseBitmap(nullptr);
    ReleaseBitmap(BitmapBuffer::Create(10, 10, 150));  // the leak checker watches this one
}

}  // namespace
