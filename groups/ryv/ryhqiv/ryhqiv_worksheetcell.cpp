/*
 * Returns a cell's block to its worksheet's pool and prints a static cell's current value.
 */
#include <ryhqiv_worksheetcell.h>

#include <ryhqiv_abstractworksheet.h>

#include <kemma_pool.h>

#include <sstream>

namespace ryhqiv {

WorksheetCell::~WorksheetCell() = default;

void StaticCellWithPrev::dispose(AbstractWorksheet *worksheet)
{
    kemma::Pool *pool = worksheet->staticCellPool();
    this->~StaticCellWithPrev();
    // Only the address is used here; the object has already ended.
    pool->deallocate(this);
}

void StaticCellWithPrev::text(std::string *result) const
{
    std::ostringstream stream;
    stream << d_current;
    *result = stream.str();
}

}  // namespace ryhqiv
