#ifndef INCLUDED_GAXHUD_CORRELATORREGISTRY
#define INCLUDED_GAXHUD_CORRELATORREGISTRY

// Weak references to the script objects that scripts use as request and
// session correlators.  A native correlator made from a script object is a
// shared pointer that does not own the object (gaxhud_messageutil.h), so
// its use count says how many native copies (an outstanding request, an
// open session, a request context) still exist.  The script network
// interface's collection hook first drops the entries whose last native
// copy is gone (`purge`), then reports the rest (`collect`): an object
// used as a correlator lives exactly while a native copy of it exists.
//
// Thread safety: the script thread; native copies may be released on any
// thread (the counts are atomic) and are seen at the next `purge`.
//
//   registry.add(request.correlator);
//   registry.purge();
//   registry.collect(&references);

#include <memory>
#include <memory_resource>
#include <vector>

namespace hudt {
class Correlator;
}
namespace kyrma {
class Allocator;
}
namespace zukp {
class ScriptObject;
}

namespace gaxhud {

class CorrelatorRegistry {
  public:
    // An empty registry; memory from `basicAllocator` (null: the default),
    // from its "d_correlators" tagged allocator when tagging is on.
    explicit CorrelatorRegistry(kyrma::Allocator *basicAllocator = nullptr);

    CorrelatorRegistry(const CorrelatorRegistry &)            = delete;
    CorrelatorRegistry &operator=(const CorrelatorRegistry &) = delete;

    // Remembers the object of an object correlator; other kinds are
    // ignored.
    void add(const hudt::Correlator &correlator);

    // Drops the entries whose object has no native copy left, keeping the
    // order of the others.
    void purge();

    // Appends, in insertion order, the script object of every entry that
    // still has a native copy.
    void collect(std::pmr::vector<zukp::ScriptObject *> *references) const;

    // The number of entries (dead ones included until `purge`).
    int size() const { return static_cast<int>(d_correlators.size()); }

  private:
    std::pmr::vector<std::weak_ptr<void>> d_correlators;
};

}  // namespace gaxhud

#endif
