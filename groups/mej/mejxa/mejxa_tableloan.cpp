#include <mejxa_tableloan.h>

#include <kyrma_defaultallocator.h>

#include <algorithm>

namespace mejxa {

LentTable::~LentTable() = default;

TableLoan::TableLoan(kyrma::Allocator *basicAllocator)
: d_tables(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_open(true)
{
}

TableLoan::~TableLoan() = default;

void TableLoan::lend(LentTable *table)
{
    if (!table) {
        return;
    }
    if (!d_open) {
        table->withdraw();
        return;
    }
    d_tables.push_back(table);
}

void TableLoan::forget(LentTable *table)
{
    d_tables.erase(std::remove(d_tables.begin(), d_tables.end(), table),
                   d_tables.end());
}

void TableLoan::close()
{
    if (!d_open) {
        return;
    }
    d_open = false;
    // A withdrawal may not call back into the loan, but take the list
    // first all the same.
    std::pmr::vector<LentTable *> tables(std::move(d_tables));
    d_tables.clear();
    for (LentTable *table : tables) {
        table->withdraw();
    }
}

}  // namespace mejxa
