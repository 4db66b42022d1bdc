/*
 * Builds a tag from an object's name and type and trades the given allocator for the one the
 * tagging utility returns for it.
 */
#include <mejpi_objectallocatorutil.h>

#include <mefma_taggedallocatorutil.h>

#include <kemma_localsequentialallocator.h>

#include <memory_resource>
#include <string>

namespace mejpi {

kyrma::Allocator *ObjectAllocatorUtil::allocatorFor(
                                                kyrma::Allocator *allocator,
                                                std::string_view  typeName,
                                                std::string_view  objectName)
{
    // With tagging off the call returns before any tag is built.
    if (!mefma::TaggedAllocatorUtil::isTaggingEnabled()) {
        return allocator;
    }
    // Declared before the string, so it is destroyed after the string that uses its memory.
    kemma::LocalSequentialAllocator<256> arena(allocator);
    std::pmr::string                     tag(&arena);
    if (objectName.empty()) {
        tag.append(typeName);
    }
    else {
        tag.append(objectName).append(" (").append(typeName).append(")");
    }
    return mefma::TaggedAllocatorUtil::allocatorFor(allocator, tag.c_str(), 1);
}

}  // namespace mejpi
