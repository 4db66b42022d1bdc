/*
 * Packs a text and a code into a two-entry map, encodes the map as JSON and hands it to the
 * requester with an empty callback, so nothing comes back to the caller. Without a requester the
 * alarm ends as a log record.
 */
#include <laripc_alarmservice.h>

#include <laze_hudmessageutil.h>

#include <ephb_simplerequester.h>

#include <hudt_request.h>

#include <kemd_datum.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>

namespace laripc {

namespace {

KIVL_LOG_SET_CATEGORY("laripc.als");

const char k_ALARM_URL[] = "local://alarmservice";

}  // namespace

AlarmService::AlarmService(kuwb::BlobBufferFactory *factory,
                           kyrma::Allocator        *basicAllocator)
: d_factory_p(factory)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

AlarmService::~AlarmService() = default;

void AlarmService::setRequester(const std::shared_ptr<ephb::SimpleRequester> &requester)
{
    d_requester = requester;
}

void AlarmService::raise(std::string_view text, int code)
{
    if (!d_requester) {
        KIVL_LOG_ERROR << "Alarm Service not started";
        return;
    }
    // The map is needed only during this call, so it is built in 512 bytes on the stack, with the
    // allocator behind them for longer content.
    kemma::LocalSequentialAllocator<512> arena(d_allocator_p);
    kemd::DatumMapBuilder                builder(2, &arena);
    builder.pushBack("alarmcode", kemd::Datum::createDouble(double(code)));
    // This entry refers to the caller's characters, so `text` must stay valid until `addPayload`
    // below has encoded the document.
    builder.pushBack("alarmstring", kemd::Datum::createStringRef(text, &arena));
    kemd::ManagedDatum document(&arena);
    document.adopt(builder.commit());

    hudt::Request request{hudt::Correlator(), hudt::Message(d_allocator_p)};
    laze::HudMessageUtil::addPayload(&request.message, document.datum(), d_factory_p,
                                     laze::HudMessageUtil::e_JSON, d_allocator_p);
    d_requester->sendRequest(k_ALARM_URL, request,
                             ephb::SimpleRequester::ResponseCallback());
}

}  // namespace laripc
