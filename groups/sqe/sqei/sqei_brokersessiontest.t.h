#ifndef INCLUDED_SQEI_BROKERSESSIONTEST_T
#define INCLUDED_SQEI_BROKERSESSIONTEST_T

// Test support for the broker session (not part of the library): control
// packets of any protocol message (the broker's answers included), data
// packets, and an in-memory channel that records what is written to it.

#include <sqep_bodycodec.h>
#include <sqep_packetheader.h>
#include <sqep_protocolutil.h>
#include <sqep_topicbuffer.h>

#include <moxsc_channel.h>
#include <moxsc_status.h>

#include <kofber_berencoder.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_outblobstreambuf.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_managedptr.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sqei_test {

// The bytes of a packet of `type` carrying `message` in BER.
template <class MESSAGE>
std::string controlPacket(int type, const MESSAGE &message)
{
    kuwb::PooledBlobBufferFactory factory(256);
    kuwb::Blob                    blob(&factory);
    {
        const kofber::BerEncoderOptions options =
            sqep::BodyCodec::encoderOptions();
        kofber::BerEncoder     encoder(&options);
        kuwb::OutBlobStreamBuf buffer(&blob);
        encoder.encode(&buffer, message);
    }
    std::string body;
    kuwb::BlobUtil::copyToString(&body, blob);
    std::string bytes(8, '\0');
    bytes += body;
    bytes.resize((bytes.size() + 3) & ~std::size_t(3), '\0');
    sqep::PacketHeader header(type);
    header.setLength(std::uint32_t(bytes.size()));
    bytes.replace(0, 8, header.data(), 8);
    return bytes;
}

// A data packet of `type` with one message of `data` per entry of `data`
// on `topic`; PERSISTENT_SUBSCRIPTION_DATA carries `seqBytes` (8 bytes).
inline std::string dataPacket(int                             type,
                              const std::vector<std::string> &data,
                              const std::string &seqBytes = std::string(8, '\0'),
                              std::uint32_t      topicId  = 42,
                              const sqep::TopicBuffer *given = nullptr)
{
    std::string bytes(8, '\0');
    if (sqep::PacketType::e_PERSISTENT_SUBSCRIPTION_DATA == type) {
        bytes += seqBytes;
    }
    else {
        bytes += std::string(4, '\0');
    }
    for (const std::string &d : data) {
        bytes.resize((bytes.size() + 3) & ~std::size_t(3), '\0');
        sqep::TopicBuffer topic;
        topic.reset(topicId);
        if (given) {
            topic = *given;  // a header with tags and version, as given
        }
        std::string header(topic.data(), std::size_t(topic.headerLength()));
        sqep::ProtocolUtil::setDataLength(&header[0], int(d.size()));
        bytes += header + d;
    }
    bytes.resize((bytes.size() + 3) & ~std::size_t(3), '\0');
    sqep::PacketHeader header(type);
    header.setLength(std::uint32_t(bytes.size()));
    bytes.replace(0, 8, header.data(), 8);
    return bytes;
}

inline kuwb::Blob blobOf(kuwb::BlobBufferFactory *factory,
                         const std::string       &bytes)
{
    kuwb::Blob blob(factory);
    kuwb::BlobUtil::appendBytes(&blob, bytes.data(), int(bytes.size()));
    return blob;
}

// A shared pointer to `channel` that owns nothing, for channels that the
// test keeps alive longer than the session holding them.
inline std::shared_ptr<moxsc::Channel> unowned(moxsc::Channel *channel)
{
    return std::shared_ptr<moxsc::Channel>(std::shared_ptr<void>(), channel);
}

// A channel that keeps what is written and answers writes with a chosen
// status category.
class RecordingChannel : public moxsc::Channel {
  public:
    int read(moxsc::Status *, int, const ReadCallback &callback,
             const kyrs::TimeInterval &) override
    {
        std::lock_guard<std::mutex> guard(d_lock);
        d_readCallback = callback;
        return 0;
    }

    // Hands `bytes` to the pending read (none: nothing happens).
    void deliver(const std::string &bytes)
    {
        ReadCallback callback = takeRead();
        if (callback) {
            kuwb::PooledBlobBufferFactory factory(64);
            kuwb::Blob                    blob(&factory);
            kuwb::BlobUtil::appendBytes(&blob, bytes.data(), int(bytes.size()));
            int numNeeded = 0;
            callback(moxsc::Status(), &numNeeded, &blob, this);
        }
    }

    // Ends the pending read with a failure of `category`.
    void failRead(int category)
    {
        ReadCallback callback = takeRead();
        if (callback) {
            kuwb::Blob blob;
            int        numNeeded = 0;
            callback(moxsc::Status(0, category, -1), &numNeeded, &blob, this);
        }
    }

    // The bytes written so far.
    std::vector<std::string> written() const
    {
        std::lock_guard<std::mutex> guard(d_lock);
        return d_written;
    }

    int write(moxsc::Status *status, const kuwb::Blob &data, int) override
    {
        std::string bytes;
        kuwb::BlobUtil::copyToString(&bytes, data);
        {
            std::lock_guard<std::mutex> guard(d_lock);
            d_written.push_back(bytes);
        }
        const int category = d_writeCategory.load();
        if (moxsc::Status::e_SUCCESS == category) {
            return 0;
        }
        if (status) {
            *status = moxsc::Status(0, category, -1);
        }
        return 1;
    }

    void cancelRead() override {}
    void close() override
    {
        ++d_numClosed;
        if (d_onClose) {
            d_onClose();   // as a transport that reports its end at once
        }
    }
    void addObserver(moxsc::ChannelStateObserver *,
                     std::shared_ptr<void>) override
    {
    }
    void removeObserver(moxsc::ChannelStateObserver *) override {}
    void setUserData(kyrma::ManagedPtr<void>) override {}
    std::string peerUri() const override { return "test://broker"; }
    int         sourceId() const override { return 0; }
    void       *userData() const override { return nullptr; }

    // The packet types written so far.
    std::vector<int> writtenTypes() const
    {
        std::lock_guard<std::mutex> guard(d_lock);
        std::vector<int>            result;
        for (const std::string &p : d_written) {
            sqep::PacketHeader header;
            p.copy(header.data(), 8);
            result.push_back(header.type());
        }
        return result;
    }

    std::atomic<int> d_writeCategory{moxsc::Status::e_SUCCESS};
    std::atomic<int> d_numClosed{0};

    // Runs inside `close`, on the closing thread; set before use.
    std::function<void()> d_onClose;

  private:
    ReadCallback takeRead()
    {
        std::lock_guard<std::mutex> guard(d_lock);
        ReadCallback                callback;
        callback.swap(d_readCallback);
        return callback;
    }

    ReadCallback             d_readCallback;
    mutable std::mutex       d_lock;
    std::vector<std::string> d_written;
};

}  // namespace sqei_test

#endif
