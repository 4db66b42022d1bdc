// The host's byte stream as the shared-memory handler cuts it into routing
// messages (`larshm::ShmWybHandler`): any bytes, arriving in reads of any
// size, either become whole messages handed to the router (each exactly
// its length word long) or end the link once, without a crash or unbounded
// buffering.
//
// Input: a byte of read-size choice, then the stream.

#include <fuzz_input.h>

#include <larshm_shmwybhandler.h>

#include <ephn_socket.h>
#include <mefp_eventdispatcher.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace fuzz_larshm_stream {

namespace {

class Socket : public ephn::Socket, public mefp::EventDispatcher {
  public:
    char    *area = nullptr;
    int      size = 0;
    Callback pending;

    void read(void *buffer, int n, const Callback& callback) override
    {
        area    = static_cast<char *>(buffer);
        size    = n;
        pending = callback;
    }
    void write(const void *, int, const Callback&) override {}
    mefp::EventDispatcher *eventDispatcher() override { return this; }
    void dispatch(const Event&) override {}
};

class Router : public wybip::WybHandler {
  public:
    int handleMessage(wybip::WybHandler *, kuwb::Blob *message) override
    {
        if (message->length() < 4) {
            __builtin_trap();
        }
        unsigned char word[4];
        kuwb::BlobUtil::copyOut(reinterpret_cast<char *>(word), *message, 4);
        const unsigned length = unsigned(word[0]) << 24 | unsigned(word[1]) << 16 |
                                unsigned(word[2]) << 8 | word[3];
        if (length != unsigned(message->length())) {
            __builtin_trap();  // not cut at its length word
        }
        return 0;
    }
    const char *name() const override { return "router"; }
};

}  // close unnamed namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput                     in(data, size);
    const int                     chunk = in.takeInRange(1, 256);
    kuwb::PooledBlobBufferFactory factory(64);
    Socket                        socket;
    Router                        router;
    int                           closed = 0;
    {
        larshm::ShmWybHandler handler(&router, &socket, &factory, "fuzz",
                                      [&closed] { ++closed; });
        handler.startRead();
        std::string stream = in.takeRest();
        std::size_t at     = 0;
        while (socket.pending && at < stream.size()) {
            const int n = int(std::min<std::size_t>(
                std::min<std::size_t>(std::size_t(chunk), std::size_t(socket.size)),
                stream.size() - at));
            std::memcpy(socket.area, stream.data() + at, std::size_t(n));
            at += std::size_t(n);
            ephn::Socket::Callback callback = socket.pending;
            socket.pending                  = nullptr;
            callback(0, n);
        }
        if (closed > 1) {
            __builtin_trap();
        }
    }
    return 0;
}

}  // namespace fuzz_larshm_stream
