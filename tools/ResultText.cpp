// ResultText.cpp - JSON and human lines for page results.
// Method: numbers in JSON are the shortest decimal that reads back to the
//   same double, so a consumer sees the plug-in's angle exactly.
#include "tools/ResultText.h"

#include <cmath>
#include <cstdio>

#include "tools/JobWire.h"

namespace tool {
namespace {

// Length of the valid UTF-8 sequence at bytes[at], or 0 when it is not one.
std::size_t Utf8Length(const std::string &bytes, std::size_t at)
{
    unsigned char lead = static_cast<unsigned char>(bytes[at]);
    // 0x80 to 0xBF only continue a sequence, 0xC0 and 0xC1 could only start overlong ones, and
    // leads above 0xF4 lie beyond Unicode, so they all get 0.
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2
                       : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    if (length == 0 || at + length > bytes.size()) return 0;
    for (std::size_t i = 1; i < length; ++i)
        if ((static_cast<unsigned char>(bytes[at + i]) & 0xC0) != 0x80) return 0;
    // At the last byte of the string this falls back to the lead itself. That is harmless, since
    // the checks below concern only three- and four-byte leads, whose second byte is known to
    // exist by now.
    unsigned char second = static_cast<unsigned char>(bytes[at + 1 < bytes.size() ? at + 1 : at]);
    if (lead == 0xE0 && second < 0xA0) return 0;  // overlong
    if (lead == 0xED && second > 0x9F) return 0;  // surrogate
    if (lead == 0xF0 && second < 0x90) return 0;  // overlong
    if (lead == 0xF4 && second > 0x8F) return 0;  // beyond U+10FFFF
    return length;
}

// JSON has no notation for infinity or NaN, so such a value becomes null, just like an absent one.
std::string JsonNumber(bool present, double value)
{
    if (!present || !std::isfinite(value)) return "null";
    return ExactNumber(value);
}

std::string JsonWord(bool present, const std::string &word)
{
    return present && !word.empty() ? JsonString(word) : std::string("null");
}

// The format must hold exactly one conversion for a double. HumanLine also compares these texts to
// decide whether two angles look different to the reader.
std::string ShortAngle(double degrees, const char *format)
{
    char text[40];
    std::snprintf(text, sizeof text, format, degrees);
    return text;
}

}  // namespace

std::string JsonString(const std::string &bytes)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < bytes.size();) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        std::size_t length = Utf8Length(bytes, i);
        if (length == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        // Multi-byte sequences are copied whole; from here on c is a single byte below 0x80.
        if (length > 1) {
            out.append(bytes, i, length);
            i += length;
            continue;
        }
        if (c == '"') out += "\\\"";
        else if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else out += static_cast<char>(c);
        ++i;
    }
    return out + "\"";
}

std::string JsonLine(const PageReport &r)
{
    std::string line = "{\"input\":" + JsonString(r.input);
    line += ",\"page\":" + std::to_string(r.page);
    // A page that was neither written nor skipped gets null here even if r.output holds a name.
    bool named = r.written || r.status == StatusSkipped;
    line += ",\"output\":" + (named ? JsonString(r.output) : std::string("null"));
    line += ",\"status\":" + JsonString(r.status);
    line += ",\"turn\":" + JsonNumber(r.hasTurn, r.turn);
    line += ",\"skew\":" + JsonNumber(r.hasSkew, r.skew);
    const Refinement &f = r.refinement;
    // These keys are left out altogether, not set to null, when the correction stage has no part
    // in the page. The words depend on the page's final turn and skew, the plug-in's numbers on
    // its own flags.
    if (f.present) {
        line += ",\"plugin_turn\":" + JsonNumber(f.pluginHasTurn, f.pluginTurn);
        line += ",\"plugin_skew\":" + JsonNumber(f.pluginHasSkew, f.pluginSkew);
        line += ",\"turn_by\":" + JsonWord(r.hasTurn, f.turnBy);
        line += ",\"turn_confidence\":" + JsonWord(r.hasTurn, f.turnConfidence);
        line += ",\"skew_by\":" + JsonWord(r.hasSkew, f.skewBy);
        line += ",\"skew_confidence\":" + JsonWord(r.hasSkew, f.skewConfidence);
    }
    line += ",\"ms\":" + std::to_string(r.ms);
    line += ",\"dpi\":" + (r.dpi > 0 ? std::to_string(r.dpi) : std::string("null"));
    line += std::string(",\"dpi_guessed\":") + (r.dpiGuessed ? "true" : "false");
    return line + "}\n";
}

std::string PageLabel(const PageReport &r)
{
    if (r.pages <= 1) return r.input;
    return r.input + " page " + std::to_string(r.page);
}

std::string HumanLine(const PageReport &r)
{
    std::string line = PageLabel(r) + ":";
    // Returns before the angles and the time, so a skipped page shows neither.
    if (r.status == StatusSkipped) return line + " skipped, " + r.output + " exists\n";
    // "turned" is kept for a page whose result was written; a page that was only measured reads
    // "turn".
    const char *verb = r.written ? " turned " : " turn ";
    const Refinement &f = r.refinement;
    if (r.hasTurn) line += verb + ShortAngle(r.turn, "%g");
    // Turns are compared as exact doubles, so the plug-in's value is shown on any difference at
    // all.
    if (r.hasTurn && f.present && f.pluginHasTurn && f.pluginTurn != r.turn)
        line += " (plug-in " + ShortAngle(f.pluginTurn, "%g") + ", by " + f.turnBy + ")";
    if (r.hasTurn && f.present && f.turnConfidence == "none") line += " (orientation uncertain)";
    if (r.hasTurn && r.hasSkew) line += ",";
    if (r.hasSkew) line += " skew " + ShortAngle(r.skew, "%.2f");
    // Skews are compared as printed: 2.131 and 2.134 both read 2.13, so the plug-in's value would
    // tell the reader nothing new and is left out.
    if (r.hasSkew && f.present && f.pluginHasSkew && f.skewBy != "plugin" &&
        ShortAngle(f.pluginSkew, "%.2f") != ShortAngle(r.skew, "%.2f"))
        line += " (plug-in " + ShortAngle(f.pluginSkew, "%.2f") + ", by " + f.skewBy + ")";
    if (r.hasSkew && r.written && !r.skewApplied) line += " (below --min-skew: not applied)";
    if (r.written) line += " -> " + r.output;
    return line + " (" + std::to_string(r.ms) + " ms)\n";
}

}  // namespace tool
