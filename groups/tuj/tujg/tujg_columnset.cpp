#include <tujg_columnset.h>

namespace tujg {

bool ColumnSet::empty() const
{
    if (d_first != 0) {
        return false;
    }
    for (std::uint64_t word : d_more) {
        if (word != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace tujg
