// The resolver transport over fuzzed input: options decoded from fuzzed
// JSON, a fuzzed path and encoding given to `sendTo` or `send`, then fuzzed
// event batches delivered to the transport's handler.  Checks: the return
// is 0 or one of -1 to -4; a failure leaves an error status and sends
// nothing, a success sends one request of one payload; every event whose
// correlator is the request's calls back once, with a map status exactly
// for a response of one payload; other events call nothing.

#include <a_hlzhud_hudtransport.h>

#include <hudp_interface.h>
#include <hudp_requester.h>
#include <hudt_event.h>
#include <hudt_request.h>

#include <kemd_datum.h>
#include <kemd_datumjsonutil.h>
#include <kemd_manageddatum.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <fuzz_input.h>
#include <fuzz_quietlogging.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz_hudtransport {

namespace {

// Records requests; refuses when told.
class Requester : public hudp::Requester {
  public:
    void cancelRequest(const hudt::Correlator &) override {}
    // Sessions are refused, so `sendRequest` is the one way for a request to be recorded.
    int  openSession(kyrma::ManagedPtr<hudp::ClientSession> *,
                     const hudt::Correlator &, std::string_view) override
    {
        return -1;
    }
    int sendRequest(std::string_view url, const hudt::Request &request) override
    {
        // A refusal returns before anything is recorded; the check that a failed send leaves no
        // request depends on this order.
        if (d_refuse) {
            return d_refuse;
        }
        d_urls.emplace_back(url);
        d_requests.push_back(request);
        return 0;
    }

    // Zero accepts; any other value is handed back to the caller unchanged.
    int                        d_refuse = 0;
    std::vector<std::string>   d_urls;
    std::vector<hudt::Request> d_requests;
};

class Interface : public hudp::Interface {
  public:
    kyrma::ManagedPtr<hudp::Requester> createRequester(
                                       const EventCallback &callback) override
    {
        // Kept so that the harness can play the network and deliver event batches straight to the
        // transport's handler.
        d_callback     = callback;
        auto requester = kyrma::ManagedPtrUtil::make<Requester>(nullptr);
        // The plain pointer is taken before ownership moves to the caller, so it is good only
        // while the caller keeps the requester.
        d_requester    = requester.get();
        return kyrma::ManagedPtr<hudp::Requester>(std::move(requester));
    }
    int registerService(std::string_view, kyrma::ManagedPtr<hudp::Service>,
                        const hudt::RegistrationOptions &) override
    {
        return -1;
    }
    int unregisterService(hudp::Service *, std::string_view) override
    {
        return -1;
    }

    EventCallback d_callback;
    Requester    *d_requester = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz_quietlogging::start();
    // Buffers of 16 bytes make longer payloads span several: 40 bytes take two full buffers and
    // half of a third.
    kuwb::PooledBlobBufferFactory factory(16);

    FuzzInput         in(data, size);
    // The order of these reads is the input's layout: two flags, the encoding, a line of JSON, a
    // line of path, and everything after that for events.
    const bool        viaSend  = in.takeBool();
    const bool        refuse   = in.takeBool();
    const int         encoding = in.takeInRange(-1, 7);
    const std::string json     = in.takeUntil('\n');
    const std::string path     = in.takeUntil('\n');

    kemd::ManagedDatum options;
    if (0 != kemd::DatumJsonUtil::decodeFromString(&options, json)) {
        // Text that is not JSON becomes null options instead of ending the run, so the rest of the
        // input is still put to use.
        options.adopt(kemd::Datum::createNull());
    }

    Interface              interface;
    a_hlzhud::HudTransport transport(&interface);
    // The transport must have created its requester while being constructed, as the pointer is
    // null until then. A refusal gives 3, which the transport has to turn into a negative result
    // to pass the range check below.
    interface.d_requester->d_refuse = refuse ? 3 : 0;

    int        calls = 0, maps = 0;
    kuwb::Blob payload(&factory);
    // The path's bytes double as the payload, for `send` as well as for `sendTo`.
    kuwb::BlobUtil::appendBytes(&payload, path.data(), int(path.size()));
    const hlzp::Transport::ResponseCallback callback =
        [&](const kemd::Datum &status, const kuwb::Blob &) {
            ++calls;
            FUZZ_CHECK(status.type() == kemd::Datum::e_MAP
                       || status.type() == kemd::Datum::e_ERROR);
            maps += status.type() == kemd::Datum::e_MAP;
        };
    kemd::ManagedDatum status;
    const int          rc =
        viaSend ? transport.send(&status, payload, options.datum(), callback)
                         : transport.sendTo(&status, path, payload, encoding,
                                   options.datum(), callback);
    FUZZ_CHECK(rc <= 0 && rc >= -4);
    if (rc != 0) {
        FUZZ_CHECK(status.datum().type() == kemd::Datum::e_ERROR);
        FUZZ_CHECK(interface.d_requester->d_requests.empty());
        return 0;
    }
    FUZZ_CHECK(interface.d_requester->d_requests.size() == 1);
    // This refers into the recorded list, so it holds only while no further request is recorded.
    const hudt::Request &request = interface.d_requester->d_requests[0];
    FUZZ_CHECK(request.message.payload().size() == 1);
    FUZZ_CHECK(request.correlator.isObject());

    int expectedCalls = 0, expectedMaps = 0;
    while (in.remaining() > 0) {
        // A batch may be empty and is delivered all the same.
        std::vector<hudt::Event> batch(std::size_t(in.takeInRange(0, 3)));
        for (hudt::Event &event : batch) {
            event.type = hudt::EventType::Enum(in.takeInRange(0, 7));
            switch (in.takeInRange(0, 2)) {
              // Only the first choice gives an object correlator; the second is an integer from 0
              // to 255 and the default leaves the event's own. That is why `isObject()` is enough
              // below to recognise the request's events.
              case 0: event.correlator = request.correlator; break;
              case 1:
                event.correlator = hudt::Correlator(std::int64_t(in.takeByte()));
                break;
              default: break;
            }
            const int payloads = in.takeInRange(0, 2);
            for (int i = 0; i < payloads; ++i) {
                const std::string bytes = in.takeUntil('\n');
                kuwb::Blob        blob(&factory);
                kuwb::BlobUtil::appendBytes(&blob, bytes.data(), int(bytes.size()));
                // The payload's bytes are read first and its name second, each up to a newline.
                event.message.payload().emplace_back(in.takeUntil('\n'), blob);
            }
            if (event.correlator.isObject()) {
                // Every matching event counts, repeats included. A response with one payload
                // followed by one with two expects two calls but a single map; an integer
                // correlator adds to neither.
                ++expectedCalls;
                expectedMaps += event.type == hudt::EventType::e_RESPONSE_MESSAGE
                                && payloads == 1;
            }
        }
        interface.d_callback(batch);
    }
    // Totals are compared after the last batch, so a missing call, an extra one or a call for a
    // foreign correlator shows up as a difference.
    FUZZ_CHECK(calls == expectedCalls);
    FUZZ_CHECK(maps == expectedMaps);
    return 0;
}

}  // namespace fuzz_hudtransport
