/*
 * Runs a request and its answers to completion inside one `sendTo` call, while still delivering
 * them from a second thread. `answerWith` stores the events beforehand; `sendTo` logs the request
 * and copies the events under `d_mutex`, then replays the copy with the mutex released. `sent`
 * hands back a copy of the log, so a test can read it while further requests arrive.
 */
#include <hlzi_testcorvanetransport.h>

#include <kemd_datum.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kofber_berdecoder.h>
#include <kofber_berencoder.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_inblobstreambuf.h>

#include <sstream>
#include <thread>

namespace hlzi {

TestCorvaneTransport::TestCorvaneTransport()
: d_factory(64)
{
}

TestCorvaneTransport::~TestCorvaneTransport() = default;

void TestCorvaneTransport::answerWith(const corvane::Response &response)
{
    Event event;
    event.response = response;
    answerWith(std::vector<Event>{event});
}

void TestCorvaneTransport::answerWith(const std::vector<Event> &events)
{
    // Replaces the earlier events instead of adding to them. The events stay in force for later
    // requests, since `sendTo` copies them and removes nothing.
    std::lock_guard<std::mutex> guard(d_mutex);
    d_events = events;
}

std::string TestCorvaneTransport::encode(const corvane::Response &response)
{
    std::stringbuf     buffer;
    kofber::BerEncoder encoder;
    // An encoding failure yields an empty string, so an event holding such a response is delivered
    // with the "ber" status and an empty payload.
    if (encoder.encode(&buffer, response) != 0) {
        return std::string();
    }
    return buffer.str();
}

int TestCorvaneTransport::sendTo(kemd::ManagedDatum     *status,
                                 std::string_view        path,
                                 const kuwb::Blob       &payload,
                                 int                     encoding,
                                 const kemd::Datum      &options,
                                 const ResponseCallback &callback)
{
    // A local copy lets the callbacks run without `d_mutex`. The mutex is not recursive, so a
    // callback that called `sent` or `sendTo` under it would deadlock.
    std::vector<Event> events;
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        // A refusal returns before anything is logged, so refused requests do not appear in
        // `sent`, and the callback is not called.
        if (d_refuse) {
            status->adopt(kemd::Datum::createError(d_refuse, "refused",
                                                   status->allocator()));
            return d_refuse;
        }
        Sent sent;
        sent.path     = path;
        sent.encoding = encoding;
        std::ostringstream printed;
        options.print(printed, 0, -1);
        sent.options = printed.str();
        kuwb::InBlobStreamBuf streamBuf(&payload);
        kofber::BerDecoder    decoder;
        // The entry is logged even when decoding fails; check `decoded` before relying on
        // `request`.
        sent.decoded = decoder.decode(&streamBuf, &sent.request);
        d_sent.push_back(sent);
        events = d_events;
    }
    // Capturing by reference is sound only because of the `join` below: the thread uses locals and
    // parameters of this call. With no events it ends at once, and 0 is returned without a
    // callback.
    std::thread([&] {
        for (const Event &event : events) {
            kemd::ManagedDatum answerStatus;
            kuwb::Blob         answer(&d_factory);
            if (event.isError) {
                answerStatus.adopt(kemd::Datum::createError(
                    event.code, event.message, answerStatus.allocator()));
            }
            else {
                kemd::DatumMapBuilder builder(1, answerStatus.allocator());
                builder.pushBack("type", kemd::Datum::copyString(
                                             "ber", answerStatus.allocator()));
                answerStatus.adopt(builder.commit());
                const std::string bytes =
                    event.encode ? encode(event.response) : event.payload;
                kuwb::BlobUtil::appendBytes(&answer, bytes.data(),
                                            int(bytes.size()));
            }
            callback(answerStatus.datum(), answer);
        }
    }).join();
    return 0;
}

int TestCorvaneTransport::send(kemd::ManagedDatum *status, const kuwb::Blob &,
                               const kemd::Datum &, const ResponseCallback &)
{
    status->adopt(
        kemd::Datum::createError(-1, "not served", status->allocator()));
    return -1;
}

std::vector<TestCorvaneTransport::Sent> TestCorvaneTransport::sent() const
{
    std::lock_guard<std::mutex> guard(d_mutex);
    return d_sent;
}

}  // namespace hlzi
