/*
 * Keeps the first index given for each name and refuses later ones.
 */
#include <tukp_columnnamemap.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

namespace tukp {

ColumnNameMap::ColumnNameMap(kyrma::Allocator *basicAllocator)
: d_names(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

bool ColumnNameMap::add(std::string_view name, int column)
{
    // The key string is built before the map is searched, so even a refused add of a long name can
    // allocate.
    return d_names
        .try_emplace(std::pmr::string(name, d_names.get_allocator()), column)
        .second;
}

int ColumnNameMap::find(std::string_view name) const
{
    const Names::const_iterator it = d_names.find(name);
    return it == d_names.end() ? -1 : it->second;
}

}  // namespace tukp
