// PageWords.cpp - deterministic words for generated pages.
//   SplitMix::Next / Between / Unit, WordStream::NextWord / CellText
// Method: splitmix64 drives every choice, so a seed gives the same text on
// every build; the words are a fixed list of plain lower-case English words
// (ASCII only, nothing a text renderer treats as markup).
#include "tests/support/PageWords.h"

#include <cstdio>
#include <iterator>

namespace pagegen {
namespace {

// Each entry must start with a lower-case ASCII letter, because NextWord capitalises by arithmetic
// on the first character. The order and number of entries are part of the output: adding, removing
// or moving a word changes the text a given seed produces.
const char *const Words[] = {
    "the", "of", "and", "to", "in", "is", "that", "for", "it", "as", "was", "with", "be", "by",
    "on", "not", "he", "this", "are", "or", "his", "from", "at", "which", "but", "have", "an",
    "had", "they", "you", "were", "their", "one", "all", "we", "can", "her", "has", "there",
    "been", "if", "more", "when", "will", "would", "who", "so", "no", "about", "some", "into",
    "time", "only", "other", "new", "these", "two", "may", "first", "then", "do", "any", "like",
    "my", "now", "over", "such", "our", "man", "me", "even", "most", "made", "after", "also",
    "did", "many", "before", "must", "through", "back", "years", "where", "much", "your", "way",
    "well", "down", "should", "because", "each", "just", "those", "people", "how", "too",
    "little", "state", "good", "very", "make", "world", "still", "own", "see", "men", "work",
    "long", "get", "here", "between", "both", "life", "being", "under", "never", "day", "same",
    "another", "know", "while", "last", "might", "great", "old", "year", "off", "come", "since",
    "against", "go", "came", "right", "used", "take", "three", "himself", "few", "house", "use",
    "during", "without", "again", "place", "around", "however", "home", "small", "found",
    "thought", "went", "say", "part", "once", "general", "high", "upon", "school", "every",
    "does", "got", "united", "left", "number", "course", "war", "until", "always", "away",
    "something", "fact", "though", "water", "less", "public", "put", "think", "almost", "hand",
    "enough", "far", "took", "head", "yet", "government", "system", "better", "set", "told",
    "nothing", "night", "end", "why", "called", "dinner", "eyes", "find", "going", "look",
    "asked", "later", "knew", "point", "next", "program", "city", "business", "give", "group",
    "toward", "young", "days", "let", "room", "president", "side", "social", "given", "present",
    "several", "order", "national", "possible", "rather", "second", "face", "per", "among",
    "form", "important", "often", "things", "looked", "early", "white", "case", "john",
    "become", "large", "big", "need", "four", "within", "felt", "along", "children", "saw",
    "best", "church", "ever", "least", "power", "development", "light", "thing", "seemed",
    "family", "interest", "want", "members", "mind", "country", "area", "others", "done",
    "turned", "although", "open", "problem", "certain", "kind", "began", "thus", "help",
    "sense", "means", "whole", "matter", "perhaps", "itself", "york", "times", "law", "human",
    "line", "above", "name", "example", "action", "company", "local", "show", "whether",
    "five", "history", "gave", "today", "either", "act", "feet", "across", "taken", "past",
    "quite", "anything", "seen", "having", "death", "week", "experience", "body", "word",
    "half", "really", "field", "car", "words", "already", "themselves", "information",
    "tell", "together", "college", "shall", "money", "period", "held", "keep", "sure",
    "probably", "free", "seems", "political", "real", "behind", "cannot", "miss", "question",
    "air", "office", "making", "brought", "whose", "special", "major", "heard", "problems",
    "federal", "became", "study", "ago", "moment", "available", "known", "result", "street",
    "economic", "boy", "position", "reason", "change", "south", "board", "individual", "job",
    "society", "areas", "west", "close", "turn", "love", "community", "true", "court", "force",
    "full", "seem", "method", "paper", "river", "garden", "letter", "morning", "window",
    "table", "music", "evening", "measure", "simple", "careful", "quiet", "narrow", "village",
};
const int WordCount = static_cast<int>(std::size(Words));

// CellText picks an entry with Between(0, 11), so the table must keep twelve entries.
const char *const Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

// The state only steps by a fixed odd constant, wrapping modulo 2^64, and the mixing works on a
// copy. Any seed will do, zero included, and the state runs through all 2^64 values before it
// repeats.
std::uint64_t SplitMix::Next()
{
    state_ += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state_;
    // Unsigned overflow is intended here. Each xor-shift and each odd multiplication can be undone
    // modulo 2^64, so different states never give the same result.
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Needs low <= high, and a difference that fits an int; high == low - 1 would make the span 0 and
// divide by it. It takes exactly one value from Next, even when low equals high.
int SplitMix::Between(int low, int high)
{
    // The + 1 makes high reachable: for Between(6, 16) the span is 11, the remainder 0 to 10 and
    // the result 6 to 16.
    const std::uint64_t span = static_cast<std::uint64_t>(high - low) + 1;
    return low + static_cast<int>(Next() % span);
}

double SplitMix::Unit()
{
    // A double holds 53 bits exactly, so nothing is rounded up and the largest result is 1 -
    // 2^-53, never 1.
    return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0);  // 53 bits
}

// leftInSentence_ counts the words still due, this one included. After EndSentence it is 0, so the
// next word is capitalised, but the word already returned gains no full stop.
std::string WordStream::NextWord()
{
    const bool starts = leftInSentence_ == 0;
    // With at least 6 words, the first word of a sentence is never also its last. A draw of 6
    // leaves 5 after the first word and 0 after the sixth.
    if (starts) leftInSentence_ = random_.Between(6, 16);
    std::string word = Words[random_.Between(0, WordCount - 1)];
    if (starts) word[0] = static_cast<char>(word[0] - 'a' + 'A');
    --leftInSentence_;
    // Only words between the first and the last draw for a comma, at 1 in 12, so a six-word
    // sentence takes 11 draws: one length, six words, four commas.
    if (leftInSentence_ == 0) word += '.';
    else if (!starts && random_.Between(0, 11) == 0) word += ',';
    return word;
}

// Leaves the sentence count alone, but draws from the same random_ as NextWord, so an added or
// dropped call changes the prose that follows.
std::string WordStream::CellText()
{
    char text[32];
    switch (random_.Between(0, 3)) {
    case 0:
        std::snprintf(text, sizeof text, "%d", random_.Between(1, 9999));
        return text;
    case 1:
        // The fraction is padded to two digits: 12 and 5 give "12.05".
        std::snprintf(text, sizeof text, "%d.%02d", random_.Between(0, 999), random_.Between(0, 99));
        return text;
    case 2:
        // Days stop at 28 so that the date exists in every month, February included.
        std::snprintf(text, sizeof text, "%d %s", random_.Between(1, 28), Months[random_.Between(0, 11)]);
        return text;
    default:
        return Words[random_.Between(0, WordCount - 1)];
    }
}

}  // namespace pagegen
