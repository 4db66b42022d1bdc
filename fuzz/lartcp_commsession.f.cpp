// Byte streams from the host, delivered to the host link's comm session in
// segments of sizes chosen by the input, with or without the identity
// option appended.  Checks what the session promises: the delivered
// messages are the stream's frames in order (each as long as its length
// word), nothing is delivered after a corrupt length, and with the
// identity appended a frame that the stand-in host's independent codec
// reads is delivered as the same message with exactly one option more, and
// no frame, however damaged, changes the identity option itself.

#include <lartcp_commsession.h>

#include <ostrel_wirecodec.h>

#include <kuqmt_asyncchannel.h>
#include <kuqmt_datamsg.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrs_timeinterval.h>

#include <fuzz_input.h>
#include <fuzz_quietlogging.h>

#include <arpa/inet.h>

#include <cstdint>
#include <string>
#include <vector>

namespace fuzz_lartcp_commsession {

namespace {

std::string text(const kuwb::Blob &blob)
{
    std::string s;
    kuwb::BlobUtil::copyToString(&s, blob);
    return s;
}

// Calls the one read again while the data holds what it asked for, as the
// channel pool does.
class Channel : public kuqmt_AsyncChannel {
  public:
    explicit Channel(kuwb::BlobBufferFactory *factory) : d_data(factory) {}
    int read(int n, const BlobBasedReadCallback &cb) override
    {
        if (d_closed) {
            return -6;
        }
        d_needed   = n;
        d_callback = cb;
        return 0;
    }
    int read(int, const ReadCallback &) override { return -1; }
    int timedRead(int, const kyrs::TimeInterval &, const BlobBasedReadCallback &) override
    {
        return -1;
    }
    int timedRead(int, const kyrs::TimeInterval &, const ReadCallback &) override { return -1; }
    int write(const kuqmt_DataMsg &, int, void *) override { return -1; }
    int write(const kuqmt_DataMsg &, void *) override { return -1; }
    int write(const std::shared_ptr<kuwb::Blob> &, int) override { return -1; }
    int write(const kuwb::Blob &, int) override { return 0; }
    int setSocketOption(int, int, int) override { return 0; }
    void cancelRead() override {}
    void close() override
    {
        d_closed   = true;
        d_callback = nullptr;
    }
    kuqso_IPv4Address localAddress() const override
    {
        return kuqso_IPv4Address(htonl(0x7f000001), 40000);
    }
    kuqso_IPv4Address peerAddress() const override
    {
        return kuqso_IPv4Address(htonl(0x7f000001), 55777);
    }
    void deliver(const std::string &bytes)
    {
        kuwb::BlobUtil::appendBytes(&d_data, bytes.data(), int(bytes.size()));
        while (d_callback && d_needed > 0 && d_data.length() >= d_needed) {
            int  needed   = 0;
            auto callback = d_callback;
            callback(0, &needed, &d_data, 1);
            d_needed = needed;
        }
    }

    kuwb::Blob            d_data;
    int                   d_needed = 0;
    BlobBasedReadCallback d_callback;
    bool                  d_closed = false;
};

std::uint32_t lengthWord(const std::string &s, std::size_t at)
{
    return std::uint32_t(std::uint8_t(s[at])) << 24 | std::uint32_t(std::uint8_t(s[at + 1])) << 16
           | std::uint32_t(std::uint8_t(s[at + 2])) << 8 | std::uint32_t(std::uint8_t(s[at + 3]));
}

}  // close unnamed namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz_quietlogging::start();
    static const bool         resolverSet = [] {
        lartcp::CommSession::setNameResolver([](std::string *, std::uint32_t) { return -1; });
        return true;
    }();
    (void)resolverSet;

    FuzzInput                     in(data, size);
    const bool                    append = in.takeBool();
    kuwb::PooledBlobBufferFactory factory(in.takeInRange(1, 64));
    Channel                       channel(&factory);
    std::vector<std::string>      delivered;
    std::string                   identity;
    {
        lartcp::CommSession session(&channel, true, true, &factory);
        identity = text(session.identityOption());
        session.setAppendIdentity(append);
        session.setReceiveCallback([&](kuwb::Blob *m) { delivered.push_back(text(*m)); });
        static_cast<larwyb::CommSession &>(session).start();

        std::string stream;
        while (in.remaining() > 0 && !channel.d_closed) {
            const int   segment = in.takeInRange(1, 300);
            std::string bytes   = in.takeBytes(std::size_t(segment));
            stream += bytes;
            channel.deliver(bytes);
        }

        // The frames of the stream, in order, up to a corrupt length.
        std::size_t at = 0, index = 0;
        while (stream.size() - at >= 4) {
            const std::uint32_t length = lengthWord(stream, at);
            if (length < 4 || length > 256u * 1024u * 1024u) {
                FUZZ_CHECK(channel.d_closed);
                break;
            }
            if (stream.size() - at < length) {
                break;
            }
            const std::string frame = stream.substr(at, length);
            FUZZ_CHECK(index < delivered.size());
            const std::string &got = delivered[index];
            if (!append) {
                FUZZ_CHECK(got == frame);
            }
            else {
                ostrel::Message original, stamped;
                if (0 == ostrel::WireCodec::decode(&original, frame)) {
                    FUZZ_CHECK(got.size() == frame.size() + identity.size());
                    FUZZ_CHECK(0 == ostrel::WireCodec::decode(&stamped, got));
                    FUZZ_CHECK(stamped.options.size() == original.options.size() + 1);
                    original.options.push_back(stamped.options.back());
                    FUZZ_CHECK(stamped == original);
                    FUZZ_CHECK(stamped.options.back().contentType
                               == "application/json;domain=incore");
                }
            }
            at += length;
            ++index;
        }
        FUZZ_CHECK(index == delivered.size());
        FUZZ_CHECK(text(session.identityOption()) == identity);
        session.setReceiveCallback({});
    }
    return 0;
}

}  // namespace fuzz_lartcp_commsession
