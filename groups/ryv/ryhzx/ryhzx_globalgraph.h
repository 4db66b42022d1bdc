#ifndef INCLUDED_RYHZX_GLOBALGRAPH
#define INCLUDED_RYHZX_GLOBALGRAPH

// The dependency graph between the computed objects of a runtime.  Two
// mirrored maps from an object to a list of objects: depends-on[F] lists
// what F read when it was last compiled, dependants[X] what read X; F is in
// dependants[X] exactly when X is in depends-on[F].  A change to X marks
// its dependants dirty (`notifyDependants`), and they pass it on; one whose
// marking throws does not keep the others from theirs (the first exception
// goes on once all are told).
//
// The maps are chained hash maps whose entries are nodes that stay where
// they are (a list may be walked while edges are added), empty at first,
// their storage tagged "globalDepsIn" (dependants) and "globalDepsOut"
// (depends-on) under tagged allocation.  An insertion whose allocation
// throws leaves a map as it was: the open-addressing tables of Abseil mark
// a slot full, or take the larger capacity, before they have its memory,
// and a failed allocation left them corrupt (their destruction read and
// freed past their storage).  The lookups on the path of a change go
// through places (below), not through the maps.
//
// An object told of often may keep a `GlobalGraphPlace`: where its entries
// were found, good while the map has gained or lost no key since.  Each map
// counts those changes (its shape); a place of the present shape spares the
// hash, the probe and the node, which lie on the path of every change.  A
// call of the non-const `dependsOn` or `dependants` counts as one, since
// the caller may add or erase keys there.
//
// Thread safety: one thread (the runtime's).
//
//   graph.addDependency(formula, cell);      // formula reads cell
//   graph.notifyDependants(cell);            // formula->markDirty()
//   graph.remove(formula);                   // formula destroyed

#include <ryhzx_globalgraphplace.h>

#include <cstdint>
#include <memory_resource>
#include <unordered_map>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace ryhzx {

class Global;

class GlobalGraph {
  public:
    typedef std::pmr::vector<Global *> List;
    typedef std::pmr::unordered_map<Global *, List> Map;

    typedef GlobalGraphPlace Place;

    // Empty maps from `basicAllocator` (null: the default allocator) or its
    // tagged allocators.
    explicit GlobalGraph(kyrma::Allocator *basicAllocator = nullptr);
    GlobalGraph(const GlobalGraph &)            = delete;
    GlobalGraph &operator=(const GlobalGraph &) = delete;

    // Records that `reader` read `read` (either may be null: an edge of a
    // compilation without an owner).
    void addDependency(Global *reader, Global *read);

    // Removes `object`'s entry from `*map` and removes `object` (its first
    // occurrence) from each list of `*mirror` that the entry names; nothing
    // when `object` has no entry.
    static void unlink(Global *object, Map *map, Map *mirror);

    // Calls `markDirty` on each object listed under `object` in dependants,
    // in order, skipping null entries.
    void notifyDependants(Global *object);

    // As above, through `object`'s own `*place` (only ever used with this
    // graph and this object), which it brings up to date.
    void notifyDependants(Global *object, Place *place);

    // Forgets what `object` depends on (it is recompiled).
    void removeDependencies(Global *object);

    // As above, through `object`'s own `*place`.
    void removeDependencies(Global *object, Place *place);

    // Forgets `object` in both directions (it is destroyed).
    void remove(Global *object);

    // Releases every entry's list, the nodes and the buckets.
    void clear();

    // The maps, for changes the operations above do not make: each call
    // counts as a change of that map's keys.
    Map &dependsOn()
    {
        ++d_dependsOnShape;
        return d_dependsOn;
    }
    Map &dependants()
    {
        ++d_dependantsShape;
        return d_dependants;
    }
    const Map &dependsOn() const { return d_dependsOn; }
    const Map &dependants() const { return d_dependants; }

  private:
    // Marks each listed object, in order (the list may grow meanwhile).
    static void tell(const List &list);

    Map           d_dependants;          // "globalDepsIn"
    Map           d_dependsOn;           // "globalDepsOut"
    // Counts of key changes; a place of 0 is of no shape.
    std::uint64_t d_dependantsShape = 1;
    std::uint64_t d_dependsOnShape  = 1;
};

}  // namespace ryhzx

#endif
