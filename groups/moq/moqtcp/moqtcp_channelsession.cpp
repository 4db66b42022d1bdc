/*
 * Cuts incoming bytes into whole messages for a session and, to run without a network, queues
 * bytes between two in-memory ends. Bytes enter through onBytes, the framer collects them and
 * hands complete messages to receive; outgoing messages pass from write straight to the channel.
 * The in-memory ends share their pair's lock and queue, and nothing arrives until pump runs the
 * receivers on the caller's thread.
 */
#include <moqtcp_channelsession.h>

#include <kivl_logstream.h>
#include <kuwb_blobbuffer.h>
#include <kuwb_blobutil.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>

namespace moqtcp {
namespace {

KIVL_LOG_SET_CATEGORY("MOQ.TCP");

constexpr int k_HEADER = 8;

// The bytes go through unsigned char because a plain char may be signed, and a byte such as 0x80
// would then smear ones over the higher bits. 00 00 01 2C gives 300.
std::uint32_t lengthAt(const char *p)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return std::uint32_t(u[0]) << 24 | std::uint32_t(u[1]) << 16 | std::uint32_t(u[2]) << 8 | u[3];
}

kuwb::Blob blobOf(const char *data, int length, kyrma::Allocator *allocator)
{
    // Copies the bytes, since the framer erases its buffer after the callbacks while a receiver
    // may keep the blob. The array deleter matches new[].
    std::shared_ptr<char> bytes(new char[std::size_t(length)], std::default_delete<char[]>());
    std::copy(data, data + length, bytes.get());
    kuwb::Blob blob(allocator);
    blob.appendDataBuffer(kuwb::BlobBuffer(std::move(bytes), length));
    return blob;
}

}  // namespace

// ---- MessageFramer

MessageFramer::MessageFramer(int maximumMessageSize, kyrma::Allocator *allocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_maximum(maximumMessageSize)
{
}

int MessageFramer::append(const char *data, int length, const MessageCallback &callback)
{
    if (d_broken) {
        return -1;
    }
    d_pending.append(data, std::size_t(length));
    std::size_t at = 0;
    // Four bytes suffice to judge a length, so a bad one is caught before the rest arrives.
    // Messages completed earlier in the same call have already been delivered by then.
    while (d_pending.size() - at >= 4) {
        const std::uint32_t total = lengthAt(d_pending.data() + at);
        if (total < std::uint32_t(k_HEADER) || total > std::uint32_t(d_maximum)) {
            d_broken = true;
            d_pending.clear();
            return -1;
        }
        if (d_pending.size() - at < total) {
            break;
        }
        callback(blobOf(d_pending.data() + at, int(total), d_allocator_p));
        at += total;
    }
    // The callback must not call append on this framer: consumed messages are erased only here,
    // after the loop, and the buffer would change under it.
    d_pending.erase(0, at);
    return 0;
}

// ---- ByteChannel

ByteChannel::~ByteChannel() = default;

// ---- ChannelSession

ChannelSession::ChannelSession(const SessionConfig &config,
                               ByteChannel         *channel,
                               std::string_view     peerDescription,
                               kyrma::Allocator    *allocator)
: SessionPartialImp(config, allocator)
, d_channel_p(channel)
, d_peerDescription(peerDescription)
, d_framer(MessageFramer::k_DEFAULT_MAXIMUM, allocator)
{
}

ChannelSession::~ChannelSession() = default;

int ChannelSession::write(const kuwb::Blob &message)
{
    // A lock apart from d_readLock lets a message handler write an answer while onBytes still
    // holds the read lock.
    std::lock_guard<std::mutex> guard(d_writeLock);
    return d_channel_p->send(message);
}

void ChannelSession::closeChannel()
{
    d_channel_p->close();
}

std::string_view ChannelSession::peerDescription() const
{
    return d_peerDescription;
}

int ChannelSession::onBytes(const char *data, int length)
{
    std::lock_guard<std::mutex> guard(d_readLock);
    const bool wasBroken = d_framer.broken();
    const int  rc = d_framer.append(data, length, [this](const kuwb::Blob &message) { receive(message); });
    if (rc != 0 && !wasBroken) {
        KIVL_LOG_ERROR << "Received a byte stream that cannot be cut into messages from peer: "
                       << d_peerDescription << ". Closing the channel.";
        closeChannel();
    }
    return rc;
}

void ChannelSession::onChannelClosed()
{
    stop("Connection terminated", stopState(), true);
}

// ---- MemoryChannel

void MemoryChannel::setReceiver(const BytesCallback &onBytes, const ClosedCallback &onClosed)
{
    std::lock_guard<std::mutex> guard(d_pair_p->d_lock);
    d_onBytes  = onBytes;
    d_onClosed = onClosed;
}

int MemoryChannel::send(const kuwb::Blob &message)
{
    std::string bytes;
    kuwb::BlobUtil::copyToString(&bytes, message);
    {
        std::lock_guard<std::mutex> guard(d_pair_p->d_lock);
        if (d_failing || d_pair_p->d_closed) {
            return -1;
        }
        ++d_numSent;
    }
    // post takes the same non-recursive lock, so the block above must have released it. 1 -
    // d_index turns end 0 into 1 and 1 into 0.
    d_pair_p->post({1 - d_index, false, std::move(bytes)});
    return 0;
}

void MemoryChannel::close()
{
    {
        std::lock_guard<std::mutex> guard(d_pair_p->d_lock);
        if (d_pair_p->d_closed) {
            return;
        }
        // With the flag set, a second close from either end queues nothing. Messages already
        // queued still arrive before the ends.
        d_pair_p->d_closed = true;
    }
    // Both ends learn of the end, in queue order.
    d_pair_p->post({d_index, true, std::string()});
    d_pair_p->post({1 - d_index, true, std::string()});
}

void MemoryChannel::setFailing(bool failing)
{
    std::lock_guard<std::mutex> guard(d_pair_p->d_lock);
    d_failing = failing;
}

int MemoryChannel::numSent() const
{
    std::lock_guard<std::mutex> guard(d_pair_p->d_lock);
    return d_numSent;
}

// ---- MemoryChannelPair

MemoryChannelPair::MemoryChannelPair()
{
    for (int i = 0; i < 2; ++i) {
        d_ends[i].d_pair_p = this;
        d_ends[i].d_index  = i;
    }
}

void MemoryChannelPair::post(Item item)
{
    std::lock_guard<std::mutex> guard(d_lock);
    d_queue.push_back(std::move(item));
}

int MemoryChannelPair::pump(int chunkSize)
{
    int delivered = 0;
    for (;;) {
        Item                          item;
        MemoryChannel::BytesCallback  onBytes;
        MemoryChannel::ClosedCallback onClosed;
        {
            std::lock_guard<std::mutex> guard(d_lock);
            if (d_queue.empty()) {
                return delivered;
            }
            item = std::move(d_queue.front());
            d_queue.pop_front();
            // Callbacks are copied out and run unlocked, so a receiver may send, close or set a
            // new receiver.
            onBytes  = d_ends[item.to].d_onBytes;
            onClosed = d_ends[item.to].d_onClosed;
        }
        if (item.closed) {
            if (onClosed) {
                onClosed();
            }
            ++delivered;
            continue;
        }
        // Needs a chunkSize of at least 1. Five bytes with chunkSize 3 go out as 3 and 2 and count
        // as two; an empty message counts as none, and chunks without a receiver are counted but
        // dropped.
        for (std::size_t at = 0; at < item.bytes.size(); at += std::size_t(chunkSize)) {
            const int n = int(std::min(item.bytes.size() - at, std::size_t(chunkSize)));
            if (onBytes) {
                onBytes(item.bytes.data() + at, n);
            }
            ++delivered;
        }
    }
}

}  // namespace moqtcp
