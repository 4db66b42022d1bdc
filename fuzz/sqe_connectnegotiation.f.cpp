// The broker's answer to the connect request: a fuzzed CONNECT_RSP handed
// to the negotiator's response handler.  Nothing may crash or hang; the
// completion runs exactly once, true only for a decoded SUCCESS answer,
// and the refusal callback only after a false completion.

#include <sqei_brokersession.h>
#include <sqei_brokersessionnegotiator.h>

#include <sqep_brokermsgconnect.h>
#include <sqep_brokermsgenum.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <fuzz_input.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace fuzz_sqe_connectnegotiation {
namespace {

namespace msg = sqep_brokermsg;

struct Harness {
    kuwb::PooledBlobBufferFactory           d_factory{64};
    std::unique_ptr<sqei::BrokerSession>    d_session;
    std::unique_ptr<sqei::BrokerSessionNegotiator> d_negotiator;
    int                                     d_refused = 0;

    Harness()
    {
        d_session = std::make_unique<sqei::BrokerSession>(
            sqei::BrokerSession::EventHandler(), &d_factory,
            sqei::BrokerSessionConfig());
        d_session->start();
        d_negotiator = std::make_unique<sqei::BrokerSessionNegotiator>(
            &d_factory, msg::ConnectRequest(), [this] { ++d_refused; });
        d_negotiator->setBrokerSession(d_session.get());
    }
};

Harness &harness()
{
    static Harness h;
    return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t         size)
{
    Harness   &h = harness();
    kuwb::Blob packet(&h.d_factory);
    kuwb::BlobUtil::appendBytes(&packet, reinterpret_cast<const char *>(data),
                                int(size));
    int  calls  = 0;
    bool result = false;
    h.d_refused = 0;
    const bool more = h.d_negotiator->onResponse(packet, [&](bool ok) {
        ++calls;
        result = ok;
        FUZZ_CHECK(0 == h.d_refused);
    });
    FUZZ_CHECK(!more);
    FUZZ_CHECK(1 == calls);
    if (result) {
        FUZZ_CHECK(msg::ErrorClass::e_SUCCESS ==
                   h.d_negotiator->connectResponse().result().errorClass());
    }
    FUZZ_CHECK(h.d_refused <= 1 && !(result && h.d_refused));
    h.d_session->eventQueue().reset();
    return 0;
}

}  // namespace fuzz_sqe_connectnegotiation
