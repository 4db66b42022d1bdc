// The length framing of persistent sessions fed through a read-callback
// manager in random chunkings: the continuous read (default splitter) and
// the negotiation read.  Messages must come out whole and in order, exactly
// as an independent parse of the whole stream finds them, and the read
// must end with the framing error (channel closed, or "Invalid message
// length") exactly where that parse finds an invalid length.  Never a hang.
//
// Input: a mode byte (bit 0: negotiation; the rest picks the header
// length), a count of chunk sizes and the sizes, then the stream.

#include <fuzz_input.h>
#include <fuzz_quietlogging.h>

#include <moxs_persistentappsession.h>
#include <moxs_persistentsession.h>
#include <moxsc_channelpartialimp.h>
#include <moxsc_readcbmanager.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fuzz_persistent_framing {

namespace {

// A channel whose reads are served by a manager with a hand-run
// scheduler; what it is fed arrives through `feed`.
class FuzzChannel : public moxsc::ChannelPartialImp {
  public:
    FuzzChannel()
    : d_manager(
          [this](const moxsc::ReadCbManager::Functor &functor,
                 const kyrs::TimeInterval            &time) {
              if (kyrs::TimeInterval() == time) {
                  d_due.push_back(functor);
              }
          },
          this)
    {
    }

    int read(moxsc::Status *status, int numBytes, const ReadCallback &callback,
             const kyrs::TimeInterval &) override
    {
        if (d_closed) {
            if (status) {
                *status = moxsc::Status(0, moxsc::Status::e_CONNECTION, -1);
            }
            return 1;
        }
        d_manager.read(numBytes, callback, kyrs::TimeInterval());
        return 0;
    }
    int write(moxsc::Status *, const kuwb::Blob &, int) override { return 0; }
    void cancelRead() override {}
    void close() override { d_closed = true; }
    std::string peerUri() const override { return "tcp://fuzz:1"; }
    int sourceId() const override { return 3; }

    void runDue()
    {
        while (!d_due.empty()) {
            std::vector<moxsc::ReadCbManager::Functor> due;
            due.swap(d_due);
            for (auto &functor : due) {
                functor();
            }
        }
    }

    void feed(kuwb::Blob *data)
    {
        d_manager.onData(data);
        runDue();
    }

    bool d_closed = false;

  private:
    moxsc::ReadCbManager                       d_manager;
    std::vector<moxsc::ReadCbManager::Functor> d_due;
};

struct Collector : moxs::PersistentAppSession {
    explicit Collector(std::vector<std::string> *out) : d_out_p(out) {}
    void onMessage(const kuwb::Blob &message) override
    {
        std::string text;
        kuwb::BlobUtil::copyToString(&text, message);
        d_out_p->push_back(text);
    }
    moxs::PersistentSession *session() const override { return nullptr; }
    std::vector<std::string> *d_out_p;
};

std::uint32_t lengthAt(const std::string &stream, std::size_t at)
{
    return (std::uint32_t(std::uint8_t(stream[at])) << 24) |
           (std::uint32_t(std::uint8_t(stream[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(stream[at + 2])) << 8) |
           std::uint32_t(std::uint8_t(stream[at + 3]));
}

// The messages of `stream` whose length exceeds `minimum`, and whether
// the parse stopped at an invalid length.
std::vector<std::string> reference(const std::string &stream,
                                   std::uint32_t      minimum,
                                   std::size_t        wordAt,
                                   bool              *invalid)
{
    std::vector<std::string> result;
    std::size_t              at = 0;
    *invalid                    = false;
    while (stream.size() - at >= wordAt) {
        const std::uint32_t length = lengthAt(stream, at);
        if (length <= minimum || length > std::uint32_t(INT_MAX)) {
            *invalid = true;
            break;
        }
        if (stream.size() - at < length) {
            break;
        }
        result.push_back(stream.substr(at, length));
        at += length;
    }
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t         size)
{
    fuzz_quietlogging::start();
    FuzzInput  in(data, size);
    const int  mode         = in.takeByte();
    const bool negotiation  = mode & 1;
    const int  headerLength = 4 + (mode >> 1) % 8;
    std::vector<int> chunks(std::size_t(in.takeInRange(1, 16)));
    for (int &chunk : chunks) {
        chunk = in.takeInRange(1, 64);
    }
    const std::string stream = in.takeRest();

    kuwb::PooledBlobBufferFactory factory(7);   // lengths straddle buffers
    auto channel = std::make_shared<FuzzChannel>();
    std::vector<std::string> messages;
    std::vector<moxsc::Status> errors;
    {
        moxs::PersistentSession session(channel, nullptr);
        if (negotiation) {
            FUZZ_CHECK(0 == session.negotiate(
                                nullptr, kyrs::TimeInterval(3600, 0),
                                headerLength,
                                [&](const kuwb::Blob &data) {
                                    std::string text;
                                    kuwb::BlobUtil::copyToString(&text, data);
                                    const std::uint32_t length =
                                        lengthAt(text, 0);
                                    FUZZ_CHECK(length <= text.size());
                                    messages.push_back(text.substr(0, length));
                                    return true;
                                },
                                [&](const moxsc::Status &status) {
                                    errors.push_back(status);
                                }));
        }
        else {
            session.setAppSession(
                kyrma::ManagedPtrUtil::make<Collector>(nullptr, &messages));
            FUZZ_CHECK(0 == session.start());
        }
        channel->runDue();
        std::size_t at = 0;
        for (std::size_t i = 0; at < stream.size(); ++i) {
            const std::size_t n =
                std::min(std::size_t(chunks[i % chunks.size()]),
                         stream.size() - at);
            kuwb::Blob blob(&factory);
            kuwb::BlobUtil::appendBytes(&blob, stream.data() + at, int(n));
            channel->feed(&blob);
            at += n;
        }
    }

    bool invalid;
    const std::vector<std::string> expected =
        negotiation ? reference(stream, std::uint32_t(headerLength),
                                std::size_t(headerLength), &invalid)
                    : reference(stream, 4, 4, &invalid);
    FUZZ_CHECK(messages == expected);
    if (negotiation) {
        FUZZ_CHECK(errors.size() == (invalid ? 1u : 0u));
        if (invalid) {
            FUZZ_CHECK(errors[0] ==
                       moxsc::Status(3, moxsc::Status::e_GENERIC_ERROR, -1,
                                     "Invalid message length"));
        }
    }
    else {
        FUZZ_CHECK(channel->d_closed == invalid);
    }
    return 0;
}

}  // namespace fuzz_persistent_framing
