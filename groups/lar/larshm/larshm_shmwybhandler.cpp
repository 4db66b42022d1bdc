/*
 * Bytes from the socket collect in a receive blob, are cut into whole messages and go to the
 * router before the next read is issued; messages from the router move to the socket's dispatcher
 * thread, join a send blob and leave one write at a time. Completions and appends take one lock
 * and check a closed flag, both kept in a block they co-own with the handler, so they may arrive
 * after it is gone. A failed read, a failed write and a corrupt length word all end in the same
 * logoff and one-time callback.
 */
#include <larshm_shmwybhandler.h>

#include <ephn_socket.h>
#include <ephwyb_routerutil.h>
#include <mefp_eventdispatcher.h>

#include <wybp_messageheader.h>
#include <wybp_messageutil.h>

#include <kivl_logstream.h>
#include <kuwb_blob.h>
#include <kuwb_blobbuffer.h>
#include <kuwb_blobutil.h>

#include <cstdint>

KIVL_LOG_SET_CATEGORY("larshm.srh");

namespace larshm {

// The blobs: bytes read and not yet cut, and messages waiting to go out
// (which only ever shares their buffers).
struct ShmWybHandler::State {
    kuwb::Blob received;
    kuwb::Blob toSend;

    State(kuwb::BlobBufferFactory *factory, kyrma::Allocator *allocator)
    : received(factory, allocator)
    , toSend(allocator)
    {
    }
};

ShmWybHandler::ShmWybHandler(wybip::WybHandler       *router,
                             ephn::Socket            *socket,
                             kuwb::BlobBufferFactory *factory,
                             std::string_view         name,
                             const ClosedCallback    &onClosed,
                             kyrma::Allocator        *basicAllocator)
: d_router_p(router)
, d_socket_p(socket)
, d_factory_p(factory)
, d_state(std::make_unique<State>(factory, basicAllocator))
, d_name("ShmWybHandler: " + std::string(name))
, d_onClosed(onClosed)
, d_shared(std::make_shared<Shared>())
{
    d_active = true;
    ephwyb::RouterUtil::logon(d_factory_p, false, d_name, this, d_router_p);
}

ShmWybHandler::~ShmWybHandler()
{
    // Waits for a completion that is running; later ones find `closed` set and leave without
    // touching the handler. Their own reference to the block keeps the mutex alive for them.
    std::lock_guard<std::mutex> guard(d_shared->lock);
    logOff();
    d_shared->closed = true;
}

void ShmWybHandler::logOff()
{
    d_active = false;
    ephwyb::RouterUtil::logoff(this, d_router_p, d_factory_p, "exiting");
}

// Runs with the lock held, so the closed callback must not destroy the handler or call
// `startRead`: both take this same non-recursive lock.
void ShmWybHandler::fail()
{
    logOff();
    if (!d_closedReported) {
        d_closedReported = true;
        d_onClosed();
    }
}

void ShmWybHandler::startRead()
{
    std::lock_guard<std::mutex> guard(d_shared->lock);
    startReadLocked();
}

void ShmWybHandler::startReadLocked()
{
    char *area   = nullptr;
    int   length = 0;
    kuwb::BlobUtil::getWritableArea(&area, &length, &d_state->received, d_factory_p);
    std::shared_ptr<Shared> shared = d_shared;
    d_socket_p->read(area, length, [this, shared](int status, int numBytes) {
        std::lock_guard<std::mutex> guard(shared->lock);
        if (!shared->closed) {
            onReadComplete(status, numBytes);
        }
    });
}

void ShmWybHandler::onReadComplete(int status, int numBytes)
{
    if (!d_active) {
        return;
    }
    if (status != 0) {
        fail();
        return;
    }
    kuwb::Blob& received = d_state->received;
    // The socket has filled the area past the blob's old end; raising the length makes those bytes
    // part of it.
    received.setLength(received.length() + numBytes);
    while (received.length() >= 4) {
        unsigned char word[4];
        kuwb::BlobUtil::copyOut(reinterpret_cast<char *>(word), received, 4);
        // Bytes 00 00 01 02 give 258. The value stays unsigned, so ff ff ff ff is 4294967295 and
        // fails the cap check instead of turning into -1.
        const std::uint32_t length = std::uint32_t(word[0]) << 24 |
                                     std::uint32_t(word[1]) << 16 |
                                     std::uint32_t(word[2]) << 8 | std::uint32_t(word[3]);
        if (length < 4 || length > std::uint32_t(wybp::MessageUtil::k_MAX_MESSAGE_LENGTH)) {
            // Below 4 nothing can be framed; above the cap a faulty or
            // hostile host would make us buffer without end.
            KIVL_LOG_FATAL << "message is corrupt: read length invalid";
            fail();
            return;
        }
        // An incomplete message stays in `received`: with a length of 100 and 60 bytes there, the
        // loop ends and the next read adds to them.
        if (int(length) > received.length()) {
            break;
        }
        kuwb::Blob message(received.allocator());
        kuwb::BlobUtil::append(&message, received, 0, int(length));
        kuwb::BlobUtil::erase(&received, 0, int(length));
        d_router_p->handleMessage(this, &message);
        if (!d_active) {
            return;  // the router's delivery ended the link
        }
    }
    startReadLocked();
}

// Takes no lock, so the router may call it from within a delivery, while `onReadComplete` holds
// the lock. The append does need the lock and is left to the dispatcher, which must queue the
// function and not run it on the spot.
int ShmWybHandler::handleMessage(wybip::WybHandler *, kuwb::Blob *message)
{
    wybp::MessageHeader header;
    if (wybp::MessageUtil::loadHeader(&header, *message) != 0) {
        KIVL_LOG_ERROR << "Failed to load WYB header";
        return -1;
    }
    if (header.opcode == wybp::MessageHeader::e_RESPONSE && header.sessionId == 0 &&
        header.requestId == 0) {
        return 0;  // the router's answer to our own logon or logoff
    }
    std::shared_ptr<Shared>     shared = d_shared;
    std::shared_ptr<kuwb::Blob> copy   = std::make_shared<kuwb::Blob>(*message);
    d_socket_p->eventDispatcher()->dispatch([this, shared, copy] {
        std::lock_guard<std::mutex> guard(shared->lock);
        if (shared->closed) {
            return;
        }
        kuwb::BlobUtil::append(&d_state->toSend, *copy);
        startWrite();
    });
    return 0;
}

void ShmWybHandler::startWrite()
{
    kuwb::Blob& toSend = d_state->toSend;
    if (d_writing || toSend.length() == 0) {
        return;
    }
    // A write covers the first buffer only. That buffer is full when others follow it; as the sole
    // one it holds just the last buffer's length.
    const int size = toSend.numDataBuffers() > 1 ? toSend.buffer(0).size()
                                                 : toSend.lastDataBufferLength();
    d_writing                      = true;
    std::shared_ptr<Shared> shared = d_shared;
    d_socket_p->write(toSend.buffer(0).data(), size, [this, shared](int status, int numBytes) {
        std::lock_guard<std::mutex> guard(shared->lock);
        if (!shared->closed) {
            onWriteComplete(status, numBytes);
        }
    });
}

void ShmWybHandler::onWriteComplete(int status, int numBytes)
{
    d_writing = false;
    if (!d_active) {
        return;
    }
    if (status != 0) {
        fail();
        return;
    }
    // Drops only what the socket accepted: if it took 3 of 40 bytes, 37 remain and the next write
    // starts at the fourth.
    kuwb::BlobUtil::erase(&d_state->toSend, 0, numBytes);
    if (d_state->toSend.length() > 0) {
        startWrite();
    }
}

}  // namespace larshm
