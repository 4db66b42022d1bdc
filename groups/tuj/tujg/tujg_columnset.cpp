/*
 * Copies and scans the heap words behind a column set; callers test the pointers first, as
 * `moreEmpty` needs a non-null `d_more`.
 */
#include <tujg_columnset.h>

namespace tujg {

void ColumnSet::assignMore(const ColumnSet &other)
{
    if (!other.d_more) {
        // Reached from assignment alone, where `d_more` is then known to be set.
        d_more->clear();
    }
    else if (!d_more) {
        d_more = std::make_unique<Words>(*other.d_more);
    }
    else if (d_more != other.d_more) {
        *d_more = *other.d_more;
    }
}

bool ColumnSet::moreEmpty() const
{
    for (std::uint64_t word : *d_more) {
        if (word != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace tujg
