/*
 * Cuts a channel's byte stream into length-framed messages. `negotiate` and `start` each give the
 * channel a lambda that shares `Life`, locks it and forwards to `onNegotiationRead` or `onRead`
 * while the session pointer is set; the destructor clears that pointer under the same lock. Both
 * handlers steer the channel through `*numNeeded`, the bytes wanted before the next call, with 0
 * ending the read. Bytes they do not erase stay in the channel's data, so what follows the last
 * negotiation message reaches the splitter after `start`.
 */
#include <moxs_persistentsession.h>

#include <moxs_persistentappsession.h>

#include <moxsc_channel.h>
#include <moxu_blobposition.h>

#include <kivl_logstream.h>
#include <kuwb_blobutil.h>
#include <kyrma_defaultallocator.h>
#include <kyrmt_mutex.h>
#include <kyrs_assert.h>
#include <kyrs_highresolutiontimer.h>
#include <kyrs_systemtime.h>

#include <algorithm>
#include <climits>
#include <cstdint>

namespace moxs {
namespace {

// The unit tests pick out this component's records by this category name.
KIVL_LOG_SET_CATEGORY("MOXS.PERSISTENTSESSION");

// The most bytes of a message that a trace dump shows.
const int k_MAX_DUMP = 1024;

// The big-endian length at the front of `data`, which holds 4 bytes.
std::uint32_t readLength(const kuwb::Blob &data)
{
    // Unsigned, because a signed char of 0x80 or more would extend its sign into the higher bytes
    // of the result.
    unsigned char bytes[4];
    moxu::BlobPositionUtil::copyOutUnchecked(reinterpret_cast<char *>(bytes),
                                             data, moxu::BlobPosition(0, 0),
                                             4);
    // The bytes 00 00 01 02 give 258.
    return (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) |
           (std::uint32_t(bytes[2]) << 8) | std::uint32_t(bytes[3]);
}

// Streams a bounded dump of a blob. It only borrows the blob, which must outlive the log
// statement.
struct Dump {
    const kuwb::Blob *d_blob_p;
};

std::ostream &operator<<(std::ostream &stream, const Dump &dump)
{
    return moxu::BlobPositionUtil::printRange(stream, *dump.d_blob_p,
                                              k_MAX_DUMP);
}

}  // namespace

// Shared by the session and its read lambdas, so it outlives the session for as long as a lambda
// holds it. `d_session_p` is tested and cleared under `d_mutex`; null means the session is gone.
struct PersistentSession::Life {
    kyrmt::Mutex       d_mutex;
    PersistentSession *d_session_p;
};

int PersistentSession::defaultSplitter(kuwb::Blob *message,
                                       int        *numNeeded,
                                       kuwb::Blob *data)
{
    // Cleared first because `onRead` takes a non-empty message to mean that a whole one was cut.
    message->removeAll();
    if (data->length() < 4) {
        *numNeeded = 4;
        return 0;
    }
    const std::uint32_t length = readLength(*data);
    // A message carries at least one byte after its length; a length that
    // an int cannot hold would make every later byte count negative.
    if (length <= 4 || length > std::uint32_t(INT_MAX)) {
        // `*numNeeded` is left as it was; the caller decides how the read ends.
        return -1;
    }
    // The request is for the whole message, not the missing part: with 8 of 16 bytes present it
    // asks for 16.
    if (data->length() < int(length)) {
        *numNeeded = int(length);
        return 0;
    }
    // The copy must come before the erase, which drops the same bytes from `data`.
    kuwb::BlobUtil::append(message, *data, 0, int(length));
    kuwb::BlobUtil::erase(data, 0, int(length));
    *numNeeded = 4;
    return 0;
}

PersistentSession::PersistentSession(std::shared_ptr<moxsc::Channel> channel,
                                     Splitter                        splitter,
                                     kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_channel(std::move(channel))
, d_message(d_allocator_p)
, d_splitter(splitter ? splitter : &defaultSplitter)
, d_started(false)
, d_lastActivity(0)
, d_life(std::make_shared<Life>())
{
    // Tests the member, since the parameter has already been moved from.
    KYRS_ASSERT(d_channel);
    d_life->d_session_p = this;
}

PersistentSession::~PersistentSession()
{
    // A read callback still queued on the channel finds the session gone.
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_life->d_mutex);
    // The guard unlocks at the end of this body, before the members are destroyed, so the mutex
    // still exists even if `d_life` holds the last reference.
    d_life->d_session_p = nullptr;
}

int PersistentSession::start()
{
    const std::string peer = d_channel->peerUri();
    KIVL_LOG_INFO << "Starting session with peer: " << peer;
    // Set before the read is issued: a message may arrive on the delivery thread at once, and a
    // later store here could replace its newer time.
    d_lastActivity = kyrs::HighResolutionTimer::nanoseconds();

    std::shared_ptr<Life> life = d_life;
    moxsc::Status         status;
    d_channel->read(&status, 4,
                    [life](const moxsc::Status &readStatus, int *numNeeded,
                           kuwb::Blob *data, moxsc::Channel *) {
                        kyrmt::LockGuard<kyrmt::Mutex> guard(&life->d_mutex);
                        // Tested under the lock, so a destructor on another thread cannot run
                        // between the test and the call. With no session left, asking for 0 bytes
                        // ends the read.
                        if (life->d_session_p) {
                            life->d_session_p->onRead(readStatus, numNeeded,
                                                      data);
                        }
                        else if (numNeeded) {
                            *numNeeded = 0;
                        }
                    },
                    kyrs::TimeInterval());
    if (!status.isSuccess()) {
        KIVL_LOG_ERROR << "Could not read from channel:" << " [peer: " << peer
                       << ", status: " << status << "]";
        return -1;
    }
    // Set only once the channel has accepted the read, so a failed `start` still permits
    // `negotiate`.
    d_started = true;
    return 0;
}

void PersistentSession::onRead(const moxsc::Status &status,
                               int                 *numNeeded,
                               kuwb::Blob          *data)
{
    if (!status.isSuccess()) {
        KIVL_LOG_DEBUG << "read failed with status: " << status;
        return;
    }
    // Only -1 counts as failure. A custom splitter must leave the message empty when it has no
    // whole one, or the old content is delivered again.
    if (-1 == d_splitter(&d_message, numNeeded, data)) {
        KIVL_LOG_ERROR << "Unrecoverable error while reading data [peer: "
                       << d_channel->peerUri() << "]";
        *numNeeded = 0;
        // Once a length is invalid the next message boundary is unknown, so the stream cannot be
        // resumed.
        d_channel->close();
        return;
    }
    if (0 < d_message.length()) {
        KIVL_LOG_TRACE << "Read blob from peer: " << d_channel->peerUri()
                       << "\n" << Dump{&d_message};
        // Only a whole message counts as activity; partial chunks do not refresh the time.
        d_lastActivity = kyrs::HighResolutionTimer::nanoseconds();
        KYRS_ASSERT(d_appSession_mp);
        // Needed besides the assertion: where a violation handler returns, the message is dropped
        // instead of being sent through null.
        if (d_appSession_mp) {
            d_appSession_mp->onMessage(d_message);
        }
    }
}

int PersistentSession::negotiate(moxsc::Status            *status,
                                 const kyrs::TimeInterval &timeout,
                                 int                       headerLength,
                                 const MessageCallback    &messageCallback,
                                 const ErrorCallback      &errorCallback)
{
    const bool notStarted = !d_started.load();
    KYRS_ASSERT(notStarted && "Cannot negotiate, session already started");
    if (!notStarted) {
        return -1;
    }
    // The channel takes an absolute deadline on the real-time clock, hence now plus `timeout`.
    kyrs::TimeInterval deadline = kyrs::SystemTime::nowRealtimeClock();
    deadline += timeout;

    std::shared_ptr<Life> life = d_life;
    const int rc = d_channel->read(
        status, headerLength,
        [life, messageCallback, errorCallback, headerLength](
            const moxsc::Status &readStatus, int *numNeeded, kuwb::Blob *data,
            moxsc::Channel *) {
            kyrmt::LockGuard<kyrmt::Mutex> guard(&life->d_mutex);
            if (life->d_session_p) {
                // `life` is passed along so that the handler can tell after a callback whether the
                // session still exists without reading a member.
                life->d_session_p->onNegotiationRead(
                    life.get(), messageCallback, errorCallback, headerLength,
                    readStatus, numNeeded, data);
            }
            else if (numNeeded) {
                *numNeeded = 0;
            }
        },
        deadline);
    if (0 != rc) {
        if (status) {
            KIVL_LOG_ERROR << "Failed to read from the channel:"
                           << " [peer: " << d_channel->peerUri()
                           << ", status: " << *status << "]";
        }
        else {
            KIVL_LOG_ERROR << "Failed to read from the channel:"
                           << " [peer: " << d_channel->peerUri() << "]";
        }
    }
    return rc;
}

void PersistentSession::onNegotiationRead(
                                 Life                  *life,
                                 const MessageCallback &messageCallback,
                                 const ErrorCallback   &errorCallback,
                                 int                    headerLength,
                                 const moxsc::Status   &status,
                                 int                   *numNeeded,
                                 kuwb::Blob            *data)
{
    if (!status.isSuccess()) {
        KIVL_LOG_INFO << "Server negotiation read callback failed"
                      << " [peer: " << d_channel->peerUri()
                      << ", status: " << status << "]";
        errorCallback(status);
        return;
    }
    // The length word must be there whatever header length was given.
    const int minimum = std::max(headerLength, 4);
    *numNeeded = 0;
    // `*numNeeded` is already 0, so any path that returns without setting it again ends the read.
    if (data->length() < minimum) {
        *numNeeded = minimum;
        return;
    }
    // One buffer may hold several negotiation messages; the loop handles them all in a single
    // call.
    for (;;) {
        const std::uint32_t length = readLength(*data);
        // With a header of 8, length 8 is rejected and 9 accepted. The clamp to 0 keeps a negative
        // header length from becoming a huge unsigned bound that rejects everything.
        if (length <= std::uint32_t(std::max(headerLength, 0)) ||
            length > std::uint32_t(INT_MAX)) {
            KIVL_LOG_INFO << "Server negotiation read callback failed"
                          << " [peer: " << d_channel->peerUri()
                          << ", reason: invalid msgLen (" << length << ")]";
            errorCallback(moxsc::Status(d_channel->sourceId(),
                                        moxsc::Status::e_GENERIC_ERROR, -1,
                                        "Invalid message length"));
            return;
        }
        if (data->length() < int(length)) {
            *numNeeded = int(length);
            return;
        }
        KIVL_LOG_TRACE << "Read blob:\n" << Dump{data};
        const bool more = messageCallback(*data);
        // Erased only after the callback, which reads the message in place. `data` is the
        // channel's, so this holds even if the callback destroyed the session.
        kuwb::BlobUtil::erase(data, 0, int(length));
        if (!more || !life->d_session_p) {
            // Done, or the session went from inside the callback: `this`
            // is not to be touched any more.
            return;
        }
        if (data->length() < minimum) {
            *numNeeded = minimum;
            return;
        }
    }
}

int PersistentSession::write(moxsc::Status *status, const kuwb::Blob &data)
{
    KIVL_LOG_TRACE << "Sending blob:\n" << Dump{&data};
    const int rc = d_channel->write(status, data, INT_MAX);
    if (0 == rc) {
        return 0;
    }
    // A result of 1 means the channel is down, an ordinary event for a writer, so it is logged at
    // debug level only.
    const int severity = 1 == rc ? kivl_Severity::e_DEBUG
                                 : kivl_Severity::e_ERROR;
    if (status) {
        KIVL_LOG_STREAM(severity) << "Failed to write on channel."
                                  << " [peer: " << d_channel->peerUri()
                                  << ", status: " << *status << "]";
    }
    else {
        KIVL_LOG_STREAM(severity) << "Failed to write on channel."
                                  << " [peer: " << d_channel->peerUri()
                                  << "]";
    }
    return rc;
}

// Takes no lock, so it must not run while `onRead` may be using the application session on the
// delivery thread.
void PersistentSession::setAppSession(
                          kyrma::ManagedPtr<PersistentAppSession> appSession)
{
    d_appSession_mp = std::move(appSession);
}

}  // namespace moxs
