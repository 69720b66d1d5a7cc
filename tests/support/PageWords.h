// PageWords.h - the deterministic random source and the word stream that
// fill generated pages. Internal to the page generator.
#pragma once

#include <cstdint>
#include <string>

namespace pagegen {

// splitmix64: small, fast, and the same sequence on every platform.
class SplitMix {
public:
    explicit SplitMix(std::uint64_t seed) : state_(seed) {}
    std::uint64_t Next();
    int Between(int low, int high);  // uniform in [low, high]
    double Unit();                    // uniform in [0, 1)
private:
    std::uint64_t state_;
};

// Ordinary English prose: sentences of 6 to 16 words, capitalised, with an
// occasional comma and a full stop at the end.
class WordStream {
public:
    explicit WordStream(std::uint64_t seed) : random_(seed) {}
    std::string NextWord();   // the next word with its punctuation
    std::string CellText();   // a short table cell: a word, a number or a date
    void EndSentence() { leftInSentence_ = 0; }  // the next word starts a sentence
    SplitMix &Random() { return random_; }
private:
    SplitMix random_;
    int leftInSentence_ = 0;
};

}  // namespace pagegen
