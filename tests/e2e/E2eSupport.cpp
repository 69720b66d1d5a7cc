// E2eSupport.cpp - temporary page files, generated pages, and the script host
// the end-to-end tests drive the plug-in through.
#include "tests/e2e/E2eSupport.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "host/bitmap/BitmapBuffer.h"
#include "host/lua/KelHost.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Removes the folder when the process ends, whatever the tests left there.
struct TempFolderOwner {
    std::string path;
    TempFolderOwner()
    {
        const char *base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/kel_e2e_XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data()) != nullptr) path = buffer.data();
    }
    ~TempFolderOwner()
    {
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
};

// Loads a page file and runs one script function on it, optionally a second
// one on the copy. Arguments: function name, path, second function or nil,
// path for the copy or nil. Results: nil on failure, else angle, copy,
// second angle (or nil).
const char *CorrectChunk = R"lua(
local name, path, again, save = ...
local page = kelhost.load(path)
local r = _G[name]({"IM", page})
if not r then return nil end
if save then kelhost.save(r[1], save) end
local second = nil
if again then
    local r2 = _G[again]({"IM", r[1]})
    if r2 then second = r2[2] end
end
return r[2], r[1], second
)lua";

// CallBack(text): appends text to the vector in upvalue 1.  Stack: [-0, +0].
int CollectCallBack(lua_State *L)
{
    auto *texts = static_cast<std::vector<std::string> *>(lua_touserdata(L, lua_upvalueindex(1)));
    size_t length = 0;
    const char *text = lua_tolstring(L, 1, &length);
    if (texts != nullptr && text != nullptr) texts->emplace_back(text, length);
    return 0;
}

Rgb CopyBitmap(const BitmapBuffer *bitmap)
{
    Rgb rgb;
    if (bitmap == nullptr || bitmap->Pixels() == nullptr) return rgb;
    rgb.width = bitmap->Width();
    rgb.height = bitmap->Height();
    rgb.pixels.assign(bitmap->Pixels(), bitmap->Pixels() + bitmap->RowBytes() * bitmap->Height());
    return rgb;
}

std::vector<std::string> callBackTexts;  // the one host's CallBack sink

}  // namespace

const std::string &TempFolder()
{
    static TempFolderOwner owner;
    return owner.path;
}

std::string LibraryFolder()
{
    const char *build = std::getenv("KEL_BUILD_DIR");
    return std::string(build && *build ? build : KEL_E2E_BUILD_DIR) + "/lib";
}

std::string SamplesFolder()
{
    const char *source = std::getenv("KEL_SOURCE_DIR");
    fs::path folder = fs::path(source && *source ? source : KEL_E2E_SOURCE_DIR) / ".." / "shared" / "samples";
    std::error_code ignored;
    return fs::is_directory(folder, ignored) ? fs::weakly_canonical(folder, ignored).string() : std::string();
}

std::string SaveGeneratedPage(const pagegen::PageSpec &pageSpec, const std::string &name, pagegen::GeneratedPage *page)
{
    pagegen::GeneratedPage made = pagegen::GeneratePage(pageSpec);
    std::string path = TempFolder() + "/" + name + ".png";
    if (!pagegen::SavePage(made, path)) return std::string();
    if (page != nullptr) *page = std::move(made);
    return path;
}

Rgb ToRgb(const pagegen::GeneratedPage &page)
{
    Rgb rgb;
    rgb.width = page.width;
    rgb.height = page.height;
    rgb.pixels.assign(page.rgb.begin(), page.rgb.end());
    return rgb;
}

double InkDifference(const Rgb &a, const Rgb &b)
{
    if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size()) return 1.0;
    double difference = 0.0;
    double darkness = 0.0;
    for (size_t i = 0; i + 2 < a.pixels.size(); i += 3) {
        int greyA = (a.pixels[i] + a.pixels[i + 1] + a.pixels[i + 2]) / 3;
        int greyB = (b.pixels[i] + b.pixels[i + 1] + b.pixels[i + 2]) / 3;
        difference += std::abs(greyA - greyB);
        darkness += (255 - greyA) + (255 - greyB);
    }
    return darkness > 0.0 ? difference / darkness : 0.0;
}

ScriptHost::ScriptHost()
{
    std::string pluginPath = LibraryFolder() + "/kel_AutoRotate.so";
    plugin_ = dlopen(pluginPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (plugin_ == nullptr) {
        const char *why = dlerror();
        problem_ = "cannot load " + pluginPath + ": " + (why ? why : "?");
        return;
    }
    auto registerInEngine = reinterpret_cast<int (*)(lua_State *)>(dlsym(plugin_, "register_in_engine"));
    if (registerInEngine == nullptr) {
        problem_ = "the plug-in exports no register_in_engine";
        return;
    }
    L_ = luaL_newstate();
    luaL_openlibs(L_);
    // kelhost as a script sees it after require "kelhost"
    lua_pushcfunction(L_, luaopen_kelhost);
    lua_pushstring(L_, "kelhost");
    lua_call(L_, 1, 1);
    lua_getglobal(L_, "package");
    lua_getfield(L_, -1, "loaded");
    lua_pushvalue(L_, -3);
    lua_setfield(L_, -2, "kelhost");
    lua_pop(L_, 2);
    lua_setglobal(L_, "kelhost");

    lua_pushlightuserdata(L_, &callBackTexts);
    lua_pushcclosure(L_, CollectCallBack, 1);
    lua_setglobal(L_, "CallBack");
    registerInEngine(L_);
}

ScriptHost::~ScriptHost()
{
    if (L_ != nullptr) lua_close(L_);
    // The plug-in stays mapped: the state's LBitmaps were freed by lua_close,
    // and unloading buys nothing in a test process.
}

Correction ScriptHost::Correct(const char *function, const std::string &path, const char *again, bool keepCopy,
                               const char *savePath)
{
    Correction result;
    if (L_ == nullptr) return result;
    int top = lua_gettop(L_);
    callBackTexts.clear();
    if (luaL_loadstring(L_, CorrectChunk) != 0) {
        result.callBacks.push_back(std::string("chunk: ") + lua_tostring(L_, -1));
        lua_settop(L_, top);
        return result;
    }
    lua_pushstring(L_, function);
    lua_pushlstring(L_, path.data(), path.size());
    if (again != nullptr) lua_pushstring(L_, again); else lua_pushnil(L_);
    if (savePath != nullptr) lua_pushstring(L_, savePath); else lua_pushnil(L_);
    if (lua_pcall(L_, 4, 3, 0) != 0) {
        callBackTexts.push_back(std::string("error: ") + lua_tostring(L_, -1));
    } else if (lua_isnumber(L_, -3)) {
        result.ok = true;
        result.angle = lua_tonumber(L_, -3);
        if (keepCopy) result.copy = CopyBitmap(ToHostBitmap(L_, -2));
        result.againOk = lua_isnumber(L_, -1) != 0;
        result.againAngle = lua_tonumber(L_, -1);
    }
    result.callBacks = callBackTexts;
    lua_settop(L_, top);
    lua_gc(L_, LUA_GCCOLLECT, 0);  // frees the page and its copies now, not at some later test
    return result;
}

}  // namespace e2e
