// SkewSearch.cpp - Leptonica's sweep-and-search, its scores read from runs
// of ink, on threads.
// Method: see SkewSearch.h. The constants and every operation, their order
//   and their precision (single, with the few double steps Leptonica takes)
//   follow Leptonica's skew.c; the tests hold the answers to Leptonica's own
//   function.
#include "tools/correction/refine/SkewSearch.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <vector>

#include "host/platform/WorkerThreads.h"
#include "tools/correction/refine/ShearScore.h"

namespace refine {
namespace {

constexpr l_int32 MinValidMaxscore = 10000;
constexpr l_float32 MinscoreThreshFactor = 0.000002f;
constexpr unsigned MostThreads = 3;  // the most angles a round of the binary search scores at once
constexpr unsigned MostSweepThreads = 8;      // a sweep's angles shared out
constexpr std::size_t MinAnglesPerThread = 4;  // a sweep with fewer a thread is scored on the calling one
constexpr double MinThreadedPixels = 1e6;     // a search page below this is scored on one thread

// The reduced page for a factor of 1, 2, 4 or 8 (Leptonica's cascades).
Pix *Reduced(Pix *page, int32_t factor)
{
    switch (factor) {
    case 1: return pixClone(page);
    case 2: return pixReduceRankBinaryCascade(page, 1, 0, 0, 0);
    case 4: return pixReduceRankBinaryCascade(page, 1, 1, 0, 0);
    default: return pixReduceRankBinaryCascade(page, 1, 1, 2, 0);
    }
}

// The sweep's page from the search's, reduced by ratio (Leptonica's own
// cascades for that step).
Pix *SweepPage(Pix *search, int32_t ratio)
{
    switch (ratio) {
    case 1: return pixClone(search);
    case 2: return pixReduceRankBinaryCascade(search, 1, 0, 0, 0);
    case 4: return pixReduceRankBinaryCascade(search, 1, 2, 0, 0);
    default: return pixReduceRankBinaryCascade(search, 1, 2, 2, 0);
    }
}

bool GoodFactor(int32_t f) { return f == 1 || f == 2 || f == 4 || f == 8; }

// Scores angles of one page from its runs of ink (ShearScorer), each worker
// with a scratch of its own, on the pool's threads or, without a pool, on
// the calling thread alone. An angle the runs cannot score is sheared by
// Leptonica into a copy the worker makes then.
class Scorer {
public:
    Scorer(Pix *page, bool aboutCentre, WorkerPool *pool)
        : page_(page), aboutCentre_(aboutCentre), pool_(pool), runs_(page),
          scratch_(pool != nullptr ? pool->Workers() : 1), sheared_(scratch_.size(), nullptr)
    {
    }
    ~Scorer()
    {
        for (Pix *&pix : sheared_) pixDestroy(&pix);
    }
    Scorer(const Scorer &) = delete;
    Scorer &operator=(const Scorer &) = delete;

    // scores[k] = the score of radians[k] (each already deg2rad * angle in
    // single precision, as Leptonica passes it); false without memory.
    bool Score(const l_float32 *radians, std::size_t count, l_float32 *scores)
    {
        if (!runs_.Ready()) return false;
        std::atomic<bool> failed{false};
        auto one = [&](unsigned worker, std::size_t k) {
            try {
                if (runs_.Score(radians[k], aboutCentre_, scratch_[worker], &scores[k])) return;
            } catch (const std::bad_alloc &) {
                failed.store(true);
                return;
            }
            Pix *&into = sheared_[worker];
            if (into == nullptr) into = pixCreateTemplate(page_);
            if (into == nullptr) {
                failed.store(true);
                return;
            }
            if (aboutCentre_) pixVShearCenter(into, page_, radians[k], L_BRING_IN_WHITE);
            else pixVShearCorner(into, page_, radians[k], L_BRING_IN_WHITE);
            l_float32 sum = 0.0f;
            pixFindDifferentialSquareSum(into, &sum);
            scores[k] = sum;
        };
        if (pool_ != nullptr) {
            pool_->ForEachUnit(count, one);
        } else {
            for (std::size_t k = 0; k < count; ++k) one(0, k);
        }
        return !failed.load();
    }

private:
    Pix *page_;
    bool aboutCentre_;
    WorkerPool *pool_;
    ShearScorer runs_;
    std::vector<ShearScratch> scratch_;
    std::vector<Pix *> sheared_;
};

// The first largest (numaGetMax) and the least (numaGetMin) of scores.
std::size_t FirstLargest(const std::vector<l_float32> &scores)
{
    l_float32 best = -1000000000.0f;
    std::size_t at = 0;
    for (std::size_t i = 0; i < scores.size(); ++i)
        if (scores[i] > best) {
            best = scores[i];
            at = i;
        }
    return at;
}

l_float32 Least(const std::vector<l_float32> &scores)
{
    l_float32 least = 1000000000.0f;
    for (l_float32 s : scores)
        if (s < least) least = s;
    return least;
}

// The sweep and the binary search on their scorers; 0, or 1 without memory
// (found then as zero).
int32_t Search(const SweepParameters &p, l_float32 deg2rad, l_int32 angles, Scorer &sweepScorer,
               Scorer &searchScorer, l_int32 width, l_int32 height, SkewFound *found)
{
    // the sweep
    const l_float32 rangeLeft = p.centre - p.halfRange;
    std::vector<l_float32> thetas(static_cast<std::size_t>(angles)), radians(thetas.size());
    std::vector<l_float32> scores(thetas.size());
    for (l_int32 i = 0; i < angles; ++i) {
        thetas[i] = rangeLeft + i * p.sweepStep;
        radians[i] = deg2rad * thetas[i];
    }
    if (!sweepScorer.Score(radians.data(), radians.size(), scores.data())) return 1;
    const std::size_t best = FirstLargest(scores);
    l_float32 maxScore = scores[best];
    // a best angle at the sweep's end is no answer: zeros
    if (best == 0 || best == scores.size() - 1) return 0;
    // the binary search: the centre and a sweep step either side
    l_float32 centre = thetas[best];
    l_float32 five[5] = {};
    const l_float32 firstRadians[3] = {deg2rad * centre, deg2rad * (centre - p.sweepStep),
                                       deg2rad * (centre + p.sweepStep)};
    l_float32 first[3] = {};
    if (!searchScorer.Score(firstRadians, 3, first)) return 1;
    five[2] = first[0];
    five[0] = first[1];
    five[4] = first[2];
    std::vector<l_float32> all = {first[0], first[1], first[2]};
    l_float32 delta = static_cast<l_float32>(0.5 * p.sweepStep);
    while (delta >= p.leastStep) {
        const l_float32 left = centre - delta, right = centre + delta;
        const l_float32 pairRadians[2] = {deg2rad * left, deg2rad * right};
        l_float32 pair[2] = {};
        if (!searchScorer.Score(pairRadians, 2, pair)) return 1;
        five[1] = pair[0];
        five[3] = pair[1];
        all.push_back(pair[0]);
        all.push_back(pair[1]);
        maxScore = five[1];
        int maxIndex = 1;
        for (int i = 2; i < 4; ++i)
            if (five[i] > maxScore) {
                maxScore = five[i];
                maxIndex = i;
            }
        const l_float32 leftTemp = five[maxIndex - 1], rightTemp = five[maxIndex + 1];
        five[2] = maxScore;
        five[0] = leftTemp;
        five[4] = rightTemp;
        centre = centre + delta * (maxIndex - 2);
        delta = static_cast<l_float32>(0.5 * delta);
    }
    found->angle = centre;
    found->score = five[2];
    const l_float32 minScore = Least(all);
    const l_float32 minThresh = MinscoreThreshFactor * width * width * height;
    found->confidence = minScore > minThresh ? maxScore / minScore : 0.0f;
    if (centre > rangeLeft + 2 * p.halfRange - p.sweepStep || centre < rangeLeft + p.sweepStep ||
        maxScore < MinValidMaxscore)
        found->confidence = 0.0f;
    return 0;
}

}  // namespace

int32_t SweepAndSearch(Pix *ink, const SweepParameters &p, SkewFound *found)
{
    *found = SkewFound{};
    if (ink == nullptr || pixGetDepth(ink) != 1 || !GoodFactor(p.sweepReduction) || !GoodFactor(p.searchReduction) ||
        p.searchReduction > p.sweepReduction)
        return 1;
    const l_float32 deg2rad = static_cast<l_float32>(3.1415926535 / 180.);
    Pix *search = Reduced(ink, p.searchReduction);
    if (search == nullptr) return 1;
    l_int32 empty = 1;
    pixZero(search, &empty);
    if (empty) {
        pixDestroy(&search);
        return 1;
    }
    Pix *sweep = SweepPage(search, p.sweepReduction / p.searchReduction);
    const l_int32 angles = static_cast<l_int32>((2. * p.halfRange) / p.sweepStep + 1);
    if (sweep == nullptr || angles < 1) {
        pixDestroy(&sweep);
        pixDestroy(&search);
        return 1;
    }
    int32_t status = 1;
    {
        // Threads pay for the scores of a page of a million pixels or more
        // (the search's, at 150 dpi and up): a round of the search scores two
        // or three angles, so more threads than that would only wait there.
        // A sweep's small page pays for them over its many angles (a wide
        // sweep tries 95), which the pool's threads share out. The budget
        // counts free cores, so a busy batch scores on the calling thread.
        const unsigned sweepThreads =
            ThreadsFor(static_cast<std::size_t>(angles), MinAnglesPerThread, MostSweepThreads);
        const unsigned searchThreads = ThreadBudget(MostThreads);
        const bool large = static_cast<double>(pixGetWidth(search)) * pixGetHeight(search) >= MinThreadedPixels;
        const unsigned threads = std::max(sweepThreads, large ? searchThreads : 1u);
        std::unique_ptr<WorkerPool> pool(threads > 1 ? new WorkerPool(threads) : nullptr);
        Scorer sweepScorer(sweep, p.aboutCentre, sweepThreads > 1 ? pool.get() : nullptr);
        Scorer searchScorer(search, p.aboutCentre, large && searchThreads > 1 ? pool.get() : nullptr);
        status = Search(p, deg2rad, angles, sweepScorer, searchScorer, pixGetWidth(search), pixGetHeight(search), found);
    }
    pixDestroy(&sweep);
    pixDestroy(&search);
    return status;
}

}  // namespace refine
