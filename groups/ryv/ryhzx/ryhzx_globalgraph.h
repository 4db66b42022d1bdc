#ifndef INCLUDED_RYHZX_GLOBALGRAPH
#define INCLUDED_RYHZX_GLOBALGRAPH

// The dependency graph between the computed objects of a runtime.  Two
// mirrored maps from an object to a list of objects: depends-on[F] lists
// what F read when it was last compiled, dependants[X] what read X; F is in
// dependants[X] exactly when X is in depends-on[F].  A change to X marks
// its dependants dirty (`notifyDependants`), and they pass it on.
//
// The maps are open-addressing hash maps whose entries are nodes that stay
// where they are (a list may be walked while edges are added), empty at
// first, their storage tagged "globalDepsIn" (dependants) and
// "globalDepsOut" (depends-on) under tagged allocation.  Every dirty
// object's dependants are looked up, most of them none, so a miss costs
// one probe of the control bytes, not a walk of a bucket chain.
//
// Thread safety: one thread (the runtime's).
//
//   graph.addDependency(formula, cell);      // formula reads cell
//   graph.notifyDependants(cell);            // formula->markDirty()
//   graph.remove(formula);                   // formula destroyed

#include <absl/container/node_hash_map.h>

#include <functional>
#include <memory_resource>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace ryhzx {

class Global;

class GlobalGraph {
  public:
    typedef std::pmr::vector<Global *> List;
    typedef absl::node_hash_map<
        Global *, List, absl::Hash<Global *>, std::equal_to<Global *>,
        std::pmr::polymorphic_allocator<std::pair<Global *const, List>>>
        Map;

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

    // Forgets what `object` depends on (it is recompiled).
    void removeDependencies(Global *object);

    // Forgets `object` in both directions (it is destroyed).
    void remove(Global *object);

    // Releases every entry's list, the nodes and the buckets.
    void clear();

    Map &dependsOn() { return d_dependsOn; }
    Map &dependants() { return d_dependants; }
    const Map &dependsOn() const { return d_dependsOn; }
    const Map &dependants() const { return d_dependants; }

  private:
    Map d_dependants;   // "globalDepsIn"
    Map d_dependsOn;    // "globalDepsOut"
};

}  // namespace ryhzx

#endif
