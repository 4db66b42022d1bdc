/*
 * Builds, copies and resets the record one endpoint gives about itself, keeping its three strings
 * on one allocator.
 */
#include <moqtcp_features.h>

#include <kyrma_defaultallocator.h>

namespace moqtcp {

Features::Features(kyrma::Allocator *allocator)
: name(kyrma::DefaultAllocator::orDefault(allocator))
, task(kyrma::DefaultAllocator::orDefault(allocator))
, machineName(kyrma::DefaultAllocator::orDefault(allocator))
{
}

// Delegating first puts the strings on `allocator`; the assignment then copies the values and
// leaves that allocator in place.
Features::Features(const Features &original, kyrma::Allocator *allocator)
: Features(allocator)
{
    *this = original;
}

// A field added to the class must be added here too.
void Features::reset()
{
    name.clear();
    isBroker            = false;
    isService           = false;
    isQuintar           = false;
    keepAliveHeartbeats = false;
    pid                 = 0;
    task.clear();
    machineNumber = 0;
    machineName.clear();
    protocolVersion         = 0;
    usesSessionPool         = false;
    supportsModelResolution = false;
    supportsOptions         = false;
    supportsStopSession     = false;
}

}  // namespace moqtcp
