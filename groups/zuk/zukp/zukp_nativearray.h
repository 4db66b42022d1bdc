#ifndef INCLUDED_ZUKP_NATIVEARRAY
#define INCLUDED_ZUKP_NATIVEARRAY

// A native object that scripts see as an array (`zukp::Engine::
// wrapNativeArray`): the engine's indexed handlers and its "length"
// accessor call these.  Such an object is also a `zukp::GarbageCollectable`
// (the engine finds this interface by a run-time cast of the object it
// hosts).  Failures are stored in the call context; the engine raises their
// messages in the script.
//
// Thread safety: the script thread only.
//
//   kyrma::ManagedPtr<zukp::ScriptObject> array =
//                               engine->wrapNativeArray(std::move(rows));

#include <kemd_datum.h>

namespace zukt {
class CallContext;
}

namespace zukp {

class NativeArray {
  public:
    virtual ~NativeArray();

    // Makes the array `newLength` long.
    virtual void setLength(zukt::CallContext *context, unsigned newLength) = 0;

    // Writes element `index`.
    virtual void setElement(zukt::CallContext *context,
                            unsigned           index,
                            const kemd::Datum &value) = 0;

    // The number of elements.
    virtual int length() const = 0;

    // Reads element `index`, allocated from the context's allocator.
    virtual kemd::Datum getElement(zukt::CallContext *context,
                                   unsigned           index) = 0;
};

}  // namespace zukp

#endif
