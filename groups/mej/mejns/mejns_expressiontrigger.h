#ifndef INCLUDED_MEJNS_EXPRESSIONTRIGGER
#define INCLUDED_MEJNS_EXPRESSIONTRIGGER

// An expression watched in a model's environment (script class
// "ExpressionTrigger"): it holds a formula compiled in the environment's
// neighbourhood, the last value (converted with durations under a day as
// TIME), a dirty flag that the formula's listener sets, and the script
// callback to call on change.  It is one of the environment's computables,
// marked there whenever it becomes dirty (passes visit only marked ones):
// a compute pass (`compute`) recomputes it only when it is dirty and a
// callback is set, and calls the callback with the new value when the value
// differs (datum equality) from the one before.  The first value is
// computed at construction without a call.
//
// Triggers whose programs are the same pure one read one shared formula
// (mejns_sharedformula.h): it evaluates once per change, whichever of them
// asks first, and the others compare and call back only.
//
// Script members: the common object members, then "value" (a pending
// change is consumed: the value is recomputed and no later pass reports
// it; an error value becomes the call's error), "stop" (detaches; a second
// call does nothing) and "forceCompute" (`compute` at once while the
// trigger has an environment).  Around the callback the scope hook hears
// (0, false, true) and (0, true, true); at level 2 a FUNCTION call
// "computeCallback" with the argument "value", at level 3 a PROFILER call,
// nests inside the "compute" call.
//
// States: active; stopped (no callback, out of the environment's list, the
// formula emptied and deaf); released (no formula, environment or model).
// A trigger leaves its environment's list before it is destroyed.
//
// Thread safety: the script thread.
//
//   mejns::ExpressionTrigger trigger(engine, context, model, "x * 2",
//                                    callback, allocator);
//   environment->compute();     // calls back when "x * 2" changed

#include <mejpi_objectpartialimp.h>

#include <mejp_instrumentable.h>

#include <mejns_sharedformula.h>

#include <tuzz_lumoenvironment.h>
#include <tuzz_lumoenvironmentcomputable.h>

#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string_view>

namespace mejgc {
class Model;
}
namespace ryhqiv {
class Formula;
}
namespace ryhzx {
class Value;
}
namespace tukp {
class Instrumentor;
}
namespace zukt {
class Blueprint;
}

namespace mejns {

class TriggerStorage;

// On a line of its own from its start, so that the hot fields (below) lie
// on one line, which a change fetches and a compute reads: placed at any
// 16-byte boundary, they would straddle two lines for half the triggers.
class alignas(64) ExpressionTrigger
: public mejpi::ObjectPartialImp<ExpressionTrigger, mejgc::Object>,
  public mejp::Instrumentable,
  public tuzz::LumoEnvironmentComputable,
  private SharedFormula::Reader {
  public:
    static constexpr const char k_OBJECT_TYPE[] = "ExpressionTrigger";

    // The trigger of `expression` in `model`'s environment calling
    // `callback` (not owned; the script object lives while it is listed
    // in `getReferences`).
    ExpressionTrigger(zukp::Engine       *engine,
                      mejgc::Context     *context,
                      mejgc::Model       *model,
                      std::string_view    expression,
                      zukp::ScriptObject *callback,
                      kyrma::Allocator   *basicAllocator = nullptr);

    // Leaves the environment's list first.
    ~ExpressionTrigger() override;

    // A trigger made with `new` lies beside the triggers made before it,
    // in storage kept for them (mejns_triggerstorage.h), not among the
    // heap's blocks; one made through an allocator lies where that puts
    // it.
    static void *operator new(std::size_t size, std::align_val_t alignment);
    static void  operator delete(void            *address,
                                 std::size_t      size,
                                 std::align_val_t alignment) noexcept;

    // The storage of the triggers made with `new`, for tests and
    // diagnostics.
    static const TriggerStorage &storage();

    static void registerScriptMethods(zukt::Blueprint *blueprint);

    // ---- tuzz::LumoEnvironmentComputable

    void compute(tuzz::LumoEnvironmentErrorSink *errorSink) override;

    // ---- mejp::Instrumentable

    std::string_view setInstrumentor(
              const std::shared_ptr<tukp::Instrumentor> &instrumentor) override;
    void clearInstrumentor() override;

    // ---- zukp::GarbageCollectable: the model's script object and the
    // callback, without the context's.

    void getReferences(
           std::pmr::vector<zukp::ScriptObject *> *references) override;

    // ---- script members

    const kemd::Datum &value(kemd::ManagedDatum *unused);
    void               stop();
    void               forceCompute();

    // ---- state

    // A reader of a shared formula is also dirty while the formula's
    // number of changes is not the one it saw last.
    bool isDirty() const
    {
        return d_dirty || (d_shared_p && d_seen != d_shared_p->generation());
    }
    bool isRegistered() const { return d_registered; }
    zukp::ScriptObject *callback() const { return d_callback_p; }
    const kemd::Datum  &lastValue() const { return d_value.datum(); }
    const std::shared_ptr<tuzz::LumoEnvironment> &environment() const
    {
        return d_environment;
    }
    const std::shared_ptr<tukp::Instrumentor> &instrumentor() const
    {
        return d_instrumentor;
    }

    void releaseResources() override;

  private:
    // The constructor's registration in the environment (`d_environment`
    // set): listed, marked when dirty, and as a shared formula's reader
    // marked by its handle; out of the shared formula again when the list
    // cannot take it.
    void registerComputable();

    // Computes the value into `d_value` and returns its datum, which the
    // caller compares and passes on from registers: read back from the
    // holder's memory just written, a wide load would wait on the narrow
    // stores before it.
    kemd::Datum recompute();
    void        storeValue(const ryhzx::Value &value);

    // `compute`: a dirty trigger with a callback recomputes, in a call
    // frame when one would record or tell the hook (`computeRecorded`).
    void computeNow();
    void computeRecorded();

    // `forceCompute` in its call frame.
    void forceComputeRecorded();

    // `forceCompute` for a trigger that is not a reader taking kept datums
    // (`d_readsKept`), or while the hook is installed.
    void forceComputeOther();

    // Whether `computeKeptReader` serves a dirty trigger now: it reads kept
    // datums and the hook is not installed.
    bool computesAsKeptReader() const
    {
        return d_readsKept && !mefu::ScopeHook::isInstalled();
    }

    // What `compute` does to a dirty trigger with a callback, inside its
    // call frame; `computeFromFormula` is the part that evaluates or
    // converts.
    void computeDirty();
    void computeFromFormula();

    // `computeDirty` when nothing records or tells the hook: a reader
    // taking a kept datum compares in registers without a frame of its
    // own, and only a change leaves for `reportKeptChange`.
    // `computeKeptReader` is the same for a reader of a shared formula.
    void computeUnrecorded();
    void computeKeptReader();
    // What `computeKeptReader` does where the kept datum is not taken (a
    // value that owns a block, or no datum kept yet); false, nothing done,
    // where it is.
    bool computeKeptReaderApart();

    // What `compute` and "forceCompute" do to a reader while
    // `computesAsKeptReader`: `computeKeptReader` when it is dirty, which
    // such a reader is by the shared formula's number alone (its flag is
    // never set: a shared formula tells it by its handle).
    void computeAsKeptReader();

    // `computeKeptReader` when no datum is kept yet and the value before
    // owns nothing: this reader has the shared formula make and keep a
    // number (`SharedFormula::keepNumber`) and takes it as the others do;
    // another kind of value it makes itself (`recompute`), then compares
    // and calls back as `computeFromFormula` does.  The value before is a
    // word alone, so nothing is moved aside.
    void computeFromShared();

    // `computeFromShared` once no number is kept: the reader's own
    // `recompute`, its compare and the callback, apart so that the path
    // taking the kept number saves no registers.
    void computeFromSharedOther();

    // Takes the shared formula's kept datum over a value owning nothing,
    // and calls back unless the two are equal (`reportKeptChange`).
    void takeKeptDatum();

    // Whether the dirty value is the shared formula's kept datum, to be
    // taken over a value owning nothing: there is then nothing to move
    // aside, evaluate or restore.
    bool takesKeptDatum() const
    {
        return d_shared_p && !d_value.datum().pointer()
               && d_shared_p->hasKeptDatum();
    }

    // Calls the callback with the kept datum of the word `now` (a word
    // alone, its own copy) just taken over the value of the word `before`
    // (without a pointer) unless the two are equal, when neither the hook
    // nor a session was there at the check before it.
    void reportKeptChange(std::uint64_t before, std::uint64_t now);

    // `reportKeptChange` when the word `before` is not an own copy: the
    // datums are compared in full.
    void reportKeptChangeFromOther(std::uint64_t before, std::uint64_t now);

    // Calls the callback with the kept datum of the word `now`, with
    // nothing to record, then tells the hook of the return.
    void callBackKept(std::uint64_t now);

    // Calls the callback with `value`, the caller's copy of the new value
    // (not `d_value`'s own datum), after a change; a value owning blocks
    // is passed as a clone (`callWithCopy`), and the recording of the call
    // begins in `beginCallbackRecord` at `level` 2 or 3.
    void callBack(const kemd::Datum &value);
    void callWithCopy(zukp::ScriptObject *callback, const kemd::Datum &value);
    void beginCallbackRecord(int level);

    // Whether a call frame of this object would neither record nor tell
    // the scope hook (no session, no hook: the hook is installed before
    // any script runs, if ever), so that a frequent call may go without.
    // The session is only asked when there was one at construction: it
    // lies in the base's lines, which a trigger without one never reads.
    bool isUnrecorded() const
    {
        return !hasSession() && !mefu::ScopeHook::isInstalled();
    }

    // Whether calls record into a session now: one is only ever taken at
    // construction, and may be dropped later.
    bool hasSession() const { return d_mayRecord && debugSession(); }

    void detach() override;
    void formulaChanged() override { onFormulaChanged(); }
    void onFormulaChanged()
    {
        d_dirty = true;
        if (d_registered) {
            d_environment->markComputable(d_handle);
        }
    }

    // The span of the hot fields below and the pass's entry to them (the
    // computable's table pointer, on the line before them): a change
    // outside a pass fetches the last line, which is all "forceCompute"
    // reads.
    const void *hotBegin() const
    {
        return static_cast<const tuzz::LumoEnvironmentComputable *>(this);
    }
    const void *hotFieldsBegin() const { return &d_callback_p; }
    const void *hotEnd() const { return &d_value + 1; }

    // The value's allocator is the object's: compute takes it from there,
    // in the lines it reads anyway.  A value holder's allocator is never
    // null (the default stands in), which a call context need not test.
    kyrma::Allocator *hotAllocator() const
    {
        kyrma::Allocator *allocator = d_value.allocator();
        if (!allocator) {
            __builtin_unreachable();
        }
        return allocator;
    }

    // What a change and a compute read come first, in 56 bytes from a
    // line boundary after the bases (the handle fills the 8 bytes before;
    // the constructor checks the span is one line), so that a dirty
    // trigger's work touches one line, which a change of a shared formula
    // fetches ahead (`hotBegin` to `hotEnd`); the base's
    // recording fields are read only when `d_mayRecord` says there may be
    // a session.
    tuzz::LumoEnvironment::ComputableHandle  d_handle;
    zukp::ScriptObject                      *d_callback_p;
    bool                                     d_dirty;
    bool                                     d_mayRecord;  // had a session
    bool                                     d_registered;
    // A reader of a shared formula with a callback, made without a
    // session: what a compute of it does while the hook is not installed
    // is `computeKeptReader`, asked with one flag.
    bool                                     d_readsKept;
    // The shared formula's number of changes when this last computed
    // from it (what `isDirty` compares).
    std::uint64_t                            d_seen;
    SharedFormula                           *d_shared_p;   // read instead, or null
    kemd::ManagedDatum                       d_value;
    std::shared_ptr<tuzz::LumoEnvironment>   d_environment;
    mejgc::Model                            *d_model_p;
    kyrma::ManagedPtr<ryhqiv::Formula>       d_formula;    // own, when not shared
    std::shared_ptr<tukp::Instrumentor>      d_instrumentor;
};

}  // namespace mejns

#endif
