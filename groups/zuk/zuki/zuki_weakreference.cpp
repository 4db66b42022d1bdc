/*
 * Holds a script object through a weak handle from the engine, which calls `targetCollected` when
 * the object is collected. That drops the handle, so `get` turns to undefined, and with a
 * dispatcher queues `runClearCallback` for later. `set` may come between the two, so the queued
 * call checks that it still applies.
 */
#include <zuki_weakreference.h>

#include <zukp_engine.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zukt_scriptvalue.h>
#include <zuku_callutil.h>
#include <zuku_datumutil.h>

#include <mefp_eventdispatcher.h>

#include <kivl_logstream.h>

#include <kemma_localsequentialallocator.h>

namespace zuki {

namespace {

KIVL_LOG_SET_CATEGORY("ZUKI.WEAKREFERENCE");

}  // close unnamed namespace

WeakReference::WeakReference(zukp::Engine *engine, kyrma::Allocator *basicAllocator)
: AdaptedObject(engine, nullptr, basicAllocator)
, d_callback_p(nullptr)
, d_dispatcher_p(nullptr)
{
}

WeakReference::~WeakReference()
{
    d_target.reset();
}

void WeakReference::set(zukp::ScriptObject                        *target,
                        const std::optional<zukp::ScriptObject *> &callback)
{
    // Dropped first, so a clear call still queued for the earlier target no longer matches.
    d_callback_p = nullptr;
    kyrma::ManagedPtr<zukp::ScriptObject> handle =
        engine()->makeWeakReference(target, [this] { targetCollected(); });
    // The earlier handle goes after the new one exists; releasing it
    // disarms its notification.
    d_target = std::move(handle);
    // An absent and a null callback both mean none.
    if (callback && *callback && d_dispatcher_p) {
        d_callback_p = *callback;
    }
}

kemd::Datum WeakReference::get(zukt::CallContext *) const
{
    if (d_target) {
        return zuku::DatumUtil::createScriptObject(d_target.get());
    }
    return zukt::ScriptValue::undefined();
}

void WeakReference::targetCollected()
{
    // The callback stays in `d_callback_p` while the event waits, so `getReferences` keeps it
    // alive until the call.
    if (d_callback_p && d_dispatcher_p) {
        zukp::ScriptObject *callback = d_callback_p;
        d_dispatcher_p->dispatch(
            [this, callback] { runClearCallback(callback); });
    }
    d_target.reset();
}

void WeakReference::runClearCallback(zukp::ScriptObject *callback)
{
    // The callback alone is not enough: when `set` is given the same function with a new target,
    // the pointers match, but `d_target` is filled and the old event must do nothing.
    if (callback != d_callback_p || d_target) {
        return;
    }
    kemma::LocalSequentialAllocator<1024> arena;
    zukt::CallContext                     context(&arena);
    zuku::CallUtil::callFunction(callback, 0, &context, nullptr, &arena);
    if (context.hasError()) {
        KIVL_LOG_ERROR << "Error clearing WeakReference: "
                       << context.pendingError().message();
    }
    // Cleared after the call, so the function stays referenced while it runs.
    d_callback_p = nullptr;
}

void WeakReference::setDispatcher(mefp::EventDispatcher *dispatcher)
{
    d_dispatcher_p = dispatcher;
}

void WeakReference::getReferences(
                              std::pmr::vector<zukp::ScriptObject *> *objects)
{
    if (d_callback_p) {
        objects->push_back(d_callback_p);
    }
}

void WeakReference::scriptObjectCollected()
{
    // A clear event still queued then finds no match and returns.
    d_callback_p = nullptr;
}

void WeakReference::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("WeakReference");
    blueprint->addMethod("set", bindMethod(&WeakReference::set));
    blueprint->addMethod("get", bindMethod(&WeakReference::get));
}

kyrma::ManagedPtr<zukp::GarbageCollectable> WeakReference::create(
                                            zukt::CallContext *,
                                            const zukt::CallArgs &,
                                            zukp::Engine         *engine,
                                            kyrma::Allocator     *allocator)
{
    return kyrma::ManagedPtrUtil::make<WeakReference>(allocator, engine,
                                                       allocator);
}

}  // namespace zuki
