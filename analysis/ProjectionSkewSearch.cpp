// ProjectionSkewSearch.cpp - skew of the text from the work raster alone.
//   double ProjectionSkewSearch(raster, workWidth, workHeight)
//   void ProjectionSkewScores(raster, workWidth, workHeight, scores)
//   CosTable, SinTable: cos and sin of n * 0.1 degree, n = 0..450
// Method: a Hough transform in normal form. Every ink pixel votes, for each
//   trial angle psi, for its distance r = x sin psi + y cos psi; at the skew
//   of the text the pixels of one line pile up in few distance bins. A coarse
//   pass (every second pixel of every second row, whole degrees -45..44,
//   1000 bins over -reach..reach) marks each degree whose table holds a count
//   of at least half the largest; a fine pass (all ink pixels, the ten tenths
//   from each marked degree upward, one-pixel bins; ProjectionVotes.cpp)
//   follows. Each fine angle scores one point per cell of at least 30 % of
//   the largest fine count that no cell of its 10 x 10 neighbourhood (bins
//   b-5..b+4, angles k-5..k+4) exceeds. The first angle with the strictly
//   highest score wins; the lowest angle, -45.0, stands for "no decision"
//   and gives 0.0.
// Why these thresholds (what they do to a page):
//   - half the largest coarse count: at the skew a coarse bin (reach / 500,
//     about five pixels on an A4 page) gathers a text line's ink; a degree
//     that leaves no bin with half as much has no line along it and is not
//     refined. On sparse pages (a few lines) that leaves the degree of the
//     skew and its neighbours; on a full page of prose the wide bins gather
//     at least half as much at any angle, so every degree is marked and the
//     fine pass tries all 900 angles.
//   - 30 % of the largest fine count: only strong peaks score. The votes
//     between lines and of noise leave low local maxima at every angle;
//     counting them would give all angles much the same score.
//   - the 10 x 10 neighbourhood: ten one-pixel bins by one degree. A text
//     line's ridge spreads over a few bins (its thickness) and over the
//     tenths near its angle; the window lets only its highest cell score, so
//     an angle's score is about the number of lines that peak there, while
//     the next line (a line pitch, well over ten pixels at 150 dpi, away)
//     scores on its own. Equal cells do not exclude each other, so a flat
//     top can score at neighbouring angles, and the lowest of tied angles
//     wins.
// Units: fine index k = 0..899 is (k - 450) / 10 degrees; coarse index j is
//   (j - 45) degrees, fine index 10 j. reach = trunc(max side * 1.414).
// Exactness: sines and cosines come from the rounded tables below only; a
//   negative angle uses the negated sine, so each distance is the same
//   product-and-sum the normal form gives. Both largest counts start at
//   -1000, so no cell passes a threshold while nothing has been counted.
// Bounds: a distance that falls one bin past the table (coarse bin 1000 when
//   r >= 0.999 reach, fine bin 2 reach when r >= reach - 0.5, possible on very
//   large near-square rasters with ink near the far corner) is dropped.
// Memory: the coarse table (90 x 1000 counters), marks and scores are taken
//   when the search starts; the fine table holds only the columns of the
//   marked degrees (2 reach bins each), as all other columns stay zero and
//   cannot change the peaks; with every degree marked it is the full
//   900 x 2 reach, one column after another. Tables are zero-filled and
//   freed before return; a raster too large for them throws std::bad_alloc.
#include "analysis/ProjectionSkewSearch.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>

#include "analysis/ProjectionVotes.h"
#include "analysis/WorkRaster.h"
#include "analysis/ZeroBuffer.h"

namespace analysis {

// Generated once: round(cos(n * 0.1 deg), 5) and round(sin(n * 0.1 deg), 5),
// computed in 50-digit decimal arithmetic (no value lies near a rounding tie).
const double CosTable[451] = {
    1.00000, 1.00000, 0.99999, 0.99999, 0.99998, 0.99996, 0.99995, 0.99993,
    0.99990, 0.99988, 0.99985, 0.99982, 0.99978, 0.99974, 0.99970, 0.99966,
    0.99961, 0.99956, 0.99951, 0.99945, 0.99939, 0.99933, 0.99926, 0.99919,
    0.99912, 0.99905, 0.99897, 0.99889, 0.99881, 0.99872, 0.99863, 0.99854,
    0.99844, 0.99834, 0.99824, 0.99813, 0.99803, 0.99792, 0.99780, 0.99768,
    0.99756, 0.99744, 0.99731, 0.99719, 0.99705, 0.99692, 0.99678, 0.99664,
    0.99649, 0.99635, 0.99619, 0.99604, 0.99588, 0.99572, 0.99556, 0.99540,
    0.99523, 0.99506, 0.99488, 0.99470, 0.99452, 0.99434, 0.99415, 0.99396,
    0.99377, 0.99357, 0.99337, 0.99317, 0.99297, 0.99276, 0.99255, 0.99233,
    0.99211, 0.99189, 0.99167, 0.99144, 0.99122, 0.99098, 0.99075, 0.99051,
    0.99027, 0.99002, 0.98978, 0.98953, 0.98927, 0.98902, 0.98876, 0.98849,
    0.98823, 0.98796, 0.98769, 0.98741, 0.98714, 0.98686, 0.98657, 0.98629,
    0.98600, 0.98570, 0.98541, 0.98511, 0.98481, 0.98450, 0.98420, 0.98389,
    0.98357, 0.98325, 0.98294, 0.98261, 0.98229, 0.98196, 0.98163, 0.98129,
    0.98096, 0.98061, 0.98027, 0.97992, 0.97958, 0.97922, 0.97887, 0.97851,
    0.97815, 0.97778, 0.97742, 0.97705, 0.97667, 0.97630, 0.97592, 0.97553,
    0.97515, 0.97476, 0.97437, 0.97398, 0.97358, 0.97318, 0.97278, 0.97237,
    0.97196, 0.97155, 0.97113, 0.97072, 0.97030, 0.96987, 0.96945, 0.96902,
    0.96858, 0.96815, 0.96771, 0.96727, 0.96682, 0.96638, 0.96593, 0.96547,
    0.96502, 0.96456, 0.96410, 0.96363, 0.96316, 0.96269, 0.96222, 0.96174,
    0.96126, 0.96078, 0.96029, 0.95981, 0.95931, 0.95882, 0.95832, 0.95782,
    0.95732, 0.95681, 0.95630, 0.95579, 0.95528, 0.95476, 0.95424, 0.95372,
    0.95319, 0.95266, 0.95213, 0.95159, 0.95106, 0.95052, 0.94997, 0.94943,
    0.94888, 0.94832, 0.94777, 0.94721, 0.94665, 0.94609, 0.94552, 0.94495,
    0.94438, 0.94380, 0.94322, 0.94264, 0.94206, 0.94147, 0.94088, 0.94029,
    0.93969, 0.93909, 0.93849, 0.93789, 0.93728, 0.93667, 0.93606, 0.93544,
    0.93483, 0.93420, 0.93358, 0.93295, 0.93232, 0.93169, 0.93106, 0.93042,
    0.92978, 0.92913, 0.92849, 0.92784, 0.92718, 0.92653, 0.92587, 0.92521,
    0.92455, 0.92388, 0.92321, 0.92254, 0.92186, 0.92119, 0.92050, 0.91982,
    0.91914, 0.91845, 0.91775, 0.91706, 0.91636, 0.91566, 0.91496, 0.91425,
    0.91355, 0.91283, 0.91212, 0.91140, 0.91068, 0.90996, 0.90924, 0.90851,
    0.90778, 0.90704, 0.90631, 0.90557, 0.90483, 0.90408, 0.90334, 0.90259,
    0.90183, 0.90108, 0.90032, 0.89956, 0.89879, 0.89803, 0.89726, 0.89649,
    0.89571, 0.89493, 0.89415, 0.89337, 0.89259, 0.89180, 0.89101, 0.89021,
    0.88942, 0.88862, 0.88782, 0.88701, 0.88620, 0.88539, 0.88458, 0.88377,
    0.88295, 0.88213, 0.88130, 0.88048, 0.87965, 0.87882, 0.87798, 0.87715,
    0.87631, 0.87546, 0.87462, 0.87377, 0.87292, 0.87207, 0.87121, 0.87036,
    0.86949, 0.86863, 0.86777, 0.86690, 0.86603, 0.86515, 0.86427, 0.86340,
    0.86251, 0.86163, 0.86074, 0.85985, 0.85896, 0.85806, 0.85717, 0.85627,
    0.85536, 0.85446, 0.85355, 0.85264, 0.85173, 0.85081, 0.84989, 0.84897,
    0.84805, 0.84712, 0.84619, 0.84526, 0.84433, 0.84339, 0.84245, 0.84151,
    0.84057, 0.83962, 0.83867, 0.83772, 0.83676, 0.83581, 0.83485, 0.83389,
    0.83292, 0.83195, 0.83098, 0.83001, 0.82904, 0.82806, 0.82708, 0.82610,
    0.82511, 0.82413, 0.82314, 0.82214, 0.82115, 0.82015, 0.81915, 0.81815,
    0.81714, 0.81614, 0.81513, 0.81412, 0.81310, 0.81208, 0.81106, 0.81004,
    0.80902, 0.80799, 0.80696, 0.80593, 0.80489, 0.80386, 0.80282, 0.80178,
    0.80073, 0.79968, 0.79864, 0.79758, 0.79653, 0.79547, 0.79441, 0.79335,
    0.79229, 0.79122, 0.79016, 0.78908, 0.78801, 0.78694, 0.78586, 0.78478,
    0.78369, 0.78261, 0.78152, 0.78043, 0.77934, 0.77824, 0.77715, 0.77605,
    0.77494, 0.77384, 0.77273, 0.77162, 0.77051, 0.76940, 0.76828, 0.76717,
    0.76604, 0.76492, 0.76380, 0.76267, 0.76154, 0.76041, 0.75927, 0.75813,
    0.75700, 0.75585, 0.75471, 0.75356, 0.75241, 0.75126, 0.75011, 0.74896,
    0.74780, 0.74664, 0.74548, 0.74431, 0.74314, 0.74198, 0.74080, 0.73963,
    0.73846, 0.73728, 0.73610, 0.73491, 0.73373, 0.73254, 0.73135, 0.73016,
    0.72897, 0.72777, 0.72657, 0.72537, 0.72417, 0.72297, 0.72176, 0.72055,
    0.71934, 0.71813, 0.71691, 0.71569, 0.71447, 0.71325, 0.71203, 0.71080,
    0.70957, 0.70834, 0.70711,
};

const double SinTable[451] = {
    0.00000, 0.00175, 0.00349, 0.00524, 0.00698, 0.00873, 0.01047, 0.01222,
    0.01396, 0.01571, 0.01745, 0.01920, 0.02094, 0.02269, 0.02443, 0.02618,
    0.02792, 0.02967, 0.03141, 0.03316, 0.03490, 0.03664, 0.03839, 0.04013,
    0.04188, 0.04362, 0.04536, 0.04711, 0.04885, 0.05059, 0.05234, 0.05408,
    0.05582, 0.05756, 0.05931, 0.06105, 0.06279, 0.06453, 0.06627, 0.06802,
    0.06976, 0.07150, 0.07324, 0.07498, 0.07672, 0.07846, 0.08020, 0.08194,
    0.08368, 0.08542, 0.08716, 0.08889, 0.09063, 0.09237, 0.09411, 0.09585,
    0.09758, 0.09932, 0.10106, 0.10279, 0.10453, 0.10626, 0.10800, 0.10973,
    0.11147, 0.11320, 0.11494, 0.11667, 0.11840, 0.12014, 0.12187, 0.12360,
    0.12533, 0.12706, 0.12880, 0.13053, 0.13226, 0.13399, 0.13572, 0.13744,
    0.13917, 0.14090, 0.14263, 0.14436, 0.14608, 0.14781, 0.14954, 0.15126,
    0.15299, 0.15471, 0.15643, 0.15816, 0.15988, 0.16160, 0.16333, 0.16505,
    0.16677, 0.16849, 0.17021, 0.17193, 0.17365, 0.17537, 0.17708, 0.17880,
    0.18052, 0.18224, 0.18395, 0.18567, 0.18738, 0.18910, 0.19081, 0.19252,
    0.19423, 0.19595, 0.19766, 0.19937, 0.20108, 0.20279, 0.20450, 0.20620,
    0.20791, 0.20962, 0.21132, 0.21303, 0.21474, 0.21644, 0.21814, 0.21985,
    0.22155, 0.22325, 0.22495, 0.22665, 0.22835, 0.23005, 0.23175, 0.23345,
    0.23514, 0.23684, 0.23853, 0.24023, 0.24192, 0.24362, 0.24531, 0.24700,
    0.24869, 0.25038, 0.25207, 0.25376, 0.25545, 0.25713, 0.25882, 0.26050,
    0.26219, 0.26387, 0.26556, 0.26724, 0.26892, 0.27060, 0.27228, 0.27396,
    0.27564, 0.27731, 0.27899, 0.28067, 0.28234, 0.28402, 0.28569, 0.28736,
    0.28903, 0.29070, 0.29237, 0.29404, 0.29571, 0.29737, 0.29904, 0.30071,
    0.30237, 0.30403, 0.30570, 0.30736, 0.30902, 0.31068, 0.31233, 0.31399,
    0.31565, 0.31730, 0.31896, 0.32061, 0.32227, 0.32392, 0.32557, 0.32722,
    0.32887, 0.33051, 0.33216, 0.33381, 0.33545, 0.33710, 0.33874, 0.34038,
    0.34202, 0.34366, 0.34530, 0.34694, 0.34857, 0.35021, 0.35184, 0.35347,
    0.35511, 0.35674, 0.35837, 0.36000, 0.36162, 0.36325, 0.36488, 0.36650,
    0.36812, 0.36975, 0.37137, 0.37299, 0.37461, 0.37622, 0.37784, 0.37946,
    0.38107, 0.38268, 0.38430, 0.38591, 0.38752, 0.38912, 0.39073, 0.39234,
    0.39394, 0.39555, 0.39715, 0.39875, 0.40035, 0.40195, 0.40355, 0.40514,
    0.40674, 0.40833, 0.40992, 0.41151, 0.41310, 0.41469, 0.41628, 0.41787,
    0.41945, 0.42104, 0.42262, 0.42420, 0.42578, 0.42736, 0.42894, 0.43051,
    0.43209, 0.43366, 0.43523, 0.43680, 0.43837, 0.43994, 0.44151, 0.44307,
    0.44464, 0.44620, 0.44776, 0.44932, 0.45088, 0.45243, 0.45399, 0.45554,
    0.45710, 0.45865, 0.46020, 0.46175, 0.46330, 0.46484, 0.46639, 0.46793,
    0.46947, 0.47101, 0.47255, 0.47409, 0.47562, 0.47716, 0.47869, 0.48022,
    0.48175, 0.48328, 0.48481, 0.48634, 0.48786, 0.48938, 0.49090, 0.49242,
    0.49394, 0.49546, 0.49697, 0.49849, 0.50000, 0.50151, 0.50302, 0.50453,
    0.50603, 0.50754, 0.50904, 0.51054, 0.51204, 0.51354, 0.51504, 0.51653,
    0.51803, 0.51952, 0.52101, 0.52250, 0.52399, 0.52547, 0.52696, 0.52844,
    0.52992, 0.53140, 0.53288, 0.53435, 0.53583, 0.53730, 0.53877, 0.54024,
    0.54171, 0.54317, 0.54464, 0.54610, 0.54756, 0.54902, 0.55048, 0.55194,
    0.55339, 0.55484, 0.55630, 0.55775, 0.55919, 0.56064, 0.56208, 0.56353,
    0.56497, 0.56641, 0.56784, 0.56928, 0.57071, 0.57215, 0.57358, 0.57501,
    0.57643, 0.57786, 0.57928, 0.58070, 0.58212, 0.58354, 0.58496, 0.58637,
    0.58779, 0.58920, 0.59061, 0.59201, 0.59342, 0.59482, 0.59622, 0.59763,
    0.59902, 0.60042, 0.60182, 0.60321, 0.60460, 0.60599, 0.60738, 0.60876,
    0.61015, 0.61153, 0.61291, 0.61429, 0.61566, 0.61704, 0.61841, 0.61978,
    0.62115, 0.62251, 0.62388, 0.62524, 0.62660, 0.62796, 0.62932, 0.63068,
    0.63203, 0.63338, 0.63473, 0.63608, 0.63742, 0.63877, 0.64011, 0.64145,
    0.64279, 0.64412, 0.64546, 0.64679, 0.64812, 0.64945, 0.65077, 0.65210,
    0.65342, 0.65474, 0.65606, 0.65738, 0.65869, 0.66000, 0.66131, 0.66262,
    0.66393, 0.66523, 0.66653, 0.66783, 0.66913, 0.67043, 0.67172, 0.67301,
    0.67430, 0.67559, 0.67688, 0.67816, 0.67944, 0.68072, 0.68200, 0.68327,
    0.68455, 0.68582, 0.68709, 0.68835, 0.68962, 0.69088, 0.69214, 0.69340,
    0.69466, 0.69591, 0.69717, 0.69842, 0.69966, 0.70091, 0.70215, 0.70339,
    0.70463, 0.70587, 0.70711,
};

namespace {

constexpr int32_t CoarseAngles = 90;    // whole degrees -45..44
constexpr int32_t FineAngles = 900;     // tenths -45.0..44.9
constexpr int32_t TenthsPerDegree = 10;
constexpr int32_t ZeroAngle = 450;      // fine index of 0 degrees
constexpr int32_t CoarseBins = 1000;
constexpr int32_t NoVotes = -1000;      // largest count before any vote
constexpr double ReachFactor = 1.414;   // a little under sqrt 2 on purpose
constexpr int32_t WindowBefore = 5;     // peak window: 5 before, the cell, 4 after
constexpr int32_t WindowAfter = 4;
constexpr double MaxReach = 1073741824.0;  // 2^30: keeps 2 * reach in 32 bits

// Signed sine and cosine of every fine angle, read from the two tables:
// sin(-a) = -sin(a), cos(-a) = cos(a).
struct FineAngleTable {
    double sine[FineAngles];
    double cosine[FineAngles];
    FineAngleTable()
    {
        for (int32_t k = 0; k < FineAngles; ++k) {
            const int32_t n = k - ZeroAngle;
            sine[k] = n >= 0 ? SinTable[n] : -SinTable[-n];
            cosine[k] = CosTable[n >= 0 ? n : -n];
        }
    }
};

const FineAngleTable &Angles()
{
    static const FineAngleTable table;
    return table;
}

struct Search {
    const unsigned char *raster;
    int32_t width, height;
    int32_t reach;
    double reachD;
    double coarseBinWidth;  // reach / 500 pixels of distance
    int32_t fineBins;       // 2 * reach
    int32_t coarseMax = NoVotes;
    int32_t fineMax = NoVotes;
};

// The ink pixels row by row: the columns of row y are
// columns[rowStart[y] .. rowStart[y + 1] - 1], in increasing order.
struct InkPixels {
    ZeroBuffer<int32_t> rowStart;
    ZeroBuffer<int32_t> columns;
    InkPixels(const Search &s, std::size_t count) : rowStart(s.height + 1u), columns(count) {}
};

std::size_t CountInk(const Search &s)
{
    std::size_t count = 0;
    const std::size_t total = static_cast<std::size_t>(s.width) * s.height;
    for (std::size_t n = 0; n < total; ++n) count += s.raster[n] == InkValue;
    return count;
}

void ListInk(const Search &s, InkPixels *ink)
{
    int32_t next = 0;
    for (int32_t y = 0; y < s.height; ++y) {
        ink->rowStart[y] = next;
        const unsigned char *row = s.raster + static_cast<std::size_t>(y) * s.width;
        for (int32_t x = 0; x < s.width; ++x)
            if (row[x] == InkValue) ink->columns[next++] = x;
    }
    ink->rowStart[s.height] = next;
}

// The largest counter of a table, or NoVotes when nothing was counted (every
// vote leaves a count of at least 1). Counts only grow, so this is the
// largest count the voting ever reached.
int32_t LargestCount(const int32_t *table, std::size_t count)
{
    int32_t largest = 0;
    for (std::size_t n = 0; n < count; ++n) largest = std::max(largest, table[n]);
    return largest > 0 ? largest : NoVotes;
}

// Coarse counters, one column of CoarseBins per coarse index. sine[j] is the
// sine of coarse index j, yCosine[j] the row's product y * cos of it. The
// bins are worked out for all 90 degrees first (a loop the compiler can
// vectorise), then counted; a distance at or past reach gets bin CoarseBins
// and is dropped with the one-past-the-end bin.
void VoteCoarse(const Search &s, int32_t x, const double *sine, const double *yCosine, int32_t *coarse)
{
    const double xd = x;
    int32_t bins[CoarseAngles];
    for (int32_t j = 0; j < CoarseAngles; ++j) {
        const double r = xd * sine[j] + yCosine[j];
        const int32_t bin = static_cast<int32_t>((r + s.reachD) / s.coarseBinWidth + 0.5);
        bins[j] = r < s.reachD ? bin : CoarseBins;
    }
    for (int32_t j = 0; j < CoarseAngles; ++j)
        if (static_cast<uint32_t>(bins[j]) < static_cast<uint32_t>(CoarseBins)) ++coarse[j * CoarseBins + bins[j]];
}

// Every second pixel of every second row, from the first of each.
void CoarsePass(Search &s, const InkPixels &ink, int32_t *coarse)
{
    const FineAngleTable &a = Angles();
    double sine[CoarseAngles], cosine[CoarseAngles], yCosine[CoarseAngles];
    for (int32_t j = 0; j < CoarseAngles; ++j) {
        sine[j] = a.sine[TenthsPerDegree * j];
        cosine[j] = a.cosine[TenthsPerDegree * j];
    }
    for (int32_t y = 0; y < s.height; y += 2) {
        const int32_t first = ink.rowStart[y], last = ink.rowStart[y + 1];
        if (first == last) continue;
        for (int32_t j = 0; j < CoarseAngles; ++j) yCosine[j] = y * cosine[j];
        for (int32_t n = first; n < last; ++n)
            if ((ink.columns[n] & 1) == 0) VoteCoarse(s, ink.columns[n], sine, yCosine, coarse);
    }
    s.coarseMax = LargestCount(coarse, static_cast<std::size_t>(CoarseAngles) * CoarseBins);
}

// A degree is marked when one of its counters reaches half the largest.
void MarkCoarseAngles(const Search &s, const int32_t *coarse, unsigned char *marks)
{
    for (int32_t j = 0; j < CoarseAngles; ++j) {
        marks[j] = 0;
        const int32_t *column = coarse + j * CoarseBins;
        for (int32_t b = 0; b < CoarseBins; ++b) {
            const int64_t v = column[b];
            if (2 * v >= s.coarseMax && v <= s.coarseMax) {
                marks[j] = 255;
                break;
            }
        }
    }
}

// The fine angles tried: ten from each marked degree upward, in increasing
// order. Each has one column of s.fineBins counters in the fine table,
// bin by bin, so that while one angle is voted for its 2 reach counters
// (about 20 KB on an A4 page) stay in the first-level cache.
struct FineColumns {
    int32_t count = 0;
    int32_t angle[FineAngles];     // fine index of each column
    int32_t columnOf[FineAngles];  // column of a fine index, -1 when not tried
};

void ChooseFineColumns(const unsigned char *marks, FineColumns *columns)
{
    std::fill(columns->columnOf, columns->columnOf + FineAngles, -1);
    for (int32_t j = 0; j < CoarseAngles; ++j) {
        if (marks[j] != 255) continue;
        for (int32_t m = 0; m < TenthsPerDegree; ++m) {
            const int32_t k = TenthsPerDegree * j + m;
            columns->columnOf[k] = columns->count;
            columns->angle[columns->count++] = k;
        }
    }
}

// All ink pixels, one tried angle at a time; the order of the votes does
// not change the counts.
void FinePass(Search &s, const InkPixels &ink, const FineColumns &columns, int32_t *fine)
{
    const FineAngleTable &t = Angles();
    const int32_t *x = ink.columns.get();
    // In each row the columns below reach - 1 - y need no test; they come
    // first, and where they end does not depend on the angle.
    ZeroBuffer<int32_t> insideEnd(static_cast<std::size_t>(s.height) + 1);
    for (int32_t y = 0; y < s.height; ++y)
        insideEnd[y] = static_cast<int32_t>(
            std::lower_bound(x + ink.rowStart[y], x + ink.rowStart[y + 1], s.reach - 1 - y) - x);
    const InkRows rows = {x, ink.rowStart.get(), insideEnd.get(), s.height};
    for (int32_t c = 0; c < columns.count; ++c) {
        const int32_t k = columns.angle[c];
        VoteFineAngle(rows, {t.sine[k], t.cosine[k], s.reach, fine + static_cast<std::size_t>(c) * s.fineBins});
    }
    s.fineMax = LargestCount(fine, static_cast<std::size_t>(columns.count) * s.fineBins);
}

// True when no counter in the window around (bin, k) exceeds v. Angles that
// were not tried hold only zeros and v is at least 1, so they are skipped.
bool IsLocalPeak(const Search &s, const FineColumns &columns, const int32_t *fine, int32_t bin,
                 int32_t k, int32_t v)
{
    const int32_t firstBin = std::max(bin - WindowBefore, 0);
    const int32_t lastBin = std::min(bin + WindowAfter, s.fineBins - 1);
    const int32_t firstAngle = std::max(k - WindowBefore, 0);
    const int32_t lastAngle = std::min(k + WindowAfter, FineAngles - 1);
    for (int32_t kk = firstAngle; kk <= lastAngle; ++kk) {
        const int32_t c = columns.columnOf[kk];
        if (c < 0) continue;
        const int32_t *column = fine + static_cast<std::size_t>(c) * s.fineBins;
        for (int32_t b = firstBin; b <= lastBin; ++b)
            if (column[b] > v) return false;
    }
    return true;
}

// Cells of at least 30 % of the largest fine count that are local peaks.
// 10 v >= 3 fineMax holds exactly from v = ceil(3 fineMax / 10) on, and
// v <= fineMax holds for every cell, fineMax being the largest; the scan
// skips the many cells below that count first.
void CountPeaks(const Search &s, const FineColumns &columns, const int32_t *fine, int32_t *scores)
{
    if (s.fineMax == NoVotes) return;  // nothing counted: no cell qualifies
    const int32_t least = static_cast<int32_t>((3 * static_cast<int64_t>(s.fineMax) + 9) / 10);
    for (int32_t c = 0; c < columns.count; ++c) {
        const int32_t k = columns.angle[c];
        const int32_t *column = fine + static_cast<std::size_t>(c) * s.fineBins;
        for (int32_t b = 0; b < s.fineBins; ++b) {
            const int32_t v = column[b];
            if (v < least) continue;
            if (IsLocalPeak(s, columns, fine, b, k, v)) ++scores[k];
        }
    }
}

// The first fine index with the strictly highest score; index 0 (also the
// answer when all scores are equal) means no decision: 0 degrees.
int32_t ChooseAngle(const int32_t *scores)
{
    int32_t best = 0;
    for (int32_t k = 1; k < FineAngles; ++k)
        if (scores[k] > scores[best]) best = k;
    return best == 0 ? ZeroAngle : best;
}

}  // namespace

// The peak score of every fine angle; ProjectionSkewSearch chooses from
// them. A function of its own so that the tests can compare all 900 scores
// with a plain count.
void ProjectionSkewScores(const unsigned char *raster, int32_t workWidth, int32_t workHeight, int32_t *scores)
{
    std::fill(scores, scores + FineAngles, 0);
    Search s;
    s.raster = raster;
    s.width = std::max(workWidth, 0);
    s.height = std::max(workHeight, 0);
    const double reach = std::max(s.width, s.height) * ReachFactor;
    if (!(reach < MaxReach)) throw std::bad_alloc();
    s.reach = static_cast<int32_t>(reach);
    s.reachD = s.reach;
    s.coarseBinWidth = s.reach / 500.0;
    s.fineBins = 2 * s.reach;

    ZeroBuffer<int32_t> coarse(static_cast<std::size_t>(CoarseAngles) * CoarseBins);
    ZeroBuffer<unsigned char> marks(CoarseAngles);
    InkPixels ink(s, CountInk(s));
    ListInk(s, &ink);

    CoarsePass(s, ink, coarse.get());
    MarkCoarseAngles(s, coarse.get(), marks.get());
    FineColumns columns;
    ChooseFineColumns(marks.get(), &columns);
    ZeroBuffer<int32_t> fine(static_cast<std::size_t>(columns.count) * s.fineBins);
    FinePass(s, ink, columns, fine.get());
    CountPeaks(s, columns, fine.get(), scores);
}

double ProjectionSkewSearch(const unsigned char *raster, int32_t workWidth, int32_t workHeight)
{
    ZeroBuffer<int32_t> scores(FineAngles);
    ProjectionSkewScores(raster, workWidth, workHeight, scores.get());
    return (ChooseAngle(scores.get()) - ZeroAngle) / 10.0;
}

}  // namespace analysis
