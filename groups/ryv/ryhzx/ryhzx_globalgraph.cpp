#include <ryhzx_globalgraph.h>

#include <ryhzx_global.h>

#include <ryhzx_allocatorstore.h>

#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <exception>

namespace ryhzx {
namespace {

// How far ahead of the dependant being marked the walk asks for memory: a
// long list's objects are scattered, and marking one waits on its lines.
const std::size_t k_AHEAD = 4;

// Asks for the cache line at `object` (a prefetch of null is ignored).
void prefetch(const Global *object)
{
    __builtin_prefetch(object);
}

}  // close unnamed namespace

GlobalGraph::GlobalGraph(kyrma::Allocator *basicAllocator)
: d_dependants(Map::allocator_type(AllocatorStore::tagged(
      kyrma::DefaultAllocator::orDefault(basicAllocator), "globalDepsIn")))
, d_dependsOn(Map::allocator_type(AllocatorStore::tagged(
      kyrma::DefaultAllocator::orDefault(basicAllocator), "globalDepsOut")))
{
}

void GlobalGraph::addDependency(Global *reader, Global *read)
{
    const std::size_t readers = d_dependsOn.size();
    List             &reads   = d_dependsOn[reader];
    if (d_dependsOn.size() != readers) {
        ++d_dependsOnShape;
    }
    const std::size_t readCount = d_dependants.size();
    List             &readBy    = d_dependants[read];
    if (d_dependants.size() != readCount) {
        ++d_dependantsShape;
    }
    // Both entries are there before either list grows, and the first
    // growth is taken back when the second throws, so that a failed
    // allocation leaves the edge in neither direction.
    reads.push_back(read);
    try {
        readBy.push_back(reader);
    }
    catch (...) {
        reads.pop_back();
        throw;
    }
}

void GlobalGraph::unlink(Global *object, Map *map, Map *mirror)
{
    auto entry = map->find(object);
    if (entry == map->end()) {
        return;
    }
    for (Global *other : entry->second) {
        auto mirrored = mirror->find(other);
        if (mirrored == mirror->end()) {
            continue;
        }
        List &list  = mirrored->second;
        auto  found = std::find(list.begin(), list.end(), object);
        if (found != list.end()) {
            list.erase(found);
        }
    }
    map->erase(entry);
}

void GlobalGraph::tell(const List &list)
{
    // By index: a dirty object may record edges while it is notified (the
    // node stays where it is; its list may grow).  A dependant whose
    // marking throws does not keep the others from theirs: left out, they
    // stayed stale for good (a later change finds the object dirty).  The
    // first exception goes on once every one is told.
    std::exception_ptr failure;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i + k_AHEAD < list.size()) {
            prefetch(list[i + k_AHEAD]);
        }
        if (Global *dependant = list[i]) {
            try {
                dependant->markDirty();
            }
            catch (...) {
                if (!failure) {
                    failure = std::current_exception();
                }
            }
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void GlobalGraph::notifyDependants(Global *object)
{
    auto entry = d_dependants.find(object);
    if (entry != d_dependants.end()) {
        tell(entry->second);
    }
}

void GlobalGraph::notifyDependants(Global *object, Place *place)
{
    if (place->dependantsShape != d_dependantsShape) {
        auto entry             = d_dependants.find(object);
        place->dependants      = entry == d_dependants.end() ? nullptr : &entry->second;
        place->dependantsShape = d_dependantsShape;
    }
    // Keys added while it is told leave this node where it is.
    if (const List *list = place->dependants) {
        tell(*list);
    }
}

void GlobalGraph::removeDependencies(Global *object)
{
    const std::size_t readers = d_dependsOn.size();
    unlink(object, &d_dependsOn, &d_dependants);
    if (d_dependsOn.size() != readers) {
        ++d_dependsOnShape;
    }
}

void GlobalGraph::removeDependencies(Global *object, Place *place)
{
    if (place->noDependsOnShape == d_dependsOnShape) {
        return;
    }
    removeDependencies(object);
    place->noDependsOnShape = d_dependsOnShape;
}

void GlobalGraph::remove(Global *object)
{
    unlink(object, &d_dependsOn, &d_dependants);
    unlink(object, &d_dependants, &d_dependsOn);
    ++d_dependsOnShape;
    ++d_dependantsShape;
}

void GlobalGraph::clear()
{
    // Swapping with empty tables releases the storage `clear` would keep.
    Map(d_dependants.get_allocator()).swap(d_dependants);
    Map(d_dependsOn.get_allocator()).swap(d_dependsOn);
    ++d_dependsOnShape;
    ++d_dependantsShape;
}

}  // namespace ryhzx
