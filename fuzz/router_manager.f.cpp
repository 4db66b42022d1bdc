// The router manager over sequences of messages from three fake peers, all
// on the caller's thread (no thread pool): raw bytes, well-formed requests
// with fuzzed ids, flags, URLs and options, answers and cancels for what a
// peer received, client cancels, time-out and group checks, and peers that
// start or stop refusing deliveries.  Checks: `handleMessage` returns 0 or a
// parse code (c * 10 - 1); every message delivered to a peer parses; and
// after every peer has logged off no session, request, group, buffered
// request, time-out or handler record is left in any router.

#include <wybr_routermanager.h>

#include <wybi_commandutil.h>
#include <wybi_routercommand.h>
#include <wybip_wybhandler.h>
#include <wybp_messageheader.h>
#include <wybp_messageutil.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrs_highresolutiontimer.h>

#include <fuzz_input.h>
#include <fuzz_quietlogging.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fuzz_router_manager {

namespace {

using wybp::MessageHeader;
using wybp::MessageUtil;

// Keeps what it is given (routed messages only) and answers `result`.
class FakePeer : public wybip::WybHandler {
  public:
    explicit FakePeer(const char *name) : d_name(name) {}
    int handleMessage(wybip::WybHandler *, kuwb::Blob *message) override
    {
        // Every delivery must have a header that parses, whether the peer then accepts it or not.
        MessageHeader header;
        FUZZ_CHECK(0 == MessageUtil::loadHeader(&header, *message));
        // A message with both ids zero is not kept, so the answers in the main loop go only to
        // messages that carry a session or request id.
        if (header.sessionId != 0 || header.requestId != 0) {
            // Drops the oldest header once 65 are held, so the list never grows beyond 65.
            if (received.size() > 64) {
                received.erase(received.begin());
            }
            // Stored before `result` is returned, so a delivery the peer refuses is kept too and
            // may be answered later.
            received.push_back(header);
        }
        return result;
    }
    using wybip::WybHandler::handleMessage;
    const char *name() const override { return d_name; }

    std::vector<MessageHeader> received;
    std::vector<MessageHeader> sent;
    // Returned for every delivery, command answers included. Zero accepts; the main loop sets it
    // to 3 to refuse, and it stays so until it is set back.
    int                        result = 0;

  private:
    const char *d_name;
};

const char *const k_URLS[] = {"hv://svc/x", "hv://svc/a/b/c?q", "hv://other/y", "hv://",
                              ".logon", "hv://svc.grid/x", "svc"};

// Owns the manager and the peers it talks to. `peers` is declared after `manager` and would be
// destroyed before it, which is why the test resets the manager itself at the end.
struct Harness {
    kuwb::PooledBlobBufferFactory        factory{64};
    std::unique_ptr<wybr::RouterManager> manager;
    FakePeer                             peers[3] = {FakePeer("a"), FakePeer("b"),
                                                     FakePeer("c")};

    // Hands the message to the manager and checks the result code. Results of 0, -1, -11 and -21
    // pass; -10 or any positive value fails. Every message in this test goes through here.
    int deliver(FakePeer &from, kuwb::Blob *message)
    {
        const int rc = manager->handleMessage(&from, message);
        FUZZ_CHECK(rc == 0 || (rc < 0 && (-rc) % 10 == 1));
        return rc;
    }

    // Stricter than `deliver`: a command built here is well formed, so it must return exactly 0,
    // even when the peer is refusing deliveries.
    void command(FakePeer &from, const wybi::RouterCommand &c)
    {
        kuwb::Blob message(&factory);
        FUZZ_CHECK(0 == wybi::CommandUtil::encodeCommand(&message, &factory, 0, 0, c));
        FUZZ_CHECK(0 == deliver(from, &message));
    }

    // Builds a message from the fuzzed fields and delivers it. The opcode and status are narrowed
    // to 8 bits and the flags to 16, so callers should pass values that fit.
    void send(FakePeer &from, int opcode, std::uint32_t sid, std::uint32_t rid, int flags,
              std::string_view url, int status, const kuwb::Blob &options)
    {
        kuwb::Blob message(&factory);
        // Fields that cannot be built into a message are not a failure; the step then sends
        // nothing.
        if (0 != MessageUtil::buildMessage(&message, static_cast<std::uint8_t>(opcode), sid, rid,
                                           url, static_cast<std::uint8_t>(status),
                                           static_cast<std::uint16_t>(flags), options,
                                           kuwb::Blob())) {
            return;
        }
        deliver(from, &message);
    }
};

// Returns an option area holding at most one option. Choice 0 leaves it empty, 1 to 3 write
// options of a fixed shape, and 4 writes a type from 0 to 127 with up to 12 raw bytes.
kuwb::Blob takeOptions(FuzzInput &in, kuwb::BlobBufferFactory *factory)
{
    kuwb::Blob area(factory);
    const int  which = in.takeInRange(0, 4);
    if (which == 1) {
        // Only the last of the four bytes varies, from 0 to 3.
        const char seconds[] = {0, 0, 0, static_cast<char>(in.takeInRange(0, 3))};
        MessageUtil::appendOption(&area, 37, seconds, 4);
    }
    else if (which == 2) {
        // The name is one of "g0", "g1" and "g2", so separate requests often share a group. Values
        // in a braced list are evaluated left to right, so the two draws come from the input in a
        // fixed order.
        const char group[] = {1, 1, 0, 0, 'g', static_cast<char>('0' + in.takeInRange(0, 2)),
                              static_cast<char>(in.takeInRange(0, 9)), 1};
        MessageUtil::appendOption(&area, 34, group, 8);
    }
    else if (which == 3) {
        MessageUtil::appendOption(&area, 38, "", 0);
    }
    else if (which == 4) {
        const std::string raw = in.takeBytes(static_cast<std::size_t>(in.takeInRange(0, 12)));
        MessageUtil::appendOption(&area, static_cast<std::uint8_t>(in.takeInRange(0, 127)),
                                  raw.data(), static_cast<int>(raw.size()));
    }
    return area;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz_quietlogging::start();

    FuzzInput in(data, size);
    Harness   h;

    wybr::RouterManagerConfig config;
    config.blobBufferFactory               = &h.factory;
    // All work is done inside the calls below, so the record counts at the end are settled when
    // they are read.
    config.noThreadPool                    = true;
    config.routing.numQueues               = in.takeBool() ? 4 : 1;
    config.routing.requestGroupsEnabled    = in.takeBool();
    config.routing.timeoutsEnabled         = in.takeBool();
    config.routing.cancelReasons           = in.takeBool();
    // This and the next two settings are at most 3, so a run of 200 steps can reach the limits
    // they set.
    config.routing.noHandlerPolicy         = static_cast<std::uint32_t>(in.takeInRange(0, 3));
    config.routing.rateWindowLimit         = static_cast<std::uint32_t>(in.takeInRange(0, 2));
    config.routing.maxRetries              = static_cast<std::uint32_t>(in.takeInRange(0, 3));
    h.manager.reset(new wybr::RouterManager(config));
    FUZZ_CHECK(0 == h.manager->start());

    // All three peers log on before any of them registers a URL.
    for (FakePeer &peer : h.peers) {
        wybi::RouterCommand logon;
        logon.makeLogon().makeLocalIdentification() = "fuzz";
        h.command(peer, logon);
    }
    for (int i = 1; i < 3; ++i) {
        wybi::RouterCommand reg;
        reg.makeRegisterAsUrlHandler().urls = {i == 1 ? "hv://svc" : "hv://grid"};
        h.command(h.peers[i], reg);
    }

    // Stops when the input is used up or after 200 steps, whichever comes first.
    for (int steps = 0; in.remaining() > 0 && steps < 200; ++steps) {
        FakePeer &peer = h.peers[in.takeInRange(0, 2)];
        switch (in.takeInRange(0, 6)) {
        case 0: {   // raw bytes
            // Up to 80 bytes, possibly none. Bytes that do not parse are fine, since `deliver`
            // accepts the parse codes.
            const std::string bytes = in.takeBytes(static_cast<std::size_t>(in.takeInRange(0, 80)));
            kuwb::Blob        message(&h.factory);
            message.setLength(static_cast<int>(bytes.size()));
            // The message already has its length; an empty one has nothing to copy.
            if (!bytes.empty()) {
                kuwb::BlobUtil::copyIn(&message, 0, bytes.data(), static_cast<int>(bytes.size()));
            }
            h.deliver(peer, &message);
        } break;
        case 1: {   // a request
            // Four session ids and six request ids give only 24 pairs, so ids are soon reused
            // while an earlier request may still be open. Zero is in both ranges.
            const std::uint32_t sid   = static_cast<std::uint32_t>(in.takeInRange(0, 3));
            const std::uint32_t rid   = static_cast<std::uint32_t>(in.takeInRange(0, 5));
            const int           flags = in.takeInRange(0, 7);
            const char         *url   = k_URLS[in.takeInRange(0, 6)];
            h.send(peer, MessageHeader::e_REQUEST, sid, rid, flags, url, 0,
                   takeOptions(in, &h.factory));
        } break;
        case 2: {   // answer something it received
            if (peer.received.empty()) {
                break;
            }
            // The test above keeps the modulus from being zero. With 7 headers held, a draw of 40
            // picks index 40 % 7 = 5. The header stays in the list, so one request can be answered
            // twice, or answered after it was cancelled.
            const MessageHeader r =
                peer.received[static_cast<std::size_t>(in.takeInRange(0, 63))
                              % peer.received.size()];
            if (in.takeBool()) {
                h.send(peer, MessageHeader::e_RESPONSE, r.sessionId, r.requestId,
                       in.takeInRange(0, 3), "", 0, kuwb::Blob());
            }
            else {
                h.send(peer, MessageHeader::e_CANCEL_RESPONSE, r.sessionId, r.requestId,
                       in.takeInRange(0, 1), "", in.takeInRange(0, 7), kuwb::Blob());
            }
        } break;
        case 3:   // a client cancel
            // The ids come from the same ranges as the requests, so a cancel may hit an open
            // request, a finished one or one that was never sent.
            h.send(peer, MessageHeader::e_CANCEL_REQUEST,
                   static_cast<std::uint32_t>(in.takeInRange(0, 3)),
                   static_cast<std::uint32_t>(in.takeInRange(0, 5)), 0, "", 0, kuwb::Blob());
            break;
        case 4: {   // housekeeping
            const int which = in.takeInRange(0, 2);
            if (which == 0) {
                // Adds 0 to 4 seconds to the real timer, so time-outs can fall due without the
                // test waiting. The `LL` factor makes the product 64-bit; 4,000,000,000 does not
                // fit in a 32-bit `int`.
                h.manager->checkTimeouts(kyrs::HighResolutionTimer::nanoseconds()
                                         + in.takeInRange(0, 4) * 1000000000LL);
            }
            else if (which == 1) {
                h.manager->checkRequestGroups();
            }
            else {
                h.manager->handlerAvailable();
            }
        } break;
        case 5:   // starts or stops refusing deliveries
            peer.result = in.takeBool() ? 0 : 3;
            break;
        // The peer ends the step logged on again, so the loop after the steps can log off every
        // peer. `received` is not cleared, so later answers may name requests from before the
        // logoff.
        case 6: {   // logs off and on again
            wybi::RouterCommand off;
            off.makeLogoff();
            h.command(peer, off);
            wybi::RouterCommand on;
            on.makeLogon().makeLocalIdentification() = "fuzz";
            h.command(peer, on);
        } break;
        }
    }

    // Peers that still refuse deliveries log off as well, and the counts below must come to zero
    // all the same.
    for (FakePeer &peer : h.peers) {
        wybi::RouterCommand off;
        off.makeLogoff();
        h.command(peer, off);
    }
    FUZZ_CHECK(0 == h.manager->numRouterRecords());
    FUZZ_CHECK(0 == h.manager->numHandlerRecords());
    // Destroys the manager while the peers still exist, because it may hold pointers to them.
    h.manager.reset();
    return 0;
}

}  // namespace fuzz_router_manager
