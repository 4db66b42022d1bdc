/*
 * Tests the conversion of datums to HTTP and option records, and of HTTP records back to datums.
 * Most tests hand one JSON text to eachForm, which builds a decoded datum and a script object from
 * it and runs the same checks on both. Three ways of reporting failure are covered: fromDatum
 * stores an error datum, convert returns a status and fills a DatumError, and zuku::Reader throws.
 * The fixture owns the script engine, the entered context and the memory behind the input datums,
 * so its members must outlive the checks and depend on their declaration order. Errors are
 * compared as text, with the code in front and the object path behind.
 */
#include <zukm_httpdatumconversion.h>

#include <meft_objectpath.h>

#include <zu3i_context.h>
#include <zu3i_engine.h>
#include <zu3u_v8testenvironment.h>

#include <zuku_reader.h>

#include <zukp_context.h>
#include <zukt_conversionexception.h>

#include <klanet_routeoverride.h>
#include <klanet_serviceinformation.h>
#include <klanet_useridentification.h>

#include <kemd_datum.h>
#include <kemd_datumjsonutil.h>
#include <kemd_manageddatum.h>
#include <kemma_sequentialallocator.h>
#include <kemt_datetime.h>
#include <kemt_datetimetz.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>
#include <v8.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using kemd::Datum;
using Conv = zukm::HttpDatumConversion;

// Every row runs twice: over datums decoded from JSON (numbers are
// DOUBLE there) and over the script objects a real script makes of the
// same text (small whole numbers are INTEGER there).  Expected texts say
// "<num>" where the two name a number differently.
class HttpDatumConversionTest : public ::testing::Test {
  protected:
    // The steps build on each other: a V8 handle scope must be open before the local handle
    // d_v8Context is made, the engine must exist to create the context, and the context must exist
    // before it can be entered.
    HttpDatumConversionTest()
    : d_scope(zu3u::V8TestUtil::isolate())
    , d_context(d_engine.createContext())
    , d_v8Context(static_cast<zu3i::Context *>(d_context.get())->v8Context())
    , d_contextScope(d_v8Context)
    , d_path("req")
    {
    }

    // Members are destroyed only after this body has run, so the reset lets go of the context
    // while the entered scope, d_held, d_arena and the engine still exist. Left to the default
    // order, it would go after the scope, the held datums and the arena.
    ~HttpDatumConversionTest() override { d_context.reset(); }

    // The returned Datum does not own its contents. Their owner is the new element of d_held,
    // which is kept for the rest of the test so that callers can pass the result around by value.
    Datum json(const std::string &text)
    {
        d_held.emplace_back(&d_arena);
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so
        // do not compile in a function that returns something. The same holds for the other
        // helpers here that return a value.
        EXPECT_EQ(0, kemd::DatumJsonUtil::decodeFromString(&d_held.back(),
                                                           text))
            << text;
        return d_held.back().datum();
    }

    // Runs the source in the test context and wraps the resulting object, array or Date as a
    // user-defined datum, so the converter has to read it through the engine instead of through a
    // datum map.
    Datum script(const std::string &source)
    {
        std::string          error;
        // The parentheses make a source that starts with a brace parse as an object literal.
        // Without them {"serviceId": 5} would be taken for a block and be a syntax error.
        v8::Local<v8::Value> v =
            zu3u::V8TestUtil::run(d_v8Context, "(" + source + ")", &error);
        EXPECT_EQ("", error) << source;
        if (!v->IsObject()) {
            // A source that yields a primitive must therefore be valid JSON as well, as "text" in
            // double quotes is.
            return json(source);  // a primitive crosses as its datum
        }
        return Datum::createUdt(d_engine.wrap(v.As<v8::Object>()), 1);
    }

    // Calls `check(value, numberName)` with both forms of `text`.
    void eachForm(const std::string                                   &text,
                  const std::function<void(const Datum &, const std::string &)>
                      &check)
    {
        {
            // The trace lasts until the end of its block, so a failure inside the check names the
            // form it ran on, and the first label is gone before the second run.
            SCOPED_TRACE("datums");
            // The name stands for whole numbers such as 7. A fraction such as 1.5 is called
            // 'double' in both forms, which is why rows with fractions spell the word out instead
            // of using the placeholder.
            check(json(text), "double");
        }
        {
            SCOPED_TRACE("script objects");
            check(script(text), "integer");
        }
    }

    // `text` with "<num>" replaced by `number`.
    static std::string expand(std::string text, const std::string &number)
    {
        // The search starts from the front after every replacement and ends when no placeholder is
        // left, so number must not itself contain the placeholder. With "integer", "received
        // '<num>' from req.method" becomes "received 'integer' from req.method". The 5 is the
        // length of the placeholder.
        for (std::size_t at; (at = text.find("<num>")) != std::string::npos;) {
            text.replace(at, 5, number);
        }
        return text;
    }

    // Puts code and message into one string so that a single comparison covers both. A
    // ManagedDatum that the conversion left alone is not of the error type and gives "no error",
    // which is how the tests recognise success.
    static std::string errorOf(const kemd::ManagedDatum &error)
    {
        if (error.datum().type() != Datum::e_ERROR) {
            return "no error";
        }
        return std::to_string(error.datum().theError().code()) + " "
               + std::string(error.datum().theError().message());
    }

    // Comparing the encoded text checks a whole tree at once, including the order of its keys and
    // the absence of unexpected ones. It does not show the datum types, so tests that care about
    // those ask for them separately.
    static std::string jsonOf(const Datum &value)
    {
        std::string text;
        EXPECT_EQ(0, kemd::DatumJsonUtil::encodeToString(&text, value));
        return text;
    }

    // C++ constructs members in the order of these declarations and destroys them in reverse,
    // whatever the initialiser list says. Moving one can break the constructor's chain from handle
    // scope to engine to context.
    v8::HandleScope                  d_scope;
    zu3i::Engine                     d_engine;
    kyrma::ManagedPtr<zukp::Context> d_context;
    v8::Local<v8::Context>           d_v8Context;
    v8::Context::Scope               d_contextScope;
    kemma::SequentialAllocator       d_arena;
    // Stands after d_arena because its elements take their memory from there and must be destroyed
    // first.
    std::vector<kemd::ManagedDatum>  d_held;
    // Root of the paths in the error texts: a bad "method" key is reported as req.method because
    // the constructor names the root "req".
    meft::ObjectPath                 d_path;
};

// Checks both sides of one rule: a truthy value is stored, a falsy one is treated as if its key
// were missing. A version number of 0 in the input therefore cannot overwrite one that is already
// in the record.
TEST_F(HttpDatumConversionTest, RequestLineReadsKeysAndSkipsFalsyValues)
{
    eachForm(R"({"requestUri": "/q?x=1", "majorVersion": 1,
                 "minorVersion": 1, "method": "POST"})",
             [&](const Datum &value, const std::string &) {
                 kivnet_HttpRequestLine line;
                 kemd::ManagedDatum     error;
                 Conv::fromDatum(&error, &line, value, &d_path);
                 EXPECT_EQ("no error", errorOf(error));
                 EXPECT_EQ("/q?x=1", line.requestUri);
                 EXPECT_EQ(1, line.majorVersion);
                 EXPECT_EQ(1, line.minorVersion);
                 EXPECT_EQ(kivnet_HttpRequestMethod::POST, line.method);
             });
    // Falsy values leave the fields as they were.
    eachForm(R"({"requestUri": "", "majorVersion": 0, "method": null})",
             [&](const Datum &value, const std::string &) {
                 kivnet_HttpRequestLine line;
                 // The starting values differ from the falsy inputs, so a stray write of "" or 0
                 // would show up below.
                 line.requestUri   = "/kept";
                 line.majorVersion = 2;
                 line.method       = kivnet_HttpRequestMethod::PUT;
                 kemd::ManagedDatum error;
                 Conv::fromDatum(&error, &line, value, &d_path);
                 EXPECT_EQ("no error", errorOf(error));
                 EXPECT_EQ("/kept", line.requestUri);
                 EXPECT_EQ(2, line.majorVersion);
                 EXPECT_EQ(kivnet_HttpRequestMethod::PUT, line.method);
             });
}

// Pins the exact error texts. An error gains a " from path" part at each level it passes on its
// way out, so a charset of 5 inside contentType lists the charset path twice, then contentType,
// then basicFields. Scripts may see these texts, so a change in nesting inside the converter shows
// up here even when the code and the type names stay the same.
TEST_F(HttpDatumConversionTest, FailuresCarryCodesAndOnePathPerLevel)
{
    // Some rows look alike but differ in detail. A bad element of contentEncoding is reported with
    // its index, [1], while one in allow names only the list, and one in an extended field names
    // only extendedFields and not the key. The "get" row shows that method names are matched by
    // exact case.
    const struct {
        // The comparison sits in one shared lambda, so gtest's own line number is the same for all
        // rows. This one tells which row failed.
        int         d_line;
        const char *d_record;  // "line" or "header"
        const char *d_value;
        // Code, a space and the message, as errorOf builds them, with the placeholder where the
        // two forms name a number differently.
        const char *d_error;
    } k_CASES[] = {
        {__LINE__, "line", R"({"method": "get"})",
         "1 Unable to convert to kivnet_HttpRequestMethod::Value from "
         "req.method"},
        {__LINE__, "line", R"({"method": 7})",
         "5 Type Error: expected 'string', but received '<num>' from "
         "req.method"},
        {__LINE__, "line", R"({"majorVersion": 1.5})",
         "-1 Type Error: expected 'int', but received 'double' from "
         "req.majorVersion from req.majorVersion"},
        {__LINE__, "line", R"("text")",
         "1 Expected: map but received: string from req"},
        {__LINE__, "header",
         R"({"basicFields": {"contentType": {"charset": 5}}})",
         "-1 Type Error: expected 'string', but received '<num>' from "
         "req.basicFields.contentType.charset from "
         "req.basicFields.contentType.charset from "
         "req.basicFields.contentType from req.basicFields"},
        {__LINE__, "header", R"({"basicFields": "text"})",
         "1 Expected: map but received: string from req.basicFields from "
         "req.basicFields"},
        {__LINE__, "header", R"({"basicFields": {"allow": ["GET", 3]}})",
         "5 Type Error: expected 'string', but received '<num>' from "
         "req.basicFields.allow from req.basicFields"},
        {__LINE__, "header",
         R"({"basicFields": {"contentEncoding": ["gzip", 3]}})",
         "-1 Type Error: expected 'string', but received '<num>' from "
         "req.basicFields.contentEncoding[1] from "
         "req.basicFields.contentEncoding from req.basicFields"},
        {__LINE__, "header",
         R"({"basicFields": {"contentEncoding": "gzip"}})",
         "-1 Type Error: expected 'array', but received 'string' from "
         "req.basicFields.contentEncoding from "
         "req.basicFields.contentEncoding from req.basicFields"},
        {__LINE__, "header",
         R"({"basicFields": {"transferEncoding": ["zip"]}})",
         "1 Unable to convert to kivnet_HttpTransferEncoding::Value from "
         "req.basicFields.transferEncoding from req.basicFields"},
        {__LINE__, "header", R"({"extendedFields": {"a": null}})",
         "1 Supports only strings and array of strings as values from "
         "req.extendedFields"},
        {__LINE__, "header", R"({"extendedFields": {"a": 3}})",
         "1 Supports only strings and array of strings as values from "
         "req.extendedFields"},
        {__LINE__, "header", R"({"extendedFields": {"a": ["x", 4]}})",
         "5 Type Error: expected 'string', but received '<num>' from "
         "req.extendedFields from req.extendedFields"},
        {__LINE__, "header", R"({"requestFields": {"maxForwards": "x"}})",
         "-1 Type Error: expected 'int', but received 'string' from "
         "req.requestFields.maxForwards from req.requestFields.maxForwards "
         "from req.requestFields"},
        {__LINE__, "header",
         R"({"requestFields": {"host": {"port": true}}})",
         "-1 Type Error: expected 'int', but received 'boolean' from "
         "req.requestFields.host.port from req.requestFields.host.port from "
         "req.requestFields.host from req.requestFields"},
    };
    for (const auto &c : k_CASES) {
        eachForm(c.d_value, [&](const Datum &value, const std::string &num) {
            // Error and record are made anew for each run, so nothing left by an earlier row or
            // form can make a check pass.
            kemd::ManagedDatum error;
            // The std::string makes == compare characters. Two plain char pointers would compare
            // addresses.
            if (std::string(c.d_record) == "line") {
                kivnet_HttpRequestLine line;
                Conv::fromDatum(&error, &line, value, &d_path);
            }
            else {
                kivnet_HttpRequestHeader header;
                Conv::fromDatum(&error, &header, value, &d_path);
            }
            EXPECT_EQ(expand(c.d_error, num), errorOf(error))
                << "line " << c.d_line;
        });
    }
}

// Sends one header through plain values, optional values, nested records, lists of strings,
// records and enumerators, and the free-form extended fields, then spot-checks the result.
TEST_F(HttpDatumConversionTest, RequestHeaderReadsEveryKindOfField)
{
    eachForm(R"({
        "basicFields": {
            "contentEncoding": ["gzip", "br"],
            "via": [{"protocolVersion": "1.1",
                     "viaHost": {"name": "proxy", "port": 8080}},
                    {}],
            "cacheControl": "no-cache",
            "contentLength": 42,
            "transferEncoding": ["Chunked", "IDENTITY"],
            "allow": ["GET", "PATCH"],
            "contentType": {"type": "text", "subType": "html",
                            "charset": "utf-8"}
        },
        "requestFields": {
            "accept": ["*/*"],
            "userAgent": "tester",
            "host": {"name": "example.org", "port": 443},
            "maxForwards": 3
        },
        "extendedFields": {"X-Tag": "a", "x-tag": ["b", "c"],
                           "X-Empty": [], "X-Blank": ""}
    })",
             [&](const Datum &value, const std::string &) {
                 kivnet_HttpRequestHeader header;
                 kemd::ManagedDatum       error;
                 Conv::fromDatum(&error, &header, value, &d_path);
                 // The lines below index vectors and dereference optionals, which is undefined if
                 // the read failed. ASSERT leaves only this lambda, so the other form of the input
                 // still runs.
                 ASSERT_EQ("no error", errorOf(error));
                 const kivnet_HttpBasicHeaderFields &basic =
                     header.basicFields();
                 EXPECT_EQ(2u, basic.contentEncoding.size());
                 ASSERT_EQ(2u, basic.via.size());
                 EXPECT_EQ("proxy", basic.via[0].viaHost.name);
                 EXPECT_EQ(8080, basic.via[0].viaHost.port.value());
                 // The empty object in "via" still adds an element, with its fields at their
                 // defaults: an empty protocolVersion and no port.
                 EXPECT_EQ("", basic.via[1].protocolVersion);
                 EXPECT_FALSE(basic.via[1].viaHost.port.has_value());
                 EXPECT_EQ("no-cache", basic.cacheControl.value());
                 EXPECT_EQ(42, basic.contentLength.value());
                 // The input says "Chunked" and "IDENTITY", so transfer encodings are matched
                 // without regard to case, unlike request methods.
                 EXPECT_EQ((std::pmr::vector<kivnet_HttpTransferEncoding::Value>{
                               kivnet_HttpTransferEncoding::CHUNKED,
                               kivnet_HttpTransferEncoding::IDENTITY}),
                           basic.transferEncoding);
                 EXPECT_EQ(2u, basic.allow.size());
                 EXPECT_EQ(kivnet_HttpRequestMethod::PATCH, basic.allow[1]);
                 EXPECT_EQ("utf-8", basic.contentType->charset.value());
                 // The input has a contentType but no boundary, so the inner optional stays null
                 // although the record around it was created.
                 EXPECT_FALSE(basic.contentType->boundary.has_value());
                 const kivnet_HttpRequestHeaderFields &request =
                     header.requestFields();
                 EXPECT_EQ("tester", request.userAgent.value());
                 EXPECT_EQ(443, request.host->port.value());
                 EXPECT_EQ(3, request.maxForwards.value());
                 // One entry per caseless name, first spelling kept; an
                 // empty array makes none, "" one empty value.
                 const kivnet_HttpExtendedHeaderFields &extended =
                     header.extendedFields();
                 ASSERT_EQ(2u, extended.size());
                 EXPECT_EQ((std::pmr::vector<std::pmr::string>{"a", "b", "c"}),
                           extended.at("X-Tag"));
                 EXPECT_EQ((std::pmr::vector<std::pmr::string>{""}),
                           extended.at("X-Blank"));
             });
    // Zero and the empty string count as absent.
    eachForm(R"({"contentLength": 0, "cacheControl": "", "allow": []})",
             [&](const Datum &value, const std::string &) {
                 kivnet_HttpBasicHeaderFields basic;
                 kemd::ManagedDatum           error;
                 Conv::fromDatum(&error, &basic, value, &d_path);
                 EXPECT_EQ("no error", errorOf(error));
                 // After the read, a contentLength of 0 cannot be told from a missing key: both
                 // leave the optional null.
                 EXPECT_FALSE(basic.contentLength.has_value());
                 EXPECT_FALSE(basic.cacheControl.has_value());
             });
}

// A carriage return or line feed inside a value would end its header line early. The first row's
// URI, written out as it is, would add a header line of its own, so the read has to fail before
// such text gets into a usable record.
TEST_F(HttpDatumConversionTest, LineBreaksAndNulsNeverReachTheWire)
{
    // The rows cover the request URI, an optional field, a list element, an extended value and an
    // extended name. The escapes sit in raw strings, so the JSON or script parser turns them into
    // control characters, not the C++ compiler. A bad extended value is reported under its key, a
    // bad name only under extendedFields, which keeps the line break out of the message. A break
    // at the very end, as in "v\r\n", is refused and not trimmed.
    const struct {
        const char *d_record;
        const char *d_value;
        const char *d_error;
    } k_CASES[] = {
        {"line", R"({"requestUri": "/a HTTP/1.1\r\nX-Evil: 1"})",
         "1 Header text must not contain CR, LF or NUL from req.requestUri"},
        {"header", R"({"basicFields": {"cacheControl": "a\nb"}})",
         "1 Header text must not contain CR, LF or NUL from "
         "req.basicFields.cacheControl from req.basicFields"},
        {"header", R"({"requestFields": {"accept": ["a\u0000b"]}})",
         "1 Header text must not contain CR, LF or NUL from "
         "req.requestFields.accept from req.requestFields"},
        {"header", R"({"extendedFields": {"X-A": "v\r\n"}})",
         "1 Header text must not contain CR, LF or NUL from "
         "req.extendedFields.X-A from req.extendedFields"},
        {"header", R"({"extendedFields": {"X-A\nB": "v"}})",
         "1 Header text must not contain CR, LF or NUL from "
         "req.extendedFields from req.extendedFields"},
    };
    for (const auto &c : k_CASES) {
        // The number name is ignored because no expected text in this table has a placeholder.
        eachForm(c.d_value, [&](const Datum &value, const std::string &) {
            kemd::ManagedDatum error;
            if (std::string(c.d_record) == "line") {
                kivnet_HttpRequestLine line;
                Conv::fromDatum(&error, &line, value, &d_path);
            }
            else {
                kivnet_HttpRequestHeader header;
                Conv::fromDatum(&error, &header, value, &d_path);
            }
            EXPECT_EQ(c.d_error, errorOf(error)) << c.d_value;
        });
    }
}

// Passes the extended fields directly instead of inside a header. The error then says 'object'
// where other records say 'map', and it carries no path, since no outer level adds one.
TEST_F(HttpDatumConversionTest, ExtendedFieldsOfTheWrongShape)
{
    kivnet_HttpExtendedHeaderFields fields;
    kemd::ManagedDatum              error;
    Conv::fromDatum(&error, &fields, json(R"(["a"])"), &d_path);
    EXPECT_EQ("5 Type Error: expected 'object', but received 'array'",
              errorOf(error));
    // Without the clear, the error of the first call could satisfy the second check.
    error.clear();
    Conv::fromDatum(&error, &fields, script("['a']"), &d_path);
    // Finding the text at position 0 means that it is a prefix. The type name after it is left
    // open, because a script array is not named the way an array datum is.
    EXPECT_EQ(0u, errorOf(error).find("5 Type Error: expected 'object', but "
                                      "received '"))
        << errorOf(error);
}

// Writes records and compares the JSON text. Keys come out in an order fixed by the converter: age
// is set before server below, yet server is written first.
TEST_F(HttpDatumConversionTest, WritesLeaveOutNullsAndKeepTheKeyOrder)
{
    // Declared outside the block so that it outlives result, and the count after the block sees
    // what result failed to give back. The records use their own default memory and do not enter
    // into that count.
    kyrma::TestAllocator ta;
    {
        kemd::ManagedDatum        result(&ta);
        kivnet_HttpResponseHeader empty;
        // The three groups are written even when they have no content. Inside them, null optionals
        // and empty lists are left out.
        EXPECT_EQ(R"({"basicFields":{},"responseFields":{},"extendedFields":{}})",
                  jsonOf(Conv::toDatum(&result, empty)));

        kivnet_HttpResponseHeader header;
        kivnet_HttpBasicHeaderFields &basic = header.basicFields();
        basic.contentEncoding.emplace_back("gzip");
        // A default element is not skipped: its plain strings are written as "", and only its null
        // port is missing from the output.
        basic.via.emplace_back();
        basic.cacheControl.emplace("private");
        // The offset is 60 minutes, so 12:00 local time is written as 11:00 UTC.
        basic.date.emplace(kemt::Datetime(2024, 5, 6, 12, 0, 0), 60);
        basic.contentType.emplace();
        basic.contentType->type    = "text";
        basic.contentType->subType = "plain";
        basic.transferEncoding.push_back(kivnet_HttpTransferEncoding::CHUNKED);
        basic.allow.push_back(kivnet_HttpRequestMethod::DELETE);
        // 2 to the power of 40 is 1099511627776, too large for a 32-bit integer. The type check
        // further down confirms that it is stored as a 64-bit integer.
        basic.contentLength = 1LL << 40;
        header.responseFields().age.emplace(30);
        header.responseFields().server.emplace("srv");
        auto &extended = header.extendedFields();
        // The names are added as b, A, c and written as A, b, c, so the order of insertion does
        // not matter. The number of values decides the shape: one gives a plain string, several an
        // array, none an empty array. Reading that empty array back would make no entry, so "c"
        // does not survive a round trip.
        extended["b"].emplace_back("1");
        extended["A"] = {"2", "3"};
        extended["c"];
        // The written tree belongs to result, which the later calls use again, so the checks on it
        // come before the next conversion.
        const Datum &written = Conv::toDatum(&result, header);
        EXPECT_EQ(
            R"({"basicFields":{"contentEncoding":["gzip"],)"
            R"("via":[{"protocolVersion":"","viaHost":{"name":""}}],)"
            R"("cacheControl":"private","date":"2024-05-06T11:00:00.000",)"
            R"("contentType":{"type":"text","subType":"plain"},)"
            R"("transferEncoding":["chunked"],"allow":["DELETE"],)"
            R"("contentLength":1099511627776},)"
            R"("responseFields":{"server":"srv","age":30},)"
            R"("extendedFields":{"A":["2","3"],"b":"1","c":[]}})",
            jsonOf(written));
        // In JSON text a datetime looks the same as a string, so the type has to be checked on the
        // datum itself.
        EXPECT_EQ(Datum::e_DATETIME,
                  written.theMap().find("basicFields")->theMap().find("date")
                      ->type());
        EXPECT_EQ(Datum::e_INTEGER64,
                  written.theMap()
                      .find("basicFields")
                      ->theMap()
                      .find("contentLength")
                      ->type());

        // Plain members are written even at "" or 0, since only optional members can be absent.
        kivnet_HttpStatusLine status;
        status.statusCode = 204;
        EXPECT_EQ(R"({"reasonPhrase":"","majorVersion":0,"minorVersion":0,)"
                  R"("statusCode":204})",
                  jsonOf(Conv::toDatum(&result, status)));
        // The port is an optional and is null here, so only the name is written.
        kivnet_HttpHost host;
        host.name = "h";
        EXPECT_EQ(R"({"name":"h"})", jsonOf(Conv::toDatum(&result, host)));
        EXPECT_EQ(R"("PATCH")", jsonOf(Conv::toDatum(
                                    &result, kivnet_HttpRequestMethod::PATCH)));
        // A null optional converted by itself has no key that could be left out, so it becomes a
        // null datum.
        EXPECT_EQ(Datum::e_NIL,
                  Conv::toDatum(&result, std::optional<int>()).type());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

// The fields survive a round trip, but the text is normalised: encodings become lower case, the
// empty "via" object gains its default strings, and the keys move from the order given here into
// the order of the record.
TEST_F(HttpDatumConversionTest, ReadAndWrittenAgainGivesTheSameHeaderFields)
{
    eachForm(R"({"transferEncoding": ["Chunked", "IDENTITY"],
                 "via": [{}], "contentLanguage": ["en", "de"]})",
             [&](const Datum &value, const std::string &) {
                 kivnet_HttpBasicHeaderFields basic;
                 kemd::ManagedDatum           error;
                 Conv::fromDatum(&error, &basic, value, &d_path);
                 ASSERT_EQ("no error", errorOf(error));
                 kemd::ManagedDatum written;
                 EXPECT_EQ(R"({"contentLanguage":["en","de"],)"
                           R"("via":[{"protocolVersion":"",)"
                           R"("viaHost":{"name":""}}],)"
                           R"("transferEncoding":["chunked","identity"]})",
                           jsonOf(Conv::toDatum(&written, basic)));
             });
}

TEST_F(HttpDatumConversionTest, FailedReadsLeaveNoMemoryBehind)
{
    // A failing field's text is made in the record's allocator on the way
    // to the error: it must be freed there.
    kyrma::TestAllocator ta;
    // Two fields are wrong here, and the first failure may keep the other from being read. For
    // that reason contentRange is run again by itself below.
    eachForm(R"({"contentType": {"charset": 5}, "contentRange": 7})",
             [&](const Datum &value, const std::string &) {
                 {
                     // Record and error both allocate from ta and are destroyed at the end of the
                     // inner block. The count after it is therefore zero only if the failed read
                     // released its temporary memory too.
                     kivnet_HttpBasicHeaderFields basic(&ta);
                     kemd::ManagedDatum           error(&ta);
                     Conv::fromDatum(&error, &basic, value, &d_path);
                     // Which error it is does not matter here, only that the failing way through
                     // the converter was taken.
                     EXPECT_NE("no error", errorOf(error));
                 }
                 EXPECT_EQ(0, ta.numBlocksInUse());
             });
    eachForm(R"({"contentRange": 7})",
             [&](const Datum &value, const std::string &) {
                 {
                     kivnet_HttpBasicHeaderFields basic(&ta);
                     kemd::ManagedDatum           error(&ta);
                     Conv::fromDatum(&error, &basic, value, &d_path);
                     EXPECT_NE("no error", errorOf(error));
                 }
                 EXPECT_EQ(0, ta.numBlocksInUse());
             });
}

// JSON has no date type, so this test uses script objects alone and does without eachForm.
TEST_F(HttpDatumConversionTest, ScriptDatesAreReadWithOffsetZero)
{
    kivnet_HttpBasicHeaderFields basic;
    kemd::ManagedDatum           error;
    Conv::fromDatum(&error, &basic,
                    script("{date: new Date(Date.UTC(2024, 0, 2, 3, 4, 5))}"),
                    &d_path);
    ASSERT_EQ("no error", errorOf(error));
    ASSERT_TRUE(basic.date.has_value());
    EXPECT_EQ(0, basic.date->offset());
    // Script months count from 0 and Datetime months from 1, so month 0 in the source is month 1
    // here.
    EXPECT_EQ(kemt::Datetime(2024, 1, 2, 3, 4, 5), basic.date->localDatetime());
    // A string is not parsed as a date for this field, in contrast to the timestamp of
    // UserIdentification, which accepts one.
    Conv::fromDatum(&error, &basic, script("{expires: '2024-01-02'}"),
                    &d_path);
    EXPECT_EQ("-1 Type Error: expected 'datetime', but received 'string' from "
              "req.expires from req.expires",
              errorOf(error));
}

// ---- The option records

std::vector<int> bytesOf(const std::uint8_t *data, int size)
{
    // Widening to int lets the expected bytes be written as plain numbers and makes gtest print
    // them as numbers instead of characters. At least size bytes must be readable at data.
    return std::vector<int>(data, data + size);
}

// Unlike fromDatum, convert returns a status and fills a DatumError. Here the status is 0 on
// success, -1 when the value is not a map and -2 when a field has the wrong type. It is separate
// from the error's own code: the patch failure below returns -2 with code -1.
TEST_F(HttpDatumConversionTest, ServiceInformationAndRouteOverride)
{
    eachForm(R"({"serviceId": 5})", [&](const Datum &value,
                                        const std::string &) {
        klanet::ServiceInformation info;
        kemd::DatumError           result;
        EXPECT_EQ(0, Conv::convert(&result, &d_arena, &info, value, &d_path));
        // The id fills the first four bytes with the highest byte first, so 5 ends up in the
        // fourth.
        EXPECT_EQ((std::vector<int>{0, 0, 0, 5, 0, 0, 0}),
                  bytesOf(info.data(), info.k_SIZE));
    });
    eachForm(R"({"serviceVersionMajor": 300, "serviceVersionMinor": 2.0,
                 "serviceVersionPatch": 1.5})",
             [&](const Datum &value, const std::string &) {
                 klanet::ServiceInformation info;
                 kemd::DatumError           result;
                 EXPECT_EQ(-2, Conv::convert(&result, &d_arena, &info, value,
                                             &d_path));
                 EXPECT_EQ(-1, result.code());
                 EXPECT_EQ("Type Error: expected 'int', but received 'double' "
                           "from req.serviceVersionPatch",
                           result.message());
                 // Versions are kept in one byte, so 300 becomes 300 - 256 = 44. The whole double
                 // 2.0 is accepted, while 1.5 is refused. Fields read before the failing one keep
                 // their new values, so a failed convert can leave a record partly filled.
                 EXPECT_EQ(44, info.majorVersion());
                 EXPECT_EQ(2, info.minorVersion());
             });
    // An explicit null for groupId clears the value, while a missing key keeps the preset 5. The
    // row with 4294967295 is the largest 32-bit unsigned value and must arrive unchanged.
    const struct {
        int         d_line;
        const char *d_value;
        int         d_status;
        const char *d_error;
        unsigned    d_machine;
        bool        d_advisory;
        // A signed 64-bit type can hold every 32-bit unsigned id and still has -1 free to mean
        // null.
        long long   d_group;  // -1: null
    } k_ROUTES[] = {
        {__LINE__, R"({"machine": 7, "instance": 8, "isAdvisory": true,
                       "groupId": 9})",
         0, "", 7, true, 9},
        {__LINE__, R"({"groupId": null})", 0, "", 1, false, -1},
        {__LINE__, R"({"machine": 4294967295})", 0, "", 4294967295u, false,
         5},
        {__LINE__, R"({"isAdvisory": 1})", -2,
         "-1 Type Error: expected 'bool', but received '<num>' from "
         "req.isAdvisory",
         1, false, 5},
        {__LINE__, R"({"instance": -1})", -2,
         "-1 Type Error: expected 'unsigned int', but received '<num>' from "
         "req.instance",
         1, false, 5},
        {__LINE__, R"([1])", -1,
         "5 Type Error: expected 'map', but received '<arr>' from req", 1,
         false, 5},
    };
    for (const auto &c : k_ROUTES) {
        eachForm(c.d_value, [&](const Datum &value, const std::string &num) {
            klanet::RouteOverride route;
            // Presets that show which fields a row left alone: a row without "machine" expects 1,
            // and one without "groupId" expects 5.
            route.machine = 1;
            route.groupId = 5;
            kemd::DatumError result;
            EXPECT_EQ(c.d_status, Conv::convert(&result, &d_arena, &route,
                                                value, &d_path))
                << "line " << c.d_line;
            // For failing rows only the status and the error text are compared. The early return
            // skips the field checks.
            if (c.d_status) {
                const std::string expected = expand(c.d_error, num);
                const std::string text =
                    std::to_string(result.code()) + " "
                    + std::string(result.message());
                const std::size_t at = expected.find("<arr>");
                if (at == std::string::npos) {
                    EXPECT_EQ(expected, text) << "line " << c.d_line;
                }
                else {
                    // An array datum is named 'array'; a script array as
                    // scripts name it.
                    EXPECT_EQ(0u, text.find(expected.substr(0, at)))
                        << text;
                    // Together with the prefix check this leaves just the type name open and still
                    // requires the path at the end.
                    EXPECT_NE(std::string::npos, text.find("' from req"))
                        << text;
                }
                return;
            }
            EXPECT_EQ(c.d_machine, route.machine) << "line " << c.d_line;
            EXPECT_EQ(c.d_advisory, route.isAdvisory) << "line " << c.d_line;
            EXPECT_EQ(c.d_group < 0 ? std::optional<unsigned>()
                                    : std::optional<unsigned>(c.d_group),
                      route.groupId)
                << "line " << c.d_line;
        });
    }
}

// Checks how values are cut to their fields and how the timestamp is split into year, day of the
// year and milliseconds.
TEST_F(HttpDatumConversionTest, UserIdentification)
{
    eachForm(R"({"luw": 65537, "pindex": 70000, "workstationId": 0,
                 "tsRouting": 1, "source": -1,
                 "timestamp": "2024-03-01T10:00:00+01:00"})",
             [&](const Datum &value, const std::string &) {
                 klanet::UserIdentification user;
                 kemd::DatumError           result;
                 ASSERT_EQ(0, Conv::convert(&result, &d_arena, &user, value,
                                            &d_path));
                 using U = klanet::UserIdentification;
                 // A source of -1 has all its bits set, so its four bytes, the first in the block,
                 // are all 0xFF.
                 EXPECT_EQ((std::vector<int>{0xFF, 0xFF, 0xFF, 0xFF}),
                           bytesOf(user.data(), 4));
                 // The field holds 16 bits: 70000 - 65536 = 4464.
                 EXPECT_EQ(4464u, user.field(U::e_PINDEX));
                 EXPECT_EQ(65537u, user.field(U::e_LUW));
                 // 65537 is 65536 + 1. The full field keeps the whole number, and the low half
                 // keeps just the 1.
                 EXPECT_EQ(1u, user.field(U::e_LUW_LOW));
                 // A workstationId of 0 still sets the flag that marks it as given. Here zero is a
                 // real value and does not count as absent, as it would in the HTTP records.
                 EXPECT_EQ(U::e_WORKSTATION_ID_GIVEN | U::e_ROUTING_1,
                           user.flags());
                 EXPECT_EQ(2024u, user.field(U::e_YEAR));
                 // 2024 is a leap year, so 1 March is day 31 + 29 + 1 = 61.
                 EXPECT_EQ(61u, user.field(U::e_DAY_OF_YEAR));
                 // 10:00 at offset +01:00 is 09:00 UTC, which is 9 * 3600000 milliseconds.
                 EXPECT_EQ(9u * 3600000, user.field(U::e_MILLISECONDS));
             });
    // The status tells the failures apart: -3 for a timestamp string that cannot be read as a
    // date, -4 for a timestamp of another type, -2 for any other field shown here. The string "7"
    // is not converted to a number for pid.
    const struct {
        const char *d_value;
        int         d_status;
        const char *d_error;
    } k_FAILURES[] = {
        {R"({"timestamp": "yesterday"})", -3,
         "5 Type Error: expected 'datetime/string', but received 'string' "
         "from req.timestamp"},
        {R"({"timestamp": 5})", -4,
         "-1 Type Error: expected 'datetime', but received '<num>' from "
         "req.timestamp"},
        {R"({"pid": "7"})", -2,
         "-1 Type Error: expected 'int', but received 'string' from req.pid"},
    };
    for (const auto &c : k_FAILURES) {
        eachForm(c.d_value, [&](const Datum &value, const std::string &num) {
            // A new object for each run, so the last check sees the default time. Its 86400000
            // milliseconds are a full 24 hours, one more than the largest time of day, 86399999,
            // so a timestamp that had been stored would give another value.
            klanet::UserIdentification user;
            kemd::DatumError           result;
            EXPECT_EQ(c.d_status, Conv::convert(&result, &d_arena, &user,
                                                value, &d_path));
            EXPECT_EQ(expand(c.d_error, num),
                      std::to_string(result.code()) + " "
                          + std::string(result.message()));
            // The default timestamp stays.
            EXPECT_EQ(86400000u,
                      user.field(klanet::UserIdentification::e_MILLISECONDS));
        });
    }
    // A script Date is taken as it is.
    klanet::UserIdentification user;
    kemd::DatumError           result;
    EXPECT_EQ(0, Conv::convert(&result, &d_arena, &user,
                               script("{timestamp: new Date(Date.UTC(2023, "
                                      "11, 31, 23, 59, 59, 999))}"),
                               &d_path));
    // Month 11 in the script is December, and 2023 is not a leap year, so the last day of the year
    // is day 365.
    EXPECT_EQ(365u, user.field(klanet::UserIdentification::e_DAY_OF_YEAR));
    EXPECT_EQ(86399999u,
              user.field(klanet::UserIdentification::e_MILLISECONDS));
}

// Calls the readers directly, without a record around them, so a failure carries its path just
// once.
TEST_F(HttpDatumConversionTest, OptionalIntAndMethodReaders)
{
    const meft::ObjectPath root("opt");
    {
        // Starts with a value so that the null datum has something to clear.
        std::optional<int> port(3);
        zuku::Reader(&d_arena, Datum::createNull(), &root).readValue(&port);
        EXPECT_FALSE(port.has_value());
        // A double with no fractional part is accepted as an int, which numbers decoded from JSON
        // depend on.
        zuku::Reader(&d_arena, Datum::createDouble(8.0), &root)
            .readValue(&port);
        EXPECT_EQ(8, port.value());
        // A try block instead of EXPECT_THROW, because the code and the message of the exception
        // are checked as well.
        try {
            zuku::Reader(&d_arena, Datum::createDouble(8.5), &root)
                .readValue(&port);
            // Reached only if readValue did not throw. Without it a missing exception would go
            // unnoticed.
            ADD_FAILURE() << "no exception";
        }
        catch (const zukt::ConversionException &e) {
            EXPECT_EQ(-1, e.code());
            EXPECT_EQ("Type Error: expected 'int', but received 'double' "
                      "from opt",
                      e.message());
        }
    }
    // Starts as GET so that the check for OPTIONS proves a write.
    kivnet_HttpRequestMethod::Value method = kivnet_HttpRequestMethod::GET;
    zuku::Reader(&d_arena, json(R"("OPTIONS")"), &root).readValue(&method);
    EXPECT_EQ(kivnet_HttpRequestMethod::OPTIONS, method);
    EXPECT_THROW(zuku::Reader(&d_arena, json(R"("options")"), &root)
                     .readValue(&method),
                 zukt::ConversionException);
}

}  // namespace
