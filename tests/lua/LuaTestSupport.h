// LuaTestSupport.h - a real Lua 5.1 state with the kelhost module open, a
// scratch folder, and small helpers to craft files byte by byte.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>

#include "host/lua/KelHost.h"

// A Lua state with the standard libraries and kelhost (as the global kelhost).
class LuaHost {
public:
    LuaHost() : L(luaL_newstate())
    {
        luaL_openlibs(L);
        lua_pushcfunction(L, luaopen_kelhost);
        lua_call(L, 0, 1);
        lua_pop(L, 1);
    }
    ~LuaHost() { Close(); }
    LuaHost(const LuaHost &) = delete;
    LuaHost &operator=(const LuaHost &) = delete;

    void Close()
    {
        if (L != nullptr) lua_close(L);
        L = nullptr;
    }

    // Runs chunk; "" on success, else the error message. The stack top is
    // checked to be unchanged.
    std::string Run(const std::string &chunk)
    {
        int top = lua_gettop(L);
        std::string error;
        if (luaL_loadstring(L, chunk.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0) {
            const char *message = lua_tostring(L, -1);
            error = message != nullptr ? message : "(error object is not a string)";
            lua_pop(L, 1);
        }
        EXPECT_EQ(top, lua_gettop(L)) << chunk;
        return error;
    }

    // Sets a global string, so chunks can name files in the scratch folder.
    void SetString(const char *name, const std::string &value)
    {
        lua_pushlstring(L, value.data(), value.size());
        lua_setglobal(L, name);
    }

    lua_State *L;
};

// A fresh folder under the system's temporary folder, removed afterwards.
class ScratchDir {
public:
    ScratchDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kelhost-test-XXXXXX").string();
        path_ = mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
        EXPECT_FALSE(path_.empty());
    }
    ~ScratchDir()
    {
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

inline std::string ReadBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A PDF of one page of 1 x 0.5 inch (72 x 36 points) for each content
// stream given, with no resources.
inline std::string MakePdf(const std::vector<std::string> &pageContents)
{
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
    std::string kids;
    for (std::size_t i = 0; i < pageContents.size(); i++) {
        kids += (i > 0 ? " " : "") + std::to_string(3 + 2 * i) + " 0 R";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 72 36] /Contents " +
                          std::to_string(4 + 2 * i) + " 0 R /Resources << >> >>");
        objects.push_back("<< /Length " + std::to_string(pageContents[i].size()) + " >>\nstream\n" +
                          pageContents[i] + "\nendstream");
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pageContents.size()) + " >>";
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); i++) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// ---- PNG chunk surgery -------------------------------------------------------

inline uint32_t Crc32(const std::string &bytes)
{
    uint32_t crc = 0xffffffffu;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; bit++) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline std::string BigEndian(uint32_t value)
{
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; i++) bytes[i] = static_cast<char>((value >> (24 - 8 * i)) & 0xff);
    return bytes;
}

inline std::string PngChunk(const std::string &type, const std::string &data)
{
    return BigEndian(static_cast<uint32_t>(data.size())) + type + data + BigEndian(Crc32(type + data));
}

// The PNG with every chunk of type dropped, and extra inserted after IHDR.
inline std::string EditPng(const std::string &png, const std::string &dropType, const std::string &extra = "")
{
    std::string out = png.substr(0, 8);
    std::size_t at = 8;
    while (at + 12 <= png.size()) {
        uint32_t length = (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
                          (uint32_t(uint8_t(png[at + 2])) << 8) | uint8_t(png[at + 3]);
        std::string type = png.substr(at + 4, 4);
        std::string chunk = png.substr(at, 12 + length);
        if (type != dropType) out += chunk;
        if (type == "IHDR") out += extra;
        at += 12 + length;
    }
    return out;
}

// pHYs in pixels per metre, the same on both axes.
inline std::string PhysChunk(uint32_t pixelsPerMetre)
{
    return PngChunk("pHYs", BigEndian(pixelsPerMetre) + BigEndian(pixelsPerMetre) + std::string(1, '\1'));
}

// The PNG with its IHDR size replaced (the rest of the header kept).
inline std::string ResizePngHeader(const std::string &png, uint32_t width, uint32_t height)
{
    std::string ihdr = png.substr(16, 13);
    ihdr.replace(0, 8, BigEndian(width) + BigEndian(height));
    return png.substr(0, 8) + PngChunk("IHDR", ihdr) + png.substr(8 + 25);
}
