// FaultInjectionTest.cpp - lack of memory at every allocation of a correction.
// Built only with KEL_FAULT_INJECTION: this program defines the hook that the
// page analysis (site 1), the GlobalAlloc heap of the bitmap library (site 2)
// and the Lua state's allocator (site 3, this program's own) ask before each
// allocation. A first run of each correction counts the allocations; then,
// for every n, the n-th one of a site fails. A failure in the analysis or the
// bitmap library must end the call with "##err_no_memory##" and ":FAIL". Lua
// may lack memory anywhere: while a text is compiled or CallBack runs (the
// text is lost, the call goes on) or while the result table is built (the
// copy is freed, "##err_no_memory##" and ":FAIL"); it never raises out of the
// call. Every call must leave the source unlocked, leak nothing, and leave
// the Lua state able to run the next call.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/bitmap/BitmapBuffer.h"
#include "host/lua/KelHost.h"
#include "include/OutputStuff.h"
#include "include/TestSeams.h"
#include "tests/plugin/PluginTestSupport.h"
#include "tests/robust/RobustSupport.h"

extern "C" int register_in_engine(lua_State *L);

namespace {

const int AnalysisSite = 1, BitmapSite = 2, LuaSite = 3;

// Which allocation fails: the failAt-th one of site (0 = none, only count).
struct FaultPlan {
    int site;
    int failAt;
    int seen[4];
};
FaultPlan plan;

}  // namespace

// Asked by the analysis and by GlobalAlloc before every allocation. The
// program exports it, so the copies inside the shared bitmap library reach it.
extern "C" __attribute__((visibility("default"))) bool KelFailAllocation(int site)
{
    if (site < 1 || site > 3) return false;
    ++plan.seen[site];
    return site == plan.site && plan.seen[site] == plan.failAt;
}

namespace {

// The Lua state's allocator: asks the hook before every block that grows (Lua
// relies on freeing and shrinking never to fail).
void *FailingLuaAllocator(void *, void *block, size_t oldSize, size_t newSize)
{
    if (newSize == 0) {
        std::free(block);
        return nullptr;
    }
    if (newSize > oldSize && KelFailAllocation(LuaSite)) return nullptr;
    return std::realloc(block, newSize);
}


class FaultInjection : public plugintest::PluginTest {
protected:
    void SetUp() override
    {
        PluginTest::SetUp();
        testing::internal::CaptureStdout();
        register_in_engine(lua.L());
        testing::internal::GetCapturedStdout();
    }
    void TearDown() override
    {
        plan = FaultPlan{};
        PluginTest::TearDown();
    }

    // Puts page into the global "page"; the LBitmap owns it.
    void SetPage(BitmapBuffer *page)
    {
        ASSERT_NE(nullptr, page);
        page_ = page;
        PushHostBitmap(lua.L(), page);
        lua_setglobal(lua.L(), "page");
        lua.Run("collectgarbage()");
    }

    // Runs function({"IM", page}) under the plan; returns its result count.
    int Call(const char *function, FaultPlan faults)
    {
        lua_State *L = lua.L();
        lua_settop(L, 0);
        ResetReportStates();
        lua.ClearTexts();
        lua_getglobal(L, function);
        lua_createtable(L, 2, 0);
        lua_pushstring(L, "IM");
        lua_rawseti(L, -2, 1);
        lua_getglobal(L, "page");
        lua_rawseti(L, -2, 2);
        plan = faults;
        int status = lua_pcall(L, 1, LUA_MULTRET, 0);
        plan.site = 0;
        EXPECT_EQ(0, status) << (status != 0 ? lua_tostring(L, -1) : "");
        int results = lua_gettop(L);
        lua_settop(L, 0);
        return results;
    }

    // The page last given to SetPage.
    const BitmapBuffer *page() const { return page_; }

    plugintest::LuaState lua{true, FailingLuaAllocator};
    const BitmapBuffer *page_ = nullptr;
};

TEST_F(FaultInjection, EveryAllocationOfACorrectionMayFail)
{
    struct PageCase {
        const char *what;
        int width, height, dpi, quarterTurns;
        double skew;
    };
    const PageCase pages[] = {
        {"text lines across", 400, 300, 150, 0, -1.0},
        {"text lines down", 400, 300, 150, 1, -1.0},
        {"too few line pairs: projection search", 400, 300, 150, 0, 2.0},
        {"blank page", 200, 150, 150, 0, 0.0},
    };
    const char *functions[] = {"AutoRotate", "Deskew"};
    for (const PageCase &p : pages) {
        BitmapBuffer *drawn = robusttest::NewTextPage(p.width, p.height, p.dpi, p.skew, 7);
        if (std::strstr(p.what, "blank") != nullptr) std::memset(drawn->Pixels(), 255, drawn->RowBytes() * p.height);
        BitmapBuffer *page = drawn;
        if (p.quarterTurns != 0) {
            page = bbTransformations::CreateRotated(drawn, 90.0 * p.quarterTurns, nullptr);
            BitmapBuffer::Destroy(drawn);
        }
        SetPage(page);
        for (const char *function : functions) {
            std::string label = std::string(function) + " on " + p.what;
            // Counting run: no failure.
            ASSERT_EQ(1, Call(function, FaultPlan{}));
            int counts[4] = {0, plan.seen[1], plan.seen[2], plan.seen[3]};
            EXPECT_GT(counts[AnalysisSite], 0) << label;
            EXPECT_EQ(2, counts[BitmapSite]) << label << ": the copy is two GlobalAlloc blocks";
            TakeStderr();
            int pausesBefore = plugintest::PauseCount();
            for (int site : {AnalysisSite, BitmapSite}) {
                for (int n = 1; n <= counts[site]; ++n) {
                    std::string what = label + ", site " + std::to_string(site) + ", allocation " + std::to_string(n);
                    EXPECT_EQ(0, Call(function, FaultPlan{site, n, {0, 0, 0, 0}})) << what;
                    std::vector<std::string> texts = lua.Texts();
                    ASSERT_FALSE(texts.empty()) << what;
                    EXPECT_EQ(std::string(function) + ":FAIL", texts.back()) << what;
                    EXPECT_EQ("Error:##err_no_memory##\n", TakeStderr()) << what;
                    EXPECT_EQ(0, page->LockCount()) << what;
                    EXPECT_EQ(0, robusttest::LeakCheck()) << what;
                    // the state goes on: the next call succeeds
                    EXPECT_EQ(1, Call(function, FaultPlan{})) << what;
                    texts = lua.Texts();
                    EXPECT_EQ(std::string(function) + ":OK", texts.empty() ? "" : texts.back()) << what;
                    lua.Run("collectgarbage()");
                }
            }
            EXPECT_EQ(counts[AnalysisSite] + counts[BitmapSite], plugintest::PauseCount() - pausesBefore) << label;
            std::printf("%s: %d analysis and %d bitmap allocations\n", label.c_str(), counts[AnalysisSite],
                        counts[BitmapSite]);
        }
    }
    EXPECT_EQ(0, robusttest::LeakCheck());
}

TEST_F(FaultInjection, EveryLuaAllocationOfACallMayFail)
{
    SetPage(robusttest::NewTextPage(400, 300, 150, -1.0, 7));
    for (const char *function : {"AutoRotate", "Deskew"}) {
        ASSERT_EQ(1, Call(function, FaultPlan{}));
        int count = plan.seen[LuaSite];
        ASSERT_GT(count, 0) << function;
        TakeStderr();
        int pausesBefore = plugintest::PauseCount();
        int refused = 0;  // calls whose result table could not be built
        for (int n = 1; n <= count; ++n) {
            std::string what = std::string(function) + ", Lua allocation " + std::to_string(n);
            int results = Call(function, FaultPlan{LuaSite, n, {0, 0, 0, 0}});  // a Lua error fails here
            std::vector<std::string> texts = lua.Texts();
            std::string err = TakeStderr();
            if (results == 0) {
                ++refused;
                EXPECT_EQ("Error:##err_no_memory##\n", err) << what;
                EXPECT_EQ(std::string(function) + ":FAIL", texts.empty() ? "" : texts.back()) << what;
            } else {
                EXPECT_EQ(1, results) << what;
                EXPECT_EQ("", err) << what << ": a text that could not be sent is not reported";
            }
            EXPECT_EQ(0, page()->LockCount()) << what;
            lua.Run("collectgarbage()");
            EXPECT_EQ(0, robusttest::LeakCheck()) << what;
            EXPECT_EQ(1, Call(function, FaultPlan{})) << what << ": the state goes on";
        }
        EXPECT_GT(refused, 0) << function << ": no failure reached the result table";
        EXPECT_EQ(refused, plugintest::PauseCount() - pausesBefore) << function;
        std::printf("%s: %d Lua allocations, %d of them fail the result table\n", function, count, refused);
    }
    EXPECT_EQ(0, robusttest::LeakCheck());
}

}  // namespace
