/*
 * Builds an array of counted references and tears it down in a fixed order.
 */
#include <ryhzx_worksheetsharedrep.h>

#include <kyrma_defaultallocator.h>

namespace ryhzx {

WorksheetSharedRepArray::WorksheetSharedRepArray(
                                              kyrma::Allocator *basicAllocator)
: d_elements(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

WorksheetSharedRepArray::~WorksheetSharedRepArray()
{
    // Members are destroyed in reverse order of declaration, which alone would release the
    // elements before the leading reference.
    d_leading.reset(nullptr);
    d_elements.clear();   // in order, first to last
}

}  // namespace ryhzx
