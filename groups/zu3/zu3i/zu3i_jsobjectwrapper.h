#ifndef INCLUDED_ZU3I_JSOBJECTWRAPPER
#define INCLUDED_ZU3I_JSOBJECTWRAPPER

// The engine's script object: one wrapper per V8 object that has crossed
// into native code, holding a persistent handle to the object and, for an
// object that hosts a native object, a pointer to it.  Through it native
// code calls script functions, reads and writes fields and elements, lists
// field names and counts elements; every failure is stored in the call
// context, never thrown:
// - code 1 for refusals ("execution terminating", during a garbage
//   collection, after the engine was disposed: the exact texts are in the
//   .cpp's table), for script exceptions (a call stores the formatted
//   script error, a field or element access the thrown value's text) and
//   for "Invalid 'this' object passed";
// - code 3 (WRONG_OBJECT_TYPE) when the value's kind does not support the
//   operation;
// - code 2 (DISPOSED_OBJECT) when the V8 object is already gone;
// - whatever the value conversion stores.
// A call interrupted by termination returns nil and stores nothing.
//
// Requires: script thread; wrappers are made and destroyed only by their
// engine (`zu3i::Engine`), which keeps the handle weak while the wrapper is
// registered and destroys the wrapper after V8 found the object dead.  A
// native caller that needs the object beyond the current call takes a
// strong reference from the engine.
//
//   zukt::CallContext context(&arena);
//   kemd::Datum result = function->call(nullptr, &context, arguments);
//   if (context.hasError()) { /* report context.pendingError() */ }

#include <zu3p_scriptobjectvalue.h>

#include <v8-persistent-handle.h>

namespace zukp {
class GarbageCollectable;
}

namespace zu3i {

class JSObjectWrapper : public zu3p::ScriptObjectValue {
  public:
    // A wrapper of `object` (may be empty) for `adapter`, hosting nothing;
    // its kind is 1 for an array, 2 for a function, else 0.  The isolate is
    // the current one.
    JSObjectWrapper(v8::Local<v8::Object> object,
                    zu3p::JSObjectAdapter *adapter);

    // A wrapper of `object` hosting `hostedObject`, of the given `kind`.
    JSObjectWrapper(v8::Local<v8::Object>     object,
                    zu3p::JSObjectAdapter    *adapter,
                    zukp::GarbageCollectable *hostedObject,
                    int                       kind);

    JSObjectWrapper(const JSObjectWrapper &)            = delete;
    JSObjectWrapper &operator=(const JSObjectWrapper &) = delete;

    // Disposes the handle.
    ~JSObjectWrapper() override;

    using zukp::ScriptObjectNew::call;
    using zukp::ScriptObjectNew::fieldNames;
    using zukp::ScriptObjectNew::getElement;
    using zukp::ScriptObjectNew::getField;
    using zukp::ScriptObjectNew::hasField;
    using zukp::ScriptObjectNew::numberOfElements;
    using zukp::ScriptObjectNew::setElement;
    using zukp::ScriptObjectNew::setField;

    // Functions only: calls the function with `thisObject` as receiver
    // (null: the global object of the function's creation context) and
    // the arguments converted to script values; script objects among them
    // are kept alive for the call.  A receiver that is not an object stores
    // code 1 "Invalid 'this' object passed".  The result is the return
    // value as a datum, nil after a failure.
    kemd::Datum call(zukp::ScriptObject   *thisObject,
                     zukt::CallContext    *context,
                     const zukt::CallArgs &arguments) override;

    // Arrays only: writes element `index`; the result is nil.
    kemd::Datum setElement(zukt::CallContext *context,
                           int                index,
                           const kemd::Datum &value) override;

    // Objects only: writes the field `name` (UTF-8); the result is nil.
    kemd::Datum setField(zukt::CallContext *context,
                         std::string_view   name,
                         const kemd::Datum &value) override;

    // Objects only: the field `name`, nil after a failure.
    kemd::Datum getField(zukt::CallContext *context,
                         std::string_view   name) override;

    // Arrays only: element `index`, nil after a failure.
    kemd::Datum getElement(zukt::CallContext *context, int index) override;

    // Objects only: a BOOLEAN datum, whether the object has the field.
    kemd::Datum hasField(zukt::CallContext *context,
                         std::string_view   name) override;

    // Objects only: replaces `*names` with the enumerable property names
    // (UTF-8, the prototype chain's included); false when refused.
    bool fieldNames(zukt::CallContext                  *context,
                    std::pmr::vector<std::pmr::string> *names) override;

    // Objects only: the fields of `fieldNames`, each read once by its key
    // within one frame (no name made again and looked up per field).
    const kemd::Datum &visitFields(meft::FieldVisitor *visitor,
                                   kemd::ManagedDatum *result) override;

    // Arrays only: the elements up to `numberOfElements`, read within one
    // frame.
    const kemd::Datum &visitElements(meft::ElementVisitor *visitor,
                                     kemd::ManagedDatum   *result) override;

    // Arrays only: an INTEGER datum, the hosted native array's length when
    // the wrapper hosts one, else the array's length.
    kemd::Datum numberOfElements(zukt::CallContext *context) override;

    // 0 object, 1 array, 2 function.
    int kind() const override { return d_kind; }

    // The native object this script object hosts, or null.
    zukp::GarbageCollectable *hostedObject() const override
    {
        return d_hostedObject_p;
    }

    v8::Global<v8::Object>       *handle() override { return &d_handle; }
    const v8::Global<v8::Object> *handle() const override
    {
        return &d_handle;
    }
    v8::Isolate           *isolate() const override { return d_isolate_p; }
    zu3p::JSObjectAdapter *adapter() const override { return d_adapter_p; }

  private:
    class Frame;

    v8::Global<v8::Object>    d_handle;          // weak while registered
    zu3p::JSObjectAdapter    *d_adapter_p;       // the wrapping engine
    int                       d_kind;            // 0, 1 or 2
    v8::Isolate              *d_isolate_p;       // current at construction
    zukp::GarbageCollectable *d_hostedObject_p;  // hosted native, or null
};

}  // namespace zu3i

#endif
