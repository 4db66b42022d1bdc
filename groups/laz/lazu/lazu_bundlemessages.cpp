/*
 * Turns a bundle description into a JSON request and reads the copy service's reply. Both
 * directions go through a `ManagedDatum` on a local arena: the request is built as a map and
 * encoded into the message, and the reply is decoded, checked to be a map and then read field by
 * field. Nothing is kept between calls.
 */
#include <lazu_bundlemessages.h>

#include <laze_hudmessageutil.h>
#include <lazt_bundle.h>
#include <lazt_datumutil.h>

#include <hudt_message.h>

#include <kemd_datum.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>

namespace lazu {

void BundleMessages::buildBundleRequest(hudt::Message           *message,
                                        const lazt::Bundle      &bundle,
                                        kuwb::BlobBufferFactory *factory,
                                        kyrma::Allocator        *allocator)
{
    // Declared before the builder and the document so that it is destroyed after them, since both
    // allocate from it.
    kemma::LocalSequentialAllocator<512> arena;
    // Kept in a named local so that the text outlives the document that is built from it and
    // encoded below.
    const std::string                    version = bundle.versionText();
    kemd::DatumMapBuilder                builder(3, &arena);
    // The order of these pushes is the order of the keys in the JSON text.
    builder.pushBack("bundle", kemd::Datum::createStringRef(bundle.name, &arena));
    builder.pushBack("version", kemd::Datum::createStringRef(version, &arena));
    builder.pushBack("sha", kemd::Datum::createStringRef(bundle.sha, &arena));
    kemd::ManagedDatum document(&arena);
    document.adopt(builder.commit());
    laze::HudMessageUtil::addPayload(message, document.datum(), factory,
                                     laze::HudMessageUtil::e_JSON, allocator);
}

bool BundleMessages::parseCopyResponse(bool                *success,
                                       std::string         *file,
                                       const hudt::Message &message)
{
    kemma::LocalSequentialAllocator<512> arena;
    kemd::ManagedDatum                   reply(&arena);
    // The order of the tests matters: `theMap` may be asked for only once the payload has decoded
    // and proved to be a map.
    if (!laze::HudMessageUtil::loadPayload(&reply, message) ||
        reply.datum().type() != kemd::Datum::e_MAP ||
        !lazt::DatumUtil::getBool(reply.datum().theMap(), "success",
                                  success)) {
        return false;
    }
    // The flag is already stored by now, so a false return can leave `*success` changed:
    // {"success":true,"file":1} gives false with `*success` true.
    return lazt::DatumUtil::getString(reply.datum().theMap(), "file", file);
}

}  // namespace lazu
