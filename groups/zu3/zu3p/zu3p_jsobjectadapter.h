#ifndef INCLUDED_ZU3P_JSOBJECTADAPTER
#define INCLUDED_ZU3P_JSOBJECTADAPTER

// The engine as the V8-side components see it: the one interface through
// which script-object wrappers, native prototypes, value conversion and the
// function utilities reach the engine that owns them, plus the static
// helpers that store a wrapper on its V8 object and find it again.
//
// A wrapper lives on its V8 object: in internal field 0 when the object has
// exactly one internal field (objects of the engine's own templates), else
// as a private value under the engine's wrapper key.  Finding the wrapper of
// an object therefore needs no table.  A private value is slow to read on a
// global proxy (the receiver of every plain function call): contexts whose
// global template has one internal field keep their proxy's wrapper there.
//
// Requires: script thread only; the static helpers run inside an entered
// context with an open handle scope.  The interface holds no state.
//
//   zukp::ScriptObject *object = adapter->wrap(v8Object);
//   if (adapter->isDisposed()) { /* refuse the call */ }
//   zukp::Engine *engine = adapter->engine();

#include <v8-forward.h>

#include <string_view>

namespace kyrma {
class Allocator;
}
namespace zukp {
class Engine;
class ScriptObject;
}

namespace zu3p {

class ScriptObjectValue;

class JSObjectAdapter {
  public:
    virtual ~JSObjectAdapter();

    // The wrapper of `object`, made on first use: the same wrapper for
    // every later call with the same object.
    virtual zukp::ScriptObject *wrap(v8::Local<v8::Object> object) = 0;

    // Whether the engine was marked disposed: wrappers, prototypes and
    // native functions then refuse to work.
    virtual bool isDisposed() const = 0;

    // Where the adapter keeps the answer of `isDisposed`, when that is a
    // plain flag written and read on the script thread; null (the default)
    // when it is not.  Native calls read the flag in place of the virtual
    // call.  An adapter that gives one makes its `isDisposed` final and
    // reading that flag, so the two answers stay one.
    virtual const bool *disposedFlag() const;

    // Whether a garbage collection (or a weak callback) is running:
    // script-object operations refuse to run meanwhile.
    virtual bool isInGarbageCollection() const = 0;

    // The engine, for strong references and function creation.
    virtual zukp::Engine *engine() = 0;

    // The private key "zu3i::Engine:wrapper" of `isolate`: the same key on
    // every call, escaped into the caller's handle scope.
    static v8::Local<v8::Private> wrapperKey(v8::Isolate *isolate);

    // Stores `wrapper` on `object`: as an External in internal field 0 when
    // the object has exactly one internal field, else as the private value
    // under `key`.
    static void attachWrapper(ScriptObjectValue     *wrapper,
                              v8::Local<v8::Object>  object,
                              v8::Local<v8::Private> key);

    // Removes what `attachWrapper` stored (the field or the private value
    // becomes undefined), so that `findWrapper` answers null.
    static void detachWrapper(v8::Local<v8::Object>  object,
                              v8::Local<v8::Private> key);

    // The wrapper stored on `object` by `attachWrapper` with `key`, or null
    // when the place holds no External.
    static ScriptObjectValue *findWrapper(v8::Local<v8::Object>  object,
                                          v8::Local<v8::Private> key);

    // The wrapper in internal field 0 of `object`, with no private-value
    // fallback (receivers of the engine's own templates); null when the
    // object has no internal field or the field holds no External.
    static ScriptObjectValue *findTemplateWrapper(
        v8::Local<v8::Object> object);

    // The same for an `object` known to have an internal field.
    static ScriptObjectValue *wrapperInField(v8::Local<v8::Object> object);

    // The UTF-8 bytes of `string` in a block from `allocator` (null: the
    // default), which the caller frees with `allocator->deallocate(
    // result.data())`; an empty string gives the null range and allocates
    // nothing.  Unpaired surrogates become U+FFFD.
    static std::string_view toUtf8(v8::Local<v8::String> string,
                                   kyrma::Allocator     *allocator);
};

}  // namespace zu3p

#endif
