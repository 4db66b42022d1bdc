/*
 * Drives the converters from both sides: scripts evaluated in a test environment hand their values
 * to the readers through a global function, and native records go to the writers, whose datums are
 * then taken apart. A test gives its reader call to the fixture, which stores it, evaluates the
 * source and returns the outcome as text; the record filled by the call is examined afterwards.
 * Readers that throw show their error in that outcome, while the configuration reader reports
 * through a return code and a text. The fixture's engine, and with it the script globals, lasts
 * for a whole test, so a later script can use what an earlier one made.
 */
#include <gaxa_httpconversionutil.h>

#include <gaxa_blob.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <klanet_httpclient.h>
#include <klanet_httprequest.h>

#include <zuki_objectfactory.h>
#include <zukp_engine.h>
#include <zukp_scriptobject.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zuku_callutil.h>
#include <zuku_datumutil.h>
#include <zuku_reader.h>

#include <meft_objectpath.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kemt_datetimeinterval.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrs_timeinterval.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace gaxa_httpconversionutil_test {
namespace {

using Util = gaxa::HttpConversionUtil;

// A script environment with the global function "probe": each call runs
// the test's body over a reader of its argument 0 (path "arguments[0]"),
// a conversion failure becoming the script's error, as in a bound call.
struct Fixture {
    using Body = std::function<void(const zuku::Reader &)>;

    // The native function captures `this`, so a fixture has to stay where it was built. It looks
    // up `d_body` at call time, which lets one registered function serve a different body in each
    // run; a script must not call probe before `run` has stored one, as calling an empty
    // `std::function` throws.
    Fixture()
    {
        d_probe = d_env.engine().anonymousFunction(zukt::NativeFunction(
            [this](zukp::ScriptObject *, zukt::CallContext *context,
                   const zukt::CallArgs &arguments) {
                // `invokeFunction` builds the reader for argument 0 and is the place where a
                // conversion exception from the body turns into a script error instead of
                // unwinding through the engine.
                return zuku::CallUtil::invokeFunction(
                    [this](const zuku::Reader &value) {
                        d_body(value);
                        // This value is what a run without an error yields: the tests compare the
                        // outcome with "0" to learn that the body returned normally.
                        return 0;
                    },
                    context, arguments);
            }));
        d_env.setGlobal("probe", d_probe.get());
    }

    // `source`'s outcome (a call of probe) with `body` as the probe.
    std::string run(const std::string &source, Body body)
    {
        // Stored before the evaluation because the script calls it from inside `evaluate`. The
        // tests' bodies capture their locals by reference, so those locals must live until the
        // last script that calls probe has run.
        d_body = std::move(body);
        return d_env.evaluate(source);
    }

    // Declared first, hence destroyed last: the function handle and the body below go away while
    // the engine still exists.
    gaxm::ScriptEnvironmentTestUtil       d_env;
    kyrma::ManagedPtr<zukp::ScriptObject> d_probe;
    Body                                  d_body;
};

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// Copies the whole content into one string, so a comparison does not depend on how the data is
// split over buffers.
std::string bytes(const kuwb::Blob &blob)
{
    std::string result;
    kuwb::BlobUtil::copyToString(&result, blob);
    return result;
}

// The value under `key` of the MAP `map` (undefined when missing).
kemd::Datum entry(const kemd::Datum &map, std::string_view key)
{
    // `map` must already be known to be a MAP, which is why the tests assert the type before they
    // call this.
    const kemd::DatumMapRef ref = map.theMap();
    for (int i = 0; i < ref.size(); ++i) {
        if (ref[i].key() == key) {
            return ref[i].value();
        }
    }
    // A missing key and a key holding undefined look the same to the caller; a test that cares
    // which keys exist also checks the map's size and key names.
    return zuku::DatumUtil::undefined();
}

// The STRING under `key` of `map`.
std::string text(const kemd::Datum &map, std::string_view key)
{
    // Meant for keys known to hold a STRING: the value is read as one without a type check, and a
    // missing key would arrive here as undefined.
    const kemd::Datum value = entry(map, key);
    return std::string(value.theString());
}

TEST(HttpConversionUtilTest, ConfigurationFalsyRuleOrderAndErrors)
{
    Fixture                  f;
    klanet::HttpClientConfig config;
    std::string              text;
    // 99 is neither of the reader's results (0 and -1), so a probe that never ran cannot pass for
    // a success.
    int                      rc = 99;
    auto read = [&](const zuku::Reader &value) {
        // Each call starts from a default record and an empty text, so a skipped field shows its
        // default and not a value left by the previous script.
        config = klanet::HttpClientConfig();
        text.clear();
        // Passing the reader's path makes messages start at "arguments[0]"; without it the root
        // would be named "<root>".
        rc = Util::readConfig(&text, nullptr, &config, value.value(),
                              value.path());
    };

    // Every field set; unknown properties ignored.
    ASSERT_EQ("0", f.run("probe({name: 'n', address: {host: 'h', port: 81},"
                         " reconnectTimeout: 3, minConnections: 1,"
                         " maxConnections: 7, maxIdleTime: 9,"
                         " maxPipelineDepth: 2, options: 4,"
                         " maxQueueSize: 5, other: 'x'})",
                         read));
    EXPECT_EQ(0, rc);
    // The numbers in the script all differ, so a value stored in the wrong field fails one of
    // these checks.
    EXPECT_EQ("n", config.name);
    EXPECT_EQ("h", config.address.host);
    EXPECT_EQ(std::optional<int>(81), config.address.port);
    EXPECT_EQ(3, config.reconnectTimeout);
    EXPECT_EQ(1, config.minConnections);
    EXPECT_EQ(7, config.maxConnections);
    EXPECT_EQ(9, config.maxIdleTime);
    EXPECT_EQ(2, config.maxPipelineDepth);
    EXPECT_EQ(4, config.options);
    EXPECT_EQ(std::optional<int>(5), config.maxQueueSize);

    // Falsy values keep the defaults; a negative count is read (the client
    // validates it).
    ASSERT_EQ("0", f.run("probe({name: '', address: {host: '', port: 0},"
                         " maxConnections: 0, options: false,"
                         " reconnectTimeout: null, maxIdleTime: undefined,"
                         " maxQueueSize: null, minConnections: -2})",
                         read));
    // Skipped fields are compared with a fresh record instead of literals, so the test holds when
    // the record's defaults change.
    const klanet::HttpClientConfig defaults;
    EXPECT_EQ(0, rc);
    EXPECT_EQ("", config.name);
    // The address object itself is truthy and is read, but its port 0 is falsy and skipped: the
    // port stays unset instead of becoming 0.
    EXPECT_FALSE(config.address.port);
    EXPECT_EQ(defaults.maxConnections, config.maxConnections);
    EXPECT_EQ(defaults.options, config.options);
    EXPECT_EQ(defaults.reconnectTimeout, config.reconnectTimeout);
    EXPECT_EQ(defaults.maxIdleTime, config.maxIdleTime);
    EXPECT_FALSE(config.maxQueueSize);
    EXPECT_EQ(-2, config.minConnections);

    // Failures: -1 with the message and the property's path; fields
    // before the failure keep their new values.
    const struct {
        int         d_line;
        const char *d_source;
        const char *d_expected;
    } failures[] = {
        {__LINE__, "probe({name: 'a', address: {port: -1}})",
         "unsigned int"},
        {__LINE__, "probe({name: 'a', address: {port: -1}})",
         "from arguments[0].address.port"},
        {__LINE__, "probe({name: 'a', maxConnections: 'many'})",
         "from arguments[0].maxConnections"},
        {__LINE__, "probe({name: 'a', maxQueueSize: 1.5})",
         "from arguments[0].maxQueueSize"},
        {__LINE__, "probe({name: 'a', address: {host: 5}})",
         "from arguments[0].address.host"},
        {__LINE__, "probe({name: 'a', address: 'h'})",
         "from arguments[0].address"},
        {__LINE__, "probe('text')", "from arguments[0]"},
    };
    for (const auto &c : failures) {
        // The outcome is "0" even for a failure, since the reader catches the conversion error
        // itself and reports it in `rc` and `text`; the script sees no error.
        ASSERT_EQ("0", f.run(c.d_source, read)) << c.d_line;
        EXPECT_EQ(-1, rc) << c.d_line;
        EXPECT_TRUE(contains(text, c.d_expected)) << c.d_line << ": " << text;
    }
    ASSERT_EQ("0", f.run("probe({name: 'a', maxConnections: 'x'})", read));
    // `name` is read before `maxConnections`, so it is already stored when 'x' fails to convert.
    EXPECT_EQ("a", config.name);
    // The path is named once.
    EXPECT_EQ(text.find(" from "), text.rfind(" from ")) << text;
}

TEST(HttpConversionUtilTest, OptionsFieldsIntervalsAndErrors)
{
    Fixture                                  f;
    std::optional<klanet::HttpClientOptions> options;
    auto read = [&](const zuku::Reader &value) {
        // Engaged before each call, so that the undefined and null cases show the reader emptying
        // the result and not merely leaving it empty.
        options = klanet::HttpClientOptions();
        Util::readOptions(&options, value);
    };

    EXPECT_EQ("0", f.run("probe(undefined)", read));
    EXPECT_FALSE(options);
    EXPECT_EQ("0", f.run("probe(null)", read));
    EXPECT_FALSE(options);

    // An empty object engages options with every field unset.
    EXPECT_EQ("0", f.run("probe({})", read));
    ASSERT_TRUE(options);
    EXPECT_FALSE(options->serviceInformation);
    EXPECT_FALSE(options->userIdentification);
    EXPECT_FALSE(options->routeOverride);
    EXPECT_FALSE(options->timeout);

    EXPECT_EQ("0", f.run("probe({serviceInformation: {serviceId: 7},"
                         " userIdentification: {uuid: 42},"
                         " routeOverride: {machine: 3},"
                         " timeout: new Date(2500)})",
                         read));
    ASSERT_TRUE(options);
    ASSERT_TRUE(options->serviceInformation);
    EXPECT_EQ(7u, options->serviceInformation->serviceId());
    ASSERT_TRUE(options->userIdentification);
    EXPECT_EQ(42u, options->userIdentification->field(
                       klanet::UserIdentification::e_UUID));
    ASSERT_TRUE(options->routeOverride);
    EXPECT_EQ(3u, options->routeOverride->machine);
    ASSERT_TRUE(options->timeout);
    // 2500 ms since the epoch become 2 s and 500,000,000 ns.
    EXPECT_EQ(kyrs::TimeInterval(2, 500000000), *options->timeout);

    // A zero interval is not falsy: it sets a zero time-out.
    EXPECT_EQ("0", f.run("probe({timeout: new Date(0)})", read));
    // A Date arrives as a datetime, which is not in the list of falsy values even when it stands
    // at the epoch; the number 0 would have been skipped and left the time-out unset.
    ASSERT_TRUE(options && options->timeout);
    EXPECT_EQ(kyrs::TimeInterval(), *options->timeout);

    const struct {
        int         d_line;
        const char *d_source;
        const char *d_expected;
    } failures[] = {
        {__LINE__, "probe({timeout: 5})", "datetime interval"},
        {__LINE__, "probe({timeout: 5})", "from arguments[0].timeout"},
        {__LINE__, "probe({serviceInformation: {serviceId: 'x'}})",
         "arguments[0].serviceInformation.serviceId"},
        {__LINE__, "probe({routeOverride: 'r'})",
         "arguments[0].routeOverride"},
        {__LINE__, "probe(5)", "from arguments[0]"},
    };
    for (const auto &c : failures) {
        // This reader throws, so unlike in the configuration test the message is found in the
        // script's outcome, and `options` is not looked at after a failure.
        const std::string outcome = f.run(c.d_source, read);
        EXPECT_TRUE(contains(outcome, "error")) << c.d_line << ": " << outcome;
        EXPECT_TRUE(contains(outcome, c.d_expected))
            << c.d_line << ": " << outcome;
    }
}

// The datums are built natively because a script Date holds whole milliseconds and could not carry
// the microseconds that have to be dropped here.
TEST(HttpConversionUtilTest, TimeIntervalsInWholeMilliseconds)
{
    Fixture f;
    const struct {
        int          d_line;
        int          d_days;
        std::int64_t d_microseconds;
        std::int64_t d_seconds;
        int          d_nanoseconds;
    } cases[] = {
        {__LINE__, 0, 1234500, 1, 234000000},
        {__LINE__, 0, 999, 0, 0},
        {__LINE__, 1, 1000, 86400, 1000000},
        {__LINE__, -1, -1500, -86400, -1000000},
    };
    for (const auto &c : cases) {
        kemd::ManagedDatum value;
        // Created with the allocator of the `ManagedDatum` that adopts it, which then frees it
        // with that same allocator.
        value.adopt(kemd::Datum::createDatetimeInterval(
            kemt::DatetimeInterval::fromDaysAndMicroseconds(c.d_days,
                                                            c.d_microseconds),
            value.allocator()));
        // Scratch memory for the reader, declared before it so that it outlives it.
        kemma::LocalSequentialAllocator<256> arena;
        const zuku::Reader reader(&arena, value.datum());
        kyrs::TimeInterval result;
        Util::readTimeInterval(&result, reader);
        // 1,234,500 us are 1234.5 ms, cut to 1234: 1 s and 234,000,000 ns. The negative row shows
        // the direction: -1 day and -1500 us are -86,400,001.5 ms, cut to -86,400,001, so the
        // nanoseconds are -1,000,000; rounding down would give -2,000,000.
        EXPECT_EQ(kyrs::TimeInterval(c.d_seconds, c.d_nanoseconds), result)
            << c.d_line;
    }
}

TEST(HttpConversionUtilTest, RequestLineBodyAndHeader)
{
    Fixture             f;
    klanet::HttpRequest request;
    auto read = [&](const zuku::Reader &value) {
        request = klanet::HttpRequest();
        // Planted so that a reader which merged into the existing header, instead of replacing it,
        // would leave this field behind and fail the emptiness check below.
        request.header.extendedFields()["Stale"].emplace_back("old");
        Util::readRequest(&request, value);
    };

    // Without a request line the record's defaults stay; a new header is
    // always made; no body gives content length 0.
    ASSERT_EQ("0", f.run("probe({})", read));
    EXPECT_EQ(kivnet_HttpRequestMethod::CONNECT, request.requestLine.method);
    EXPECT_EQ("", request.requestLine.requestUri);
    EXPECT_EQ(1, request.requestLine.majorVersion);
    EXPECT_EQ(1, request.requestLine.minorVersion);
    EXPECT_TRUE(request.header.extendedFields().empty());
    EXPECT_EQ(std::optional<long long>(0),
              request.header.basicFields().contentLength);

    // A body of 10 bytes, shared with the Blob, sets the content length.
    ASSERT_EQ("0", f.run("var b = kernel.Blob(); b.setFromText('0123456789');"
                         "probe({requestLine: {method: 'POST', requestUri: '/p',"
                         " majorVersion: 2, minorVersion: 0}, body: b,"
                         " header: {extendedFields: {'X-A': 'v'}}})",
                         read));
    EXPECT_EQ(kivnet_HttpRequestMethod::POST, request.requestLine.method);
    EXPECT_EQ("/p", request.requestLine.requestUri);
    EXPECT_EQ(2, request.requestLine.majorVersion);
    EXPECT_EQ(1, request.requestLine.minorVersion);  // 0 is falsy: kept
    EXPECT_EQ("0123456789", bytes(request.body));
    // The script gave a header but no content length, so the 10 comes from the body; the extended
    // field checked next shows that filling it in keeps what the script did set.
    EXPECT_EQ(std::optional<long long>(10),
              request.header.basicFields().contentLength);
    EXPECT_EQ(1u, request.header.extendedFields().count("X-A"));

    // An explicit equal length stays; a different one is refused.
    ASSERT_EQ("0", f.run("probe({body: b, header: {basicFields:"
                         " {contentLength: 10}}})",
                         read));
    EXPECT_EQ(std::optional<long long>(10),
              request.header.basicFields().contentLength);
    // `b` is still the 10-byte Blob of the earlier script: `var` at the top level made it a global
    // of the shared environment. The header claims 4 bytes against those 10.
    const std::string differs = f.run(
        "probe({body: b, header: {basicFields: {contentLength: 4}}})", read);
    EXPECT_TRUE(contains(differs, "error 1:")) << differs;
    EXPECT_TRUE(contains(differs, "differs from the body's length 10 from "
                                  "arguments[0].header.basicFields."
                                  "contentLength"))
        << differs;

    // In the header row the doubled backslashes leave the escapes to the script, which turns them
    // into a real CR and LF inside the field's value. Such a value would end its line and start
    // another header field, "B: c".
    const struct {
        int         d_line;
        const char *d_source;
        const char *d_expected;
    } failures[] = {
        {__LINE__, "probe({body: 'text'})",
         "Expected: object but received: string from arguments[0].body"},
        {__LINE__, "probe({body: {}})", "from arguments[0].body"},
        {__LINE__, "probe({requestLine: {method: 'FETCH'}})",
         "Unable to convert to kivnet_HttpRequestMethod::Value"},
        {__LINE__, "probe({requestLine: {requestUri: 7}})",
         "arguments[0].requestLine.requestUri"},
        {__LINE__, "probe({header: {extendedFields: {'X': 'a\\r\\nB: c'}}})",
         "must not contain CR, LF or NUL"},
        {__LINE__, "probe(3)", "from arguments[0]"},
    };
    for (const auto &c : failures) {
        const std::string outcome = f.run(c.d_source, read);
        EXPECT_TRUE(contains(outcome, "error")) << c.d_line << ": " << outcome;
        EXPECT_TRUE(contains(outcome, c.d_expected))
            << c.d_line << ": " << outcome;
    }
}

TEST(HttpConversionUtilTest, ResponseContextAndErrorWriters)
{
    // Before the environment: its Blobs share these buffers to the end.
    kuwb::PooledBlobBufferFactory buffers(16);
    Fixture                       f;

    // The second body has 30 bytes and the factory's buffers hold 16, so it fills one buffer and
    // puts 14 bytes in the next. The rows also cover a response without a header and one with it.
    const struct {
        int         d_line;
        std::string d_body;
        bool        d_header;
    } cases[] = {
        {__LINE__, "", false},
        {__LINE__, "hello, a body over two buffers", true},
    };
    for (const auto &c : cases) {
        klanet::HttpResponse response;
        response.statusLine.statusCode   = 404;
        response.statusLine.reasonPhrase = "Not Found";
        kuwb::Blob received(&buffers);
        kuwb::BlobUtil::appendBytes(&received, c.d_body.data(),
                                    int(c.d_body.size()));
        response.body = received;
        if (c.d_header) {
            response.header = std::make_shared<kivnet_HttpResponseHeader>();
            ASSERT_EQ(0, response.header->addField("X-B", "w", false));
        }
        kemd::ManagedDatum                    result;
        // Holds the new Blob object for as long as `result` is inspected: the datum refers to the
        // same object, and this handle is what keeps it alive.
        kyrma::ManagedPtr<zukp::ScriptObject> body;
        std::string                           text;
        ASSERT_EQ(0, Util::writeResponse(&text, &result, &body,
                                         f.d_env.objectFactory(), response))
            << c.d_line;
        const kemd::Datum &map = result.datum();
        ASSERT_EQ(kemd::Datum::e_MAP, map.type()) << c.d_line;
        ASSERT_EQ(3, map.theMap().size()) << c.d_line;
        // Checked by position because `entry` finds a key wherever it stands and would not notice
        // a changed order.
        EXPECT_EQ("statusLine", map.theMap()[0].key());
        EXPECT_EQ("body", map.theMap()[1].key());
        EXPECT_EQ("header", map.theMap()[2].key());
        const kemd::Datum status = entry(map, "statusLine");
        ASSERT_EQ(kemd::Datum::e_MAP, status.type());
        EXPECT_EQ(404, entry(status, "statusCode").theInteger());
        const kemd::Datum blobValue = entry(map, "body");
        ASSERT_TRUE(zuku::DatumUtil::isScriptObject(blobValue));
        gaxa::Blob *blob =
            gaxa::Blob::fromObject(zuku::DatumUtil::scriptObject(blobValue));
        ASSERT_TRUE(blob);
        // The map and the handle must name one object; a handle to another one would not keep the
        // map's body alive.
        EXPECT_EQ(body.get(), zuku::DatumUtil::scriptObject(blobValue));
        EXPECT_EQ(c.d_body, bytes(*blob->data())) << c.d_line;
        const kemd::Datum header = entry(map, "header");
        if (c.d_header) {
            ASSERT_EQ(kemd::Datum::e_MAP, header.type());
            EXPECT_EQ(kemd::Datum::e_MAP,
                      entry(header, "extendedFields").type());
        }
        else {
            EXPECT_TRUE(zuku::DatumUtil::isUndefined(header)) << c.d_line;
        }
    }

    // No Blob can be made without a creator: -2 with the reason.
    {
        // A factory over the same engine with no creator registered. The status line of the
        // default response still converts, so the code is -2 for the body and not -1.
        zuki::ObjectFactory                   bare(&f.d_env.engine());
        klanet::HttpResponse                  response;
        kemd::ManagedDatum                    result;
        kyrma::ManagedPtr<zukp::ScriptObject> body;
        std::string                           text;
        EXPECT_EQ(-2, Util::writeResponse(&text, &result, &body, bare,
                                          response));
        EXPECT_EQ("Failed to construct object of type 'gaxa::Blob'", text);
    }

    klanet::HttpResponseContext context;
    context.method           = kivnet_HttpRequestMethod::DELETE;
    context.requestUri       = "/x";
    // Both intervals carry a part below one millisecond: 1234.5 ms here and -2001.9 ms for the
    // latency.
    context.requestTimestamp = kyrs::TimeInterval(1, 234500000);
    context.responseLatency  = kyrs::TimeInterval(-2, -1900000);
    kemd::ManagedDatum written;
    // The writer returns a datum made with the given allocator and leaves its ownership to the
    // caller; adopting it into the `ManagedDatum` that supplied the allocator gets it freed
    // correctly.
    written.adopt(Util::writeContext(written.allocator(), context));
    const kemd::Datum &map = written.datum();
    ASSERT_EQ(kemd::Datum::e_MAP, map.type());
    ASSERT_EQ(4, map.theMap().size());
    EXPECT_EQ("requestMethod", map.theMap()[0].key());
    EXPECT_EQ("requestUri", map.theMap()[1].key());
    EXPECT_EQ("requestTimestamp", map.theMap()[2].key());
    EXPECT_EQ("responseLatency", map.theMap()[3].key());
    // `text` is the helper function here: the strings of that name above are confined to the loop
    // and the block, and one declared at this level would hide it.
    EXPECT_EQ("DELETE", text(map, "requestMethod"));
    EXPECT_EQ("/x", text(map, "requestUri"));
    EXPECT_EQ(1234, entry(map, "requestTimestamp")
                        .theDatetimeInterval()
                        .totalMilliseconds());
    // -2001.9 ms are cut toward zero to -2001; rounding down would give -2002.
    EXPECT_EQ(-2001, entry(map, "responseLatency")
                         .theDatetimeInterval()
                         .totalMilliseconds());

    klanet::ErrorInfo error;
    error.description = "went wrong";
    kemd::ManagedDatum errorValue;
    kemd::Datum        raw;
    EXPECT_EQ(0, Util::writeError(&raw, errorValue.allocator(), error));
    // The map was written to a plain datum, which frees nothing by itself; from here on
    // `errorValue` owns it.
    errorValue.adopt(raw);
    ASSERT_EQ(1, errorValue.datum().theMap().size());
    EXPECT_EQ("description", errorValue.datum().theMap()[0].key());
    EXPECT_EQ("went wrong", text(errorValue.datum(), "description"));
}

}  // close unnamed namespace
}  // close namespace gaxa_httpconversionutil_test
