#include <laripc_refdata.h>

#include <laze_hudmessageutil.h>

#include <ephb_simplerequester.h>

#include <mefbsn_bsonutil.h>

#include <hudt_message.h>
#include <hudt_request.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>

#include <vector>

namespace laripc {

namespace {

KIVL_LOG_SET_CATEGORY("laripc.ref");

// An ARRAY of the `names`, as strings referring to the caller's bytes.
kemd::Datum stringArray(const lazp::RefData::Strings &names, kyrma::Allocator *allocator)
{
    std::vector<kemd::Datum> values;
    values.reserve(names.size());
    for (const std::string &name : names) {
        values.push_back(kemd::Datum::createStringRef(name, allocator));
    }
    kemd::DatumArrayBuilder builder(int(values.size()), allocator);
    builder.append(values.data(), int(values.size()));
    return builder.commit();
}

}  // namespace

RefData::RefData(kuwb::BlobBufferFactory *factory, kyrma::Allocator *basicAllocator)
: d_factory_p(factory)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_baseUrl("local://apireq3/")
{
    mefbsn::BsonUtil::jsonToBson(&d_bsonHint, "{\"supportsBson\": true}");
}

RefData::~RefData() = default;

void RefData::setRequester(const std::shared_ptr<ephb::SimpleRequester> &requester)
{
    d_requester = requester;
}

void RefData::request(std::string_view servicePath,
                      const Strings   &securities,
                      const Strings   &fields,
                      const Options   &options,
                      const Callback  &callback)
{
    kyrma::Allocator *allocator = d_allocator_p;
    requestRaw(
        servicePath, securities, fields, options,
        [callback, allocator](bool success, const hudt::Message &response, bool isFinal) {
            KIVL_LOG_DEBUG << "got response";
            kemma::LocalSequentialAllocator<1024> arena(allocator);
            kemd::ManagedDatum                    answer(&arena);
            if (!laze::HudMessageUtil::loadPayload(&answer, response)) {
                KIVL_LOG_ERROR << "Parse error";
                return;
            }
            if (callback) {
                callback(success, answer.datum(), isFinal);
            }
        },
        false);
}

void RefData::requestRaw(std::string_view   servicePath,
                         const Strings     &securities,
                         const Strings     &fields,
                         const Options     &options,
                         const RawCallback &callback,
                         bool               omitHint)
{
    if (!d_requester) {
        KIVL_LOG_ERROR << "Requester not there";
        return;
    }
    kemma::LocalSequentialAllocator<2048> arena(d_allocator_p);
    // The map's entries in key order, the two lists in place of any
    // options of their names.
    Options copy(options);
    copy["fields"]     = stringArray(fields, &arena);
    copy["securities"] = stringArray(securities, &arena);
    kemd::DatumMapBuilder builder(int(copy.size()), &arena);
    for (const auto &entry : copy) {
        builder.pushBack(entry.first, entry.second);
    }
    // The builder's map refers to the options' values, which the caller
    // owns: it is released (not destroyed) with the arena.
    const kemd::Datum document = builder.commit();

    hudt::Request request{hudt::Correlator(), hudt::Message(d_allocator_p)};
    laze::HudMessageUtil::addPayload(&request.message, document, d_factory_p,
                                     laze::HudMessageUtil::e_BSON, d_allocator_p);
    if (!omitHint) {
        laze::HudMessageUtil::addPayload(&request.message, d_bsonHint, d_factory_p,
                                         d_allocator_p, "application/bson");
    }
    std::string_view path = servicePath;
    while (!path.empty() && path.front() == '/') {
        path.remove_prefix(1);
    }
    d_requester->sendRequest(d_baseUrl + std::string(path), request, callback);
}

}  // namespace laripc
