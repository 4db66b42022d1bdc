#include <tuzz_slotset.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

namespace tuzz {
namespace {

// The first non-empty word at or after `word` (a valid word index), by the
// summary bits of its group and those after, or `SlotSet::k_NONE`.
[[gnu::always_inline]] inline std::size_t firstWordFrom(const std::uint64_t *summary,
                                                        std::size_t          groups,
                                                        std::size_t          word)
{
    std::size_t   group = word >> 6;
    std::uint64_t above = summary[group] & (~std::uint64_t(0) << (word & 63));
    while (above == 0) {
        if (++group >= groups) {
            return SlotSet::k_NONE;
        }
        above = summary[group];
    }
    return (group << 6) + std::size_t(__builtin_ctzll(above));
}

}  // namespace

SlotSet::SlotSet(kyrma::Allocator *basicAllocator)
: d_words(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_summary(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_size(0)
, d_additions(0)
{
}

void SlotSet::resize(std::size_t size)
{
    if (size <= d_size) {
        return;
    }
    // Each array is grown on its own: when the summary's growth throws,
    // the words are already grown, and the next resize must still grow
    // the summary.
    const std::size_t words = (size + 63) >> 6;
    if (words > d_words.size()) {
        d_words.resize(words, 0);
    }
    const std::size_t summaryWords = (words + 63) >> 6;
    if (summaryWords > d_summary.size()) {
        d_summary.resize(summaryWords, 0);
    }
    d_size = size;
}

void SlotSet::clear()
{
    d_words.clear();
    d_summary.clear();
    d_size = 0;
    ++d_additions;
}

std::size_t SlotSet::next(std::size_t from) const
{
    if (from >= d_size) {
        return k_NONE;
    }
    std::size_t   word = from >> 6;
    std::uint64_t bits = d_words[word] & (~std::uint64_t(0) << (from & 63));
    if (bits != 0) {
        return (word << 6) + std::size_t(__builtin_ctzll(bits));
    }
    // The next non-empty word after `word`, by its summary bit.
    if (++word >= d_words.size()
        || (word = firstWordFrom(d_summary.data(), d_summary.size(), word)) == k_NONE) {
        return k_NONE;
    }
    return (word << 6) + std::size_t(__builtin_ctzll(d_words[word]));
}

std::size_t SlotSet::collect(std::size_t  from,
                             std::size_t *members,
                             std::size_t  capacity) const
{
    if (from >= d_size || capacity == 0) {
        return 0;
    }
    // In locals: the stores to `members` would otherwise reload them.
    const std::uint64_t *words    = d_words.data();
    const std::size_t    numWords = d_words.size();
    const std::uint64_t *summary  = d_summary.data();
    const std::size_t    groups   = d_summary.size();
    std::size_t          count    = 0;
    std::size_t          word     = from >> 6;
    std::uint64_t        bits     = words[word] & (~std::uint64_t(0) << (from & 63));
    for (;;) {
        for (; bits != 0; bits &= bits - 1) {
            members[count++] = (word << 6) + std::size_t(__builtin_ctzll(bits));
            if (count == capacity) {
                return count;
            }
        }
        // The next non-empty word, by its summary bit.
        if (++word >= numWords || (word = firstWordFrom(summary, groups, word)) == k_NONE) {
            return count;
        }
        bits = words[word];
    }
}

}  // namespace tuzz
