/*
 * Stands in for the surroundings of a DLL proxy, so that tests can run it without a host or a real
 * library. Messages go in through the builders at the end; what comes out is kept by the recording
 * router, by the shared received list or by the log observer, and is compared there. The router
 * and the dispatcher guard their lists with a mutex, while the received list has no lock and must
 * be used from one thread at a time.
 */
#ifndef INCLUDED_LARX_TESTSUPPORT_T
#define INCLUDED_LARX_TESTSUPPORT_T

// Test support for the DLL peers: a router that records what it is handed,
// a dispatcher that runs its events only when the test says, a library's
// receive function that records what it receives, and message builders.

#include <wybi_commandutil.h>
#include <wybi_routercommand.h>
#include <wybip_wybhandler.h>
#include <wybp_messageheader.h>
#include <wybp_messageutil.h>
#include <wybp_optionsiterator.h>

#include <moxu_blobposition.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <mefp_eventdispatcher.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace larx {
namespace test {

inline std::string bytesOf(const kuwb::Blob &blob)
{
    // Sized before the copy, which writes straight into the string. Joining the buffers lets tests
    // compare content however the blob was cut.
    std::string bytes(std::size_t(blob.length()), '\0');
    kuwb::BlobUtil::copyOut(bytes.data(), blob, blob.length());
    return bytes;
}

// Every record from TRACE up.
struct Log {
    // Comes before the manager, which is given its address and so must be destroyed first.
    kivl_TestObserver  observer;
    kivl_LoggerManager manager{&observer, config()};

    static kivl_LoggerManagerConfiguration config()
    {
        kivl_LoggerManagerConfiguration c;
        c.setDefaultThresholdLevels(kivl_Severity::e_TRACE, kivl_Severity::e_TRACE, 0, 0);
        return c;
    }
    int count(const std::string &text, int severity) const
    {
        int n = 0;
        for (const auto &p : observer.publications()) {
            // The whole text and the severity must both match; each match adds 1. Use
            // `anyContains` for part of a text at any severity.
            n += p.message == text && p.severity == severity;
        }
        return n;
    }
    bool anyContains(const std::string &text) const
    {
        for (const auto &p : observer.publications()) {
            if (p.message.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

// What the router was handed: the bytes and who handed them.
struct RecordingRouter : wybip::WybHandler {
    struct Entry {
        wybip::WybHandler *source;
        std::string        bytes;
        kuwb::Blob         blob;
    };
    std::mutex         mutex;
    std::vector<Entry> handed;

    using wybip::WybHandler::handleMessage;
    int handleMessage(wybip::WybHandler *source, kuwb::Blob *message) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        // Kept both flat, for searching as text, and as a blob, for the message iterators and
        // decoders.
        handed.push_back({source, bytesOf(*message), *message});
        return 0;
    }
    const char *name() const override { return "recording-router"; }
    std::vector<Entry> entries()
    {
        std::lock_guard<std::mutex> guard(mutex);
        // Returns a copy made under the lock, so a test can walk it while more messages arrive,
        // but has to ask again to see them.
        return handed;
    }
};

// Runs what is dispatched only in `runAll`, on the calling thread.
struct ManualDispatcher : mefp::EventDispatcher {
    std::mutex        mutex;
    std::deque<Event> events;
    void dispatch(const Event &event) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        events.push_back(event);
    }
    int runAll()
    {
        std::deque<Event> now;
        {
            std::lock_guard<std::mutex> guard(mutex);
            // Taking the queue out first lets events run without the lock, so an event may itself
            // call `dispatch`. What it adds waits for the next run: with two events queued, the
            // first adding a third, this returns 2 and leaves one.
            now.swap(events);
        }
        for (const Event &event : now) {
            event();
        }
        return int(now.size());
    }
};

// What a library's receive function was given: one entry per call.
struct Received {
    std::string      bytes;
    std::vector<int> lengths;
};
// One list for the whole program, because a plain receive function has no object to record into.
// Tests clear it before they start.
inline std::vector<Received> &received()
{
    static std::vector<Received> s_received;
    return s_received;
}
inline void receive(const char *const *buffers, const int *lengths, int count)
{
    Received r;
    for (int i = 0; i < count; ++i) {
        // Pieces "ab" and "cde" become the bytes "abcde" with lengths 2 and 3, so a test can check
        // the content and the cutting separately.
        r.bytes.append(buffers[i], std::size_t(lengths[i]));
        r.lengths.push_back(lengths[i]);
    }
    received().push_back(r);
}
// Records just as `receive` does; what counts is its different address, which makes it a second
// library to the manager.
inline void otherReceive(const char *const *buffers, const int *lengths, int count)
{
    receive(buffers, lengths, count);
}

// A router command as a message.
inline kuwb::Blob command(kuwb::BlobBufferFactory *factory, const wybi::RouterCommand &c)
{
    kuwb::Blob message(factory);
    wybi::CommandUtil::encodeCommand(&message, factory, 0, 0, c);
    return message;
}
inline kuwb::Blob registerUrl(kuwb::BlobBufferFactory *factory, const std::string &url)
{
    wybi::RouterCommand c;
    c.makeRegisterAsUrlHandler().urls.push_back(url);
    return command(factory, c);
}

// A request or response with one JSON payload.
inline kuwb::Blob message(kuwb::BlobBufferFactory *factory,
                          std::uint8_t             opcode,
                          std::uint32_t            sessionId,
                          std::uint32_t            requestId,
                          const std::string       &url,
                          const std::string       &json,
                          std::uint16_t            flags = 0)
{
    // `options` stays empty: messages built here carry no option until something else adds one.
    kuwb::Blob payloads(factory), options(factory), data(factory), out(factory);
    kuwb::BlobUtil::appendBytes(&data, json.data(), int(json.size()));
    wybp::MessageUtil::appendTypedPayload(&payloads, "application/json", data);
    wybp::MessageUtil::buildMessage(&out, opcode, sessionId, requestId, url, 0, flags, options,
                                    payloads);
    return out;
}

// The data of the first option whose content type is `type`, or "".
inline std::string optionData(const kuwb::Blob &message, const std::string &type)
{
    wybp::OptionsIterator it;
    if (it.init(message) != 0) {
        return "";
    }
    // `hasCurrent` covers a message with no options at all. An option whose type cannot be read is
    // skipped like one that does not match.
    for (bool more = it.hasCurrent(); more; more = it.next()) {
        char             buffer[128];
        std::string_view found;
        if (it.contentType(&found, buffer, sizeof buffer) == 0 && found == type) {
            std::string data(std::size_t(it.contentLength()), '\0');
            moxu::BlobPositionUtil::copyOut(data.data(), message, it.contentPosition(),
                                            it.contentLength());
            return data;
        }
    }
    // A missing option and one with no data look the same to the caller.
    return "";
}

}  // namespace test
}  // namespace larx

#endif
