#include <nyqt_typeentry.h>

#include <kyrma_defaultallocator.h>

namespace nyqt {

TypeEntry::TypeEntry(std::string_view name, kyrma::Allocator *allocator)
: d_name(name, kyrma::DefaultAllocator::orDefault(allocator))
, d_functions(allocator)
{
}

TypeEntry::TypeEntry(const TypeEntry &original, kyrma::Allocator *allocator)
: d_name(original.d_name, kyrma::DefaultAllocator::orDefault(allocator))
, d_functions(original.d_functions, allocator)
{
}

}  // namespace nyqt
