// OrientSignals.cpp - Leptonica's text-orientation confidences from the
// page's bits in whole words.
// Method: see OrientSignals.h. The page becomes a Plane (BitPlane.h, rows of
//   64-bit words); the closings fill gaps, the patterns are evaluated a word at a
//   time from the rows shifted by each column offset they use (kept for the
//   seven rows they reach), and each pair's matches are gathered into 4x4
//   blocks as the rows go by.
#include "tools/correction/refine/OrientSignals.h"

#include "tools/correction/refine/BitPlane.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace refine {
namespace {

// Leptonica's defaults: the count either kind must pass for a confidence,
// and the two closings before the patterns.
constexpr int32_t MinUpDownCount = 70;
constexpr int ColumnClosing = 8;  // "c1.8": along the columns
constexpr int RowClosing = 30;    // "c30.1": along the rows
// Pages smaller than this on a side go to Leptonica itself.
constexpr int32_t MinSide = 16;

// Leptonica's four patterns (flipdetect.c, 6 wide and 5 high): 'x' ink,
// 'o' paper, a capital the pattern's origin. The first two find ascenders,
// the last two descenders.
constexpr int PatternColumns = 6, PatternRows = 5;
const char *const PatternText[4] = {
    "x  oo "
    "x oOo "
    "x  o  "
    "x     "
    "xxxxxx",
    " oo  x"
    " oOo x"
    "  o  x"
    "     x"
    "xxxxxx",
    "xxxxxx"
    "x     "
    "x  o  "
    "x oOo "
    "x  oo ",
    "xxxxxx"
    "     x"
    "  o  x"
    " oOo x"
    " oo  x",
};
// Rows and columns a pattern reaches from its origin, either way.
constexpr int Reach = 3;

// The safe closing by a column of ColumnClosing pixels: a white pixel turns
// black when ink lies a rows above and b rows below it with a + b <= n.
void CloseColumns(const Plane &in, Plane &out)
{
    constexpr int n = ColumnClosing;
    out.Make(in.Width(), in.Height());
    const int32_t h = in.Height();
    const std::vector<Word> white(static_cast<std::size_t>(in.Words()), 0);
    const Word *rows[2 * n + 1];
    for (int32_t y = 0; y < h; ++y) {
        for (int t = -n; t <= n; ++t) rows[t + n] = y + t >= 0 && y + t < h ? in.Row(y + t) : white.data();
        const Word *const *at = rows + n;  // at[t]: row y + t
        Word *o = out.Row(y);
        for (int32_t k = 0; k < in.Words(); ++k) {
            Word below[n] = {};  // below[b]: ink in any of the b rows below
            Word any = 0;
            for (int b = 1; b < n; ++b) below[b] = any |= at[b][k];
            Word fill = 0;
            for (int a = 1; a < n; ++a) fill |= at[-a][k] & below[n - a];
            o[k] = at[0][k] | fill;
        }
    }
}

// The safe closing by a row of n pixels, in place: each white gap shorter
// than n between two runs of ink on a row is filled.
void CloseRows(Plane &plane, int n)
{
    for (int32_t y = 0; y < plane.Height(); ++y) {
        Word *row = plane.Row(y);
        int32_t lastEnd = -1;  // the first white pixel after the last run, none yet
        Word previous = 0;     // the word before, as it was before any filling
        for (int32_t k = 0; k < plane.Words(); ++k) {
            const Word word = row[k];
            const Word left = (word >> 1) | (previous << (WordBits - 1));  // bit x: pixel x - 1
            previous = word;
            Word edges = (word & ~left) | (~word & left);  // starts of runs and their ends
            while (edges != 0) {
                const int bit = __builtin_clzll(edges);
                const int32_t x = k * WordBits + bit;
                edges &= ~(Word(1) << (WordBits - 1 - bit));
                if (word & (Word(1) << (WordBits - 1 - bit))) {  // a run starts
                    if (lastEnd >= 0 && x - lastEnd < n) SetRange(row, lastEnd, x);
                } else {
                    lastEnd = x;
                }
            }
        }
    }
}

void Close(const Plane &page, Plane &closed)
{
    CloseColumns(page, closed);
    CloseRows(closed, RowClosing);
}

struct Element {
    int di, dj;  // from the origin: rows down, columns right
};

struct Pattern {
    std::vector<Element> elements;
    std::vector<Word> flips;                           // each element's: 0 for ink, all set for paper
    int32_t left = 0, right = 0, top = 0, bottom = 0;  // a hit's reach: no match this close to an edge
};

const std::vector<Pattern> &Patterns()
{
    static const std::vector<Pattern> patterns = [] {
        std::vector<Pattern> all;
        for (const char *text : PatternText) {
            int cy = 0, cx = 0;
            for (int i = 0; i < PatternRows; ++i)
                for (int j = 0; j < PatternColumns; ++j)
                    if (text[i * PatternColumns + j] == 'O' || text[i * PatternColumns + j] == 'X') cy = i, cx = j;
            Pattern p;
            for (int i = 0; i < PatternRows; ++i)
                for (int j = 0; j < PatternColumns; ++j) {
                    const char c = text[i * PatternColumns + j];
                    if (c == ' ') continue;
                    const bool ink = c == 'x' || c == 'X';
                    p.elements.push_back(Element{i - cy, j - cx});
                    p.flips.push_back(ink ? Word(0) : AllSet);
                    if (ink) {
                        p.left = std::max(p.left, cx - j);
                        p.right = std::max(p.right, j - cx);
                        p.top = std::max(p.top, cy - i);
                        p.bottom = std::max(p.bottom, i - cy);
                    }
                }
            all.push_back(p);
        }
        return all;
    }();
    return patterns;
}

// Blocks of four columns (whole ones, up to blocks) with any bit set in row.
int32_t CountBlocks(const Word *row, int32_t words, int32_t blocks)
{
    int32_t count = 0;
    for (int32_t k = 0; k < words; ++k) {
        const int32_t inWord = std::min<int32_t>(16, blocks - 16 * k);
        if (inWord <= 0) break;
        Word t = row[k] | (row[k] >> 1);
        t |= t >> 2;
        t &= 0x1111111111111111ull;
        if (inWord < 16) t &= AllSet << (WordBits - 4 * inWord);
        count += __builtin_popcountll(t);
    }
    return count;
}

// Row r read d pixels further right (d in [-Reach, Reach]) into to[0, words).
void ShiftRowPlain(const Word *row, int d, int32_t words, Word *to)
{
    for (int32_t k = 0; k < words; ++k) to[k] = Shifted(row, k, d);
}

// One pattern on one row: block[k] |= columns[k] & the pattern's elements,
// each sources[e][k] flipped by flips[e].
void MatchRowPlain(const Word *columns, const Word *const *sources, const Word *flips, int count, int32_t words,
                   Word *block)
{
    for (int32_t k = 0; k < words; ++k) {
        Word v = columns[k];
        for (int e = 0; e < count; ++e) v &= sources[e][k] ^ flips[e];
        block[k] |= v;
    }
}

#if defined(__x86_64__)
// The same four words at a time; words is a multiple of four, and the rows
// have their clear word before and after.
__attribute__((target("avx2"))) void ShiftRowAvx2(const Word *row, int d, int32_t words, Word *to)
{
    const __m128i left = _mm_cvtsi32_si128(d > 0 ? d : WordBits + d), right = _mm_cvtsi32_si128(d > 0 ? WordBits - d : -d);
    for (int32_t k = 0; k < words; k += 4) {
        const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row + k));
        __m256i v;
        if (d > 0) {
            const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row + k + 1));
            v = _mm256_or_si256(_mm256_sll_epi64(here, left), _mm256_srl_epi64(next, right));
        } else if (d < 0) {
            const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row + k - 1));
            v = _mm256_or_si256(_mm256_srl_epi64(here, right), _mm256_sll_epi64(before, left));
        } else {
            v = here;
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + k), v);
    }
}

__attribute__((target("avx2"))) void MatchRowAvx2(const Word *columns, const Word *const *sources, const Word *flips,
                                                  int count, int32_t words, Word *block)
{
    for (int32_t k = 0; k < words; k += 4) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(columns + k));
        for (int e = 0; e < count; ++e) {
            const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(sources[e] + k));
            v = _mm256_and_si256(v, _mm256_xor_si256(s, _mm256_set1_epi64x(static_cast<long long>(flips[e]))));
        }
        __m256i *to = reinterpret_cast<__m256i *>(block + k);
        _mm256_storeu_si256(to, _mm256_or_si256(_mm256_loadu_si256(to), v));
    }
}
#endif

// Ascender (patterns 0, 1) and descender (2, 3) counts of a closed page.
void CountMatches(const Plane &page, int32_t *up, int32_t *down)
{
    const int32_t w = page.Width(), h = page.Height(), words = page.Words();
    const int32_t padded = (words + 3) & ~3;  // four words a step; the rest clear
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
#else
    const bool avx2 = false;
#endif
    auto shiftRow = avx2 && words == padded ? ShiftRowAvx2 : ShiftRowPlain;
    auto matchRow = avx2 ? MatchRowAvx2 : MatchRowPlain;
    const std::vector<Pattern> &patterns = Patterns();
    constexpr int Shifts = 2 * Reach + 1, Slots = 8;  // the seven rows in reach, and one
    // ring[slot][shift]: row r (slot r % 8) read shift - Reach pixels further right
    std::vector<Word> ring(static_cast<std::size_t>(Slots * Shifts * padded), 0);
    const std::vector<Word> white(static_cast<std::size_t>(padded), 0);
    auto fill = [&](int32_t r) {
        for (int s = 0; s < Shifts; ++s)
            shiftRow(page.Row(r), s - Reach, words, &ring[(static_cast<std::size_t>(r % Slots) * Shifts + s) * padded]);
    };
    auto shifted = [&](int32_t r, int d) -> const Word * {
        if (r < 0 || r >= h) return white.data();
        return &ring[(static_cast<std::size_t>(r % Slots) * Shifts + (d + Reach)) * padded];
    };
    // each pattern's columns where a match may lie
    std::vector<std::vector<Word>> columns(patterns.size(), std::vector<Word>(static_cast<std::size_t>(padded), 0));
    for (std::size_t p = 0; p < patterns.size(); ++p)
        if (w - patterns[p].right > patterns[p].left) SetRange(columns[p].data(), patterns[p].left, w - patterns[p].right);
    std::vector<Word> blockUp(static_cast<std::size_t>(padded)), blockDown(blockUp.size());
    std::vector<const Word *> sources;
    const int32_t blockRows = h / 4, blocks = w / 4;
    *up = *down = 0;
    for (int32_t r = 0; r < Reach && r < h; ++r) fill(r);
    for (int32_t y = 0; y < 4 * blockRows; ++y) {
        if (y + Reach < h) fill(y + Reach);
        for (std::size_t p = 0; p < patterns.size(); ++p) {
            const Pattern &pattern = patterns[p];
            if (y < pattern.top || y >= h - pattern.bottom) continue;
            sources.clear();
            for (const Element &e : pattern.elements) sources.push_back(shifted(y + e.di, e.dj));
            matchRow(columns[p].data(), sources.data(), pattern.flips.data(), static_cast<int>(sources.size()), padded,
                     p < 2 ? blockUp.data() : blockDown.data());
        }
        if (y % 4 == 3) {
            *up += CountBlocks(blockUp.data(), words, blocks);
            *down += CountBlocks(blockDown.data(), words, blocks);
            std::fill(blockUp.begin(), blockUp.end(), 0);
            std::fill(blockDown.begin(), blockDown.end(), 0);
        }
    }
}

// pixUpDownDetect's confidence from its counts, in its precisions.
float Confidence(int32_t up, int32_t down)
{
    const float nup = static_cast<float>(up), ndown = static_cast<float>(down);
    if (std::max(up, down) <= MinUpDownCount) return 0.0f;
    return static_cast<float>(2. * (static_cast<double>(nup - ndown) / std::sqrt(static_cast<double>(nup + ndown))));
}

bool Usable(Pix *page)
{
    return page != nullptr && pixGetDepth(page) == 1 && pixGetWidth(page) >= MinSide && pixGetHeight(page) >= MinSide;
}

}  // namespace

bool OrientConfidences(Pix *page, float *up, float *left)
{
    *up = *left = 0.0f;
    if (page == nullptr || pixGetDepth(page) != 1) return false;
    if (!Usable(page)) return pixOrientDetect(page, up, left, 0, 0) == 0;
    try {
        Plane plane, closed;
        FromPix(page, plane);
        int32_t ascenders = 0, descenders = 0;
        Close(plane, closed);
        CountMatches(closed, &ascenders, &descenders);
        *up = Confidence(ascenders, descenders);
        Plane turned;
        TurnQuarters(plane, 1, turned);
        Close(turned, closed);
        CountMatches(closed, &ascenders, &descenders);
        *left = Confidence(ascenders, descenders);
        return true;
    } catch (const std::bad_alloc &) {
        *up = *left = 0.0f;
        return false;
    }
}

Pix *OrientClosing(Pix *page)
{
    if (page == nullptr || pixGetDepth(page) != 1) return nullptr;
    try {
        Plane plane, closed;
        FromPix(page, plane);
        Close(plane, closed);
        return ToPix(closed);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

bool AscenderCounts(Pix *closed, int32_t *up, int32_t *down)
{
    *up = *down = 0;
    if (!Usable(closed)) return false;
    try {
        Plane plane;
        FromPix(closed, plane);
        CountMatches(plane, up, down);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

}  // namespace refine
