#ifndef INCLUDED_ZU3I_NATIVEPROTOTYPE
#define INCLUDED_ZU3I_NATIVEPROTOTYPE

// The engine's two fixed prototypes for native objects that scripts see as
// arrays or as records (`zu3i::Engine::wrapNativeArray` and
// `wrapNativeAggregate`): object templates with one internal field for the
// wrapper, whose indexed (arrays) or named (aggregates) property handlers
// call the hosted `zukp::NativeArray` or `zukp::NativeAggregate`.
//
// Native arrays: reading an index calls getElement, writing setElement, an
// index below `length()` is present, deleting writes nil (false when the
// native side stored an error), enumeration gives 0 .. length()-1; the
// "length" property reads `length()` and writing it calls setLength, a
// value that is not an unsigned 32-bit integer raising RangeError "cannot
// set array length to invalid value '<text>'".
// Native aggregates: string-named properties call getField, setField,
// hasField and fieldNames; "valueOf" and "toString" (and every symbol) go
// on to the prototype chain; a field that reads as the script value
// undefined is undefined; deleting writes nil.
// Errors: Error objects with "No This" for a receiver that hosts no such
// object and with the pending message for native errors; the array
// getter's conversion error and the length setter's native error are
// thrown as plain strings.
//
// Requires: script thread; the engine context outlives the records'
// instances' use.  Thread safety: none.
//
//   zu3i::NativeArrayPrototype arrays(isolate, context);
//   v8::Local<v8::Object> object = arrays.newInstance();  // then hosted

#include <v8-forward.h>
#include <v8-persistent-handle.h>

namespace zu3i {

class NativeArrayPrototype {
  public:
    // The template of native arrays for `context` (held weakly).
    NativeArrayPrototype(v8::Isolate *isolate, v8::Local<v8::Context> context);

    NativeArrayPrototype(const NativeArrayPrototype &)            = delete;
    NativeArrayPrototype &operator=(const NativeArrayPrototype &) = delete;

    // Disposes both handles.
    ~NativeArrayPrototype();

    // A new instance (not hosting anything yet) in the caller's handle
    // scope; empty when V8 could not make it or the context is gone.
    v8::Local<v8::Object> newInstance();

  private:
    v8::Isolate                     *d_isolate_p;
    v8::Global<v8::Context>          d_context;  // weak
    v8::Global<v8::ObjectTemplate>   d_template;
};

class NativeAggregatePrototype {
  public:
    // The template of native aggregates for `context` (held weakly).
    NativeAggregatePrototype(v8::Isolate           *isolate,
                             v8::Local<v8::Context> context);

    NativeAggregatePrototype(const NativeAggregatePrototype &) = delete;
    NativeAggregatePrototype &operator=(const NativeAggregatePrototype &) =
                                                                       delete;

    // Disposes both handles.
    ~NativeAggregatePrototype();

    // As `NativeArrayPrototype::newInstance`.
    v8::Local<v8::Object> newInstance();

  private:
    v8::Isolate                     *d_isolate_p;
    v8::Global<v8::Context>          d_context;  // weak
    v8::Global<v8::ObjectTemplate>   d_template;
};

}  // namespace zu3i

#endif
