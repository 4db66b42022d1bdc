/*
 * Passes timers on to an application's timer service or to an installed replacement, wrapping the
 * callback so that a firing first takes a guard on a shared validator, then lists itself on its
 * thread, reads the three clocks, records the call and runs the caller's callback. Attaching a
 * session at a recording level turns the records on. Shutdown invalidates the validator, which
 * waits for firings in progress on other threads, and only then clears the session and the base
 * service.
 */
#include <meji_timerserviceadapter.h>

#include <meji_recordscope.h>

#include <mefp_timerservice.h>

#include <moxu_atomicvalidator.h>

#include <tucp_argumentwriter.h>
#include <tucp_session.h>

#include <nyqt_functiontype.h>

#include <kyrma_defaultallocator.h>

#include <utility>

namespace meji {
namespace {

const char k_INTERVAL[] = "interval";
const char k_TIMEOUT[]  = "timeout";

// The adapters' firings under way on this thread, innermost first: a
// shutdown from inside one must not wait for the guard that very firing
// holds.
struct FiringFrame {
    const TimerServiceAdapter *adapter;
    const FiringFrame         *outer;
};

thread_local const FiringFrame *t_firings = nullptr;

// Lists a firing of `adapter` on this thread for as long as it runs.
class FiringScope {
  public:
    // The old head must be saved in the frame before t_firings moves to it; the destructor puts it
    // back, also when the callback throws.
    explicit FiringScope(const TimerServiceAdapter *adapter)
    : d_frame{adapter, t_firings}
    {
        t_firings = &d_frame;
    }
    FiringScope(const FiringScope &)            = delete;
    FiringScope &operator=(const FiringScope &) = delete;
    ~FiringScope() { t_firings = d_frame.outer; }

  private:
    FiringFrame d_frame;
};

// Counts nested firings too: if a firing of A fires B, which fires A again, the list is A, B, A
// and gives 2 for A and 1 for B.
int firingsOnThisThread(const TimerServiceAdapter *adapter)
{
    int count = 0;
    for (const FiringFrame *frame = t_firings; frame; frame = frame->outer) {
        count += frame->adapter == adapter;
    }
    return count;
}

}  // close unnamed namespace

TimerServiceAdapter::TimerServiceAdapter(int                      nodeId,
                                         mefp::TimerService      *baseService,
                                         const UtcFunction       &utc,
                                         const CurrentFunction   &current,
                                         const MonotonicFunction &monotonic,
                                         kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_nodeId(nodeId)
, d_base_p(baseService)
, d_level(0)
, d_utc(utc)
, d_current(current)
, d_monotonic(monotonic)
, d_validator(std::make_shared<moxu::AtomicValidator>())
{}

TimerServiceAdapter::~TimerServiceAdapter()
{
    if (d_validator) {
        d_validator->invalidate();
    }
}

std::int64_t
TimerServiceAdapter::microseconds(const kyrs::TimeInterval &interval)
{
    // Integer division cuts the rest: 5 s and 1999 ns give 5000000 + 1 = 5000001.
    return interval.seconds() * 1000000 + interval.nanoseconds() / 1000;
}

void TimerServiceAdapter::cancel(int instance, int timerId)
{
    if (d_replacement) {
        d_replacement->cancel(instance, timerId);
    }
    else if (d_base_p) {
        d_base_p->cancel(timerId);
    }
}

int TimerServiceAdapter::setInterval(int             instance,
                                     const Callback &callback,
                                     int             milliseconds)
{
    return set(instance, callback, milliseconds, true);
}

int TimerServiceAdapter::setTimeout(int             instance,
                                    const Callback &callback,
                                    int             milliseconds)
{
    return set(instance, callback, milliseconds, false);
}

int TimerServiceAdapter::set(int             instance,
                             const Callback &callback,
                             int             milliseconds,
                             bool            repeating)
{
    if (!d_replacement && !d_base_p) {
        return -1;
    }
    // The firing reaches the adapter only through the validator, which
    // stops it once the adapter is shut down or gone.
    std::shared_ptr<moxu::AtomicValidator> validator = d_validator;
    // A raw pointer is enough because it is followed only under a valid guard. After shutdown
    // d_validator is null, so a timer set on a later replacement carries a null validator and its
    // callback does not run.
    TimerServiceAdapter *adapter  = this;
    const char          *kindName = repeating ? k_INTERVAL : k_TIMEOUT;
    Callback bound = [validator, adapter, instance, callback, milliseconds,
                      kindName] {
        moxu::AtomicValidatorGuard guard(validator.get());
        if (guard.isValid()) {
            // Made after the guard and destroyed before it, so the frames of this adapter on this
            // thread match the guards the thread holds, the number shutdown relies on.
            const FiringScope firing(adapter);
            adapter->fire(instance, callback, milliseconds, kindName);
        }
    };
    if (d_replacement) {
        return repeating
                   ? d_replacement->setInterval(instance, bound, milliseconds)
                   : d_replacement->setTimeout(instance, bound, milliseconds);
    }
    return repeating ? d_base_p->setInterval(bound, milliseconds)
                     : d_base_p->setTimeout(bound, milliseconds);
}

void TimerServiceAdapter::fire(int             instance,
                               const Callback &callback,
                               int             milliseconds,
                               const char     *kindName)
{
    readClocks();
    RecordScope scope(d_level, d_session, d_nodeId, kindName,
                      nyqt::FunctionType::e_FUNCTION,
                      nyqt::FunctionType::e_PROFILER);
    // Written at level 2 but not at level 3; the writer ends with this block, before the callback
    // can record anything of its own.
    if (scope.hasArguments()) {
        kyrma::ManagedPtr<tucp::ArgumentWriter> writer =
                                             scope.session()->argumentWriter();
        writer->writeInt("instance", instance);
        writer->writeInt("ms", milliseconds);
        writer->writeInt64("utc", d_readings.d_utc);
        writer->writeDatetime("current", d_readings.d_current);
        writer->writeInt64("monotonic", microseconds(d_readings.d_monotonic));
    }
    // The scope is still open, so what the callback records falls inside this call. The callback
    // may shut the adapter down; no member is read here after it.
    callback();
}

void TimerServiceAdapter::readClocks()
{
    // An empty clock throws here, before the caller's callback runs.
    d_readings.d_utc          = d_utc();
    // Each flag is set after its own clock has returned, so a clock that throws leaves its own
    // flag and the later ones as they were.
    d_readings.d_hasUtc       = true;
    d_readings.d_current      = d_current();
    d_readings.d_hasCurrent   = true;
    d_readings.d_monotonic    = d_monotonic();
    d_readings.d_hasMonotonic = true;
}

void TimerServiceAdapter::override(
                            kyrma::ManagedPtr<mejp::TimerService> replacement,
                            const UtcFunction                    &utc,
                            const CurrentFunction                &current,
                            const MonotonicFunction              &monotonic)
{
    // Destroys any earlier replacement. Timers already with the base service stay there but read
    // the new clocks when they fire; an empty replacement sends later timers back to the base
    // service.
    d_replacement = std::move(replacement);
    d_utc         = utc;
    d_current     = current;
    d_monotonic   = monotonic;
    d_readings    = Readings();
}

void TimerServiceAdapter::attachDebugSession(
                                const std::shared_ptr<tucp::Session> &session,
                                int                                   level)
{
    d_session = session;
    d_level   = level;
    readClocks();
    RecordScope scope(d_level, d_session, d_nodeId, "TimerService",
                      nyqt::FunctionType::e_CONSTRUCTOR,
                      nyqt::FunctionType::e_CONSTRUCTOR);
    // isRecording rather than hasArguments: the clocks are written at level 3 too.
    if (scope.isRecording()) {
        kyrma::ManagedPtr<tucp::ArgumentWriter> writer =
                                             scope.session()->argumentWriter();
        writer->writeInt64("utc", d_readings.d_utc);
        writer->writeDatetime("current", d_readings.d_current);
        writer->writeInt64("monotonic", microseconds(d_readings.d_monotonic));
    }
}

void TimerServiceAdapter::shutdown()
{
    RecordScope scope(d_level, d_session, d_nodeId, "shutdown",
                      nyqt::FunctionType::e_SHUTDOWN,
                      nyqt::FunctionType::e_SHUTDOWN);
    // The validator goes first: a firing under way on another thread still
    // reads the session, which is dropped only once that firing is done.
    // A firing of ours on this thread, from which this shutdown comes, is
    // not waited for (it goes on once we return).
    if (d_validator) {
        // Inside one firing of its own on this thread the count is 1, so the wait ends when that
        // one guard is left; called from elsewhere the count is 0 and no guard may remain. The
        // wrapped callbacks share the validator, so it outlives the reset while a service still
        // holds one.
        d_validator->invalidate(firingsOnThisThread(this));
        d_validator.reset();
    }
    d_level = 0;
    d_session.reset();
    d_base_p = nullptr;
}

}  // namespace meji
