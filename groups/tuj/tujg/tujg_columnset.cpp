#include <tujg_columnset.h>

#include <cstdlib>

namespace tujg {

bool ColumnSet::containsWide(int column) const
{
    if (column < 0 || !isWide()) {
        return false;
    }
    const Words      &all  = *words();
    const std::size_t word = std::size_t(column) / 64;
    return word < all.size() && ((all[word] >> (column % 64)) & 1u);
}

void ColumnSet::insertWide(std::uint64_t bits)
{
    Words *all = isWide() ? words() : widen();
    if (all->empty()) {
        all->push_back(0);
    }
    (*all)[0] |= bits;
}

ColumnSet::Words *ColumnSet::widen()
{
    Words *all = new Words(1, d_word);
    const std::uint64_t address = reinterpret_cast<std::uint64_t>(all);
    if (address & k_WIDE) {
        // No platform we build for hands out such an address; a set that
        // cannot tell its words from its columns must not go on.
        std::abort();
    }
    d_word = address | k_WIDE;
    return all;
}

void ColumnSet::assignWide(const ColumnSet &other)
{
    if (!other.isWide()) {
        // Held as words, the room kept: column 63 and up are clear.
        words()->assign(1, other.d_word);
    }
    else if (!isWide()) {
        Words *all = new Words(*other.words());
        d_word     = reinterpret_cast<std::uint64_t>(all) | k_WIDE;
    }
    else {
        *words() = *other.words();
    }
}

bool ColumnSet::wideEmpty() const
{
    for (std::uint64_t word : *words()) {
        if (word != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace tujg
