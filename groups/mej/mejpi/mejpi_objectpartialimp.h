#ifndef INCLUDED_MEJPI_OBJECTPARTIALIMP
#define INCLUDED_MEJPI_OBJECTPARTIALIMP

// The native base of every script-visible object of a data-model context
// (tables and views, models, environment factories, triggers, data
// sources): `ObjectPartialImp<T, I>`, T the concrete class and I the
// data-layer protocol it implements (`mejgc::Object` or one derived from
// it).  It gives the object
// - a node of its context's graph: made at construction (`createNode`,
//   the last step), removed at `dispose`, or by the destructor of an object
//   never disposed; `registerWithContext` attaches the object to it once
//   it is complete;
// - a name (empty until the concrete class sets it) and a constant type
//   word (`objectType`, T's `k_OBJECT_TYPE`);
// - its place in the script engine (`zuki::AdaptedObject` over itself):
//   the script objects it keeps alive (`getReferences`: the context's own
//   script object, to which subclasses add theirs), and disposal;
// - allocator statistics ("maxBytes", "numAllocations", "numBytes",
//   "totalAllocations", "totalBytes", INTEGER each, when its allocator is a
//   `mefp::AllocationInstrumenter`);
// - the recording of its script calls (`recordCall`, a `mejpi::CallFrame`
//   at the recording level and on the session read by `initRecording`,
//   which at level 2 also installs the writer of script-object arguments,
//   `mejp::ArgumentWriterUtil::install`);
// - the common script members "statistics", "objectType", "nodeId" and
//   "name" (bound by `mejpi::TableAdapters` for tables).
//
// Disposal (`dispose`, idempotent): inside the scope hook and, at level 2
// or 3, one SHUTDOWN call "shutdown": the object is marked disposed, its
// node removed, `releaseResources` run once, context, node id, level and
// session cleared (the frame keeps the session until the end is written),
// and the binding base disposed (its script calls fail with
// DISPOSED_OBJECT from then on).  `contextDisposed` (the context's notice,
// `mejgc::Object::detach`) is the same without the node removal.
//
// Requires: T derives from this class and declares
// `static constexpr const char k_OBJECT_TYPE[]`; the context outlives the
// object or disposes it first.  Thread safety: the script thread.
//
//   class Trigger : public mejpi::ObjectPartialImp<Trigger, mejgc::Object> {
//     public:
//       static constexpr const char k_OBJECT_TYPE[] = "ExpressionTrigger";
//       Trigger(zukp::Engine *e, mejgc::Context *c, kyrma::Allocator *a)
//       : ObjectPartialImp(e, c, a) { initRecording(); }
//       void releaseResources() override { ... }
//   };

#include <mejpi_callframe.h>

#include <mejgc_context.h>
#include <mejgc_object.h>

#include <mejp_argumentwriterutil.h>

#include <zuki_adaptedobject.h>
#include <zukp_garbagecollectable.h>
#include <zukp_scriptobject.h>

#include <mefp_allocationinstrumenter.h>

#include <kemd_datum.h>
#include <kemd_datummapowningkeysbuilder.h>
#include <kemd_manageddatum.h>

#include <kyrma_defaultallocator.h>

#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tucp {
class Session;
}
namespace zukp {
class Engine;
}

namespace mejpi {

// The part of `ObjectPartialImp` that does not depend on its parameters.
struct ObjectPartialImpUtil {
    // Pushes the five allocator entries of `instrumenter` (nothing when it
    // is null).
    static void appendAllocatorStatistics(
                                  kemd::DatumMapOwningKeysBuilder     *map,
                                  const mefp::AllocationInstrumenter *instrumenter);
};

template <class T, class I>
class ObjectPartialImp
: public zuki::AdaptedObject<ObjectPartialImp<T, I>, ObjectPartialImp<T, I>>,
  public I {
    static_assert(std::is_base_of_v<mejgc::Object, I>,
                  "I is a data-layer protocol");

  public:
    typedef zuki::AdaptedObject<ObjectPartialImp, ObjectPartialImp> Binding;

    // The object of `context` (not owned), on `basicAllocator` (null: the
    // default), for `engine`.  Its node is made last.
    ObjectPartialImp(zukp::Engine     *engine,
                     mejgc::Context   *context,
                     kyrma::Allocator *basicAllocator = nullptr)
    : Binding(engine, nullptr, basicAllocator)
    , d_context_p(context)
    , d_disposed(false)
    , d_name(Binding::allocator())
    , d_allocationInstrumenter_p(
          dynamic_cast<mefp::AllocationInstrumenter *>(Binding::allocator()))
    , d_nodeId(0)
    , d_recordingLevel(0)
    {
        if (d_context_p) {
            d_nodeId = d_context_p->createNode();
        }
    }

    ObjectPartialImp(const ObjectPartialImp &)            = delete;
    ObjectPartialImp &operator=(const ObjectPartialImp &) = delete;

    // Removes the node when the object was never disposed.
    ~ObjectPartialImp() override
    {
        if (!d_disposed && d_context_p) {
            d_context_p->removeNode(d_nodeId);
        }
    }

    // Reads the recording level and session of the context.
    void initRecording()
    {
        if (!d_context_p) {
            return;
        }
        d_recordingLevel = d_context_p->recordingLevel();
        d_debugSession   = d_context_p->debugSession();
        if (d_recordingLevel == 2) {
            // Script objects among recorded arguments are walked by the
            // data layer's writer.
            mejp::ArgumentWriterUtil::install();
        }
    }

    // Attaches the object to its node (observers of the context learn of
    // it); the concrete class's factory calls it once the object is
    // complete.
    void registerWithContext()
    {
        if (d_context_p && !d_disposed) {
            d_context_p->setNodeObject(d_nodeId, this);
        }
    }

    // The frame of a recorded call named `name` of `kind`.  Only a frame
    // on a session writes arguments: without one the allocator is not
    // read, so a call that records nothing reads the fields beside the
    // session only.  Inline, as the frame's own opening.
    [[gnu::always_inline]] CallFrame recordCall(const char *name,
                         int kind = nyqt::FunctionType::e_FUNCTION) const
    {
        return CallFrame(d_recordingLevel, d_debugSession, d_nodeId, name,
                         kind,
                         d_debugSession ? Binding::allocator() : nullptr);
    }

    // ---- zukp::GarbageCollectable

    // The context's script object; subclasses append theirs, then call
    // this.
    void getReferences(
                   std::pmr::vector<zukp::ScriptObject *> *references) override
    {
        if (d_context_p) {
            if (zukp::ScriptObject *handle = d_context_p->scriptHandle()) {
                references->push_back(handle);
            }
        }
    }

    // ---- zukp::Disposable

    void dispose() override
    {
        if (d_disposed) {
            return;
        }
        shutDown(true);
    }

    // ---- mejgc::Object

    // The context is going away: as `dispose`, without the node removal.
    void detach() override { contextDisposed(); }

    int               nodeId() const override { return d_nodeId; }
    std::string_view  kindName() const override { return objectType(); }
    std::string_view  name() const override { return d_name; }
    kyrma::Allocator *allocator() const override
    {
        return Binding::allocator();
    }
    zukp::ScriptObject *scriptObject() const override
    {
        return Binding::scriptObject();
    }

    // ---- own

    void contextDisposed()
    {
        if (d_disposed) {
            return;
        }
        shutDown(false);
    }

    std::string_view objectType() const { return T::k_OBJECT_TYPE; }

    bool isObjectDisposed() const { return d_disposed; }

    mejgc::Context *context() const { return d_context_p; }

    int recordingLevel() const { return d_recordingLevel; }

    const std::shared_ptr<tucp::Session> &debugSession() const
    {
        return d_debugSession;
    }

    // T's own teardown, run once at disposal.
    virtual void releaseResources() = 0;

    // The statistics entries; by default the allocator's.
    virtual void appendStatistics(kemd::DatumMapOwningKeysBuilder *map) const
    {
        appendAllocatorStatistics(map);
    }

    void appendAllocatorStatistics(kemd::DatumMapOwningKeysBuilder *map) const
    {
        ObjectPartialImpUtil::appendAllocatorStatistics(
                                            map, d_allocationInstrumenter_p);
    }

    // ---- common script members (recorded under their own names)

    // "statistics": the map of `appendStatistics`, made on the result's
    // allocator, replaces the result's value.
    const kemd::Datum &statistics(kemd::ManagedDatum *result) const
    {
        CallFrame frame = recordCall("statistics");
        buildStatistics(result);
        return result->datum();
    }

    std::string_view getObjectType() const
    {
        CallFrame frame = recordCall("getObjectType");
        return objectType();
    }

    int getNodeId() const
    {
        CallFrame frame = recordCall("getNodeId");
        return d_nodeId;
    }

    std::string_view getName() const
    {
        CallFrame frame = recordCall("getName");
        return d_name;
    }

  protected:
    // Sets the name.
    void setName(std::string_view name) { d_name.assign(name); }

    // The statistics map in `*result`, not recorded.
    void buildStatistics(kemd::ManagedDatum *result) const
    {
        kemd::DatumMapOwningKeysBuilder map(24, 384, result->allocator());
        appendStatistics(&map);
        result->adopt(map.commit());
    }

  private:
    void shutDown(bool removeNode)
    {
        CallFrame frame = recordCall("shutdown",
                                     nyqt::FunctionType::e_SHUTDOWN);
        d_disposed = true;
        if (removeNode && d_context_p) {
            d_context_p->removeNode(d_nodeId);
        }
        releaseResources();
        d_context_p      = nullptr;
        d_nodeId         = 0;
        d_recordingLevel = 0;
        d_debugSession.reset();
        Binding::dispose();
    }

    mejgc::Context                 *d_context_p;
    bool                            d_disposed;
    std::pmr::string                d_name;
    mefp::AllocationInstrumenter   *d_allocationInstrumenter_p;
    // What every recorded call reads, together and last, next to the
    // concrete class's own fields.
    std::shared_ptr<tucp::Session>  d_debugSession;
    int                             d_nodeId;
    int                             d_recordingLevel;
};

}  // namespace mejpi

#endif
