#ifndef INCLUDED_MEJPI_OBJECTALLOCATORUTIL
#define INCLUDED_MEJPI_OBJECTALLOCATORUTIL

// The allocator of a new data-layer object: with tagged allocation on (at
// verbosity 1 or more) and a `mefp::TaggedAllocatorStore` given, the
// store's allocator for the tag "name (Type)", or "Type" for an unnamed
// object (`mefma::TaggedAllocatorUtil`); the given allocator otherwise.
// The tag is composed on the stack and not kept.
//
// Thread safety: as the store.
//
//   kyrma::Allocator *a = mejpi::ObjectAllocatorUtil::allocatorFor(
//                                   contextAllocator, "FilterView", name);

#include <string_view>

namespace kyrma {
class Allocator;
}

namespace mejpi {

struct ObjectAllocatorUtil {
    static kyrma::Allocator *allocatorFor(kyrma::Allocator *allocator,
                                          std::string_view  typeName,
                                          std::string_view  objectName);
};

}  // namespace mejpi

#endif
