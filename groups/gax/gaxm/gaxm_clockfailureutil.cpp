/*
 * Builds a fatal error report on the stack, hands it to the reporter if there is one, pauses, then
 * aborts. The pause goes through a replaceable function pointer shared by the whole process.
 */
#include <gaxm_clockfailureutil.h>

#include <gaxp_errorreporter.h>

#include <zuku_reader.h>

#include <kemd_datum.h>
#include <kemd_datummapbuilder.h>
#include <kemma_localsequentialallocator.h>
#include <kyrs_timeinterval.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace gaxm {
namespace {

void realSleep(int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Atomic because a failure can be reported on one thread while another swaps the function. It
// never holds null, since the setter replaces null with the real sleep.
std::atomic<ClockFailureUtil::SleepFunction> s_sleep(&realSleep);

}  // namespace

void ClockFailureUtil::reportFatalClockFailure(gaxp::ErrorReporter *errorReporter,
                                               const std::string   &message,
                                               std::string_view     module)
{
    {
        kemma::LocalSequentialAllocator<256> arena;
        kemd::DatumMapBuilder                report(4, &arena);
        report.pushBack("message", kemd::Datum::copyString(message, &arena));
        // Copied into the arena because a string view need not be null-terminated or outlive this
        // call; the literal type below is only referenced.
        report.pushBack("module", kemd::Datum::copyString(module, &arena));
        report.pushBack("type", kemd::Datum::createStringRef("mej-ostrel-clock", &arena));
        report.pushBack("isFatal", kemd::Datum::createBoolean(true));
        const kemd::Datum map = report.commit();
        if (errorReporter) {
            // The process ends whatever came of the report.
            errorReporter->reportGenericError(zuku::Reader(&arena, map));
        }
    }
    // One second and zero nanoseconds, so the function receives 1000.
    s_sleep.load()(static_cast<int>(kyrs::TimeInterval(1, 0).totalMillisecondsClamped()));
    std::abort();
}

ClockFailureUtil::SleepFunction ClockFailureUtil::setSleepFunction(SleepFunction function)
{
    return s_sleep.exchange(function ? function : &realSleep);
}

}  // namespace gaxm
