#include <zu3i_engine.h>

#include <zu3i_debugger.h>

#include <zu3i_asciiresource.h>
#include <zu3i_blueprintprototype.h>
#include <zu3i_context.h>
#include <zu3i_jsobjectwrapper.h>
#include <zu3i_nativeprototype.h>
#include <zu3i_script.h>
#include <zu3i_scripterrorutil.h>

#include <zu3p_scriptobjectvalue.h>
#include <zu3u_functionutil.h>
#include <zu3u_profileutil.h>

#include <zukp_context.h>
#include <zukp_garbagecollectable.h>
#include <zukp_nativeaggregate.h>
#include <zukp_nativearray.h>
#include <zukp_script.h>
#include <zukp_scriptobject.h>
#include <zukt_callcontext.h>
#include <zukt_errorcode.h>
#include <zuku_typenameutil.h>

#include <zukt_blueprint.h>

#include <mefma_taggedallocatorutil.h>

#include <kivl_logstream.h>

#include <kemma_localsequentialallocator.h>
#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>
#include <kyrmt_qlock.h>

#include <v8-callbacks.h>
#include <v8-container.h>
#include <v8-context.h>
#include <v8-exception.h>
#include <v8-external.h>
#include <v8-function.h>
#include <v8-isolate.h>
#include <v8-object.h>
#include <v8-persistent-handle.h>
#include <v8-primitive.h>
#include <v8-script.h>

#include <atomic>
#include <chrono>
#include <new>
#include <typeinfo>
#include <utility>

namespace zu3i {
namespace {

KIVL_LOG_SET_CATEGORY("ZU3I.ENGINE");

// The collections the engine's callbacks see: every real collection (not
// the start of incremental marking).
constexpr v8::GCType k_COLLECTIONS = v8::GCType(
    v8::kGCTypeScavenge | v8::kGCTypeMinorMarkCompact
    | v8::kGCTypeMarkSweepCompact);

// Bounds of the idle notifications at the last engine's teardown: V8 may
// keep asking for more idle time, so the loop stops after this many calls
// or this many seconds, whichever comes first.
constexpr int    k_MAX_IDLE_NOTIFICATIONS = 16;
constexpr double k_IDLE_SECONDS           = 1.0;

// Names of the private values the engine keeps on V8 objects.
const char k_ENGINE_KEY[]     = "zu3i::Engine";
const char k_REFERENCES_KEY[] = "zu3i::Engine:references";
const char k_WRAPPER_KEY[]    = "zu3i::Engine:wrapper";

// Process-wide state, shared by every engine of the process.  The list of
// engines, the weak-reference pool and its count of live records are
// guarded by `s_lock`.
kyrmt::QLock      s_lock;
Engine           *s_head = nullptr;
kemma::Pool      *s_weakReferencePool = nullptr;
int               s_numWeakReferences = 0;

// The garbage-collection flag of an isolate lives in the isolate's last
// data slot, made with the isolate's first engine and dropped with its
// last: a collection on one isolate's thread must not make the wrappers of
// another isolate refuse their calls.
uint32_t gcFlagSlot()
{
    return v8::Isolate::GetNumberOfDataSlots() - 1;
}

std::atomic<bool> *gcFlag(v8::Isolate *isolate)
{
    return static_cast<std::atomic<bool> *>(isolate->GetData(gcFlagSlot()));
}

// The GC hook; made on first use and kept until the process ends, so that
// a collection during static destruction still finds it.
Engine::GCHook &gcHook()
{
    static Engine::GCHook *hook = new Engine::GCHook();
    return *hook;
}

void callGCHook(Engine::GCHookType type, Engine::GCHookPart part)
{
    Engine::GCHook &hook = gcHook();
    if (hook) {
        hook(type, part);
    }
}

Engine::GCHookType hookType(v8::GCType type)
{
    return type == v8::kGCTypeMarkSweepCompact ? Engine::e_MARK_SWEEP
                                               : Engine::e_SCAVENGE;
}

// Seconds on the monotonic clock that V8's platform measures idle deadlines
// with (CLOCK_MONOTONIC on Linux, which `steady_clock` reads).
double monotonicSeconds()
{
    return std::chrono::duration<double>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The script object behind `object` when it is one of a V8 engine.
zu3p::ScriptObjectValue *v8Value(zukp::ScriptObject *object)
{
    return dynamic_cast<zu3p::ScriptObjectValue *>(object);
}

// Whether `current` (the private value of a hosting object) already holds
// exactly `targets`, in order.
bool sameReferences(v8::Local<v8::Context>                      context,
                    v8::Local<v8::Value>                        current,
                    const std::pmr::vector<v8::Local<v8::Value> > &targets)
{
    if (current.IsEmpty() || !current->IsArray()) {
        return targets.empty();
    }
    v8::Local<v8::Array> array = current.As<v8::Array>();
    if (array->Length() != targets.size()) {
        return false;
    }
    for (std::size_t i = 0; i < targets.size(); ++i) {
        v8::Local<v8::Value> element;
        if (!array->Get(context, uint32_t(i)).ToLocal(&element)
            || element != targets[i]) {
            return false;
        }
    }
    return true;
}

// The failure path of an object that gets no script object: notified as a
// garbage-collectable (when it is one), then deleted.
template <class NATIVE>
kyrma::ManagedPtr<zukp::ScriptObject> dropNative(
                                       kyrma::ManagedPtr<NATIVE> *native)
{
    if (zukp::GarbageCollectable *object =
            dynamic_cast<zukp::GarbageCollectable *>(native->get())) {
        object->scriptObjectCollected();
    }
    native->reset();
    return nullptr;
}

}  // namespace

// ---- records

// The engine's own V8 handles.
struct Engine::Handles {
    v8::Global<v8::Context>               d_context;
    v8::Global<v8::Private>               d_wrapperKey;
    v8::Global<v8::Private>               d_referencesKey;
    std::pmr::vector<v8::Global<v8::Object> > d_guardedObjects;
    // The strong references not released yet, newest first.
    StrongReference                      *d_strongReferences = nullptr;

    explicit Handles(kyrma::Allocator *guardedObjectsAllocator)
    : d_guardedObjects(guardedObjectsAllocator)
    {
    }
};

// A cell of `d_referencePool`: the strong handle of one strong reference,
// on the engine's list of unreleased references until it is released.
struct Engine::StrongReference {
    v8::Global<v8::Object>  d_handle;
    v8::Isolate            *d_isolate_p;
    kemma::Pool            *d_pool_p;  // the pool the cell goes back to
    StrongReference       **d_head_p;  // the list's head; null: off it
    StrongReference        *d_prev_p;
    StrongReference        *d_next_p;

    void link(StrongReference **head)
    {
        d_head_p = head;
        d_prev_p = nullptr;
        d_next_p = *head;
        if (d_next_p) {
            d_next_p->d_prev_p = this;
        }
        *head = this;
    }

    void unlink()
    {
        if (!d_head_p) {
            return;
        }
        if (d_prev_p) {
            d_prev_p->d_next_p = d_next_p;
        }
        else {
            *d_head_p = d_next_p;
        }
        if (d_next_p) {
            d_next_p->d_prev_p = d_prev_p;
        }
        d_head_p = nullptr;
        d_prev_p = d_next_p = nullptr;
    }
};

// A weak reference, in a block of the process-wide pool.  It is freed when
// both its holder (the managed pointer) and V8 (the target's death or the
// engine's shutdown) are done with it, whichever comes last, so that
// neither side touches freed memory.
struct Engine::WeakReference {
    std::function<void()>  d_callback;      // empty once cancelled or run
    v8::Global<v8::Object> d_handle;        // weak, empty once dead
    WeakReferenceSet      *d_owner_p;       // the engine's set, or null
    kemma::Pool           *d_pool_p;        // the pool of the block
    Engine                *d_engine_p;      // the engine that made it
    bool                   d_heldByCaller;  // the managed pointer lives
    bool                   d_heldByV8;      // not finished yet
};

// V8's callbacks, the deleters of the pointers the engine hands out, and
// the work on the list of engines.
struct Engine::Callbacks {
    // Runs `function(engine)` for every engine of `isolate`, with the list
    // lock released while it runs.
    template <class FUNCTION>
    static void forEachEngine(v8::Isolate *isolate, FUNCTION function)
    {
        kyrmt::QLockGuard guard(&s_lock);
        for (Engine *engine = s_head; engine; engine = engine->d_next_p) {
            if (engine->d_isolate_p == isolate) {
                guard.unlock();
                function(engine);
                guard.lock();
            }
        }
    }

    // Whether an engine of the list uses `isolate`.  The lock is held.
    static bool isolateHasEngine(v8::Isolate *isolate)
    {
        for (Engine *engine = s_head; engine; engine = engine->d_next_p) {
            if (engine->d_isolate_p == isolate) {
                return true;
            }
        }
        return false;
    }

    // Frees the process-wide pool when no engine and no record is left.
    // The lock is held.
    static void releasePoolIfUnused()
    {
        if (!s_head && s_numWeakReferences == 0 && s_weakReferencePool) {
            kyrma::Allocator *global =
                             kyrma::DefaultAllocator::orGlobal(nullptr);
            s_weakReferencePool->~Pool();
            global->deallocate(s_weakReferencePool);
            s_weakReferencePool = nullptr;
        }
    }

    static WeakReference *newWeakReference()
    {
        kyrmt::QLockGuard guard(&s_lock);
        WeakReference *record = ::new (s_weakReferencePool->allocate())
                                                             WeakReference();
        record->d_pool_p = s_weakReferencePool;
        ++s_numWeakReferences;
        return record;
    }

    // Frees `record`, whose callback is empty and whose handle is reset.
    static void freeWeakReference(WeakReference *record)
    {
        kyrmt::QLockGuard guard(&s_lock);
        kemma::Pool *pool = record->d_pool_p;
        record->~WeakReference();
        pool->deallocate(record);
        --s_numWeakReferences;
        releasePoolIfUnused();
    }

    // The frame of both collection callbacks: the collection flag set (and
    // restored after, so nested callbacks keep it set), the GC hook told of
    // the beginning and the end, and `work` done by every engine of
    // `isolate` in between.
    template <class WORK>
    static void collectionCallback(v8::Isolate *isolate,
                                   v8::GCType   type,
                                   GCHookPart   begins,
                                   GCHookPart   ends,
                                   WORK         work)
    {
        std::atomic<bool> *flag  = gcFlag(isolate);
        bool               saved = flag ? flag->exchange(true) : false;
        callGCHook(hookType(type), begins);
        forEachEngine(isolate, work);
        callGCHook(hookType(type), ends);
        if (flag) {
            flag->store(saved);
        }
    }

    static void gcPrologue(v8::Isolate        *isolate,
                           v8::GCType          type,
                           v8::GCCallbackFlags)
    {
        collectionCallback(isolate, type, e_PROLOGUE_BEGINS, e_PROLOGUE_ENDS,
                           [](Engine *engine) {
                               if (!engine->d_shuttingDown) {
                                   engine->addImplicitReferences();
                               }
                           });
    }

    static void gcEpilogue(v8::Isolate        *isolate,
                           v8::GCType          type,
                           v8::GCCallbackFlags)
    {
        collectionCallback(isolate, type, e_EPILOGUE_BEGINS, e_EPILOGUE_ENDS,
                           [](Engine *engine) {
                               engine->processCollected();
                           });
    }

    // First pass of a dead wrapped object: V8 allows nothing but resetting
    // the handle and recording; the epilogue does the rest.
    static void wrapperDied(const v8::WeakCallbackInfo<JSObjectWrapper> &info)
    {
        JSObjectWrapper *wrapper = info.GetParameter();
        wrapper->handle()->Reset();
        Engine *engine = static_cast<Engine *>(wrapper->adapter());
        engine->d_wrapperSet.erase(wrapper);
        engine->d_deathBedList.push_back(wrapper);
    }

    // First pass of a dead weak-reference target: likewise.
    static void weakTargetDied(const v8::WeakCallbackInfo<WeakReference> &info)
    {
        WeakReference *record = info.GetParameter();
        record->d_handle.Reset();
        if (record->d_owner_p) {
            record->d_owner_p->erase(record);
            record->d_owner_p = nullptr;
        }
        record->d_engine_p->d_collectedWeakReferences.push_back(record);
    }

    static void releaseStrongReference(void *, void *cell)
    {
        StrongReference *reference = static_cast<StrongReference *>(cell);
        kemma::Pool     *pool      = reference->d_pool_p;
        reference->unlink();
        reference->d_handle.Reset();
        reference->~StrongReference();
        pool->deallocate(reference);
    }

    // The holder lets go: the callback is cancelled (destroyed outside the
    // record, which the callback itself may be releasing), and the record
    // goes when V8 is done with it too.
    static void releaseWeakReference(void *, void *recordAddress)
    {
        WeakReference        *record = static_cast<WeakReference *>(
                                                               recordAddress);
        std::function<void()> callback(std::move(record->d_callback));
        record->d_callback     = nullptr;
        record->d_heldByCaller = false;
        if (!record->d_heldByV8) {
            freeWeakReference(record);
        }
    }

    static void deleteContext(void *context, void *engineAddress)
    {
        Context *object = static_cast<Context *>(context);
        Engine  *engine = static_cast<Engine *>(engineAddress);
        object->~Context();
        engine->d_contexts->deallocate(object);
        --engine->d_numContexts;
    }
};

// ---- creators and manipulators

Engine::Engine(kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_isolate_p(v8::Isolate::GetCurrent())
, d_next_p(nullptr)
, d_prev_p(nullptr)
, d_sequentialAllocator(d_sequentialBuffer,
                        sizeof d_sequentialBuffer,
                        taggedAllocator("d_sequentialAllocator"))
, d_functions(&d_sequentialAllocator)
, d_prototypes(&d_sequentialAllocator)
, d_replacedPrototypes(taggedAllocator("d_prototypes"))
, d_hostedObjects(taggedAllocator("d_hostedObjects"))
, d_asciiResource(taggedAllocator("d_asciiResource"))
, d_deathBedList(taggedAllocator("d_deathBedList"))
, d_contexts(taggedAllocator("d_contexts"))
, d_numContexts(0)
, d_weakReferenceData(taggedAllocator("d_weakReferenceData"))
, d_collectedWeakReferences(taggedAllocator("d_weakReferenceData"))
, d_referencePool(sizeof(StrongReference), taggedAllocator("d_referencePool"))
, d_wrapperPool(sizeof(JSObjectWrapper), taggedAllocator("d_wrapperPool"))
, d_anonymousFunctions(taggedAllocator("d_anonymousFunctions"))
, d_guardDepth(0)
, d_wrapperSet(taggedAllocator("d_wrapperSet"))
, d_disposed(false)
, d_shuttingDown(false)
{
    d_handles = kyrma::ManagedPtrUtil::make<Handles>(
                         d_allocator_p, taggedAllocator("d_guardedObjects"));

    v8::Isolate::Scope isolateScope(d_isolate_p);
    v8::HandleScope    scope(d_isolate_p);
    {
        kyrmt::QLockGuard guard(&s_lock);
        if (!Callbacks::isolateHasEngine(d_isolate_p)) {
            d_isolate_p->AddGCPrologueCallback(&Callbacks::gcPrologue,
                                               k_COLLECTIONS);
            d_isolate_p->AddGCEpilogueCallback(&Callbacks::gcEpilogue,
                                               k_COLLECTIONS);
            delete gcFlag(d_isolate_p);
            d_isolate_p->SetData(gcFlagSlot(), new std::atomic<bool>(false));
        }
        if (!s_head && !s_weakReferencePool) {
            kyrma::Allocator *global =
                             kyrma::DefaultAllocator::orGlobal(nullptr);
            s_weakReferencePool = ::new (global->allocate(sizeof(kemma::Pool)))
                kemma::Pool(sizeof(WeakReference), global);
        }
        d_next_p = s_head;
        if (s_head) {
            s_head->d_prev_p = this;
        }
        s_head = this;
    }

    v8::Local<v8::Context> context = v8::Context::New(d_isolate_p);
    d_handles->d_context.Reset(d_isolate_p, context);
    // A running debugger's inspector shows the engine context first.
    Debugger::contextCreated(context, true);
    v8::Context::Scope contextScope(context);
    // A key of this engine alone (not one shared through the isolate's
    // registry): another engine of the isolate must never find this
    // engine's wrappers, nor this one theirs.
    d_handles->d_wrapperKey.Reset(
        d_isolate_p,
        v8::Private::New(d_isolate_p,
                         v8::String::NewFromUtf8Literal(d_isolate_p,
                                                        k_WRAPPER_KEY)));
    d_handles->d_referencesKey.Reset(
        d_isolate_p,
        v8::Private::ForApi(d_isolate_p,
                            v8::String::NewFromUtf8Literal(d_isolate_p,
                                                           k_REFERENCES_KEY)));
    context->Global()->SetPrivate(
        context,
        v8::Private::ForApi(d_isolate_p,
                            v8::String::NewFromUtf8Literal(d_isolate_p,
                                                           k_ENGINE_KEY)),
        v8::External::New(d_isolate_p, this)).FromMaybe(false);
}

Engine::~Engine()
{
    v8::Isolate *isolate = d_isolate_p;
    bool         isolateStillUsed;
    {
        v8::Isolate::Scope     isolateScope(isolate);
        v8::HandleScope        scope(isolate);
        v8::Local<v8::Context> context = d_handles->d_context.Get(isolate);
        Debugger::contextDestroyed(context);
        context->Enter();
        context->DetachGlobal();
        isolate->ContextDisposedNotification();

        bool last;
        {
            kyrmt::QLockGuard guard(&s_lock);
            last = s_head == this && !d_next_p;
        }
        if (last) {
            isolate->LowMemoryNotification();
            double deadline = monotonicSeconds() + k_IDLE_SECONDS;
            for (int i = 0; i < k_MAX_IDLE_NOTIFICATIONS
                            && monotonicSeconds() < deadline;
                 ++i) {
                if (isolate->IdleNotificationDeadline(deadline)) {
                    break;
                }
            }
        }

        // Clean-ups during shutdown may still make objects and functions in
        // the engine context: its handle goes after them.
        shutdown();
        releaseStrongReferences();
        context->Exit();
        d_handles->d_context.Reset();
        d_handles->d_wrapperKey.Reset();
        d_handles->d_referencesKey.Reset();

        {
            kyrmt::QLockGuard guard(&s_lock);
            if (d_prev_p) {
                d_prev_p->d_next_p = d_next_p;
            }
            else {
                s_head = d_next_p;
            }
            if (d_next_p) {
                d_next_p->d_prev_p = d_prev_p;
            }
            d_next_p = d_prev_p = nullptr;
            isolateStillUsed = Callbacks::isolateHasEngine(isolate);
            if (!isolateStillUsed) {
                isolate->RemoveGCPrologueCallback(&Callbacks::gcPrologue);
                isolate->RemoveGCEpilogueCallback(&Callbacks::gcEpilogue);
                delete gcFlag(isolate);
                isolate->SetData(gcFlagSlot(), nullptr);
            }
            Callbacks::releasePoolIfUnused();
        }
        if (!isolateStillUsed) {
            // V8 objects the function utilities keep per isolate must not
            // outlive the isolate's last engine.
            zu3u::FunctionUtil::releaseIsolateData(isolate);
            zu3u::ProfileUtil::releaseIsolateData(isolate);
            // Interrupt requests that never ran are freed with the isolate.
            Debugger::releaseIsolate(isolate);
        }
    }
    d_isolate_p = nullptr;
}

void Engine::setGCHook(const GCHook &hook, kyrma::Allocator *)
{
    GCHook copy(hook);
    kyrmt::QLockGuard guard(&s_lock);
    gcHook().swap(copy);
}

Engine *Engine::fromContext(v8::Local<v8::Context> context)
{
    if (context.IsEmpty()) {
        return nullptr;
    }
    v8::Isolate         *isolate = context->GetIsolate();
    v8::HandleScope      scope(isolate);
    v8::Local<v8::Value> value;
    if (!context->Global()
             ->GetPrivate(context,
                          v8::Private::ForApi(
                              isolate,
                              v8::String::NewFromUtf8Literal(isolate,
                                                             k_ENGINE_KEY)))
             .ToLocal(&value)
        || !value->IsExternal()) {
        return nullptr;
    }
    return static_cast<Engine *>(value.As<v8::External>()->Value());
}

kyrma::Allocator *Engine::taggedAllocator(const char *tag) const
{
    return kyrma::DefaultAllocator::orDefault(
        mefma::TaggedAllocatorUtil::allocatorFor(d_allocator_p, tag));
}

BlueprintPrototype *Engine::prototype(std::string_view name) const
{
    PrototypeMap::const_iterator found = d_prototypes.find(name);
    return found == d_prototypes.end() ? nullptr : found->second.get();
}

v8::Local<v8::Context> Engine::context() const
{
    return d_handles->d_context.Get(d_isolate_p);
}

bool Engine::isInGarbageCollection() const
{
    std::atomic<bool> *flag = gcFlag(d_isolate_p);
    return flag && flag->load(std::memory_order_relaxed);
}

int Engine::numWeakReferenceRecords()
{
    kyrmt::QLockGuard guard(&s_lock);
    return s_numWeakReferences;
}

void Engine::markDisposed()
{
    d_disposed = true;
}

// ---- wrapping and hosting

JSObjectWrapper *Engine::makeWrapper(v8::Local<v8::Object>     object,
                                     zukp::GarbageCollectable *hosted,
                                     int                       kind)
{
    void            *block   = d_wrapperPool.allocate();
    JSObjectWrapper *wrapper =
        hosted ? ::new (block) JSObjectWrapper(object, this, hosted, kind)
               : ::new (block) JSObjectWrapper(object, this);
    d_wrapperSet.insert(wrapper);
    attachWrapper(wrapper, object, d_handles->d_wrapperKey.Get(d_isolate_p));
    wrapper->handle()->SetWeak(wrapper,
                               &Callbacks::wrapperDied,
                               v8::WeakCallbackType::kParameter);
    return wrapper;
}

zukp::ScriptObject *Engine::wrap(v8::Local<v8::Object> object)
{
    if (zu3p::ScriptObjectValue *found =
            findWrapper(object, d_handles->d_wrapperKey.Get(d_isolate_p))) {
        return found;
    }
    return makeWrapper(object, nullptr, e_OBJECT_KIND);
}

kyrma::ManagedPtr<zukp::ScriptObject> Engine::hostObject(
                        v8::Local<v8::Object>                       object,
                        kyrma::ManagedPtr<zukp::GarbageCollectable> native,
                        int                                         kind)
{
    if (!native) {
        return nullptr;
    }
    v8::HandleScope    scope(d_isolate_p);
    v8::Context::Scope contextScope(context());
    if (object.IsEmpty()
        || findWrapper(object, d_handles->d_wrapperKey.Get(d_isolate_p))) {
        const auto &nativeObject = *native;  // typeid of a plain reference
        KIVL_LOG_ERROR << "hostObject: the object of a "
                       << zuku::TypeNameUtil::name(typeid(nativeObject))
                       << " is empty or already has a script object";
        return dropNative(&native);
    }
    zukp::GarbageCollectable *hosted  = native.get();
    JSObjectWrapper          *wrapper = makeWrapper(object, hosted, kind);
    hosted->setScriptObject(wrapper);
    d_hostedObjects.emplace(hosted,
                            HostedEntry{wrapper, native.release().second});
    if (d_guardDepth > 0) {
        guard(object);
    }
    return makeStrongReference(wrapper);
}

void Engine::guard(v8::Local<v8::Object> object)
{
    d_handles->d_guardedObjects.emplace_back(d_isolate_p, object);
}

// ---- references and guards

kyrma::ManagedPtr<zukp::ScriptObject> Engine::makeStrongReference(
                                                  zukp::ScriptObject *object)
{
    if (!object) {
        return nullptr;
    }
    zu3p::ScriptObjectValue *value = v8Value(object);
    if (!value) {
        // Not a V8 value: nothing to keep alive.
        return kyrma::ManagedPtr<zukp::ScriptObject>(
                                          object, kyrma::ManagedPtrDeleter());
    }
    StrongReference *cell =
                     ::new (d_referencePool.allocate()) StrongReference();
    cell->d_isolate_p     = value->isolate();
    cell->d_pool_p        = &d_referencePool;
    cell->link(&d_handles->d_strongReferences);
    if (!value->handle()->IsEmpty()) {
        cell->d_handle.Reset(cell->d_isolate_p, *value->handle());
    }
    return kyrma::ManagedPtr<zukp::ScriptObject>(
                            object, cell, &Callbacks::releaseStrongReference);
}

kyrma::ManagedPtr<zukp::ScriptObject> Engine::makeWeakReference(
                                    zukp::ScriptObject    *object,
                                    std::function<void()>  onCollected)
{
    if (!object) {
        return nullptr;
    }
    WeakReference *record  = Callbacks::newWeakReference();
    record->d_callback     = std::move(onCollected);
    record->d_owner_p      = nullptr;
    record->d_engine_p     = this;
    record->d_heldByCaller = true;
    record->d_heldByV8     = true;
    zu3p::ScriptObjectValue *value = v8Value(object);
    if (value && value->handle()->IsEmpty()) {
        // The target is already gone: the next epilogue reports it.
        d_collectedWeakReferences.push_back(record);
    }
    else {
        if (value) {
            record->d_handle.Reset(value->isolate(), *value->handle());
            record->d_handle.SetWeak(record,
                                     &Callbacks::weakTargetDied,
                                     v8::WeakCallbackType::kParameter);
        }
        record->d_owner_p = &d_weakReferenceData;
        d_weakReferenceData.insert(record);
    }
    return kyrma::ManagedPtr<zukp::ScriptObject>(
                             object, record, &Callbacks::releaseWeakReference);
}

void Engine::finishWeakReference(WeakReference *record)
{
    if (record->d_owner_p) {
        record->d_owner_p->erase(record);
        record->d_owner_p = nullptr;
    }
    record->d_handle.Reset();
    // The callback runs from a local: it may release the pointer that owns
    // the record (and so the record's own copy of the callback).
    std::function<void()> callback(std::move(record->d_callback));
    record->d_callback = nullptr;
    record->d_heldByV8 = false;
    if (!record->d_heldByCaller) {
        Callbacks::freeWeakReference(record);
    }
    if (callback) {
        callback();
    }
}

void Engine::beginGuard()
{
    ++d_guardDepth;
}

void Engine::endGuard()
{
    if (d_guardDepth <= 0) {
        return;
    }
    if (--d_guardDepth == 0) {
        for (v8::Global<v8::Object> &handle : d_handles->d_guardedObjects) {
            handle.Reset();
        }
        d_handles->d_guardedObjects.clear();
    }
}

// ---- collections

void Engine::addImplicitReferences()
{
    if (d_hostedObjects.empty()) {
        return;
    }
    kemma::LocalSequentialAllocator<1024>   arena;
    std::pmr::vector<zukp::ScriptObject *>  references(&arena);
    std::pmr::vector<v8::Local<v8::Value> > targets(&arena);
    v8::HandleScope                         scope(d_isolate_p);
    v8::Local<v8::Context> context = d_handles->d_context.Get(d_isolate_p);
    if (context.IsEmpty()) {
        return;  // still being constructed
    }
    v8::Context::Scope     contextScope(context);
    v8::Local<v8::Private> key = d_handles->d_referencesKey.Get(d_isolate_p);
    for (HostedObjectMap::value_type &entry : d_hostedObjects) {
        JSObjectWrapper *wrapper = entry.second.d_wrapper_p;
        if (wrapper->handle()->IsEmpty()) {
            continue;
        }
        v8::HandleScope entryScope(d_isolate_p);
        references.clear();
        targets.clear();
        entry.first->getReferences(&references);
        for (zukp::ScriptObject *reference : references) {
            zu3p::ScriptObjectValue *value = v8Value(reference);
            if (value && value->isolate() == d_isolate_p
                && !value->handle()->IsEmpty()) {
                targets.push_back(value->handle()->Get(d_isolate_p));
            }
        }
        v8::Local<v8::Object> holder  = wrapper->handle()->Get(d_isolate_p);
        v8::Local<v8::Value>  current;
        if (!holder->GetPrivate(context, key).ToLocal(&current)) {
            current = v8::Local<v8::Value>();
        }
        if (sameReferences(context, current, targets)) {
            continue;
        }
        if (targets.empty()) {
            holder->DeletePrivate(context, key).FromMaybe(false);
        }
        else {
            v8::Local<v8::Array> array =
                v8::Array::New(d_isolate_p, targets.data(), targets.size());
            holder->SetPrivate(context, key, array).FromMaybe(false);
        }
    }
}

void Engine::processCollected()
{
    if (!d_collectedWeakReferences.empty()) {
        std::pmr::vector<WeakReference *> records(
                                   d_collectedWeakReferences.get_allocator());
        records.swap(d_collectedWeakReferences);
        for (WeakReference *record : records) {
            finishWeakReference(record);
        }
    }
    if (!d_deathBedList.empty()) {
        v8::HandleScope scope(d_isolate_p);
        WrapperList     wrappers(d_deathBedList.get_allocator());
        wrappers.swap(d_deathBedList);
        processDeathBed(&wrappers);
    }
}

void Engine::processDeathBed(WrapperList *wrappers)
{
    // Every notification comes before any deletion, and every deletion
    // before any wrapper goes: a native object's clean-up may still look at
    // script objects that died in the same collection.
    for (JSObjectWrapper *wrapper : *wrappers) {
        if (zukp::GarbageCollectable *hosted = wrapper->hostedObject()) {
            hosted->scriptObjectCollected();
        }
    }
    for (JSObjectWrapper *wrapper : *wrappers) {
        zukp::GarbageCollectable *hosted = wrapper->hostedObject();
        if (!hosted) {
            continue;
        }
        HostedObjectMap::iterator it = d_hostedObjects.find(hosted);
        if (it != d_hostedObjects.end()
            && it->second.d_wrapper_p == wrapper) {
            kyrma::ManagedPtrDeleter deleter = it->second.d_deleter;
            d_hostedObjects.erase(it);
            deleter(hosted);
        }
    }
    for (JSObjectWrapper *wrapper : *wrappers) {
        wrapper->~JSObjectWrapper();
        d_wrapperPool.deallocate(wrapper);
    }
}

void Engine::takeWrappers(WrapperList *wrappers)
{
    // No wrapper may die while the set is walked: the handles become strong
    // first (no V8 work), and only then are the objects touched.
    for (JSObjectWrapper *wrapper : d_wrapperSet) {
        if (!wrapper->handle()->IsEmpty()) {
            wrapper->handle()->ClearWeak();
        }
    }
    std::size_t first = wrappers->size();
    wrappers->insert(wrappers->end(),
                     d_wrapperSet.begin(),
                     d_wrapperSet.end());
    d_wrapperSet.clear();
    v8::Local<v8::Private> key = d_handles->d_wrapperKey.Get(d_isolate_p);
    for (std::size_t i = first; i < wrappers->size(); ++i) {
        JSObjectWrapper *wrapper = (*wrappers)[i];
        if (!wrapper->handle()->IsEmpty()) {
            detachWrapper(wrapper->handle()->Get(d_isolate_p), key);
        }
    }
}

void Engine::shutdown()
{
    d_shuttingDown = true;
    v8::HandleScope scope(d_isolate_p);
    KIVL_LOG_TRACE << "SHUTDOWN: begin";

    // Prototypes go first: their method functions refuse calls from now on.
    d_prototypes.clear();
    d_replacedPrototypes.clear();

    // Every weak reference's callback runs once, dead target or not.
    while (!d_weakReferenceData.empty()
           || !d_collectedWeakReferences.empty()) {
        std::pmr::vector<WeakReference *> records(
                                   d_collectedWeakReferences.get_allocator());
        records.swap(d_collectedWeakReferences);
        records.insert(records.end(),
                       d_weakReferenceData.begin(),
                       d_weakReferenceData.end());
        for (WeakReference *record : records) {
            finishWeakReference(record);
        }
    }

    // No script can call a named function any more.
    for (FunctionMap::value_type &entry : d_functions) {
        zu3p::ScriptObjectValue *function =
                                     v8Value(entry.second.d_function_p);
        if (function && !function->handle()->IsEmpty()) {
            zu3u::FunctionUtil::releaseFunctionData(
                                       function->handle()->Get(d_isolate_p));
        }
        entry.second.d_reference.reset();
    }
    d_functions.clear();

    for (v8::Global<v8::Object> &handle : d_handles->d_guardedObjects) {
        handle.Reset();
    }
    d_handles->d_guardedObjects.clear();

    // Every wrapper leaves its object and goes as at the end of a
    // collection; clean-ups that make new wrappers are handled again.
    do {
        takeWrappers(&d_deathBedList);
        WrapperList wrappers(d_deathBedList.get_allocator());
        wrappers.swap(d_deathBedList);
        processDeathBed(&wrappers);
    } while (d_hostedObjects.empty()
             && (!d_wrapperSet.empty() || !d_deathBedList.empty()));

    if (!d_hostedObjects.empty()) {
        KIVL_LOG_FATAL << "SHUTDOWN: " << d_hostedObjects.size()
                       << " objects are still hosted";
        int index = 0;
        for (HostedObjectMap::value_type &entry : d_hostedObjects) {
            KIVL_LOG_TRACE << "SHUTDOWN: [" << ++index << "] -> "
                           << static_cast<const void *>(entry.first)
                           << " of "
                           << zuku::TypeNameUtil::name(typeid(*entry.first));
        }
        // The native objects are left to the process end, but their
        // wrappers must not outlive the engine behind weak handles.
        WrapperList wrappers(d_deathBedList.get_allocator());
        takeWrappers(&wrappers);
        for (JSObjectWrapper *wrapper : wrappers) {
            wrapper->~JSObjectWrapper();
            d_wrapperPool.deallocate(wrapper);
        }
    }
    KIVL_LOG_TRACE << "SHUTDOWN: end";
}

void Engine::releaseStrongReferences()
{
    // A reference given up without release (a class constructor kept for
    // the engine's whole life) would otherwise keep its V8 handle after
    // the cell's pool is gone: nobody could reset it, and it would hold the
    // engine context, and all it reaches, for as long as the isolate
    // lives.
    while (StrongReference *cell = d_handles->d_strongReferences) {
        cell->unlink();
        cell->d_handle.Reset();
    }
}

// ---- protocol operations

kyrma::ManagedPtr<zukp::Context> Engine::createContext()
{
    void    *block   = d_contexts->allocate(sizeof(Context));
    Context *context = ::new (block) Context(d_isolate_p, this);
    ++d_numContexts;
    return kyrma::ManagedPtr<zukp::Context>(context,
                                            this,
                                            &Callbacks::deleteContext);
}

kyrma::ManagedPtr<zukp::Script> Engine::compileScript(
                                          zukt::CallContext *callContext,
                                          std::string_view   source,
                                          std::string_view   scriptName)
{
    v8::HandleScope        scope(d_isolate_p);
    v8::Local<v8::Context> engineContext = context();
    v8::Context::Scope     contextScope(engineContext);
    v8::TryCatch           tryCatch(d_isolate_p);
    tryCatch.SetVerbose(ScriptErrorUtil::verboseExceptions());

    // A one-byte string is Latin-1 to V8: only ASCII text may go external.
    v8::Local<v8::String> text;
    bool                  made;
    if (source.size() > std::size_t(v8::String::kMaxLength)) {
        made = false;
    }
    else if (AsciiResource::isAscii(source)) {
        made = v8::String::NewExternalOneByte(
                   d_isolate_p, AsciiResource::create(source, d_asciiResource))
                   .ToLocal(&text);
    }
    else {
        made = v8::String::NewFromUtf8(d_isolate_p,
                                       source.data(),
                                       v8::NewStringType::kNormal,
                                       int(source.size()))
                   .ToLocal(&text);
    }
    v8::Local<v8::String> name;
    if (!made
        || !v8::String::NewFromUtf8(d_isolate_p,
                                    scriptName.data(),
                                    v8::NewStringType::kNormal,
                                    int(scriptName.size()))
                .ToLocal(&name)) {
        callContext->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR,
                              "Cannot marshal 'string' type");
        return nullptr;
    }
    v8::ScriptOrigin                  origin(d_isolate_p, name);
    v8::ScriptCompiler::Source        compilerSource(text, origin);
    v8::Local<v8::UnboundScript>      unbound;
    if (!v8::ScriptCompiler::CompileUnboundScript(d_isolate_p,
                                                  &compilerSource)
             .ToLocal(&unbound)
        || tryCatch.HasCaught()) {
        ScriptErrorUtil::storeError(callContext, tryCatch);
        return nullptr;
    }
    return kyrma::ManagedPtrUtil::make<Script>(
                 taggedAllocator("zu3i::Engine.script"), d_isolate_p, unbound);
}

zukp::ScriptObject *Engine::namedFunction(std::string_view            name,
                                          const zukt::NativeFunction &function)
{
    FunctionMap::iterator found = d_functions.find(name);
    if (found != d_functions.end()) {
        return found->second.d_function_p;
    }
    v8::HandleScope         scope(d_isolate_p);
    v8::Local<v8::Context>  engineContext = context();
    v8::Context::Scope      contextScope(engineContext);
    v8::Local<v8::Function> made = zu3u::FunctionUtil::makeFunction(
                 d_isolate_p, engineContext, function, d_allocator_p, this);
    if (made.IsEmpty()) {
        KIVL_LOG_ERROR << "namedFunction: cannot make the function '" << name
                       << "'";
        return nullptr;
    }
    zukp::ScriptObject *wrapper = wrap(made);
    d_functions.emplace(std::piecewise_construct,
                        std::forward_as_tuple(name),
                        std::forward_as_tuple(NamedFunction{
                            wrapper, makeStrongReference(wrapper)}));
    return wrapper;
}

kyrma::ManagedPtr<zukp::ScriptObject> Engine::anonymousFunction(
                                         const zukt::NativeFunction &function)
{
    v8::HandleScope         scope(d_isolate_p);
    v8::Local<v8::Context>  engineContext = context();
    v8::Context::Scope      contextScope(engineContext);
    v8::TryCatch            tryCatch(d_isolate_p);
    v8::Local<v8::Function> made = zu3u::FunctionUtil::makeAnonymousFunction(
         d_isolate_p, engineContext, function, d_anonymousFunctions, this);
    if (made.IsEmpty()) {
        KIVL_LOG_ERROR << "anonymousFunction: cannot make a function";
        return nullptr;
    }
    zukp::ScriptObject *wrapper = wrap(made);
    if (d_guardDepth > 0) {
        guard(made);
    }
    return makeStrongReference(wrapper);
}

kyrma::ManagedPtr<zukp::ScriptObject> Engine::newObject()
{
    v8::HandleScope        scope(d_isolate_p);
    v8::Local<v8::Context> engineContext = context();
    v8::Context::Scope     contextScope(engineContext);
    return makeStrongReference(wrap(v8::Object::New(d_isolate_p)));
}

kyrma::ManagedPtr<zukp::ScriptObject> Engine::newArray()
{
    v8::HandleScope        scope(d_isolate_p);
    v8::Local<v8::Context> engineContext = context();
    v8::Context::Scope     contextScope(engineContext);
    return makeStrongReference(wrap(v8::Array::New(d_isolate_p, 0)));
}

// ---- native prototypes

kyrma::ManagedPtr<zukp::ScriptObject> Engine::wrapNativeArray(
                                 kyrma::ManagedPtr<zukp::NativeArray> array)
{
    if (!array) {
        return nullptr;
    }
    v8::HandleScope scope(d_isolate_p);
    if (!d_nativeArrayPrototype) {
        d_nativeArrayPrototype = kyrma::ManagedPtrUtil::make<
            NativeArrayPrototype>(
            taggedAllocator("zu3i::Engine.nativeArrayPrototype"),
            d_isolate_p,
            context());
    }
    zukp::GarbageCollectable *hosted =
                       dynamic_cast<zukp::GarbageCollectable *>(array.get());
    v8::Local<v8::Object> instance = d_nativeArrayPrototype->newInstance();
    if (!hosted || instance.IsEmpty()) {
        KIVL_LOG_ERROR << "wrapNativeArray: cannot make the script object";
        return dropNative(&array);
    }
    std::pair<zukp::NativeArray *, kyrma::ManagedPtrDeleter> released =
                                                             array.release();
    return hostObject(instance,
                      kyrma::ManagedPtr<zukp::GarbageCollectable>(
                          hosted, released.second),
                      e_ARRAY_KIND);
}

kyrma::ManagedPtr<zukp::ScriptObject> Engine::wrapNativeAggregate(
                         kyrma::ManagedPtr<zukp::NativeAggregate> aggregate)
{
    if (!aggregate) {
        return nullptr;
    }
    v8::HandleScope scope(d_isolate_p);
    if (!d_nativeAggregatePrototype) {
        d_nativeAggregatePrototype = kyrma::ManagedPtrUtil::make<
            NativeAggregatePrototype>(
            taggedAllocator("zu3i::Engine.nativeAggregatePrototype"),
            d_isolate_p,
            context());
    }
    zukp::GarbageCollectable *hosted =
                   dynamic_cast<zukp::GarbageCollectable *>(aggregate.get());
    v8::Local<v8::Object> instance =
                                 d_nativeAggregatePrototype->newInstance();
    if (!hosted || instance.IsEmpty()) {
        KIVL_LOG_ERROR << "wrapNativeAggregate: cannot make the script object";
        return dropNative(&aggregate);
    }
    std::pair<zukp::NativeAggregate *, kyrma::ManagedPtrDeleter> released =
                                                         aggregate.release();
    return hostObject(instance,
                      kyrma::ManagedPtr<zukp::GarbageCollectable>(
                          hosted, released.second),
                      e_OBJECT_KIND);
}

kyrma::ManagedPtr<zukp::ScriptObject> Engine::createObject(
                         kyrma::ManagedPtr<zukp::GarbageCollectable> object,
                         std::string_view                      blueprintName)
{
    if (!object) {
        return nullptr;
    }
    BlueprintPrototype *found = prototype(blueprintName);
    if (!found) {
        KIVL_LOG_ERROR << "createObject: class '" << blueprintName
                       << "' is not registered";
        return dropNative(&object);
    }
    v8::HandleScope       scope(d_isolate_p);
    v8::Local<v8::Object> instance = found->newInstance();
    if (instance.IsEmpty()) {
        return dropNative(&object);
    }
    return hostObject(instance, std::move(object), e_OBJECT_KIND);
}

void Engine::registerBlueprint(std::string_view       name,
                               const zukt::Blueprint &blueprint)
{
    v8::HandleScope                     scope(d_isolate_p);
    std::shared_ptr<BlueprintPrototype> made = std::allocate_shared<
        BlueprintPrototype>(
        std::pmr::polymorphic_allocator<BlueprintPrototype>(
            &d_sequentialAllocator),
        this,
        d_isolate_p,
        context(),
        blueprint,
        d_allocator_p);
    PrototypeMap::iterator found = d_prototypes.find(name);
    if (found == d_prototypes.end()) {
        d_prototypes.emplace(std::piecewise_construct,
                             std::forward_as_tuple(name),
                             std::forward_as_tuple(std::move(made)));
        return;
    }
    // Objects made from the old prototype keep callback data that points
    // into it: it stays until shutdown.
    d_replacedPrototypes.push_back(std::move(found->second));
    found->second = std::move(made);
}

bool Engine::hasBlueprint(std::string_view name)
{
    return d_prototypes.find(name) != d_prototypes.end();
}

}  // namespace zu3i
