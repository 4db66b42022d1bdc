/*
 * Prints the four fields as they stand, rows before columns, without checking their ranges.
 */
#include <tukt_cellrange.h>

#include <ostream>

namespace tukt {

std::ostream &operator<<(std::ostream &stream, const CellRange &range)
{
    return stream << '(' << range.rowStart << ", " << range.rowCount << ", "
                  << range.columnStart << ", " << range.columnCount << ')';
}

}  // namespace tukt
