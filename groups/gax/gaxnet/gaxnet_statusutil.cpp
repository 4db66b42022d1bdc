/*
 * Converts a transport status into a three-entry datum map that scripts can read.
 */
#include <gaxnet_statusutil.h>

#include <moxsc_status.h>

#include <kemd_datummapbuilder.h>
#include <kyrma_defaultallocator.h>

namespace gaxnet {

kemd::Datum StatusUtil::toDatum(const moxsc::Status &status,
                                kyrma::Allocator    *allocator)
{
    // Resolved once, so the map and both copied strings use the same allocator even when the
    // caller passes null.
    kyrma::Allocator *memory = kyrma::DefaultAllocator::orDefault(allocator);
    kemd::DatumMapBuilder builder(3, memory);
    builder.pushBack("sourceId", kemd::Datum::createInteger(status.source));
    builder.pushBack("category",
                     kemd::Datum::copyString(
                         moxsc::Status::toAscii(status.category), memory));
    // The key is added even without a message, so the map keeps its three entries.
    builder.pushBack("message",
                     kemd::Datum::copyString(
                         status.message ? std::string_view(*status.message)
                                        : std::string_view(),
                         memory));
    return builder.commit();
}

}  // namespace gaxnet
