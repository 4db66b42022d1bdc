#include <meji_timerserviceadapter.h>

#include <tucp_argumentwriter.h>
#include <tucp_session.h>

#include <nyqt_functiontype.h>

#include <kyrs_highresolutiontimer.h>

namespace meji {

TimerServiceAdapter::TimerServiceAdapter(int                 nodeId,
                                         mefp::TimerService *hostTimers,
                                         const UtcClock     &utcClock,
                                         const LocalClock   &localClock,
                                         const SystemTime   &systemTime,
                                         kyrma::Allocator *)
: d_nodeId(nodeId)
, d_hostTimers_p(hostTimers)
, d_utcClock(utcClock)
, d_localClock(localClock)
, d_systemTime(systemTime)
, d_level(0)
, d_disposed(false)
{}

TimerServiceAdapter::~TimerServiceAdapter() = default;

void TimerServiceAdapter::cancel(int id)
{
    if (d_hostTimers_p) {
        d_hostTimers_p->cancel(id);
    }
}

int TimerServiceAdapter::setInterval(const Callback &callback, int milliseconds)
{
    return d_hostTimers_p ? d_hostTimers_p->setInterval(callback, milliseconds)
                          : 0;
}

int TimerServiceAdapter::setTimeout(const Callback &callback, int milliseconds)
{
    return d_hostTimers_p ? d_hostTimers_p->setTimeout(callback, milliseconds)
                          : 0;
}

void TimerServiceAdapter::sessionStarted(
                              const std::shared_ptr<tucp::Session> &session,
                              int                                   level)
{
    d_session = session;
    d_level   = level;
    if (!d_session || (level != 2 && level != 3)) {
        return;
    }
    d_session->begin(d_nodeId, "TimerService",
                     nyqt::FunctionType::e_CONSTRUCTOR);
    {
        kyrma::ManagedPtr<tucp::ArgumentWriter> writer =
                                                    d_session->argumentWriter();
        writer->writeInt64("monotonic", kyrs::HighResolutionTimer::nanoseconds());
        writer->writeDatetime("current",
                              d_localClock ? d_localClock() : kemt::Datetime());
    }
    d_session->end();
}

void TimerServiceAdapter::dispose()
{
    if (d_disposed) {
        return;
    }
    d_disposed = true;
    if (d_session && (d_level == 2 || d_level == 3)) {
        d_session->begin(d_nodeId, "shutdown", nyqt::FunctionType::e_SHUTDOWN);
        d_session->end();
    }
    d_session.reset();
}

}  // namespace meji
