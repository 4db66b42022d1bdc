// The TLS channel (nirssl::SslAsyncChannel) after a real handshake with the
// test server engine: the server sends records of fuzzed plaintext, the
// ciphertext reaches the channel cut at fuzzed points, reads of fuzzed
// sizes are made between the deliveries, and the peer's data ends as the
// input says (nothing more, a close notify, a record that does not
// decrypt, or raw bytes).  Checks what the channel promises its reader:
// the reads get the sent bytes in order, each exactly the count it asked
// for, once that many have been sent; a read the data cannot fill gets
// nothing, unless the peer's data ended, when the first such read gets the
// end's state (2 closed, 3 failed) once and the reads behind it nothing.
//
// Input: a script of steps (one byte each, then the step's own bytes):
// a record (length byte, then that many bytes), a read (size 1 to 256), a
// delivery of what the server wrote so far cut at a fuzzed point; then one
// byte for the end.

#include <fuzz_input.h>
#include <fuzz_memorychannel.h>
#include <fuzz_quietlogging.h>

#include <nirssl_sslasyncchannel.h>
#include <nirssl_sslcontext.h>
#include <nirssl_sslcontextutil.h>
#include <nirssl_sslutil.h>
#include <nirssl_testcertificates.h>
#include <nirssl_testtlsengine.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <openssl/ssl.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace fuzz_tlsrecords {

namespace {

struct ReadResult {
    std::vector<int> states;  // one per call
    std::string      data;    // taken by the calls of state 0
};

std::shared_ptr<nirssl::SslContext> makeClientContext()
{
    nirssl::SslUtil::initialize();
    if (nirssl::SslAsyncChannel::asyncChannelIndex() < 0) {
        nirssl::SslAsyncChannel::setAsyncChannelIndex();
    }
    nirssl::SslCtxPtr  ctx = nirssl::SslUtil::createClientContext();
    const std::string &ca  = nirssl::TestCertificates::shared().ca().certificate;
    nirssl::SslContextUtil::addCaCertificates(ctx.get(), ca.data(), int(ca.size()));
    return std::make_shared<nirssl::SslContext>(std::move(ctx));
}

}  // close unnamed namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz_quietlogging::start();
    static const std::shared_ptr<nirssl::SslContext> context = makeClientContext();
    static const nirssl::TestTlsServerContext serverContext(
        nirssl::TestCertificates::shared().server());
    static kuwb::PooledBlobBufferFactory buffers(64);

    fuzz_memorychannel::MemoryChannel network(&buffers);
    nirssl::TestTlsEngine             server(&serverContext);
    std::vector<int>                  handshakes;
    // Reads' results outlive the channel: a late callback finds them.
    std::deque<ReadResult> results;
    std::vector<int>       wanted;
    {
        nirssl::SslAsyncChannel channel(
            &network, context, nirssl::SslAsyncChannel::e_CONNECT,
            [&handshakes](int status, nirssl::SslAsyncChannel *) {
                handshakes.push_back(status);
            },
            {}, SSL_VERIFY_PEER, {}, &buffers, "", false);
        FUZZ_CHECK(0 == channel.handshake());
        for (int round = 0; round < 10 && !server.handshakeDone() && !server.failed();
             ++round) {
            server.receive(network.takeWritten());
            network.deliver(server.takeOutput());
        }
        FUZZ_CHECK(server.handshakeDone());
        FUZZ_CHECK(handshakes == std::vector<int>{0});

        FuzzInput   in(data, size);
        std::string sent;     // the plaintext of the records sent
        std::string unsent;   // ciphertext written by the server, not delivered
        auto read = [&](int count) {
            results.emplace_back();
            ReadResult *result = &results.back();
            wanted.push_back(count);
            channel.read(count, [result, count](int state, int *needed, kuwb::Blob *blob, int) {
                result->states.push_back(state);
                if (0 == state) {
                    FUZZ_CHECK(blob->length() >= count);
                    std::string bytes;
                    kuwb::BlobUtil::copyToString(&bytes, *blob);
                    result->data += bytes.substr(0, std::size_t(count));
                    kuwb::BlobUtil::erase(blob, 0, count);
                }
                *needed = 0;
            });
            network.deliver("");  // what the network holds reaches the new read
        };
        for (int steps = 0; steps < 64 && in.remaining() > 1; ++steps) {
            switch (in.takeByte() % 3) {
              case 0: {
                const std::string plain = in.takeBytes(in.takeByte() + 1u);
                server.send(plain);
                sent += plain;
                unsent += server.takeOutput();
              } break;
              case 1:
                read(in.takeInRange(1, 256));
                break;
              case 2: {
                const std::size_t cut =
                    unsent.empty() ? 0 : std::size_t(in.takeInRange(0, int(unsent.size())));
                network.deliver(unsent.substr(0, cut));
                unsent.erase(0, cut);
              } break;
            }
        }
        int expectedEnd = 0;
        switch (in.takeByte() % 4) {
          case 1:
            server.shutdown();
            expectedEnd = 2;
            break;
          case 2:
            server.sendDamaged("damaged");
            expectedEnd = 3;
            break;
          case 3:
            unsent += in.takeRest();  // whatever else a peer could send
            expectedEnd = -1;         // may or may not decrypt as an end
            break;
        }
        unsent += server.takeOutput();
        network.deliver(unsent);
        if (expectedEnd > 0) {
            read(1);  // a read made after the end learns of it too
        }

        // The reads the sent bytes can fill, in order, get them.
        std::size_t at     = 0;
        std::size_t filled = 0;
        while (filled < wanted.size() && at + std::size_t(wanted[filled]) <= sent.size()) {
            FUZZ_CHECK(results[filled].states == std::vector<int>{0});
            FUZZ_CHECK(results[filled].data == sent.substr(at, std::size_t(wanted[filled])));
            at += std::size_t(wanted[filled]);
            ++filled;
        }
        for (std::size_t i = filled; i < wanted.size(); ++i) {
            const std::vector<int> &states = results[i].states;
            if (expectedEnd > 0 && i == filled) {
                FUZZ_CHECK(states == std::vector<int>{expectedEnd});
            }
            else if (expectedEnd < 0 && i == filled) {
                FUZZ_CHECK(states.size() <= 1);
                FUZZ_CHECK(states.empty() || states[0] == 2 || states[0] == 3);
            }
            else {
                FUZZ_CHECK(states.empty());
            }
        }
        channel.close();
    }
    FUZZ_CHECK(handshakes.size() == 1);
    return 0;
}

}  // namespace fuzz_tlsrecords
