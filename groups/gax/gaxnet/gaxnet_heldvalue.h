#ifndef INCLUDED_GAXNET_HELDVALUE
#define INCLUDED_GAXNET_HELDVALUE

// A script value that native code keeps beyond the call that gave it: a
// copy of the datum (its blocks in the holder's allocator) and a strong
// reference to every script object inside it, so that those objects stay
// valid, and the very same objects, for as long as the value is held.
// The references are also what the holder reports to the collector.
//
// Requires: the engine outlives the holder's references.  Thread safety:
// the script thread (the references are engine handles).
//
//   gaxnet::HeldValue data(allocator);
//   data.hold(engine, arguments[1]);
//   use(data.datum());     // the same objects the script passed
//   data.clear();

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>

#include <memory_resource>
#include <vector>

namespace kyrma {
class Allocator;
}
namespace zukp {
class Engine;
class ScriptObject;
}

namespace gaxnet {

class HeldValue {
  public:
    // Null, memory from `basicAllocator` (null: the default).
    explicit HeldValue(kyrma::Allocator *basicAllocator = nullptr);

    HeldValue(HeldValue &&original) noexcept = default;
    HeldValue &operator=(HeldValue &&rhs) = default;
    HeldValue(const HeldValue &)          = delete;
    HeldValue &operator=(const HeldValue &) = delete;

    // Holds a copy of `value` and strong references of `engine` to the
    // script objects in it, replacing what was held.
    void hold(zukp::Engine *engine, const kemd::Datum &value);

    // Holds `value` as it is, with no reference (a marker of the owner's).
    void holdPlain(const kemd::Datum &value);

    // Back to null; the references go.
    void clear();

    // Appends the script objects held.
    void collect(std::pmr::vector<zukp::ScriptObject *> *objects) const;

    const kemd::Datum &datum() const { return d_value.datum(); }
    kyrma::Allocator  *allocator() const { return d_value.allocator(); }

  private:
    kemd::ManagedDatum                                     d_value;
    std::pmr::vector<kyrma::ManagedPtr<zukp::ScriptObject>> d_references;
};

}  // namespace gaxnet

#endif
