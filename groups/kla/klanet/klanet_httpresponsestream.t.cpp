/*
 * Drives the stream with literal response bytes and compares return codes, error text and recorded
 * callbacks. A table of cases is run through `run`, which builds a new stream each time and feeds
 * the input cut at chosen positions; the results must not depend on the cuts. The remaining tests
 * look at what the table can't show: how pieces are held back, what the header record contains,
 * how results persist over several calls, and unset callbacks.
 */
#include <klanet_httpresponsestream.h>

#include <klanet_httpresponseparser.h>

#include <kivnet_httpheader.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using M = kivnet_HttpRequestMethod;

// Records the callbacks.  `raw` has every call as it came; `events` has
// one "H <code>" per header and one "B <body>" per completed body (the
// pieces joined), which does not depend on how the bytes were cut.
struct Recorder {
    std::vector<std::string> raw;
    std::vector<std::string> events;
    // Pieces of the body in progress; moved to `events` by the final call. A body that never
    // completes therefore leaves no "B" entry.
    std::string              pending;
    // Shares the records with the stream, so fields added after the header callback can be seen
    // here later.
    std::vector<std::shared_ptr<kivnet_HttpResponseHeader>> headers;
    bool                     emptyPieceBeforeFinal = false;

    // The returned callbacks capture `this`, so the recorder must stay in place and outlive the
    // stream that uses them.
    klanet::HttpResponseStream::HeaderCallback header()
    {
        return [this](const kivnet_HttpStatusLine &s,
                      const std::shared_ptr<kivnet_HttpResponseHeader> &h) {
            raw.push_back("H " + std::to_string(s.statusCode));
            events.push_back("H " + std::to_string(s.statusCode));
            headers.push_back(h);
        };
    }
    klanet::HttpResponseStream::DataCallback data()
    {
        return [this](kuwb::Blob *b, bool final) {
            std::string s;
            kuwb::BlobUtil::copyToString(&s, *b);
            raw.push_back("D " + s + (final ? " final" : ""));
            // An empty final piece is legitimate (a response without body); only an empty piece
            // before it is noted.
            if (!final && s.empty()) {
                emptyPieceBeforeFinal = true;
            }
            pending += s;
            if (final) {
                events.push_back("B " + pending);
                pending.clear();
            }
        };
    }
};

struct StreamOutcome {
    int                      rc;     // worst processData result
    // The value 9 is one `endOfData` does not return, so a skipped call can't be mistaken for a
    // result.
    int                      endRc;  // endOfData result, 9 when not called
    std::string              error;
    std::vector<std::string> events;
};

// Feeds `input` cut at `cuts` (ascending positions), then ends the data
// when `end` and all went well.
StreamOutcome run(const std::string            &input,
            const std::vector<int>       &cuts,
            const std::vector<M::Value>  &methods,
            bool                          end,
            bool                          lenient = false,
            Recorder                     *recorder = nullptr)
{
    kuwb::PooledBlobBufferFactory factory(7);
    Recorder                      local;
    // Declared before the stream, as is the factory, so both are destroyed after it.
    Recorder                     &r = recorder ? *recorder : local;
    klanet::HttpResponseStream    stream(r.header(), r.data(), &factory,
                                         lenient);
    // All methods are queued before the first byte is fed, as with pipelined requests.
    for (const M::Value m : methods) {
        stream.pushRequestMethod(m);
    }
    StreamOutcome out{0, 9, "", {}};
    int     from = 0;
    // Feeds the bytes from the previous cut up to `to`, then moves `from` there for the next call.
    auto    feed = [&](int to) {
        kuwb::Blob piece(&factory);
        kuwb::BlobUtil::appendBytes(&piece, input.data() + from, to - from);
        from         = to;
        const int rc = stream.processData(piece);
        // Keeps the worst result: -1 replaces 0 or 1 and then stays, and 1 replaces only 0.
        // Results 0, 1, 1 give 1; 0, -1, -1 give -1. Feeding goes on after a failure, so the cut
        // runs also check that later refusals leave the first error text alone.
        if (rc < 0 || out.rc == 0) {
            out.rc = out.rc < 0 ? out.rc : rc;
        }
    };
    for (const int cut : cuts) {
        feed(cut);
    }
    feed(int(input.size()));
    // A result of 1 still ends the data; only a failure skips it.
    if (end && out.rc >= 0) {
        out.endRc = stream.endOfData();
    }
    out.error  = stream.errorDescription();
    out.events = r.events;
    return out;
}

std::string repeat(char c, int n) { return std::string(std::size_t(n), c); }

struct Case {
    // Source line of the row, printed when a check fails, since all rows share the same
    // assertions.
    int                      line;
    std::string              input;
    std::vector<M::Value>    methods;
    bool                     end;
    int                      rc;
    int                      endRc;
    std::string              error;
    std::vector<std::string> events;
    // Last and defaulted, so that only a row that wants lenient field parsing has to name it.
    bool                     lenient = false;
};

// Each row gives the input, the request methods, whether to end the data, then the expected `rc`,
// `endRc`, error text and events. An `endRc` of 9 goes with rows that fail while feeding or don't
// end the data. An empty text beside -1 means the failure writes no reason.
std::vector<Case> cases()
{
    // Leaves the header open, so a row can append fields or close it with an empty line.
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    // The prefix "HTTP/1.1 200 " has 13 characters, so 1011 times 'r' brings the line exactly to
    // the limit. The row that appends one more 'r' has 1025 and must fail.
    const std::string longReason =
        "HTTP/1.1 200 " + repeat('r', 1024 - 13);  // 1024 characters
    // Chunk sizes are hexadecimal: "10" announces 16 bytes and "A" ten. 8000000000000000 is 2^63,
    // one more than a signed 64-bit count can hold, and must fail before any data is reported.
    // Responses 100, 204 and 304 and the answer to HEAD give "B ", an empty body, even where a
    // Content-Length is present. The malformed Content-Length fails in strict mode; in lenient
    // mode the body runs to the end of the connection instead. A body cut short gives only its "H"
    // entry, as no final call comes.
    return {
        {__LINE__, ok + "Content-Length: 5\r\n\r\nhello"
                   "HTTP/1.1 204 No Content\r\n\r\n",
         {M::GET, M::GET}, true, 0, 0, "",
         {"H 200", "B hello", "H 204", "B "}},
        {__LINE__, ok + "Transfer-Encoding: chunked\r\n\r\n"
                   "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n",
         {M::GET}, true, 0, 0, "", {"H 200", "B hello world"}},
        {__LINE__, ok + "Transfer-Encoding: chunked\r\n\r\n"
                   "10;name=value\r\n0123456789abcdef\r\n0\r\n\r\n",
         {M::GET}, true, 0, 0, "", {"H 200", "B 0123456789abcdef"}},
        {__LINE__, ok + "Transfer-Encoding: chunked\r\n\r\n"
                   "A\r\n0123456789\r\n0\r\nX-Trailer: t\r\n\r\n",
         {M::GET}, true, 0, 0, "", {"H 200", "B 0123456789"}},
        {__LINE__, ok + "Transfer-Encoding: chunked\r\n\r\nG\r\n",
         {M::GET}, false, -1, 9, "Invalid chunk header line!", {"H 200"}},
        {__LINE__, ok + "Transfer-Encoding: chunked\r\n\r\n"
                   + repeat('1', 17) + "\r\n",
         {M::GET}, false, -1, 9, "Invalid chunk header line!", {"H 200"}},
        {__LINE__, ok + "Transfer-Encoding: chunked\r\n\r\n1;"
                   + repeat('x', 1100),
         {M::GET}, false, -1, 9, "Invalid chunk header line!", {"H 200"}},
        {__LINE__, ok + "Transfer-Encoding: chunked\r\n\r\n"
                   "8000000000000000\r\nabc",
         {M::GET}, false, -1, 9, "", {"H 200"}},
        {__LINE__, ok + "\r\nuntil the end", {M::GET}, true, 0, 0, "",
         {"H 200", "B until the end"}},
        {__LINE__, ok + "Content-Length: 10\r\n\r\nhalf", {M::GET}, true, 0,
         -1, "More data expected!", {"H 200"}},
        {__LINE__, ok + "Content-Length: 1000\r\n\r\n"
                   "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi",
         {M::HEAD, M::GET}, true, 0, 0, "",
         {"H 200", "B ", "H 200", "B hi"}},
        {__LINE__, "http/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n",
         {M::GET}, true, 0, 0, "", {"H 404", "B "}},
        {__LINE__, ok + "Content-Length: 1\r\n\r\nx", {}, true, 1, 0, "",
         {"H 200", "B x"}},
        {__LINE__, "HTTP/1.1 100 Continue\r\n\r\n" + ok
                   + "Content-Length: 1\r\n\r\nx",
         {M::POST}, true, 0, 0, "", {"H 100", "B ", "H 200", "B x"}},
        {__LINE__, "\r\n\r\n" + ok + "Content-Length: 1\r\n\r\nx",
         {M::GET}, true, 0, 0, "", {"H 200", "B x"}},
        {__LINE__, "HTTP/1.1 304 Not Modified\r\nContent-Length: 100\r\n\r\n"
                   + ok + "Content-Length: 1\r\n\r\nx",
         {M::GET, M::GET}, true, 0, 0, "", {"H 304", "B ", "H 200", "B x"}},
        {__LINE__, ok + "X-Folded: a\r\n b\r\nContent-Length: 0\r\n\r\n",
         {M::GET}, true, 0, 0, "", {"H 200", "B "}},
        {__LINE__, longReason + "\r\nContent-Length: 0\r\n\r\n", {M::GET},
         true, 0, 0, "", {"H 200", "B "}},
        {__LINE__, longReason + "r\r\n\r\n", {M::GET}, false, -1, 9, "", {}},
        {__LINE__, "FOO 200 OK\r\n\r\n", {M::GET}, false, -1, 9,
         "Failed to parse status line: 'FOO 200 OK'.", {}},
        {__LINE__, ok + "Bad Name: x\r\n\r\n", {M::GET}, false, -1, 9,
         "Failed to parse field name!", {}},
        {__LINE__, ok + "Content-Length: abc\r\n\r\n", {M::GET}, false, -1, 9,
         "Failed to add field: 'Content-Length', value = 'abc'!", {}},
        {__LINE__, ok + "Content-Length: abc\r\n\r\nrest", {M::GET}, true, 0,
         0, "", {"H 200", "B rest"}, true},
        {__LINE__, ok + "Transfer-Encoding: chunked, identity\r\n\r\n",
         {M::GET}, false, -1, 9, "Only one transfer encoding supported!", {}},
        {__LINE__, ok + "Content-Length: -1\r\n\r\n", {M::GET}, false, -1, 9,
         "", {}},
        {__LINE__, ok + "X-Big: " + repeat('v', 8200) + "\r\n\r\n", {M::GET},
         false, -1, 9, "", {}},
        {__LINE__, ok + "Content-Le", {M::GET}, true, 0, -1,
         "Reached end of data in an invalid state!", {}},
        {__LINE__, ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nhel",
         {M::GET}, true, 0, -1, "Reached end of data in an invalid state!",
         {"H 200"}},
    };
}

TEST(HttpResponseStreamTest, ResponsesWholeAndCutAnywhere)
{
    for (const Case &c : cases()) {
        const int n = int(c.input.size());
        // Whole, cut at each byte into two, and byte by byte.
        std::vector<std::vector<int>> cutsList = {{}};
        // Starts at 1 and stops before `n`, so neither part is empty. With the whole input and the
        // byte by byte run, an input of `n` bytes, two or more, is parsed `n` + 1 times.
        for (int i = 1; i < n; ++i) {
            cutsList.push_back({i});
        }
        std::vector<int> every;
        for (int i = 1; i < n; ++i) {
            every.push_back(i);
        }
        cutsList.push_back(every);
        for (const auto &cuts : cutsList) {
            // Nothing carries over between cuts: `run` makes its own factory, recorder and stream.
            const StreamOutcome o = run(c.input, cuts, c.methods, c.end, c.lenient);
            // Names the row, the number of cuts and the first one, enough to repeat a failing run:
            // one cut is given by its position, and more than one means byte by byte.
            const std::string where = "line " + std::to_string(c.line)
                                      + " cuts " + std::to_string(cuts.size())
                                      + (cuts.empty() ? ""
                                                      : " first "
                                                  + std::to_string(cuts[0]));
            ASSERT_EQ(c.rc, o.rc) << where;
            ASSERT_EQ(c.endRc, o.endRc) << where;
            ASSERT_EQ(c.error, o.error) << where;
            ASSERT_EQ(c.events, o.events) << where;
        }
    }
}

TEST(HttpResponseStreamTest, LatestPieceHeldBackForTheFinalCall)
{
    // Chunks 5, 6 and the last: the second piece arrives marked final.
    Recorder r;
    // The data isn't ended here; the zero-size chunk alone must bring the final call. "hello" is
    // held until " world" arrives, and " world" until that last chunk.
    run("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
        "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n",
        {}, {M::GET}, false, false, &r);
    // The two blanks in "D  world final" are the recorder's own and the one that begins the second
    // chunk.
    EXPECT_EQ((std::vector<std::string>{"H 200", "D hello", "D  world final"}),
              r.raw);

    // A body cut into many pieces never reports an empty piece before the
    // final one, and the final one carries the last bytes.
    Recorder          r2;
    const std::string input =
        "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\nhello world!";
    std::vector<int> cuts;
    // The header takes 39 bytes, so the first cut at 40 falls after one body byte. Cuts at 40, 43,
    // 46 and 49 split the body into "h", "ell", "o w", "orl" and "d!".
    for (int i = 40; i < int(input.size()); i += 3) {
        cuts.push_back(i);
    }
    run(input, cuts, {M::GET}, false, false, &r2);
    EXPECT_FALSE(r2.emptyPieceBeforeFinal);
    ASSERT_FALSE(r2.raw.empty());
    // What the recorder writes for an empty final piece.
    EXPECT_NE("D  final", r2.raw.back());
    EXPECT_EQ("B hello world!", r2.events.back());
}

TEST(HttpResponseStreamTest, TrailersJoinTheHeaderAndFieldsAreTyped)
{
    Recorder r;
    // The record is read after `run` has returned and its stream is gone; the recorder's shared
    // pointer keeps it alive.
    run("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX-Folded: a\r\n"
        "\tb\r\n\r\n1\r\nx\r\n0\r\nX-Trailer: t\r\n\r\n",
        {}, {M::GET}, true, false, &r);
    ASSERT_EQ(1u, r.headers.size());
    ASSERT_TRUE(r.headers[0]);
    const auto &ext = r.headers[0]->extendedFields();
    // The trailer came after the header callback, yet it is found in the record handed out then:
    // the parser adds trailers to the same object.
    ASSERT_EQ(1u, ext.count("X-Trailer"));
    EXPECT_EQ("t", ext.find("X-Trailer")->second.at(0));
    ASSERT_EQ(1u, ext.count("X-Folded"));
    // Folding is kept as received, line break and tab included, not joined into one blank.
    EXPECT_EQ("a\r\n\tb", ext.find("X-Folded")->second.at(0));
    // Transfer-Encoding is a known field, so it is looked up among the typed basic fields.
    EXPECT_EQ(1u, r.headers[0]->basicFields().transferEncoding.size());
}

TEST(HttpResponseStreamTest, UnexpectedStaysAndFailureIsFinal)
{
    kuwb::PooledBlobBufferFactory factory(64);
    Recorder                      r;
    klanet::HttpResponseStream    stream(r.header(), r.data(), &factory,
                                         false);
    auto blob = [&](const std::string &s) {
        kuwb::Blob b(&factory);
        kuwb::BlobUtil::appendBytes(&b, s.data(), int(s.size()));
        return b;
    };
    const std::string response = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    EXPECT_EQ(1, stream.processData(blob(response)));  // nobody asked
    stream.pushRequestMethod(M::GET);
    // This response does have a request waiting, but the earlier unexpected one still decides the
    // result.
    EXPECT_EQ(1, stream.processData(blob(response)));  // stays 1
    // The second response took the GET; the first found the queue empty and left no debt behind.
    EXPECT_EQ(0, stream.numPendingMethods());
    // Failure outranks the unexpected mark: -1, not 1.
    EXPECT_EQ(-1, stream.processData(blob("garbage\r\n")));
    // Well-formed bytes are refused too, because the parser can't leave its failed state.
    EXPECT_EQ(-1, stream.processData(blob(response)));  // failed for good
    EXPECT_EQ(-1, stream.endOfData());
    EXPECT_EQ("Failed to parse status line: 'garbage'.",
              stream.errorDescription());  // the first reason stays

    // After the end nothing more is taken.
    Recorder                   r2;
    klanet::HttpResponseStream ended(r2.header(), r2.data(), &factory, false);
    // Ending before any byte falls between responses, so it succeeds; it also completes the
    // parser, which makes the next two calls fail.
    EXPECT_EQ(0, ended.endOfData());
    EXPECT_EQ(-1, ended.processData(blob(response)));
    EXPECT_EQ(-1, ended.endOfData());
}

TEST(HttpResponseStreamTest, UnsetCallbackThrows)
{
    kuwb::PooledBlobBufferFactory factory(64);
    // Empty braces make empty `std::function` objects. Calling the header callback throws, and the
    // exception passes through the parser and `processData` to the caller.
    klanet::HttpResponseStream    stream({}, {}, &factory, false);
    kuwb::Blob                    b(&factory);
    const std::string s = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    kuwb::BlobUtil::appendBytes(&b, s.data(), int(s.size()));
    EXPECT_THROW(stream.processData(b), std::bad_function_call);
}

}  // close unnamed namespace
