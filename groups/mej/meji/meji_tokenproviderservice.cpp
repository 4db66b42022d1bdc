#include <meji_tokenproviderservice.h>

#include <meji_timerserviceadapter.h>

#include <tucp_session.h>

#include <nyqt_functiontype.h>

namespace meji {

TokenProviderService::TokenProviderService(
                            int                                         nodeId,
                            const std::shared_ptr<TimerServiceAdapter> &timers,
                            kyrma::Allocator *)
: d_nodeId(nodeId)
, d_timers(timers)
, d_level(0)
, d_disposed(false)
{}

TokenProviderService::~TokenProviderService() = default;

void TokenProviderService::sessionStarted(
                              const std::shared_ptr<tucp::Session> &session,
                              int                                   level)
{
    d_session = session;
    d_level   = level;
    if (d_session && (level == 2 || level == 3)) {
        d_session->begin(d_nodeId, "TokenService",
                         nyqt::FunctionType::e_CONSTRUCTOR);
        d_session->end();
    }
}

void TokenProviderService::dispose()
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
