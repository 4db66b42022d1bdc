// The request value a script URL loader hands to its function
// (vusa::UrlRequestUtil::toDatum) over requests a web page decides: URLs,
// header tables and bodies split over the request's buffers anywhere.
// Every input gives the 18 properties in order, each string and header as
// the request holds it and the body Blob with exactly the body's bytes.
// The Blob creator stands in for the engine's: a plain script object
// hosting a real Blob.

#include <vusa_urlrequestutil.h>

#include <vust_urlrequest.h>

#include <gaxa_blob.h>

#include <zuki_objectfactory.h>
#include <zukp_scriptobject.h>
#include <zukp_testscriptobject.h>
#include <zuku_datumutil.h>
#include <zuku_typenameutil.h>

#include <kitcom_asyncurlloader.h>

#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>

#include "support/fuzz_input.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz_vusa_url_request {

namespace {

// Position in this table is position in the result map, and the checks below also use fixed
// indexes that rely on it: 4 is cachePolicy, 6 headers, 7 body, 17 priority. A new property
// therefore changes this table, both uses of 18 and every fixed index behind the point of
// insertion.
const char *const k_NAMES[] = {
    "url", "firstPartyForCookies", "allowCookies", "allowStoredCredentials", "cachePolicy",
    "httpMethod", "headers", "body", "reportUploadProgress", "reportLoadTiming",
    "reportRawHeaders", "targetType", "hasUserGesture", "requestorID", "requestorProcessID",
    "appCacheHostID", "downloadToFile", "priority"};

std::string_view text(const kemd::Datum &value)
{
    // The type is checked before the string is read. The returned view must not outlive the datum
    // it was taken from.
    FUZZ_CHECK(value.type() == kemd::Datum::e_STRING);
    return value.theString();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput in(data, size);

    // The toolkit's record, its texts and pieces kept here.
    std::vector<std::string> texts;
    // The record holds raw pointers into these strings, and a short string may keep its characters
    // inside the object, so growth of the vector would leave those pointers dangling. At most 20
    // texts are kept (3 single ones, 6 headers of 2, 5 body pieces), so 32 leaves room.
    texts.reserve(32);
    auto keep = [&](std::string t) -> const char * {
        texts.push_back(std::move(t));
        return texts.back().c_str();
    };
    KitUrlRequest record{};
    record.url                  = keep(in.takeUntil('\n'));
    record.firstPartyForCookies = in.takeBool() ? keep(in.takeUntil('\n')) : nullptr;
    record.httpMethod           = keep(in.takeUntil('\n'));
    record.allowCookies         = in.takeBool();
    record.cachePolicy          = in.takeIntegral<int>();
    record.targetType           = in.takeIntegral<int>();
    record.priority             = in.takeIntegral<int>();
    record.requestorID          = in.takeIntegral<int>();
    record.hasUserGesture       = in.takeBool();
    std::vector<KitUrlHeader> headers(std::size_t(in.takeInRange(0, 6)));
    for (KitUrlHeader &header : headers) {
        header.name  = keep(in.takeUntil('='));
        header.value = keep(in.takeUntil('\n'));
    }
    record.headers     = headers.data();
    record.headerCount = int(headers.size());
    std::vector<KitUrlBodyPiece> pieces(std::size_t(in.takeInRange(0, 5)));
    std::string                  body;
    for (KitUrlBodyPiece &piece : pieces) {
        // The length comes from the string just kept, not from a terminator, so zero bytes in a
        // body count. Empty pieces are allowed: "ab", "" and "c" must come out as the body "abc".
        const char *bytes = keep(in.takeBytes(std::size_t(in.takeInRange(0, 5000))));
        piece = {bytes, int(texts.back().size())};
        body += texts.back();
    }
    record.bodyPieces     = pieces.data();
    record.bodyPieceCount = int(pieces.size());

    vust::URLRequest request;
    request.assignFrom(record);

    // With 64-byte buffers, a 5000-byte piece needs at least 79 of them, so the copy has to cross
    // buffer boundaries. The factory is declared before the blobs, and the blobs before the
    // objects hosting them, so that each is destroyed after its users.
    kuwb::PooledBlobBufferFactory                       factory(64);
    std::vector<std::unique_ptr<gaxa::Blob>>            blobs;
    std::vector<std::unique_ptr<zukp::TestScriptObject>> objects;
    zuki::ObjectFactory objectFactory(nullptr);
    objectFactory.registerFactory(zuku::TypeNameUtil::name<gaxa::Blob>(),
                                  [&](zukt::CallContext *) {
                                      // The two vectors own what the creator makes. The script
                                      // object gets only a raw pointer to its Blob, so the Blob
                                      // has to stay in its vector while the object is in use.
                                      blobs.push_back(std::make_unique<gaxa::Blob>(nullptr, &factory));
                                      objects.push_back(std::make_unique<zukp::TestScriptObject>());
                                      objects.back()->setHostedObject(blobs.back().get());
                                      return kyrma::ManagedPtr<zukp::ScriptObject>(
                                          objects.back().get(), kyrma::ManagedPtrDeleter());
                                  });

    kemd::ManagedDatum result;
    const kemd::Datum &value =
        *vusa::UrlRequestUtil::toDatum(&objectFactory, &result, nullptr, request);
    FUZZ_CHECK(value.type() == kemd::Datum::e_MAP);
    const kemd::DatumMapRef map = value.theMap();
    // The size is settled first so that the loop and the fixed indexes stay inside the map.
    FUZZ_CHECK(map.size() == 18);
    for (int i = 0; i < 18; ++i) {
        FUZZ_CHECK(map[i].key() == k_NAMES[i]);
    }
    FUZZ_CHECK(text(map[0].value()) == request.url);
    FUZZ_CHECK(text(map[1].value()) == request.firstPartyForCookies);
    FUZZ_CHECK(text(map[5].value()) == request.httpMethod);
    // The numbers are compared with the record, while the strings are compared with the request,
    // so these two checks also cover the copy made by assignFrom.
    FUZZ_CHECK(map[4].value().theInteger() == record.cachePolicy);
    FUZZ_CHECK(map[17].value().theInteger() == record.priority);

    const kemd::Datum &headerValue = map[6].value();
    FUZZ_CHECK(headerValue.type() == kemd::Datum::e_MAP);
    FUZZ_CHECK(headerValue.theMap().size() == int(request.headers.size()));
    int index = 0;
    // Entries must follow the iteration order of the request's own header container, whatever
    // order the input had.
    for (const auto &header : request.headers) {
        const kemd::DatumMapEntry &entry = headerValue.theMap()[index++];
        FUZZ_CHECK(entry.key() == std::string_view(header.first));
        FUZZ_CHECK(text(entry.value()) == header.second);
    }

    FUZZ_CHECK(zuku::DatumUtil::isScriptObject(map[7].value()));
    gaxa::Blob *blob = gaxa::Blob::fromObject(zuku::DatumUtil::scriptObject(map[7].value()));
    // Exactly one Blob must have been created, even for an empty body. The null test has to come
    // before the dereference below.
    FUZZ_CHECK(blob != nullptr && blobs.size() == 1);
    std::string copied;
    kuwb::BlobUtil::copyToString(&copied, *blob->data());
    FUZZ_CHECK(copied == body);
    // The request's own body is read again after the conversion, which shows that toDatum did not
    // consume or alter it.
    std::string original;
    kuwb::BlobUtil::copyToString(&original, request.body);
    FUZZ_CHECK(original == body);
    return 0;
}

}  // namespace fuzz_vusa_url_request
