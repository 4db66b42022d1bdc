/*
 * Answers a request by reading the environment's current statistics, turning them into a datum and
 * sending that as a JSON payload. It keeps no state between requests and holds the environment
 * weakly, so the service can stay registered after the environment has gone.
 */
#include <larsm_statsservice.h>

#include <laze_hudmessageutil.h>
#include <lazp_subscriptionenv.h>
#include <lazp_subscriptionstats.h>
#include <lazt_datumutil.h>

#include <hudp_requestcontext.h>
#include <hudp_serversession.h>
#include <hudt_message.h>

#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kyrma_defaultallocator.h>

namespace larsm {

StatsService::StatsService(const std::weak_ptr<lazp::SubscriptionEnv> &environment,
                           kuwb::BlobBufferFactory                     *factory,
                           kyrma::Allocator                            *basicAllocator)
: d_environment(environment)
, d_factory_p(factory)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

void StatsService::requestCanceled(kyrma::ManagedPtr<hudp::RequestContext>)
{
}

void StatsService::sessionClosed(kyrma::ManagedPtr<hudp::ServerSession>)
{
}

int StatsService::openSession(std::string_view, kyrma::ManagedPtr<hudp::ServerSession>)
{
    // The handle goes with the argument: statistics are sessionless.
    return -1;
}

int StatsService::handleRequest(kyrma::ManagedPtr<hudp::RequestContext> context,
                                std::string_view,
                                const hudt::Message &)
{
    // The locked pointer keeps the environment alive until the response is sent, even if its last
    // outside owner lets go meanwhile.
    const std::shared_ptr<lazp::SubscriptionEnv> environment = d_environment.lock();
    if (!environment) {
        return -1;
    }
    lazp::SubscriptionStats stats;
    environment->getStats(&stats);
    // Declared before `document`, whose datum lives in this memory and must be released first.
    kemma::LocalSequentialAllocator<1024> arena(d_allocator_p);
    kemd::ManagedDatum                    document(&arena);
    document.adopt(lazt::DatumUtil::toDatum(stats, &arena));
    hudt::Message response;
    laze::HudMessageUtil::addPayload(&response, document.datum(), d_factory_p,
                                     laze::HudMessageUtil::e_JSON, d_allocator_p);
    // `true` marks the response as final: one request gets one answer.
    context->sendResponse(response, true);
    return 0;
}

}  // namespace larsm
