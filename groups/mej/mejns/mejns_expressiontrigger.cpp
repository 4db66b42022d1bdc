#include <mejns_expressiontrigger.h>

#include <mejns_triggerstorage.h>

#include <mejpi_tableadapters.h>

#include <mejgc_model.h>

#include <ryhqiv_formula.h>
#include <ryhqiv_neighborhood.h>
#include <ryhzx_valuetodatumutil.h>
#include <ryhzx_value.h>

#include <tukp_instrumentorarguments.h>
#include <tukpi_nullinstrumentor.h>

#include <tucp_argumentwriter.h>
#include <tucp_session.h>

#include <mefu_scopehook.h>

#include <zuku_callutil.h>
#include <zukt_blueprint.h>

#include <kemma_localsequentialallocator.h>

#include <kyrs_statictls.h>

#include <cassert>
#include <cstdint>
#include <string>
#include <utility>

namespace mejns {
namespace {

// The callback that the last kept change on this thread called.
KYRS_STATIC_TLS zukp::ScriptObject *t_lastCallback = nullptr;

// `callback`, read from `t_lastCallback` when it is the one called last on
// this thread, as it mostly is (the readers of one formula often share a
// callback).  The trigger's own copy lies in the trigger's line, which a
// change's computes find out of the cache (each trigger's turn comes once
// a change), and all the callback does with its own object would wait for
// that line; the thread's copy is at hand, and the compare that checks it
// is predicted, not waited for (at 10^3 triggers, 1% of them dirty: 80.9
// -> 76.8 ns a change and its computes).  The same object is called either
// way.
[[gnu::always_inline]] inline zukp::ScriptObject *
calledCallback(zukp::ScriptObject *callback)
{
    zukp::ScriptObject *last   = t_lastCallback;
    zukp::ScriptObject *called = last;
    // Hidden from the compiler, which would otherwise call `callback`
    // where the compare found the two equal, and wait on its line again.
    asm("" : "+r"(called));
    if (__builtin_expect(last != callback, 0)) {
        t_lastCallback = callback;
        called         = callback;
    }
    return called;
}

// Whether the datums of two words are equal, for a word before that is not
// an own copy (the rare case of a kept datum's compare).
bool isSameDatum(std::uint64_t before, std::uint64_t now)
{
    return kemd::Datum::fromRepresentation(before)
           == kemd::Datum::fromRepresentation(now);
}

// The storage of the triggers made with `new`: built once and never
// destroyed, as a static object may drop its triggers at exit.
TriggerStorage &triggerStorage()
{
    alignas(TriggerStorage) static unsigned char storage[sizeof(TriggerStorage)];
    static TriggerStorage *const instance =
        new (storage) TriggerStorage(sizeof(ExpressionTrigger));
    return *instance;
}

// Whether a block of `size` bytes at `alignment` is a trigger's slot: a
// class made from this one with members of its own goes to the heap.
bool isSlot(std::size_t size, std::align_val_t alignment)
{
    return size == sizeof(ExpressionTrigger)
           && std::size_t(alignment) <= TriggerStorage::k_LINE;
}

}  // close unnamed namespace

void *ExpressionTrigger::operator new(std::size_t size, std::align_val_t alignment)
{
    if (isSlot(size, alignment)) {
        return triggerStorage().allocate();
    }
    return ::operator new(size, alignment);
}

void ExpressionTrigger::operator delete(void            *address,
                                        std::size_t      size,
                                        std::align_val_t alignment) noexcept
{
    if (isSlot(size, alignment)) {
        triggerStorage().deallocate(address);
        return;
    }
    // The unsized form: the sized one is not declared where a compiler
    // leaves sized deallocation off (the fuzzing build's).
    ::operator delete(address, alignment);
}

const TriggerStorage &ExpressionTrigger::storage()
{
    return triggerStorage();
}

ExpressionTrigger::ExpressionTrigger(zukp::Engine       *engine,
                                     mejgc::Context     *context,
                                     mejgc::Model       *model,
                                     std::string_view    expression,
                                     zukp::ScriptObject *callback,
                                     kyrma::Allocator   *basicAllocator)
: ObjectPartialImp(engine, context, basicAllocator)
, d_handle(nullptr)
, d_callback_p(callback)
, d_dirty(false)
, d_mayRecord(false)
, d_registered(false)
, d_readsKept(false)
, d_seen(0)
, d_shared_p(nullptr)
, d_value(allocator())
, d_environment(model ? model->environment() : nullptr)
, d_model_p(model)
, d_instrumentor(tukpi::NullInstrumentorUtil::makeShared())
{
    if (d_environment) {
        ryhqiv::Neighborhood &runtime = d_environment->neighborhood();
        d_formula = kyrma::ManagedPtrUtil::make<ryhqiv::Formula>(
                        allocator(), &runtime, runtime.rootNamespaceId(),
                        allocator());
    }
    initRecording();
    d_mayRecord = debugSession() != nullptr;

    mejpi::CallFrame frame = recordCall("ExpressionTrigger",
                                        nyqt::FunctionType::e_CONSTRUCTOR);
    if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
        arguments->writer()->writeInt("modelId", model ? model->nodeId() : 0);
        arguments->writer()->writeString("expression", expression);
    }
    if (model && context) {
        context->link(model->nodeId(), nodeId());
    }
    if (d_formula) {
        d_formula->setDirtyListener(
                          [this](ryhqiv::Formula *) { onFormulaChanged(); });
        d_formula->setKeepsProgramKey();
        // The formula keeps its own copy; the nul-terminated one is
        // temporary.
        kemma::LocalSequentialAllocator<1024> scratch(allocator());
        std::pmr::string text(expression, &scratch);
        d_formula->setText(text.c_str());
    }
    recompute();
    if (d_environment && !d_dirty) {
        // Right after its own evaluation, so what it read is clean.
        d_shared_p = SharedFormula::join(d_environment.get(), &d_formula, this);
        if (d_shared_p) {
            d_seen = d_shared_p->generation();
        }
    }
    if (d_environment) {
        registerComputable();
    }
    d_readsKept = d_shared_p && d_callback_p && !d_mayRecord;
    assert((reinterpret_cast<std::uintptr_t>(hotFieldsBegin()) >> 6)
           == (reinterpret_cast<std::uintptr_t>(hotEnd()) - 1) >> 6);
}

void ExpressionTrigger::registerComputable()
{
    // Passes skip it until its formula reports a change.
    try {
        d_handle = d_environment->addComputable(
            this, tuzz::LumoEnvironment::e_WHEN_MARKED);
    }
    catch (...) {
        // A constructor that throws runs no destructor: a shared formula
        // still listing this reader would tell it, gone, of every change,
        // and outlive its other readers.
        if (d_shared_p) {
            d_shared_p->leave(this);
            d_shared_p = nullptr;
        }
        throw;
    }
    d_registered = true;
    if (d_dirty) {
        d_environment->markComputable(d_handle);
    }
    if (d_shared_p) {
        d_shared_p->setFetchLines(this, hotBegin(), hotEnd(), d_handle);
        // What `onFormulaChanged` does while registered, which a reader of
        // a shared formula is until it leaves: the dirt by the formula's
        // number of changes.
        d_shared_p->setMarkTarget(this, d_handle);
    }
}

ExpressionTrigger::~ExpressionTrigger()
{
    // Out of the shared formula first: it marks the handle while the
    // trigger reads.
    if (d_shared_p) {
        d_readsKept = false;
        d_shared_p->leave(this);
        d_shared_p = nullptr;
    }
    if (d_registered && d_environment) {
        d_environment->removeComputable(d_handle);
        d_registered = false;
    }
    d_formula.reset();
    d_value.clear();
    d_instrumentor.reset();
}

void ExpressionTrigger::registerScriptMethods(zukt::Blueprint *blueprint)
{
    typedef mejpi::TableAdapters A;
    typedef ObjectPartialImp     Base;

    blueprint->setName("ExpressionTrigger");
    A::registerObjectMembers<Base>(blueprint);
    blueprint->addMethod("value", A::bindMethod(&ExpressionTrigger::value));
    blueprint->addMethod("stop", A::bindMethod(&ExpressionTrigger::stop));
    blueprint->addMethod("forceCompute",
                         A::bindMethod(&ExpressionTrigger::forceCompute));
}

kemd::Datum ExpressionTrigger::recompute()
{
    d_dirty = false;
    // The shared formula first: the own one lies in a line a reader of a
    // shared one never needs.
    if (d_shared_p) {
        d_seen = d_shared_p->generation();
        if (!d_shared_p->formula()->isDirty()) {
            // Nothing is computed, so no scratch arena for temporaries:
            // most readers of a shared formula find it evaluated, and a
            // number another reader converted, which is the value as
            // stored.
            if (d_shared_p->hasKeptDatum()) {
                const kemd::Datum datum = d_shared_p->keptDatum();
                d_value.assign(datum);
                return datum;
            }
            storeValue(d_shared_p->formula()->value(hotAllocator()));
        }
        else {
            kemma::LocalSequentialAllocator<1024> scratch(hotAllocator());
            double                                number;
            if (d_shared_p->numberValue(&number, &scratch)) {
                // What `storeValue` makes of a number, without a value to
                // copy and convert.
                d_value.adopt(kemd::Datum::createDouble(number));
            }
            else {
                storeValue(d_shared_p->value(&scratch));
            }
        }
        d_shared_p->keepDatum(d_value.datum());
        return d_value.datum();
    }
    if (!d_formula) {
        return d_value.datum();
    }
    if (!d_formula->isDirty()) {
        storeValue(d_formula->value(hotAllocator()));
    }
    else {
        kemma::LocalSequentialAllocator<1024> scratch(hotAllocator());
        storeValue(d_formula->value(&scratch));
    }
    return d_value.datum();
}

void ExpressionTrigger::storeValue(const ryhzx::Value &value)
{
    d_value.clear();
    // Durations under a day become TIME values.
    ryhzx::ValueToDatumUtil::toDatum(value, &d_value, false);
}

// Inline: a pass and "forceCompute" both come here for every trigger.
// What records stays out of line, so that the common path is short.
[[gnu::always_inline]] inline void ExpressionTrigger::computeNow()
{
    if (computesAsKeptReader()) {
        computeAsKeptReader();
        return;
    }
    if (!d_callback_p || !isDirty()) {
        return;
    }
    if (isUnrecorded()) {
        computeUnrecorded();
        return;
    }
    computeRecorded();
}

[[gnu::noinline]] void ExpressionTrigger::computeRecorded()
{
    mejpi::CallFrame frame = recordCall("compute");
    computeDirty();
}

void ExpressionTrigger::compute(tuzz::LumoEnvironmentErrorSink *)
{
    computeNow();
}

[[gnu::noinline]] void ExpressionTrigger::beginCallbackRecord(int level)
{
    const std::shared_ptr<tucp::Session> &session = debugSession();
    session->begin(nodeId(), "computeCallback",
                   level == 2 ? nyqt::FunctionType::e_FUNCTION
                              : nyqt::FunctionType::e_PROFILER);
    if (level == 2) {
        tukp::InstrumentorArguments arguments(session.get(), allocator());
        arguments.writeDatum("value", d_value.datum());
    }
}

[[gnu::noinline]] void
ExpressionTrigger::callWithCopy(zukp::ScriptObject *callback,
                                const kemd::Datum  &value)
{
    kemd::ManagedDatum argument(hotAllocator());
    argument.assign(value);
    const kemd::Datum argumentDatum = argument.datum();
    zuku::CallUtil::callFunction(callback, 1, nullptr, &argumentDatum,
                                 hotAllocator());
}

// Inline: every reported change comes here.
[[gnu::always_inline]] inline void
ExpressionTrigger::callBack(const kemd::Datum &value)
{
    zukp::ScriptObject *callback = d_callback_p;
    mefu::ScopeHook::invoke(0, false, true);
    // Without a session at construction there is none now either, and the
    // level is not read.
    const int level = d_mayRecord ? recordingLevel() : 0;
    if (level == 2 || level == 3) {
        if (debugSession()) {
            beginCallbackRecord(level);
        }
    }
    // A copy: the callback may stop or dispose the trigger, or read a new
    // value in.  A number is its own copy, with nothing to clone.
    if (value.isOwnCopy()) {
        zuku::CallUtil::callFunction(callback, 1, nullptr, &value,
                                     hotAllocator());
    }
    else {
        callWithCopy(callback, value);
    }
    if (level == 2 || level == 3) {
        if (const std::shared_ptr<tucp::Session> &session = debugSession()) {
            session->end();
        }
    }
    mefu::ScopeHook::invoke(0, true, true);
}

void ExpressionTrigger::computeDirty()
{
    // Most readers of a shared formula find a number another reader
    // converted and hold a value that owns nothing: the new one is stored
    // over it, with nothing to move aside, evaluate or restore.
    // Both are a word without a pointer, compared and passed on in
    // registers.
    if (takesKeptDatum()) {
        // A kept datum is its own copy, made with no allocator.
        d_dirty = false;
        d_seen  = d_shared_p->generation();
        const kemd::Datum before =
            kemd::Datum::fromRepresentation(d_value.datum().word());
        const kemd::Datum now = d_shared_p->keptDatum();
        d_value.adopt(now);
        if (!(before == now)) {
            callBack(now);
        }
        return;
    }
    computeFromFormula();
}

// Inline: every dirty trigger of a pass or "forceCompute" comes here when
// nothing records, and most of them take a kept datum.
[[gnu::always_inline]] inline void ExpressionTrigger::computeUnrecorded()
{
    if (d_shared_p) {
        computeKeptReader();
        return;
    }
    computeFromFormula();
}

[[gnu::always_inline]] inline bool ExpressionTrigger::computeKeptReaderApart()
{
    // `takesKeptDatum` for a reader known to have a shared formula, but
    // the other way round: the cases that do not take the kept datum.
    if (d_value.datum().pointer()) {
        computeFromFormula();
        return true;
    }
    if (!d_shared_p->hasKeptDatum()) {
        computeFromShared();
        return true;
    }
    return false;
}

[[gnu::always_inline]] inline void ExpressionTrigger::computeKeptReader()
{
    if (!computeKeptReaderApart()) {
        takeKeptDatum();
    }
}

[[gnu::always_inline]] inline void ExpressionTrigger::computeAsKeptReader()
{
    // Such a reader is told of changes by the shared formula's number
    // alone, never by its flag, so the number is all there is to ask; and
    // the formula and the number are read once for the whole step.
    assert(!d_dirty);
    SharedFormula      *shared     = d_shared_p;
    const std::uint64_t generation = shared->generation();
    if (d_seen == generation || computeKeptReaderApart()) {
        return;
    }
    d_seen                     = generation;
    const std::uint64_t before = d_value.datum().word();
    const std::uint64_t now    = shared->keptWord();
    d_value.adopt(kemd::Datum::fromRepresentation(now));
    if (before != now) {
        reportKeptChange(before, now);
    }
}

[[gnu::always_inline]] inline void ExpressionTrigger::takeKeptDatum()
{
    d_dirty = false;
    d_seen  = d_shared_p->generation();
    const std::uint64_t before = d_value.datum().word();
    const std::uint64_t now    = d_shared_p->keptWord();
    d_value.adopt(kemd::Datum::fromRepresentation(now));
    // A kept datum is a number or an integer in its word, never a NaN,
    // so the same word is an equal value; other words are compared as
    // datums there.
    if (before != now) {
        reportKeptChange(before, now);
    }
}

[[gnu::noinline]] void ExpressionTrigger::computeFromShared()
{
    // The first reader after a change has the shared formula make its
    // number and keep it, then takes it as every other reader does: the
    // value before stays in place until the number is there.  The dirt
    // goes first, as in `recompute`, so that an evaluation that throws
    // leaves this reader clean as it would there.  The evaluation runs no
    // script, but the hook is asked again before the path that does not
    // tell it.
    if (d_shared_p->formula()->isDirty()) {
        d_dirty = false;
        d_seen  = d_shared_p->generation();
        if (d_shared_p->keepNumber(hotAllocator())
            && !mefu::ScopeHook::isInstalled()) {
            takeKeptDatum();
            return;
        }
    }
    computeFromSharedOther();
}

[[gnu::noinline]] void ExpressionTrigger::computeFromSharedOther()
{
    // Another kind of value: the value before owns nothing, its word is
    // all of it, so nothing is moved aside.
    const kemd::Datum before = d_value.datum();
    kemd::Datum       now;
    try {
        now = recompute();
    }
    catch (...) {
        d_value.adopt(before);
        throw;
    }
    if (before == now) {
        return;
    }
    callBack(now);
}

[[gnu::noinline]] void ExpressionTrigger::reportKeptChange(std::uint64_t before,
                                                           std::uint64_t now)
{
    // Two own copies of equal value in different words are +0 and -0 and
    // nothing else (an INTEGER has one such form, a kept number is never a
    // NaN, and the types differ otherwise); another kind of datum before
    // takes the full compare, in a step of its own, so that this one keeps
    // nothing in registers across a call but the callback's.
    // A finite number is a plain one, its own copy, and one compare tells
    // it; infinities, NaNs and tagged words take the datum's own test.
    // The usual case, a finite number other than a zero before, is told
    // apart from all the others in one compare (the sign shifted out, a
    // zero wraps round to the top) and is never equal to another word.
    const std::uint64_t magnitude = before << 1;
    if (__builtin_expect(magnitude - 1 < (std::uint64_t(0xFFE) << 52) - 1, 1)) {
        callBackKept(now);
        return;
    }
    const bool finite = magnitude < (std::uint64_t(0xFFE) << 52);
    if (__builtin_expect(!finite, 0)
        && !kemd::Datum::fromRepresentation(before).isOwnCopy()) {
        reportKeptChangeFromOther(before, now);
        return;
    }
    if (((before | now) << 1) == 0) {
        return;
    }
    callBackKept(now);
}

[[gnu::noinline]] void
ExpressionTrigger::reportKeptChangeFromOther(std::uint64_t before,
                                             std::uint64_t now)
{
    if (!isSameDatum(before, now)) {
        callBackKept(now);
    }
}

[[gnu::always_inline]] inline void
ExpressionTrigger::callBackKept(std::uint64_t now)
{
    const kemd::Datum value = kemd::Datum::fromRepresentation(now);
    // The hook was not installed at the check just made, and nothing ran
    // since, so the call before the callback would do nothing; a session
    // is never taken after construction, so there is nothing to record.
    // The callback may install the hook: the call after it stays.
    zuku::CallUtil::callFunction(calledCallback(d_callback_p), 1, nullptr,
                                 &value, hotAllocator());
    mefu::ScopeHook::invoke(0, true, true);
}

[[gnu::noinline]] void ExpressionTrigger::computeFromFormula()
{
    // The value before is moved aside, not copied; it comes back when the
    // recomputation throws.
    kemd::ManagedDatum before(hotAllocator());
    before.adopt(d_value.release());
    kemd::Datum now;
    try {
        now = recompute();
    }
    catch (...) {
        d_value = std::move(before);
        throw;
    }
    if (before.datum() == now) {
        return;
    }
    callBack(now);
}

const kemd::Datum &ExpressionTrigger::value(kemd::ManagedDatum *)
{
    mejpi::CallFrame frame = recordCall("value");
    if (isDirty()) {
        recompute();
    }
    return d_value.datum();
}

void ExpressionTrigger::stop()
{
    mejpi::CallFrame frame = recordCall("stop");
    detach();
}

void ExpressionTrigger::forceCompute()
{
    // Most calls are of a dirty reader taking a kept datum, with nothing
    // to record; a trigger with a shared formula has an environment.
    if (computesAsKeptReader()) {
        computeAsKeptReader();
        return;
    }
    forceComputeOther();
}

[[gnu::noinline]] void ExpressionTrigger::forceComputeOther()
{
    if (!isUnrecorded()) {
        forceComputeRecorded();
        return;
    }
    // Without an environment there is nothing to compute: a trigger made
    // without one is never dirty, and a released one has no callback.
    // What `computeNow` does, without asking again what was just asked.
    if (!d_callback_p || !isDirty()) {
        return;
    }
    computeUnrecorded();
}

[[gnu::noinline]] void ExpressionTrigger::forceComputeRecorded()
{
    mejpi::CallFrame frame = recordCall("forceCompute");
    if (d_environment) {
        computeNow();
    }
}

void ExpressionTrigger::detach()
{
    if (!d_callback_p) {
        return;
    }
    if (d_shared_p) {
        // Emptied and deaf, as an own formula would be; a change not yet
        // computed stays pending, as the own formula's flag would.
        d_dirty = isDirty();
        d_shared_p->leave(this);
        d_shared_p = nullptr;
        ryhqiv::Neighborhood &runtime = d_environment->neighborhood();
        d_formula = kyrma::ManagedPtrUtil::make<ryhqiv::Formula>(
                        allocator(), &runtime, runtime.rootNamespaceId(),
                        allocator());
    }
    if (d_formula) {
        d_formula->setDirtyListener(nullptr);
        d_formula->setText("");
    }
    d_callback_p = nullptr;
    d_readsKept  = false;
    if (d_registered && d_environment) {
        d_environment->removeComputable(d_handle);
    }
    d_registered = false;
    d_handle     = nullptr;
}

std::string_view ExpressionTrigger::setInstrumentor(
                      const std::shared_ptr<tukp::Instrumentor> &instrumentor)
{
    d_instrumentor = instrumentor ? instrumentor
                                  : tukpi::NullInstrumentorUtil::makeShared();
    return k_OBJECT_TYPE;
}

void ExpressionTrigger::clearInstrumentor()
{
    d_instrumentor = tukpi::NullInstrumentorUtil::makeShared();
}

void ExpressionTrigger::getReferences(
                          std::pmr::vector<zukp::ScriptObject *> *references)
{
    if (d_model_p) {
        if (zukp::ScriptObject *model = d_model_p->scriptObject()) {
            references->push_back(model);
        }
    }
    if (d_callback_p) {
        references->push_back(d_callback_p);
    }
}

void ExpressionTrigger::releaseResources()
{
    detach();
    d_formula.reset();
    d_environment.reset();
    d_model_p = nullptr;
}

}  // namespace mejns
