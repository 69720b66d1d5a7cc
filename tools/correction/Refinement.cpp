// Refinement.cpp - the correction stage's additions as one worker-line field.
// Method: the parts joined by '|' (none of them can hold one: numbers are
//   exact decimals, names are fixed words, the warning has '|' replaced);
//   an absent angle is "-".
#include "tools/correction/Refinement.h"

#include <vector>

#include "tools/JobWire.h"

namespace tool {

std::string EncodeRefinement(const Refinement &r)
{
    if (!r.present) return "";
    std::string warning = r.warning;
    for (char &c : warning)
        if (c == '|') c = '/';
    return (r.pluginHasTurn ? ExactNumber(r.pluginTurn) : "-") + "|" +
           (r.pluginHasSkew ? ExactNumber(r.pluginSkew) : "-") + "|" + r.turnBy + "|" + r.skewBy + "|" +
           r.turnConfidence + "|" + r.skewConfidence + "|" + warning;
}

bool DecodeRefinement(const std::string &field, Refinement *r)
{
    *r = Refinement{};
    if (field.empty()) return true;
    std::vector<std::string> parts(1);
    for (char c : field) {
        if (c == '|') parts.emplace_back();
        else parts.back() += c;
    }
    if (parts.size() != 7) return false;
    Refinement d;
    d.present = true;
    d.pluginHasTurn = parts[0] != "-";
    d.pluginHasSkew = parts[1] != "-";
    if ((d.pluginHasTurn && !ParseNumber(parts[0], &d.pluginTurn)) ||
        (d.pluginHasSkew && !ParseNumber(parts[1], &d.pluginSkew)))
        return false;
    d.turnBy = parts[2];
    d.skewBy = parts[3];
    d.turnConfidence = parts[4];
    d.skewConfidence = parts[5];
    d.warning = parts[6];
    *r = d;
    return true;
}

}  // namespace tool
