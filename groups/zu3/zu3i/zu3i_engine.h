#ifndef INCLUDED_ZU3I_ENGINE
#define INCLUDED_ZU3I_ENGINE

// The script engine on V8: the implementation of the engine protocol
// (`zukp::EngineNew`) and of the adapter through which wrappers, value
// conversion and the function utilities reach their engine
// (`zu3p::JSObjectAdapter`).  It owns a V8 context of its own (the engine
// context, in which functions, objects and scripts are made), gives every V8
// object that crosses into native code one wrapper (`zu3i::JSObjectWrapper`,
// found again through the object itself), and keeps the native objects that
// scripts see (hosted objects) alive exactly as long as their script objects
// live:
// - wrappers are weak; when V8 finds a wrapped object dead, the wrapper
//   waits on a death-bed list until the end of that collection, where every
//   dying hosted native object is first notified
//   (`zukp::GarbageCollectable::scriptObjectCollected`), then every one is
//   deleted, then the wrappers are destroyed;
// - before each collection every hosted native object reports the script
//   objects it keeps alive (`getReferences`), and the engine stores them on
//   the hosting script object (a private array), so the collector keeps them
//   as long as that script object lives;
// - strong references keep an object alive while the returned pointer
//   lives; weak references run their callback once when the target dies (or
//   at shutdown, whatever the target's state);
// - objects hosted and anonymous functions made while a guard is open live
//   at least until the outermost guard closes.
// A per-isolate flag is set while a collection callback of an engine of
// that isolate runs; the isolate's wrappers refuse to work meanwhile (those
// of other isolates, on other threads, go on).  A process-wide GC hook (for
// timing) sees the beginning and end of every prologue and epilogue.
//
// Native classes reach scripts through prototypes: `registerBlueprint`
// makes a `zu3i::BlueprintPrototype` of a class's blueprint (a later
// registration of the name replaces it for new objects; the replaced one is
// kept until shutdown, as its instances still point into it),
// `createObject` makes an instance of the class hosting a native object,
// and `wrapNativeArray` / `wrapNativeAggregate` host native arrays and
// records in instances of the engine's two fixed prototypes, made on first
// use.  `hostObject` is the hosting step those operations share.  Each
// engine has a wrapper key of its own, so that two engines on one isolate
// never see each other's wrappers on plain objects.
//
// Members take their memory from the tagged allocators of the engine's
// allocator (`mefma::TaggedAllocatorUtil`, tags named after the members),
// or from the engine's allocator when tagged allocation is off.
//
// Requires: V8 is set up and an isolate is entered on the constructing
// thread (the engine takes the current isolate); every operation runs on
// that isolate's script thread.  Contexts, scripts and strong references
// are released before the engine is destroyed (or, for a strong reference,
// given up for good and never released at all).  Thread safety: the
// process-wide list of engines is guarded by one lock, held only for list
// work; everything else belongs to the script thread.
//
//   zu3i::Engine engine(allocator);
//   kyrma::ManagedPtr<zukp::Context> context = engine.createContext();
//   zukp::ScriptObject *print = engine.namedFunction("print", printImpl);

#include <zu3p_jsobjectadapter.h>

#include <zukp_enginenew.h>

#include <kemma_bufferedsequentialallocator.h>
#include <kemma_pool.h>
#include <kyrma_managedptr.h>

#include <v8-forward.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zu3i {

class BlueprintPrototype;
class JSObjectWrapper;
class NativeAggregatePrototype;
class NativeArrayPrototype;

class Engine : public zukp::EngineNew, public zu3p::JSObjectAdapter {
  public:
    // Kind of a collection, as the GC hook sees it.
    enum GCHookType {
        e_SCAVENGE   = 1,  // every collection but a full one
        e_MARK_SWEEP = 2   // a full (mark-sweep-compact) collection
    };

    // Moment of a collection, as the GC hook sees it.
    enum GCHookPart {
        e_PROLOGUE_BEGINS = 1,
        e_PROLOGUE_ENDS   = 2,
        e_EPILOGUE_BEGINS = 3,
        e_EPILOGUE_ENDS   = 4
    };

    typedef std::function<void(GCHookType, GCHookPart)> GCHook;

    // Wrapper kinds for `hostObject`.
    enum { e_OBJECT_KIND = 0, e_ARRAY_KIND = 1 };

    // An engine of the current isolate with its own V8 context; memory from
    // `basicAllocator` (null: the default allocator), which must outlive the
    // isolate's use of compiled script sources.
    explicit Engine(kyrma::Allocator *basicAllocator = nullptr);

    Engine(const Engine &)            = delete;
    Engine &operator=(const Engine &) = delete;

    // Disposes the engine context; when this is the last engine of the
    // process, forces full collections (the idle work bounded to 16 tries
    // and one second); then shuts down: every weak-reference callback runs
    // once, named functions release their native data, every wrapper is
    // detached from its object and processed as at the end of a collection
    // (hosted native objects notified, then deleted).  Objects still hosted
    // afterwards are logged (FATAL "SHUTDOWN: <n> objects are still
    // hosted", then one TRACE record each) and left to the process end.
    // Strong references never released (given up for the engine's life,
    // as class constructors are) then let go of their objects, which the
    // isolate collects like any other.
    // When no other engine uses the isolate, the GC callbacks go and the
    // function and profile utilities drop their per-isolate data.
    ~Engine() override;

    // Replaces the process-wide GC hook (empty: none, the initial state).
    // The allocator is accepted for the protocol's sake and not used (the
    // standard function object takes none).  Set it while no collection
    // runs.
    static void setGCHook(const GCHook &hook,
                          kyrma::Allocator *allocator = nullptr);

    // The engine whose engine context is `context`, or null.
    static Engine *fromContext(v8::Local<v8::Context> context);

    // ---- zukp::Engine

    using zukp::EngineNew::anonymousFunction;
    using zukp::EngineNew::compileScript;
    using zukp::EngineNew::namedFunction;

    // A new, empty context (`zu3i::Context`), released through the
    // returned pointer before the engine goes.
    kyrma::ManagedPtr<zukp::Context> createContext() override;

    // `source` compiled once (unbound, so it runs in any context of the
    // engine) under the name `scriptName`; pure-ASCII text is handed to V8
    // without a copy.  A compilation error stores code 1 with the formatted
    // script error in `context` and gives a null pointer.
    kyrma::ManagedPtr<zukp::Script> compileScript(
                                 zukt::CallContext *context,
                                 std::string_view   source,
                                 std::string_view   scriptName) override;

    // `object`, kept alive until the returned pointer is released (null
    // for a null object).
    kyrma::ManagedPtr<zukp::ScriptObject> makeStrongReference(
                                         zukp::ScriptObject *object) override;

    // A pointer to `object` that does not keep it alive; `onCollected` runs
    // once (on the script thread, while the garbage-collection flag is set)
    // after the collection that found the object dead, or at shutdown.
    // Releasing the pointer first cancels the callback.
    kyrma::ManagedPtr<zukp::ScriptObject> makeWeakReference(
                            zukp::ScriptObject    *object,
                            std::function<void()>  onCollected) override;

    // A script object that scripts see as an array, hosting `array`
    // (wrapper kind `e_ARRAY_KIND`), as a strong reference; null (the
    // array notified and deleted) when V8 could not make the instance.
    kyrma::ManagedPtr<zukp::ScriptObject> wrapNativeArray(
                         kyrma::ManagedPtr<zukp::NativeArray> array) override;

    // A script object that scripts see as a record of named fields,
    // hosting `aggregate` (wrapper kind `e_OBJECT_KIND`), as a strong
    // reference; null as for `wrapNativeArray`.
    kyrma::ManagedPtr<zukp::ScriptObject> wrapNativeAggregate(
                 kyrma::ManagedPtr<zukp::NativeAggregate> aggregate) override;

    // The function registered under `name`, made in the engine context from
    // `function` by the first call with the name (later functions are
    // ignored).  The engine keeps it alive and owns it until shutdown; null
    // when V8 could not make it.
    zukp::ScriptObject *namedFunction(
                          std::string_view            name,
                          const zukt::NativeFunction &function) override;

    // A new function of the engine context calling `function`, as a strong
    // reference (null when V8 could not make it).
    kyrma::ManagedPtr<zukp::ScriptObject> anonymousFunction(
                          const zukt::NativeFunction &function) override;

    // A new instance of the class registered as `blueprintName` hosting
    // `object` (wrapper kind `e_OBJECT_KIND`), as a strong reference.
    // When the name is not registered (logged: "createObject: class
    // '<name>' is not registered") or V8 cannot make the instance, the
    // object is notified (`scriptObjectCollected`) and deleted, and null is
    // returned.
    kyrma::ManagedPtr<zukp::ScriptObject> createObject(
                     kyrma::ManagedPtr<zukp::GarbageCollectable> object,
                     std::string_view blueprintName) override;

    // Makes the prototype of `blueprint` (copied) under `name`; an earlier
    // prototype of the name serves no new object but stays until shutdown.
    void registerBlueprint(std::string_view       name,
                           const zukt::Blueprint &blueprint) override;

    // A new empty object, and a new empty array, as strong references.
    kyrma::ManagedPtr<zukp::ScriptObject> newObject() override;
    kyrma::ManagedPtr<zukp::ScriptObject> newArray() override;

    // Open and close a guard; guards nest, and closing the outermost one
    // releases every object kept since the first opened.  An unmatched
    // `endGuard` does nothing.
    void beginGuard() override;
    void endGuard() override;

    // Whether a prototype is registered under `name`.
    bool hasBlueprint(std::string_view name) override;

    // Marks the engine disposed: wrappers and native functions refuse work
    // from then on.  Nothing else changes.
    virtual void markDisposed();

    // ---- zu3p::JSObjectAdapter

    // The wrapper of `object`, made (weak, registered) on first use; the
    // same wrapper for every later call.  Requires a handle scope.
    zukp::ScriptObject *wrap(v8::Local<v8::Object> object) override;

    bool        isDisposed() const final { return d_disposed; }
    const bool *disposedFlag() const final { return &d_disposed; }

    // Whether a collection callback of an engine of this engine's isolate
    // runs.
    bool isInGarbageCollection() const override;

    zukp::Engine *engine() override { return this; }

    // ---- hosting

    // Makes `object` (which must have no wrapper yet) the script object of
    // `native`, which the engine takes over: a wrapper of `kind`
    // (`e_OBJECT_KIND` or `e_ARRAY_KIND`) hosting it is attached to the
    // object, the native object learns it (`setScriptObject`), and is
    // deleted after its script object died.  Returns a strong reference.
    // An object that already has a wrapper, or an empty one, is refused
    // (logged): the native object is notified and deleted, and null is
    // returned.
    kyrma::ManagedPtr<zukp::ScriptObject> hostObject(
                        v8::Local<v8::Object>                       object,
                        kyrma::ManagedPtr<zukp::GarbageCollectable> native,
                        int                                         kind);

    // ---- state, for diagnostics and tests

    v8::Isolate *isolate() const { return d_isolate_p; }

    // The engine context, in the caller's handle scope.
    v8::Local<v8::Context> context() const;

    int numContexts() const { return d_numContexts; }
    int numWrappers() const { return int(d_wrapperSet.size()); }
    int numHostedObjects() const { return int(d_hostedObjects.size()); }
    int numWeakReferences() const { return int(d_weakReferenceData.size()); }
    int guardDepth() const { return d_guardDepth; }
    int numPrototypes() const { return int(d_prototypes.size()); }

    // The prototype registered under `name`, or null.
    BlueprintPrototype *prototype(std::string_view name) const;

    // The allocator of the member tagged `tag`: the tagged allocator of the
    // engine's allocator when tagged allocation is on and it is a store,
    // else the engine's allocator (never null).
    kyrma::Allocator *taggedAllocator(const char *tag) const;

    // The number of weak-reference records alive in the process (held by
    // an engine or by a pointer the engine handed out).
    static int numWeakReferenceRecords();

  private:
    struct Callbacks;        // V8's callbacks and the pointers' deleters
    struct Handles;          // the engine's V8 handles
    struct StrongReference;  // cell of a strong reference
    struct WeakReference;    // record of a weak reference

    // What the engine knows of a hosted native object.
    struct HostedEntry {
        JSObjectWrapper          *d_wrapper_p;  // its script object
        kyrma::ManagedPtrDeleter  d_deleter;    // how it goes
    };

    // A named function and the strong reference that keeps it.
    struct NamedFunction {
        zukp::ScriptObject                    *d_function_p;
        kyrma::ManagedPtr<zukp::ScriptObject>  d_reference;
    };

    // Lets the name map be searched with a `std::string_view`.
    struct NameHash {
        typedef void is_transparent;
        std::size_t operator()(std::string_view name) const
        {
            return std::hash<std::string_view>()(name);
        }
    };

    typedef std::pmr::unordered_map<std::pmr::string,
                                    NamedFunction,
                                    NameHash,
                                    std::equal_to<> >
        FunctionMap;
    typedef std::pmr::unordered_map<zukp::GarbageCollectable *, HostedEntry>
        HostedObjectMap;
    typedef std::pmr::unordered_set<WeakReference *>   WeakReferenceSet;
    typedef std::pmr::unordered_set<JSObjectWrapper *> WrapperSet;
    typedef std::pmr::vector<JSObjectWrapper *>        WrapperList;
    typedef std::pmr::unordered_map<std::pmr::string,
                                    std::shared_ptr<BlueprintPrototype>,
                                    NameHash,
                                    std::equal_to<> >
        PrototypeMap;


    // A wrapper from the pool, registered and attached to `object`, with a
    // weak handle.
    JSObjectWrapper *makeWrapper(v8::Local<v8::Object>     object,
                                 zukp::GarbageCollectable *hosted,
                                 int                       kind);

    // Keeps `object` strongly alive until the outermost guard closes.
    void guard(v8::Local<v8::Object> object);

    // Stores on every hosted object's script object the script objects its
    // native object keeps alive.
    void addImplicitReferences();

    // Runs the callbacks of the weak references whose targets died, then
    // processes the death-bed list.
    void processCollected();

    // Notifies, then deletes the hosted native objects of `wrappers`, then
    // destroys the wrappers.
    void processDeathBed(WrapperList *wrappers);

    // Releases the V8 side of a weak reference and runs its callback.
    void finishWeakReference(WeakReference *record);

    // Appends every registered wrapper to `*wrappers`, made strong and
    // detached from its object, and empties the wrapper set.
    void takeWrappers(WrapperList *wrappers);

    // The steps of destruction: every weak reference finished, named
    // functions released, every wrapper detached and processed.
    void shutdown();

    // Resets the V8 handle of every strong reference not released yet (the
    // cells themselves go with their pool).
    void releaseStrongReferences();

    kyrma::Allocator                  *d_allocator_p;
    v8::Isolate                       *d_isolate_p;
    kyrma::ManagedPtr<Handles>         d_handles;  // context, keys, guards
    Engine                            *d_next_p;   // links of the list of
    Engine                            *d_prev_p;   // engines
    alignas(8) char                    d_sequentialBuffer[256];
    kemma::BufferedSequentialAllocator d_sequentialAllocator;
    FunctionMap                        d_functions;
    PrototypeMap                       d_prototypes;
    std::pmr::vector<std::shared_ptr<BlueprintPrototype> >
                                       d_replacedPrototypes;
    kyrma::ManagedPtr<NativeAggregatePrototype>
                                       d_nativeAggregatePrototype;
    kyrma::ManagedPtr<NativeArrayPrototype>
                                       d_nativeArrayPrototype;
    HostedObjectMap                    d_hostedObjects;
    kyrma::Allocator                  *d_asciiResource;
    WrapperList                        d_deathBedList;
    kyrma::Allocator                  *d_contexts;
    int                                d_numContexts;
    WeakReferenceSet                   d_weakReferenceData;
    std::pmr::vector<WeakReference *>  d_collectedWeakReferences;
    kemma::Pool                        d_referencePool;
    kemma::Pool                        d_wrapperPool;
    kyrma::Allocator                  *d_anonymousFunctions;
    int                                d_guardDepth;
    WrapperSet                         d_wrapperSet;
    bool                               d_disposed;
    bool                               d_shuttingDown;
};

}  // namespace zu3i

#endif
