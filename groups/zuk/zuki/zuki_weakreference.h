#ifndef INCLUDED_ZUKI_WEAKREFERENCE
#define INCLUDED_ZUKI_WEAKREFERENCE

// The script class "WeakReference": a reference to a script object (an
// object, array or function) that does not keep it alive.  "set"(target,
// callback) points the reference at `target` (a script object; the
// optional callback is undefined, null or a script object); "get" returns
// the target while it lives, and undefined when none was set or the
// collector has collected it.  A second "set" disarms the first target's
// notification; a failed "set" (a conversion error) changes nothing.  The
// engine's shutdown reports every live reference as collected.
//
// The clear callback is converted and, by default, ignored: only a
// reference given an event dispatcher (`setDispatcher`; nothing in the
// system gives one) keeps it alive and, after its target is collected,
// calls it once through that dispatcher, logging "Error clearing
// WeakReference: <message>" (ERROR, "ZUKI.WEAKREFERENCE") when it throws.
//
// Requires: the script thread; the engine outlives the object.
//
//   zukp::ScriptObject *ctor = zuki::FactoryUtil::createConstructor(
//       engine, &zuki::WeakReference::create, &zuki::WeakReference::blueprint,
//       zuku::TypeNameUtil::name<zuki::WeakReference>(), allocator);

#include <zuki_adaptedobject.h>

#include <kemd_datum.h>
#include <kyrma_managedptr.h>

#include <optional>

namespace mefp {
class EventDispatcher;
}
namespace zukt {
class Blueprint;
class CallArgs;
class CallContext;
}

namespace zuki {

class WeakReference
: public AdaptedObject<WeakReference, WeakReference, zukp::GarbageCollectable> {
  public:
    // An empty reference of `engine`; null allocator: the default.
    explicit WeakReference(zukp::Engine     *engine,
                           kyrma::Allocator *basicAllocator = nullptr);

    // Releases the target's weak handle first, so the engine never reports
    // to a destroyed object.
    ~WeakReference() override;

    // Points at `target`; keeps `callback` only with a dispatcher.
    void set(zukp::ScriptObject                        *target,
             const std::optional<zukp::ScriptObject *> &callback);

    // The target as a script-object datum, or undefined; never fails.
    kemd::Datum get(zukt::CallContext *context) const;

    // What the engine calls once when the target was collected.
    void targetCollected();

    // The deferred clear notification (see the class comment).
    void runClearCallback(zukp::ScriptObject *callback);

    // Gives the reference a dispatcher for the clear callback (not owned;
    // null: none, the default).
    void setDispatcher(mefp::EventDispatcher *dispatcher);

    // ---- zukp::GarbageCollectable
    void getReferences(std::pmr::vector<zukp::ScriptObject *> *) override;

    // Forgets the callback; unlike other adapted objects, does not dispose.
    void scriptObjectCollected() override;

    // ---- script class
    static void blueprint(zukt::Blueprint *blueprint);

    // The constructor's creator: a new empty reference.
    static kyrma::ManagedPtr<zukp::GarbageCollectable> create(
                                            zukt::CallContext    *context,
                                            const zukt::CallArgs &arguments,
                                            zukp::Engine         *engine,
                                            kyrma::Allocator     *allocator);

    zukp::ScriptObject *callback() const { return d_callback_p; }

  private:
    zukp::ScriptObject                    *d_callback_p;
    mefp::EventDispatcher                 *d_dispatcher_p;
    kyrma::ManagedPtr<zukp::ScriptObject>  d_target;
};

}  // namespace zuki

#endif
