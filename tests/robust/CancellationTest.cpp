// CancellationTest.cpp - cancellation at every stage of a real correction:
// the real page analysis and the real rotation of the bitmap library, in a
// real Lua state, with the real named event. Each stage must give the status
// of the failure tables, unlock the source and release the copy. (The
// plug-in's own tests check the same texts with a stand-in analysis.)
#include <malloc.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/bitmap/BitmapBuffer.h"
#include "host/lua/KelHost.h"
#include "include/OutputStuff.h"
#include "include/TestSeams.h"
#include "plugin/CorrectionDriver.h"
#include "tests/plugin/PluginTestSupport.h"
#include "tests/robust/RobustSupport.h"


extern "C" int register_in_engine(lua_State *L);

namespace {

bool cancelAfterRotation = false;

// The library's own rotation; the only change is that it may leave a
// cancellation behind for the report of 100 per cent to find.
BitmapBuffer *RotateThenCancel(const BitmapBuffer *source, double angle, progress_callback *progress)
{
    BitmapBuffer *rotated = bbTransformations::CreateRotated(source, angle, progress);
    if (cancelAfterRotation) plugintest::SetCancelEvent();
    return rotated;
}

// Bytes in use on the heap (glibc's count; 0 under AddressSanitizer, whose
// leak check is used instead).
long HeapInUse()
{
#if defined(KEL_ASAN)
    return 0;
#else
    return static_cast<long>(mallinfo2().uordblks);
#endif
}


class RealCancellation : public plugintest::PluginTest {
protected:
    void SetUp() override
    {
        PluginTest::SetUp();
        testing::internal::CaptureStdout();
        register_in_engine(lua.L());
        testing::internal::GetCapturedStdout();
        SetPageRotation(RotateThenCancel);
    }
    void TearDown() override
    {
        SetPageRotation(nullptr);
        cancelAfterRotation = false;
        PluginTest::TearDown();
    }
    plugintest::LuaState lua;
};

TEST_F(RealCancellation, EveryStageEndsFalseAndReleasesTheCopy)
{
    enum class When { Before, OnFirstReport, OnReportOf10, AfterRotation, Never };
    struct Case {
        const char *what;
        When when;
        int wantTexts;  // texts before ":FALSE"
    };
    const Case cases[] = {
        {"signalled before the call", When::Before, 0},
        {"during the analysis", When::OnFirstReport, 1},
        {"during the rotation", When::OnReportOf10, 2},
        {"at the report of 100 per cent", When::AfterRotation, 2},
    };
    BitmapBuffer *page = robusttest::NewTextPage(400, 300, 150, -1.0, 3);
    ASSERT_NE(nullptr, page);
    PushHostBitmap(lua.L(), page);
    lua_setglobal(lua.L(), "page");
    for (const char *function : {"AutoRotate", "Deskew"}) {
        const std::string name = function;
        const std::string first = name + (name == "Deskew" ? ":%1" : ":%0");
        for (const Case &c : cases) {
            std::string what = name + " cancelled " + c.what;
            ResetReportStates();
            lua.ClearTexts();
            lua.Run("collectgarbage()");
            long heapBefore = HeapInUse();
            cancelAfterRotation = c.when == When::AfterRotation;
            if (c.when == When::Before) plugintest::SetCancelEvent();
            lua.CancelOn(c.when == When::OnFirstReport ? first : c.when == When::OnReportOf10 ? name + ":%10" : "");
            lua_State *L = lua.L();
            int top = lua_gettop(L);
            lua.Run(("results = select('#', " + name + "({'IM', page}))").c_str());
            EXPECT_EQ(top, lua_gettop(L)) << what;
            lua_getglobal(L, "results");
            EXPECT_EQ(0, lua_tointeger(L, -1)) << what;
            lua_pop(L, 1);
            std::vector<std::string> texts = lua.Texts();
            ASSERT_EQ(static_cast<std::size_t>(c.wantTexts + 1), texts.size()) << what;
            EXPECT_EQ(name + ":FALSE", texts.back()) << what;
            if (c.wantTexts >= 1) {
                EXPECT_EQ(first, texts[0]) << what;
            }
            if (c.wantTexts >= 2) {
                EXPECT_EQ(name + ":%10", texts[1]) << what;
            }
            EXPECT_EQ("", TakeStderr()) << what << ": a cancellation is no error";
            EXPECT_EQ(0, page->LockCount()) << what;
            EXPECT_FALSE(plugintest::CancelEventSet()) << what << ": the signal is used up";
            lua.CancelOn("");
            cancelAfterRotation = false;
            lua.Run("collectgarbage()");
            // the copy (360,000 bytes of pixels) is gone again
            EXPECT_LT(HeapInUse() - heapBefore, 100000) << what;
            EXPECT_EQ(0, robusttest::LeakCheck()) << what;
        }
    }
}

}  // namespace
