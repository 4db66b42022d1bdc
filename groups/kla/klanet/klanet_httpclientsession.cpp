/*
 * Writes HTTP requests to one channel and matches the answers to them by position in a queue.
 * processRequest encodes a request and, under the mutex, writes it and appends its entry.
 * readHandler feeds received bytes to the response stream, whose callbacks onHeader and onData
 * work on the front entry: its status decides whether body pieces are forwarded, and the last
 * piece removes it. Requests are accepted only between start and stop, and a stopped session
 * cannot start again.
 */
#include <klanet_httpclientsession.h>

#include <klanet_httpidentification.h>
#include <klanet_httpmessageutil.h>
#include <klanet_httprequest.h>

#include <kivnet_httpheader.h>
#include <kivl_logstream.h>
#include <kuqmt_asyncchannel.h>
#include <kuqmt_channelstatus.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <ostream>

KIVL_LOG_SET_CATEGORY("KLANET.HTTPCLIENT");

namespace klanet {

namespace {

struct Endpoint {
    const kuqso_IPv4Address &address;
};

std::ostream &operator<<(std::ostream &out, const Endpoint &e)
{
    const std::uint32_t a = e.address.ipAddress();  // network byte order
    const auto         *b = reinterpret_cast<const unsigned char *>(&a);
    char                text[32];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d:%d", b[0], b[1], b[2], b[3],
                  e.address.portNumber());
    return out << text;
}

struct Prefix {
    const HttpClientSession &session;
};

std::ostream &operator<<(std::ostream &out, const Prefix &p)
{
    return p.session.printPrefix(out);
}

// At most the first `HttpClientSession::k_MAX_DUMP` bytes.
struct Dump {
    const kuwb::Blob &blob;
};

std::ostream &operator<<(std::ostream &out, const Dump &d)
{
    return kuwb::BlobUtil::hexDump(out, d.blob, 0,
                                   HttpClientSession::k_MAX_DUMP);
}

// The request as the log may show it.
struct MaskedHead {
    const HttpRequest &request;
};

std::ostream &operator<<(std::ostream &out, const MaskedHead &m)
{
    m.request.requestLine.print(out, 0, -1);
    return out << ' ' << HttpIdentification::masked(m.request.header);
}

struct MaskedWire {
    const HttpRequest       &request;
    kuwb::BlobBufferFactory *factory;
};

std::ostream &operator<<(std::ostream &out, const MaskedWire &m)
{
    // Masks a copy, so the request being sent keeps its real fields. The dump therefore comes from
    // a second encoding with the same writer, not from the bytes that go to the channel.
    HttpRequest shown(m.request);
    shown.header = HttpIdentification::masked(m.request.header);
    kuwb::Blob  wire(m.factory);
    std::string ignored;
    HttpMessageUtil::encodeRequest(&ignored, &wire, shown);
    return out << Dump{wire};
}

struct Line {
    const kivnet_HttpRequestLine &line;
};

std::ostream &operator<<(std::ostream &out, const Line &l)
{
    return l.line.print(out, 0, -1);
}

struct Status {
    const kivnet_HttpStatusLine &line;
};

std::ostream &operator<<(std::ostream &out, const Status &s)
{
    return s.line.print(out, 0, -1);
}

struct Header {
    const std::shared_ptr<kivnet_HttpResponseHeader> &header;
};

std::ostream &operator<<(std::ostream &out, const Header &h)
{
    if (h.header) {
        return out << *h.header;
    }
    return out << "NULL";
}

const char *codeName(int code)
{
    const char *name = kuqmt_ChannelStatus::toAscii(code);
    return name ? name : "(* UNKNOWN *)";
}

// Which refusals of the channel let the request be tried again, and
// which also give up this connection.
void writeFailureFlags(int code, bool *retry, bool *close)
{
    // ENQUEUE_HIGHWATER, for example, gives retry true and close false: the request may be tried
    // again and the connection stays. WRITE_CHANNEL_DOWN gives true for both. A code not listed
    // gives false for both.
    switch (code) {
      case kuqmt_ChannelStatus::INVALID:
      case kuqmt_ChannelStatus::QUEUE_HIGHWATER:
      case kuqmt_ChannelStatus::ENQUEUE_HIGHWATER:
        *retry = true;
        *close = false;
        break;
      case kuqmt_ChannelStatus::WRITE_CHANNEL_DOWN:
      case kuqmt_ChannelStatus::UNKNOWN_ID:
        *retry = true;
        *close = true;
        break;
      default:
        *retry = false;
        *close = false;
        break;
    }
}

}  // close unnamed namespace

// `channel` must not be null, because the addresses are read from it here. They are read through
// d_rawChannel, as `channel` itself has been moved from; this relies on d_channel, d_rawChannel
// and the addresses being declared in that order. Keeping the addresses lets log prefixes work
// after stop.
HttpClientSession::HttpClientSession(
    std::string_view                    clientName,
    std::shared_ptr<kuqmt_AsyncChannel> channel,
    kuwb::BlobBufferFactory            *blobBufferFactory,
    HeaderHandler                       headerHandler,
    DataHandler                         dataHandler,
    int                                 options,
    kyrma::Allocator                   *basicAllocator)
: d_name(clientName)
, d_channel(std::move(channel))
, d_rawChannel(d_channel.get())
, d_blobBufferFactory_p(blobBufferFactory)
, d_headerHandler(std::move(headerHandler))
, d_dataHandler(std::move(dataHandler))
, d_local(d_rawChannel->localAddress())
, d_peer(d_rawChannel->peerAddress())
, d_options(options)
, d_state(e_CREATED)
, d_allocator_p(basicAllocator)
{
    // The callbacks capture a bare `this`, which holds because the session owns the stream.
    // Leniency is one bit of the options: 17 turns it on, 15 leaves it off.
    d_stream = std::make_unique<HttpResponseStream>(
        [this](const kivnet_HttpStatusLine                      &s,
               const std::shared_ptr<kivnet_HttpResponseHeader> &h) {
            onHeader(s, h);
        },
        [this](kuwb::Blob *data, bool last) { onData(data, last); },
        blobBufferFactory, (options & k_LENIENT_FIELDS_OPTION) != 0,
        basicAllocator);
}

HttpClientSession::~HttpClientSession() = default;

std::ostream &HttpClientSession::printPrefix(std::ostream &stream) const
{
    return stream << "HTTP client '" << d_name << "' session "
                  << reinterpret_cast<std::uintptr_t>(this) << " at "
                  << Endpoint{d_local} << " to " << Endpoint{d_peer};
}

int HttpClientSession::numOutstanding() const
{
    std::lock_guard<kyrmt::Mutex> guard(d_mutex);
    return static_cast<int>(d_outstanding.size());
}

int HttpClientSession::start()
{
    int expected = e_CREATED;
    // Only a created session passes, so a second start, or one after stop, returns -1 without
    // touching the channel.
    if (!d_state.compare_exchange_strong(expected, e_STARTED)) {
        return -1;
    }
    KIVL_LOG_DEBUG << Prefix{*this} << " is starting";
    std::shared_ptr<kuqmt_AsyncChannel> channel;
    {
        std::lock_guard<kyrmt::Mutex> guard(d_mutex);
        // The local copy keeps the channel alive if stop swaps the member out meanwhile. The mutex
        // is released before the read, because readHandler locks it.
        channel = d_channel;
    }
    if (!channel) {
        return -1;
    }
    return channel->read(1, [this](int result, int *numNeeded,
                                   kuwb::Blob *data, int) {
        readHandler(result, numNeeded, data);
    });
}

int HttpClientSession::stop()
{
    int expected = e_STARTED;
    // Covers a session that never started as well as a second stop: both return 0 and leave the
    // channel alone.
    if (!d_state.compare_exchange_strong(expected, e_STOPPED)) {
        return 0;
    }
    KIVL_LOG_DEBUG << Prefix{*this} << " is stopping";
    // Runs before the mutex is taken, since the stream's callbacks lock it.
    d_stream->endOfData();
    std::shared_ptr<kuqmt_AsyncChannel> channel;
    {
        std::lock_guard<kyrmt::Mutex> guard(d_mutex);
        channel.swap(d_channel);  // the pool's handle owns the channel
    }
    if (channel) {
        channel->close();
    }
    return 0;
}

// Unlike stop, this leaves the state, the member and the stream as they are. onHeader and onData
// run as callbacks of the stream, and calling stop from them would end the stream in the middle of
// its own work.
void HttpClientSession::closeChannel()
{
    std::shared_ptr<kuqmt_AsyncChannel> channel;
    {
        std::lock_guard<kyrmt::Mutex> guard(d_mutex);
        channel = d_channel;
    }
    if (channel) {
        channel->close();
    }
}

int HttpClientSession::processRequest(bool              *retry,
                                      bool              *close,
                                      std::string       *errorText,
                                      const HttpRequest &request,
                                      int                maxSize)
{
    // The encoder can also return -2, so a caller tells the two apart by `*retry` (true here,
    // false there) or by the text.
    if (d_state.load() != e_STARTED) {
        *errorText = "The session is not started";
        *retry     = true;
        *close     = false;
        return -2;
    }
    *retry = false;
    *close = false;
    KIVL_LOG_DEBUG << Prefix{*this} << " is processing request "
                   << MaskedHead{request};

    kuwb::Blob wire(d_blobBufferFactory_p, d_allocator_p);
    int        rc = HttpMessageUtil::encodeRequest(errorText, &wire, request);
    if (rc) {
        return rc;
    }
    const int length = wire.length();
    // Zero or a negative limit means none. With a length of 27, a limit of 26 refuses the request
    // and 27 lets it through; nothing has been written or queued at this point.
    if (maxSize > 0 && length > maxSize) {
        KIVL_LOG_DEBUG << Prefix{*this} << " failed to send " << length
                       << " bytes: maximum message size " << maxSize
                       << " exceeded";
        *errorText = "Maximum messages size exceeded";
        return 1;
    }
    KIVL_LOG_DEBUG << Prefix{*this} << " is sending " << length << " bytes ("
                   << maxSize << " max)";
    KIVL_LOG_TRACE << Prefix{*this} << " sending data:\n"
                   << MaskedWire{request, d_blobBufferFactory_p};

    // One lock spans the write, the queue entry and the method given to the stream, so all three
    // keep the same order. With A then B on the wire but B then A in the queue, A's answer would
    // be credited to B.
    std::lock_guard<kyrmt::Mutex> guard(d_mutex);
    // The member is empty if stop ran after the state check above.
    rc = d_channel ? d_channel->write(wire, k_HIGH_WATER_MARK)
                   : int(kuqmt_ChannelStatus::WRITE_CHANNEL_DOWN);
    if (rc) {
        KIVL_LOG_DEBUG << Prefix{*this} << " failed to send " << length
                       << " bytes, rc = " << rc << " ("
                       << codeName(rc) << ")";
        *errorText = "Failed to write to channel";
        writeFailureFlags(rc, retry, close);
        return rc;
    }
    KIVL_LOG_DEBUG << Prefix{*this} << " has sent " << length
                   << " bytes successfully";
    Entry entry{kivnet_HttpRequestLine(request.requestLine, d_allocator_p),
                kivnet_HttpStatusLine(d_allocator_p)};
    // Stands in until onHeader stores the real status. It must not be 100, because onData drops
    // the pieces of an entry with that status.
    entry.statusLine.majorVersion = 1;
    entry.statusLine.minorVersion = 1;
    entry.statusLine.statusCode   = 200;
    d_outstanding.push_back(std::move(entry));
    // The stream needs the method to frame the answer: a response to HEAD has no body even when it
    // carries a Content-Length.
    d_stream->pushRequestMethod(request.requestLine.method);
    return 0;
}

// Sets `*numNeeded` to 0 on the paths that end the reading, and to 1 to be called again when at
// least one more byte is there.
void HttpClientSession::readHandler(int result, int *numNeeded, kuwb::Blob *data)
{
    if (result != kuqmt_AsyncChannel::SUCCESS) {
        *numNeeded = 0;
        stop();
        return;
    }
    KIVL_LOG_DEBUG << Prefix{*this} << " received " << data->length()
                   << " bytes";
    KIVL_LOG_TRACE << Prefix{*this} << " received data:\n" << Dump{*data};
    {
        // Nothing is outstanding: whatever came (even less than a line)
        // answers no request.  A request's entry is added under this mutex
        // before its answer can be read, so this cannot misjudge.
        std::unique_lock<kyrmt::Mutex> guard(d_mutex);
        if (d_outstanding.empty()) {
            // stop locks the mutex itself, so holding it here would deadlock.
            guard.unlock();
            KIVL_LOG_INFO << Prefix{*this}
                          << " received unsolicited response data:\n"
                          << Dump{*data};
            *numNeeded = 0;
            stop();
            return;
        }
    }
    // The mutex is not held, because onHeader and onData lock it. One call may finish several
    // pipelined answers or only part of one.
    const int rc = d_stream->processData(*data);
    if (rc != 0 && d_state.load() == e_STOPPED) {
        *numNeeded = 0;  // closed by its owner while this data was read
        return;
    }
    if (rc != 0) {
        bool                   haveFront = false;
        kivnet_HttpRequestLine front(d_allocator_p);
        {
            std::lock_guard<kyrmt::Mutex> guard(d_mutex);
            // The front entry names the request whose answer failed. Its line is copied so that
            // logging happens without the mutex.
            if (!d_outstanding.empty()) {
                haveFront = true;
                front     = d_outstanding.front().requestLine;
            }
        }
        if (haveFront) {
            KIVL_LOG_INFO << Prefix{*this}
                          << " failed to assemble HTTP response for '"
                          << Line{front} << "', rc = " << rc
                          << ", description = "
                          << d_stream->errorDescription();
        }
        else {
            KIVL_LOG_INFO << Prefix{*this}
                          << " received malformed, unsolicited response";
        }
        *numNeeded = 0;
        stop();
        return;
    }
    // The whole piece is dropped, even if it ended inside a message, so the stream itself has to
    // carry partial input over to the next call.
    kuwb::BlobUtil::erase(data, 0, data->length());
    *numNeeded = 1;
}

void HttpClientSession::onHeader(
    const kivnet_HttpStatusLine                      &status,
    const std::shared_ptr<kivnet_HttpResponseHeader> &header)
{
    KIVL_LOG_DEBUG << Prefix{*this} << " processing response "
                   << Status{status} << ' ' << Header{header};
    {
        std::unique_lock<kyrmt::Mutex> guard(d_mutex);
        if (d_outstanding.empty()) {
            guard.unlock();
            KIVL_LOG_INFO << Prefix{*this} << " received unsolicited response "
                          << Status{status} << ' ' << Header{header};
            closeChannel();
            return;
        }
        // With A and B waiting, an interim answer turns [A, B] into [A(100), A, B]. The stream
        // must follow it with a last piece, even an empty one, for onData to pop the copy; the
        // final status then lands on the real A.
        if (status.statusCode == 100) {
            // The copy absorbs the interim answer; the request waits for
            // its final one behind it.
            d_outstanding.push_front(d_outstanding.front());
        }
        d_outstanding.front().statusLine = status;
    }
    if (status.statusCode != 100) {
        d_headerHandler(this, status, header);
    }
}

void HttpClientSession::onData(kuwb::Blob *data, bool last)
{
    bool forward = false;
    {
        std::unique_lock<kyrmt::Mutex> guard(d_mutex);
        if (d_outstanding.empty()) {
            guard.unlock();
            KIVL_LOG_INFO << Prefix{*this}
                          << " received unsolicited response data:\n"
                          << Dump{*data};
            closeChannel();
            return;
        }
        forward = d_outstanding.front().statusLine.statusCode != 100;
        if (last) {
            // The entry goes before the owner hears of the last piece, so inside the handler
            // numOutstanding no longer counts that request.
            d_outstanding.pop_front();
        }
    }
    if (forward) {
        d_dataHandler(this, data, last);
    }
}

}  // namespace klanet
