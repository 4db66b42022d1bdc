// Feeds a response stream what a server could send, cut at fuzzed points,
// with a fuzzed queue of expected methods and the end of the connection at
// the end.  Two modes:
// - raw bytes: whatever happens, the outcome (results, error text, headers
//   and completed bodies) must not depend on where the bytes were cut;
// - a chunked response built here from a fuzzed body, fuzzed chunk sizes,
//   extensions and letter case: the decoded body must equal the body (a
//   round trip against this simple encoder), with raw bytes after it.
// Memory stays bounded by what was fed; nothing may hang.

#include <fuzz_input.h>

#include <klanet_httpresponsestream.h>

#include <kivnet_httpheader.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace fuzz_httpresponse {

namespace {

using M = kivnet_HttpRequestMethod;

struct Outcome {
    std::vector<int>         results;  // processData, then endOfData
    std::string              error;
    std::vector<std::string> events;   // headers and completed bodies
    bool                     emptyBeforeFinal = false;

    bool operator==(const Outcome &o) const
    {
        return results == o.results && error == o.error && events == o.events;
    }
};

Outcome run(const std::string           &input,
            const std::vector<std::size_t> &cuts,
            const std::vector<M::Value> &methods,
            bool                         lenient)
{
    kuwb::PooledBlobBufferFactory factory(61);
    Outcome                       out;
    std::string                   pending;
    klanet::HttpResponseStream    stream(
        [&](const kivnet_HttpStatusLine                      &s,
            const std::shared_ptr<kivnet_HttpResponseHeader> &h) {
            FUZZ_CHECK(h);
            out.events.push_back("H " + std::to_string(s.statusCode) + " "
                                 + std::string(s.reasonPhrase));
        },
        [&](kuwb::Blob *b, bool final) {
            std::string s;
            kuwb::BlobUtil::copyToString(&s, *b);
            if (!final && s.empty()) {
                out.emptyBeforeFinal = true;
            }
            pending += s;
            if (final) {
                out.events.push_back("B " + pending);
                pending.clear();
            }
        },
        &factory, lenient);
    for (const M::Value m : methods) {
        stream.pushRequestMethod(m);
    }
    std::size_t from = 0;
    bool        failed = false;
    int         last   = 0;
    auto        feed = [&](std::size_t to) {
        kuwb::Blob piece(&factory);
        kuwb::BlobUtil::appendBytes(&piece, input.data() + from,
                                           int(to - from));
        from = to;
        const int rc = stream.processData(piece);
        FUZZ_CHECK(rc == 0 || rc == 1 || rc == -1);
        // Only the last result counts (the unexpected-response result
        // stays once set, a refusal is final), so that where the bytes
        // were cut does not change the outcome.
        if (!failed) {
            last = rc;
        }
        failed = failed || rc < 0;
    };
    for (const std::size_t cut : cuts) {
        feed(cut);
    }
    feed(input.size());
    const int end = stream.endOfData();
    FUZZ_CHECK(end == 0 || end == -1);
    out.results.push_back(last);
    out.results.push_back(failed ? -9 : end);
    out.error = stream.errorDescription();
    return out;
}

// Up to 8 cut points, taken before the length is known.
std::vector<unsigned> takeCutSeeds(FuzzInput &in)
{
    std::vector<unsigned> seeds;
    const int             count = in.takeInRange(0, 8);
    for (int i = 0; i < count; ++i) {
        seeds.push_back(in.takeIntegral<std::uint16_t>());
    }
    return seeds;
}

std::vector<std::size_t> cutsOf(const std::vector<unsigned> &seeds,
                                std::size_t                  length)
{
    std::vector<std::size_t> cuts;
    for (const unsigned seed : seeds) {
        if (length > 1) {
            cuts.push_back(1 + seed % (length - 1));
        }
    }
    std::sort(cuts.begin(), cuts.end());
    return cuts;
}

void rawMode(FuzzInput &in)
{
    std::vector<M::Value> methods;
    const int             count = in.takeInRange(0, 6);
    for (int i = 0; i < count; ++i) {
        methods.push_back(in.takeBool() ? M::HEAD : M::GET);
    }
    const bool                     lenient = in.takeBool();
    const std::vector<unsigned>    seeds   = takeCutSeeds(in);
    const std::string              input   = in.takeRest();
    const std::vector<std::size_t> cuts    = cutsOf(seeds, input.size());
    const Outcome            whole = run(input, {}, methods, lenient);
    const Outcome            cut   = run(input, cuts, methods, lenient);
    FUZZ_CHECK(whole == cut);
    FUZZ_CHECK(!whole.emptyBeforeFinal && !cut.emptyBeforeFinal);
}

void chunkedMode(FuzzInput &in)
{
    const bool        upper   = in.takeBool();
    const bool        lenient = in.takeBool();
    const int         length  = in.takeInRange(0, 4096);
    std::string       body;
    std::string       wire =
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (int i = 0; i < length; ++i) {
        body += char('a' + i % 26);
    }
    std::size_t at = 0;
    while (at < body.size()) {
        std::size_t size = std::size_t(in.takeInRange(1, 700));
        if (size > body.size() - at) {
            size = body.size() - at;
        }
        char line[32];
        std::snprintf(line, sizeof line, upper ? "%zX" : "%zx", size);
        wire += line;
        if (in.takeBool()) {
            wire += ";ext=" + std::to_string(in.takeInRange(0, 99));
        }
        wire += "\r\n" + body.substr(at, size) + "\r\n";
        at += size;
    }
    wire += "0\r\n";
    if (in.takeBool()) {
        wire += "X-Trailer: t\r\n";
    }
    wire += "\r\n";
    const std::size_t    bodyEnd = wire.size();
    const std::vector<std::size_t> cuts = cutsOf(takeCutSeeds(in), bodyEnd);
    wire += in.takeRest();  // whatever comes after, unasked

    const Outcome o = run(wire, cuts, {M::GET}, lenient);
    FUZZ_CHECK(o.events.size() >= 2);
    FUZZ_CHECK(o.events[0] == "H 200 OK");
    FUZZ_CHECK(o.events[1] == "B " + body);
    FUZZ_CHECK(!o.emptyBeforeFinal);
}

}  // close unnamed namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    if (in.takeByte() & 1) {
        chunkedMode(in);
    }
    else {
        rawMode(in);
    }
    return 0;
}

}  // namespace fuzz_httpresponse
