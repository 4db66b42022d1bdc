// The content resolver's response handling over fuzzed payload bytes with
// the transport's map status: decoding, the checks of the answer's kind and
// the de-duplication of versions.  Checks: exactly one of the two callbacks
// runs; success exactly when the bytes decode to a content value; a success
// holds one bundle per content name and major text, all of them versions
// the answer holds; what decodes, encoded again, decodes to the same value.

#include <hlzi_contentresolver.h>

#include <corvane_response.h>

#include <hlzt_resolution.h>

#include <kemd_datum.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kofber_berdecoder.h>
#include <kofber_berencoder.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <fuzz_input.h>
#include <fuzz_quietlogging.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>

namespace fuzz_corvaneresponse {

namespace {

int decode(corvane::Response *response, const std::string &bytes)
{
    std::stringbuf     buffer(bytes);
    kofber::BerDecoder decoder;
    return decoder.decode(&buffer, response);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz_quietlogging::start();
    kuwb::PooledBlobBufferFactory factory(16);  // elements cross buffers

    FuzzInput         in(data, size);
    const std::string bytes = in.takeRest();
    kuwb::Blob        payload(&factory);
    kuwb::BlobUtil::appendBytes(&payload, bytes.data(), int(bytes.size()));

    kemd::ManagedDatum    status;
    kemd::DatumMapBuilder builder(1, status.allocator());
    builder.pushBack("type", kemd::Datum::copyString("ber", status.allocator()));
    status.adopt(builder.commit());

    int              successes = 0, failures = 0;
    hlzt::Resolution resolution;
    hlzi::ContentResolver::handleResponse(
        status.datum(), payload,
        [&](const hlzt::Resolution &r) {
            ++successes;
            resolution = r;
        },
        [&](std::string_view error) {
            ++failures;
            FUZZ_CHECK(!error.empty());
        });
    FUZZ_CHECK(successes + failures == 1);

    corvane::Response response;
    const bool        decoded = 0 == decode(&response, bytes);
    const bool        isValue = decoded && response.isResolveContentValue()
                         && response.resolveContent().isValueValue();
    FUZZ_CHECK(isValue == (successes == 1));
    if (!decoded) {
        return 0;
    }

    std::stringbuf     again;
    kofber::BerEncoder encoder;
    FUZZ_CHECK(0 == encoder.encode(&again, response));
    corvane::Response back;
    FUZZ_CHECK(0 == decode(&back, again.str()));
    FUZZ_CHECK(back == response);

    if (!isValue) {
        return 0;
    }
    const corvane::ResolveContentResponseValue &value =
        response.resolveContent().value();
    std::set<std::string> keys;
    std::set<std::string> offered;  // name, version and hash of each bundle
    for (const corvane::Resolution &r : value.resolutions()) {
        for (const corvane::ResolvedContentVersion &w : r.versions()) {
            if (w.contentType() == corvane::ContentType::e_BUNDLE) {
                offered.insert(std::string(w.contentName()) + '\n'
                               + std::string(w.version()) + '\n'
                               + std::string(w.typeData()));
            }
        }
    }
    for (const hlzt::ResolvedBundle &b : resolution.versions) {
        FUZZ_CHECK(offered.count(std::string(b.name) + '\n'
                                 + std::string(b.ratedVersion) + '\n'
                                 + std::string(b.hash)));
        corvane::ResolvedContentVersion w;
        w.contentName() = b.name;
        w.version()     = b.ratedVersion;
        std::string key;
        hlzi::ContentResolver::versionKey(&key, w);
        FUZZ_CHECK(keys.insert(key).second);
    }
    FUZZ_CHECK(resolution.versionResolutionKey == value.resolutionKey());
    FUZZ_CHECK(resolution.cacheValid == value.cacheValid());
    return 0;
}

}  // namespace fuzz_corvaneresponse
