// What a library loaded into the program hands the DLL peer manager: a
// connecting message (its card as the first payload) and later messages
// for the router, as scatter lists of random pieces.  A card that does not
// load connects nothing; whatever passes to the router is the library's
// message with the identity option appended.  No input may crash or hang.

#include <larx_dllproxymanager.h>

#include <wybip_wybhandler.h>

#include <kuwb_blob.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <mefp_eventdispatcher.h>

#include "support/fuzz_input.h"

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz_larx_dllpeer {

namespace {

struct CountingRouter : wybip::WybHandler {
    int handed = 0;
    using wybip::WybHandler::handleMessage;
    int handleMessage(wybip::WybHandler *, kuwb::Blob *message) override
    {
        FUZZ_CHECK(message->length() >= 0);
        ++handed;
        return 0;
    }
    const char *name() const override { return "router"; }
};

struct Dropping : mefp::EventDispatcher {
    void dispatch(const Event &) override {}
};

void receive(const char *const *, const int *, int) {}

// `bytes` cut into pieces of `piece` bytes.
struct Scatter {
    std::vector<const char *> buffers;
    std::vector<int>          lengths;
    Scatter(const std::string &bytes, std::size_t piece)
    {
        for (std::size_t at = 0; at < bytes.size();) {
            const std::size_t n = std::min(bytes.size() - at, piece);
            buffers.push_back(bytes.data() + at);
            lengths.push_back(int(n));
            at += n;
        }
    }
};

}  // close unnamed namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput                     in(data, size);
    const std::size_t             pieceA = std::size_t(in.takeInRange(1, 64));
    const std::size_t             pieceB = std::size_t(in.takeInRange(1, 64));
    const std::string             card   = in.takeBytes(std::size_t(in.takeInRange(0, 512)));
    const std::string             other  = in.takeRest();
    kuwb::PooledBlobBufferFactory factory(64);
    CountingRouter                router;
    Dropping                      gui;
    {
        larx::DllProxyManager manager(&factory, &router, &gui);
        Scatter               first(card, pieceA);
        manager.connect(first.buffers.data(), first.lengths.data(), int(first.buffers.size()),
                        &receive);
        const int connected = router.handed;  // the logon, when the card loaded
        FUZZ_CHECK(connected == 0 || connected == 1);
        Scatter second(other, pieceB);
        manager.sendMessage(second.buffers.data(), second.lengths.data(),
                            int(second.buffers.size()), &receive);
        FUZZ_CHECK(router.handed <= connected * 2);
        manager.stopPeer(&receive);
    }
    return 0;
}

}  // namespace fuzz_larx_dllpeer
