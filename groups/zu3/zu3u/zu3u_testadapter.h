#ifndef INCLUDED_ZU3U_TESTADAPTER
#define INCLUDED_ZU3U_TESTADAPTER

// A stand-in for the V8 engine in tests of the V8-side utilities: an
// engine adapter (`zu3p::JSObjectAdapter`) that is its own engine
// (`zukp::EngineNew`), with script objects (`zu3u::TestObjectValue`) that
// keep their V8 object behind a weak handle.  It wraps each V8 object once
// (the wrapper stored on the object, as the engine does), hands out strong
// references and counts them, makes named and anonymous functions with the
// function utilities, and can be told that the engine is disposed or that
// a collection is running.  Blueprints, native arrays, aggregates, contexts,
// scripts and weak references are outside it: those operations answer
// empty (compileScript stores code 1).
//
// Requires: the script thread of `isolate`, in an entered context.  The
// adapter outlives the functions it made being called.  Destruction
// detaches and destroys every wrapper.
//
//   zu3u::TestAdapter adapter(isolate);
//   zukp::ScriptObject *object = adapter.wrap(v8::Object::New(isolate));
//   adapter.setDisposed(true);   // native calls now refuse

#include <zu3p_jsobjectadapter.h>
#include <zu3p_scriptobjectvalue.h>

#include <zukp_enginenew.h>

#include <v8-forward.h>

#include <memory>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace zu3u {

class TestAdapter;

// The test adapter's script object.
class TestObjectValue : public zu3p::ScriptObjectValue {
  public:
    TestObjectValue(v8::Isolate           *isolate,
                    v8::Local<v8::Object>  object,
                    TestAdapter           *adapter);
    TestObjectValue(const TestObjectValue &)            = delete;
    TestObjectValue &operator=(const TestObjectValue &) = delete;
    ~TestObjectValue() override;

    // 1 for arrays, 2 for functions, else 0.
    int kind() const override { return d_kind; }

    // Always null: the test adapter hosts no native objects.
    zukp::GarbageCollectable *hostedObject() const override;

    v8::Global<v8::Object>       *handle() override;
    const v8::Global<v8::Object> *handle() const override;
    v8::Isolate                  *isolate() const override;
    zu3p::JSObjectAdapter        *adapter() const override;

    // Whether the V8 object is still alive (V8 empties the weak handle).
    bool isAlive() const;

  private:
    std::unique_ptr<v8::Global<v8::Object>> d_handle;
    TestAdapter                            *d_adapter_p;
    v8::Isolate                            *d_isolate_p;
    int                                     d_kind;
};

class TestAdapter : public zukp::EngineNew, public zu3p::JSObjectAdapter {
  public:
    explicit TestAdapter(v8::Isolate      *isolate,
                         kyrma::Allocator *basicAllocator = nullptr);
    TestAdapter(const TestAdapter &)            = delete;
    TestAdapter &operator=(const TestAdapter &) = delete;
    ~TestAdapter() override;

    // ---- zu3p::JSObjectAdapter
    zukp::ScriptObject *wrap(v8::Local<v8::Object> object) override;
    bool                isDisposed() const final { return d_disposed; }
    const bool         *disposedFlag() const final { return &d_disposed; }
    bool isInGarbageCollection() const override { return d_inCollection; }
    zukp::Engine *engine() override { return this; }

    void setDisposed(bool disposed) { d_disposed = disposed; }
    void setInGarbageCollection(bool inCollection)
    {
        d_inCollection = inCollection;
    }

    // Number of wrappers made, and of strong references made and alive.
    int numWrappers() const { return int(d_wrappers.size()); }
    int numStrongReferencesMade() const { return d_strongReferencesMade; }
    int numStrongReferencesAlive() const { return d_strongReferencesAlive; }

    // ---- zukp::Engine
    using zukp::EngineNew::anonymousFunction;
    using zukp::EngineNew::compileScript;
    using zukp::EngineNew::namedFunction;

    kyrma::ManagedPtr<zukp::Context> createContext() override;
    kyrma::ManagedPtr<zukp::Script>  compileScript(
                                        zukt::CallContext *context,
                                        std::string_view   source,
                                        std::string_view   scriptName) override;
    kyrma::ManagedPtr<zukp::ScriptObject> makeStrongReference(
                                         zukp::ScriptObject *object) override;
    kyrma::ManagedPtr<zukp::ScriptObject> makeWeakReference(
                                zukp::ScriptObject    *object,
                                std::function<void()>  onCollected) override;
    kyrma::ManagedPtr<zukp::ScriptObject> wrapNativeArray(
                         kyrma::ManagedPtr<zukp::NativeArray> array) override;
    kyrma::ManagedPtr<zukp::ScriptObject> wrapNativeAggregate(
                 kyrma::ManagedPtr<zukp::NativeAggregate> aggregate) override;

    // A function of the current context made with
    // `zu3u::FunctionUtil::makeFunction`; the first per name wins.
    zukp::ScriptObject *namedFunction(
                          std::string_view            name,
                          const zukt::NativeFunction &function) override;

    // A function made with `zu3u::FunctionUtil::makeAnonymousFunction`.
    kyrma::ManagedPtr<zukp::ScriptObject> anonymousFunction(
                          const zukt::NativeFunction &function) override;

    kyrma::ManagedPtr<zukp::ScriptObject> createObject(
                     kyrma::ManagedPtr<zukp::GarbageCollectable> object,
                     std::string_view blueprintName) override;
    void registerBlueprint(std::string_view       name,
                           const zukt::Blueprint &blueprint) override;
    kyrma::ManagedPtr<zukp::ScriptObject> newObject() override;
    kyrma::ManagedPtr<zukp::ScriptObject> newArray() override;
    void beginGuard() override {}
    void endGuard() override {}
    bool hasBlueprint(std::string_view name) override;

  private:
    struct NamedFunction;

    static void releaseStrongReference(void *object, void *cell);

    v8::Isolate                                  *d_isolate_p;
    kyrma::Allocator                             *d_allocator_p;
    std::unique_ptr<v8::Global<v8::Private>>      d_wrapperKey;
    std::vector<std::unique_ptr<TestObjectValue>> d_wrappers;
    std::vector<std::unique_ptr<NamedFunction>>   d_functions;
    bool                                          d_disposed     = false;
    bool                                          d_inCollection = false;
    int d_strongReferencesMade  = 0;
    int d_strongReferencesAlive = 0;
};

}  // namespace zu3u

#endif
