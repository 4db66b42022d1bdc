#ifndef INCLUDED_ZUKP_NATIVEAGGREGATE
#define INCLUDED_ZUKP_NATIVEAGGREGATE

// A native object that scripts see as a record of named fields
// (`zukp::Engine::wrapNativeAggregate`): the engine's named-property
// handlers call these.  Such an object is also a `zukp::GarbageCollectable`
// (the engine finds this interface by a run-time cast of the object it
// hosts).  Failures are stored in the call context; the engine raises
// their messages in the script.  Deleting a field writes nil to it.
//
// Thread safety: the script thread only.
//
//   kyrma::ManagedPtr<zukp::ScriptObject> record =
//                           engine->wrapNativeAggregate(std::move(fields));

#include <kemd_datum.h>

#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace zukt {
class CallContext;
}

namespace zukp {

class NativeAggregate {
  public:
    virtual ~NativeAggregate();

    // Writes the field `name`.
    virtual void setField(zukt::CallContext *context,
                          std::string_view   name,
                          const kemd::Datum &value) = 0;

    // Reads the field `name`, allocated from the context's allocator; the
    // script value undefined for a field that does not exist.
    virtual kemd::Datum getField(zukt::CallContext *context,
                                 std::string_view   name) = 0;

    // Replaces `*names` with the names of the fields, in the order the
    // script enumerates them.
    virtual void fieldNames(std::pmr::vector<std::pmr::string> *names) = 0;

    // Whether the field `name` exists.
    virtual bool hasField(std::string_view name) = 0;
};

}  // namespace zukp

#endif
