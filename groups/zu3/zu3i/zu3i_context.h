#ifndef INCLUDED_ZU3I_CONTEXT
#define INCLUDED_ZU3I_CONTEXT

// A script context of the V8 engine: a V8 context of its own, with its own
// global object, in which native code reads and writes globals (the script
// environment fills a new, empty context this way) and in which compiled
// scripts run (`zu3i::Script`).  Values cross through the engine's value
// conversion, so objects come back as the engine's script objects.
// Dynamic code creation cannot be switched: the context always answers
// true (the protocol's defaults).
//
// Requires: script thread; made by `zu3i::Engine::createContext` and
// released through the managed pointer it returns, before the engine goes.
//
//   kyrma::ManagedPtr<zukp::Context> context = engine.createContext();
//   context->setGlobal(&callContext, "n", kemd::Datum::createInteger(42));
//   kemd::Datum answer = context->getGlobal(&callContext, "n");

#include <zukp_contextnew.h>

#include <v8-persistent-handle.h>

namespace zu3p {
class JSObjectAdapter;
}

namespace zu3i {

class Context : public zukp::ContextNew {
  public:
    // A new, empty V8 context of `isolate`; values convert through
    // `adapter`.
    Context(v8::Isolate *isolate, zu3p::JSObjectAdapter *adapter);

    Context(const Context &)            = delete;
    Context &operator=(const Context &) = delete;

    // Disposes the V8 context and tells V8 that a context went.
    ~Context() override;

    using zukp::ContextNew::getGlobal;
    using zukp::ContextNew::setGlobal;

    // Sets the global `name` to `value` converted to a script value; when
    // the conversion stores an error in `context`, nothing is set.
    void setGlobal(zukt::CallContext *context,
                   std::string_view   name,
                   const kemd::Datum &value) override;

    // The global `name` converted to a datum in `context`'s allocator
    // (undefined when never set).
    kemd::Datum getGlobal(zukt::CallContext *context,
                          std::string_view   name) const override;

    // The V8 context, in the caller's handle scope.
    v8::Local<v8::Context> v8Context() const;

    v8::Isolate           *isolate() const { return d_isolate_p; }
    zu3p::JSObjectAdapter *adapter() const { return d_adapter_p; }

  private:
    v8::Global<v8::Context> d_context;
    v8::Isolate            *d_isolate_p;
    zu3p::JSObjectAdapter  *d_adapter_p;
};

}  // namespace zu3i

#endif
