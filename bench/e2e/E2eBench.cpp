// E2eBench.cpp - the whole chain on an A4 page at 300 dpi (2480 x 3508, one
// column of prose, lines climbing by 3 degrees, mild noise), on one core:
//   AnalysePage as AutoRotate asks for it (orientation only) and as Deskew
//   asks for it (skew only), and one Deskew call from a Lua script: analysis,
//   rotation and the new LBitmap.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <stdexcept>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "analysis/AnalysePage.h"
#include "tests/e2e/E2eSupport.h"

namespace {

constexpr double PageSkewDegrees = 3.0;

pagegen::PageSpec A4Spec()
{
    pagegen::PageSpec pageSpec;  // A4 at 300 dpi by default
    pageSpec.layout = pagegen::Layout::Prose;
    pageSpec.skewDegrees = PageSkewDegrees;
    pageSpec.noise = 0.5;
    pageSpec.seed = 7;
    return pageSpec;
}

const pagegen::GeneratedPage &A4Page()
{
    static const pagegen::GeneratedPage page = pagegen::GeneratePage(A4Spec());
    return page;
}

void RunAnalysePage(benchmark::State &state, unsigned char skewWanted, unsigned char orientationWanted)
{
    const pagegen::GeneratedPage &page = A4Page();
    double angle = 0.0;
    for (auto _ : state) {
        angle = analysis::AnalysePage(page.rgb.data(), page.width, page.height, skewWanted, orientationWanted,
                                      0, 0, page.dpi);
        benchmark::DoNotOptimize(angle);
    }
    state.counters["angle"] = angle;
}

void BM_AnalysePage_AutoRotate(benchmark::State &state) { RunAnalysePage(state, 0, 1); }
void BM_AnalysePage_Deskew(benchmark::State &state) { RunAnalysePage(state, 1, 0); }

// Deskew({"IM", page}) on a page loaded once from its PNG file; the copy is
// collected between iterations, outside the timing.
void BM_DeskewFromLua(benchmark::State &state)
{
    static e2e::ScriptHost host;
    if (!host.Ready()) {
        state.SkipWithError(host.Problem().c_str());
        return;
    }
    lua_State *L = host.State();
    static const std::string path = e2e::SaveGeneratedPage(A4Spec(), "bench-a4-prose");
    lua_pushstring(L, path.c_str());
    lua_setglobal(L, "pagePath");
    if (luaL_dostring(L, "page = assert(kelhost.load(pagePath))") != 0) {
        state.SkipWithError(lua_tostring(L, -1));
        lua_pop(L, 1);
        return;
    }
    luaL_loadstring(L, "local r = Deskew({'IM', page}); return r and r[2] or nil");
    int chunk = luaL_ref(L, LUA_REGISTRYINDEX);
    double angle = 0.0;
    for (auto _ : state) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, chunk);
        lua_call(L, 0, 1);
        angle = lua_tonumber(L, -1);
        lua_pop(L, 1);
        state.PauseTiming();
        lua_gc(L, LUA_GCCOLLECT, 0);
        state.ResumeTiming();
    }
    luaL_unref(L, LUA_REGISTRYINDEX, chunk);
    luaL_dostring(L, "page = nil");
    lua_gc(L, LUA_GCCOLLECT, 0);
    state.counters["angle"] = angle;
}

BENCHMARK(BM_AnalysePage_AutoRotate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnalysePage_Deskew)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeskewFromLua)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
