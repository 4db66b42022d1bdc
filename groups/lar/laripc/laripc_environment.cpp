#include <laripc_environment.h>

#include <laze_hudmessageutil.h>

#include <lazt_datumutil.h>
#include <lazt_version.h>

#include <ephb_simplerequester.h>

#include <hudt_message.h>
#include <hudt_request.h>

#include <kemd_datum.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>

namespace laripc {

namespace {

// The kit version this program speaks; the host compares it with its own.
const lazt::Version k_LAZ_VERSION(1, 4, 1);

}  // namespace

void reportLazVersion(std::string_view         url,
                      ephb::SimpleRequester   *requester,
                      kuwb::BlobBufferFactory *factory,
                      kyrma::Allocator        *allocator)
{
    kemma::LocalSequentialAllocator<512> arena(allocator);

    kemd::DatumMapBuilder builder(1, &arena);
    builder.pushBack("command", kemd::Datum::copyString("reportLazVersion", &arena));
    kemd::ManagedDatum command(&arena);
    command.adopt(builder.commit());
    kemd::ManagedDatum version(&arena);
    version.adopt(lazt::DatumUtil::toDatum(k_LAZ_VERSION, &arena));

    hudt::Request request{hudt::Correlator(), hudt::Message(allocator)};
    laze::HudMessageUtil::addPayload(&request.message, command.datum(), factory,
                                     laze::HudMessageUtil::e_JSON, allocator);
    laze::HudMessageUtil::addPayload(&request.message, version.datum(), factory,
                                     laze::HudMessageUtil::e_JSON, allocator);
    // A report: whatever comes back (or nothing) changes nothing here.
    requester->sendRequest(url, request, [](bool, const hudt::Message &, bool) {});
}

}  // namespace laripc
