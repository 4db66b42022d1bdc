#include <larst_hudstatsservice.h>

#include <ephb_hudserviceguard.h>
#include <lazp_connector.h>
#include <lazt_xelvoid.h>
#include <wybhud_interfacecore.h>
#include <wybhud_serviceinfo.h>

#include <hudp_requestcontext.h>
#include <hudp_serversession.h>
#include <hudt_message.h>

#include <laze_hudmessageutil.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datummapbuilder.h>
#include <kemd_datumjsonutil.h>
#include <kemd_manageddatum.h>
#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_sharedptrutil.h>

#include <string>
#include <vector>

namespace larst {
namespace {

KIVL_LOG_SET_CATEGORY("larst.bss");

const char k_CONTENT_TYPE[] = "application/json";

kemd::Datum requestDatum(const wybhud::RequestInfo &request, kyrma::Allocator *allocator)
{
    kemd::DatumMapBuilder builder(2, allocator);
    builder.pushBack("uri", kemd::Datum::copyString(request.description, allocator));
    // The router's request ids are 32-bit counters; the integer keeps
    // their bits.
    builder.pushBack("requestId", kemd::Datum::createInteger(static_cast<int>(request.requestId)));
    return builder.commit();
}

kemd::Datum sessionDatum(const wybhud::SessionInfo &session, kyrma::Allocator *allocator)
{
    kemd::DatumArrayBuilder requests(static_cast<int>(session.requestStats.size()), allocator);
    for (const wybhud::RequestInfo &request : session.requestStats) {
        const kemd::Datum element = requestDatum(request, allocator);
        requests.append(&element, 1);
    }
    kemd::DatumMapBuilder builder(2, allocator);
    builder.pushBack("uri", kemd::Datum::copyString(session.description, allocator));
    builder.pushBack("requestStats", requests.commit());
    return builder.commit();
}

kemd::Datum serviceDatum(const wybhud::ServiceInfo &service, kyrma::Allocator *allocator)
{
    kemd::DatumArrayBuilder sessions(static_cast<int>(service.serverSessions.size()), allocator);
    for (const wybhud::SessionInfo &session : service.serverSessions) {
        const kemd::Datum element = sessionDatum(session, allocator);
        sessions.append(&element, 1);
    }
    kemd::DatumMapBuilder builder(2, allocator);
    builder.pushBack("description", kemd::Datum::copyString(service.description, allocator));
    builder.pushBack("serverSessions", sessions.commit());
    return builder.commit();
}

}  // namespace

HudStatsService::HudStatsService(wybhud::InterfaceCore   *networkInterface,
                                 kuwb::BlobBufferFactory *factory,
                                 kyrma::Allocator        *basicAllocator)
: d_interface_p(networkInterface)
, d_factory_p(factory)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

void HudStatsService::requestCanceled(kyrma::ManagedPtr<hudp::RequestContext>)
{
}

void HudStatsService::sessionClosed(kyrma::ManagedPtr<hudp::ServerSession>)
{
}

int HudStatsService::openSession(std::string_view, kyrma::ManagedPtr<hudp::ServerSession>)
{
    // Statistics are sessionless; the handle goes with the argument.
    return -1;
}

int HudStatsService::handleRequest(kyrma::ManagedPtr<hudp::RequestContext> context,
                                   std::string_view,
                                   const hudt::Message &)
{
    std::shared_ptr<hudp::RequestContext> shared =
        kyrma::SharedPtrUtil::toShared(std::move(context), d_allocator_p);
    // The interface's statistics are gathered under its lock: not on the
    // router thread that delivered the request.
    d_interface_p->executor()([this, shared] { processRequest(shared); });
    return 0;
}

void HudStatsService::processRequest(const std::shared_ptr<hudp::RequestContext> &context)
{
    std::vector<wybhud::ServiceInfo> services;
    d_interface_p->serviceInfo(&services);

    kemd::ManagedDatum      document(d_allocator_p);
    kemd::DatumArrayBuilder builder(static_cast<int>(services.size()), d_allocator_p);
    for (const wybhud::ServiceInfo &service : services) {
        const kemd::Datum element = serviceDatum(service, d_allocator_p);
        builder.append(&element, 1);
    }
    document.adopt(builder.commit());

    std::string json;
    if (0 != kemd::DatumJsonUtil::encodeToString(&json, document.datum())) {
        KIVL_LOG_ERROR << "Error encoding JSON";
        context->close();
        return;
    }
    hudt::Message response(d_allocator_p);
    laze::HudMessageUtil::addPayload(&response, json, d_factory_p, d_allocator_p, k_CONTENT_TYPE);
    context->sendResponse(response, true);
}

int startStatsService(ephb::HudServiceGuard   *guard,
                      lazp::Connector         *connector,
                      kuwb::BlobBufferFactory *factory,
                      kyrma::Allocator        *basicAllocator)
{
    kyrma::Allocator *allocator = kyrma::DefaultAllocator::orDefault(basicAllocator);
    wybhud::InterfaceCore *core = dynamic_cast<wybhud::InterfaceCore *>(connector->networkInterface());
    if (!core) {
        return -1;
    }
    lazt::XelvoId id(allocator);
    connector->id(&id);
    std::string url;
    id.appendServiceUrl(&url, "hudstats");
    auto service = std::allocate_shared<HudStatsService>(
        std::pmr::polymorphic_allocator<HudStatsService>(allocator), core, factory, allocator);
    return guard->registerService(core, url, service);
}

}  // namespace larst
