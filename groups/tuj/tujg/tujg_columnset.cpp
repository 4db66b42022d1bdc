#include <tujg_columnset.h>

namespace tujg {

bool ColumnSet::moreEmpty() const
{
    for (std::uint64_t word : d_more) {
        if (word != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace tujg
