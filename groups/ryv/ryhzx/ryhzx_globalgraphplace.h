#ifndef INCLUDED_RYHZX_GLOBALGRAPHPLACE
#define INCLUDED_RYHZX_GLOBALGRAPHPLACE

// What a computed object told of often remembers of its own entries in the
// runtime's dependency graph (`ryhzx::GlobalGraph`), so that a change of it
// finds its dependants without hashing and probing the graph's maps: the
// list of its dependants (null: none) as found when the dependants map had
// the shape `dependantsShape`, and that it had no depends-on entry when
// that map had the shape `noDependsOnShape`.  A map's shape counts the
// changes of its keys, so a place of the present shape is still true.  A
// new place is of no shape (0) and is filled by the graph's first use of
// it; its own header is light, so that an object holds one without the
// graph's maps.
//
// Thread safety: that of the graph.
//
//   ryhzx::GlobalGraphPlace place;
//   graph.notifyDependants(this, &place);   // looks up, then remembers

#include <cstdint>
#include <memory_resource>
#include <vector>

namespace ryhzx {

class Global;

struct GlobalGraphPlace {
    const std::pmr::vector<Global *> *dependants       = nullptr;
    std::uint64_t                     dependantsShape  = 0;
    std::uint64_t                     noDependsOnShape = 0;
};

}  // namespace ryhzx

#endif
