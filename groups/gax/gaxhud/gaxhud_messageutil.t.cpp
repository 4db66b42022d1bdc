/*
 * Runs the conversions of correlators, requests, messages and events inside a real script engine
 * and compares the outcome as text. Most tests evaluate a script that calls `probe`, whose body is
 * a native lambda chosen for that run; the body converts argument 0, and either a description or a
 * converted datum goes back to the script. Raised conversion errors and errors left in the call
 * context both surface in the text that `run` returns. The `describe` overloads give native values
 * a compact form, so that one string comparison covers a whole request. The last test needs no
 * engine and exercises the correlator registry with plain addresses.
 */
#include <gaxhud_messageutil.h>

#include <gaxhud_correlatorregistry.h>

#include <gaxa_blob.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <hudt_correlator.h>
#include <hudt_event.h>
#include <hudt_message.h>
#include <hudt_messageelement.h>
#include <hudt_request.h>

#include <zuki_objectfactory.h>
#include <zukp_engine.h>
#include <zukp_scriptobject.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zuku_callutil.h>
#include <zuku_datumutil.h>
#include <zuku_reader.h>

#include <kemd_datum.h>
#include <kemma_localsequentialallocator.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>

namespace {

using Util = gaxhud::MessageUtil;

// A script environment with the global function "probe": each call runs the
// test's body with the call context and a reader of argument 0, as a bound
// call does (a conversion failure becomes the script's error), and returns
// the body's datum.  `blob(text)` makes a Blob holding `text`.
struct Fixture {
    using Body = std::function<kemd::Datum(zukt::CallContext *,
                                           const zuku::Reader &)>;

    // The registered function captures `this`, so a fixture must stay at its address for as long
    // as the script can call `probe`.
    Fixture()
    {
        d_probe = d_env.engine().anonymousFunction(zukt::NativeFunction(
            [this](zukp::ScriptObject *, zukt::CallContext *context,
                   const zukt::CallArgs &arguments) {
                return zuku::CallUtil::invokeFunction(
                    [this](zukt::CallContext *c, const zuku::Reader &value) {
                        // `d_body` is looked up at call time, so one registered function serves
                        // all the bodies that `run` installs.
                        return d_body(c, value);
                    },
                    context, arguments);
            }));
        d_env.setGlobal("probe", d_probe.get());
        // The text of the last expression is the result, so "ready" shows that the helper script
        // parsed and ran to its end.
        EXPECT_EQ("ready",
                  d_env.evaluate("function blob(t) { var b = kernel.Blob();"
                                 " b.setFromText(t); return b; }"
                                 "function err(f) { try { return f(); }"
                                 " catch (e) { return 'error: ' + e.message; } }"
                                 "'ready'"));
    }

    // Installs `body`, then evaluates `source` and returns the result as text; an error the script
    // does not catch comes back as text too, such as "error 1: Uncaught Error: no session". The
    // body stays installed after the call, and one source may call `probe` several times. Whatever
    // a body captures by reference must therefore outlive its last use by a script.
    std::string run(const std::string &source, Body body)
    {
        d_body = std::move(body);
        return d_env.evaluate(source);
    }

    // Declared first so that it is destroyed last: `d_probe` is a handle to a function made by
    // this environment's engine.
    gaxm::ScriptEnvironmentTestUtil       d_env;
    kyrma::ManagedPtr<zukp::ScriptObject> d_probe;
    Body                                  d_body;
};

// Gathers the bytes of all the blob's buffers into one string; an empty blob gives an empty
// string.
std::string bytes(const kuwb::Blob &blob)
{
    std::string result;
    kuwb::BlobUtil::copyToString(&result, blob);
    return result;
}

// An object is named only by its kind, not its identity; CorrelatorsComeBackUnchanged checks
// identity with `===` instead.
std::string describe(const hudt::Correlator &correlator)
{
    if (correlator.isUnset()) {
        return "unset";
    }
    if (correlator.isInteger()) {
        return "int:" + std::to_string(correlator.integer());
    }
    return "object";
}

// Keeps the list's order and adds nothing for an empty list: elements a=first and b with no bytes
// give "[a=first][b=]", no elements give "".
std::string describe(const hudt::Message::Elements &elements)
{
    std::string result;
    for (const hudt::MessageElement &element : elements) {
        result += "[" + std::string(element.type()) + "=" +
                  bytes(element.data()) + "]";
    }
    return result;
}

// The three digits are doNotReply, receiptRequested and retryable in that order, so "101" means
// the first and the last are set. An unset correlator with empty lists and no flags reads "unset o
// p 000".
std::string describe(const hudt::Request &request)
{
    return describe(request.correlator) + " o" +
           describe(request.message.options()) + " p" +
           describe(request.message.payload()) + " " +
           std::to_string(request.doNotReply) +
           std::to_string(request.receiptRequested) +
           std::to_string(request.retryable);
}

// A probe body reading a request record and answering its description.
kemd::Datum readRequestBody(zukt::CallContext *context, const zuku::Reader &value)
{
    // The message takes its memory from this arena, so the arena is declared first and outlives
    // the request.
    kemma::LocalSequentialAllocator<1024> arena;
    hudt::Request request{hudt::Correlator(), hudt::Message(&arena)};
    // The null allocator goes to the object correlators only; the rows with `{}`, `[]` and a
    // function expect "object" from it all the same. A conversion failure leaves by exception, and
    // the half-filled request is dropped with the stack frame.
    Util::readRequest(&request, nullptr, value);
    // The text is copied into the context's allocator because the local string and the request are
    // gone once the body returns.
    return kemd::Datum::copyString(describe(request), context->allocator());
}

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

TEST(MessageUtilTest, ReadRequestFillsCorrelatorMessageAndFlags)
{
    Fixture f;
    // Traced: 7 gives "int:7", the single option gives "[system/timeout=5000]", the payload keeps
    // its order with the empty blob as "[b=]", and the flags give 1, 0 for the absent
    // receiptRequested, and 1.
    EXPECT_EQ("int:7 o[system/timeout=5000] p[a=first][b=] 101",
              f.run("probe({correlator: 7, data: {options: [{type:"
                    " 'system/timeout', data: blob('5000')}], payload:"
                    " [{type: 'a', data: blob('first')}, {type: 'b',"
                    " data: blob('')}]}, doNotReply: true, retryable: true})",
                    readRequestBody));

    // Absent, null and undefined correlators and flags; empty arrays; a
    // numeric string and an integral double are integers.
    struct Case {
        const char *d_record;
        const char *d_expected;
    } cases[] = {
        {"{data: {options: [], payload: []}}", "unset o p 000"},
        {"{correlator: null, data: {options: [], payload: []}}",
         "unset o p 000"},
        {"{correlator: undefined, data: {options: [], payload: []},"
         " doNotReply: undefined, receiptRequested: true}",
         "unset o p 010"},
        {"{correlator: '42', data: {options: [], payload: []}}",
         "int:42 o p 000"},
        {"{correlator: 7.0, data: {options: [], payload: []}}",
         "int:7 o p 000"},
        {"{correlator: -9007199254740991, data: {options: [], payload:"
         " []}}",
         "int:-9007199254740991 o p 000"},
        {"{correlator: {}, data: {options: [], payload: []}}",
         "object o p 000"},
        {"{correlator: [], data: {options: [], payload: []}}",
         "object o p 000"},
        {"{correlator: function() {}, data: {options: [], payload: []}}",
         "object o p 000"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.d_expected,
                  f.run(std::string("probe(") + c.d_record + ")",
                        readRequestBody))
            << c.d_record;
    }
}

// Null is treated differently by field: a null correlator means none, while a null flag is a
// mismatch for "bool". A flag has to be absent or undefined to be skipped.
TEST(MessageUtilTest, ReadRequestRaisesConversionErrorsWithPath)
{
    Fixture f;
    struct Case {
        const char *d_record;
        // May run on past the wanted word to pin the received type as well, as in "gaxa::Blob but
        // received: Map".
        const char *d_wanted;  // after "Expected: "
        // Looked for as a substring of the error text, so a row can give the last step of the path
        // ("type") or all of it ("payload[0].data").
        const char *d_path;
    } cases[] = {
        {"{correlator: 7.5, data: {options: [], payload: []}}", "int64",
         "correlator"},
        {"{correlator: 'abc', data: {options: [], payload: []}}", "int64",
         "correlator"},
        {"{correlator: true, data: {options: [], payload: []}}", "int64",
         "correlator"},
        {"{}", "map", "data"},
        {"{data: 3}", "map", "data"},
        {"{data: {options: []}}", "array", "payload"},
        {"{data: {options: 'x', payload: []}}", "array", "options"},
        {"{data: {options: [{type: 1, data: blob('')}], payload: []}}",
         "string", "type"},
        {"{data: {options: [], payload: [{data: blob('')}]}}", "string",
         "type"},
        {"{data: {options: [], payload: [{type: 't', data: 'x'}]}}",
         "gaxa::Blob but received: string", "payload[0].data"},
        {"{data: {options: [], payload: [{type: 't', data: {}}]}}",
         "gaxa::Blob but received: Map", "payload[0].data"},
        {"{data: {options: [], payload: []}, doNotReply: 'yes'}", "bool",
         "doNotReply"},
        {"{data: {options: [], payload: []}, retryable: null}", "bool",
         "retryable"},
        {"{data: {options: [], payload: []}, receiptRequested: 1}", "bool",
         "receiptRequested"},
    };
    for (const Case &c : cases) {
        const std::string outcome =
            f.run(std::string("probe(") + c.d_record + ")", readRequestBody);
        EXPECT_TRUE(contains(outcome, std::string("Expected: ") + c.d_wanted))
            << c.d_record << " -> " << outcome;
        EXPECT_TRUE(contains(outcome, c.d_path))
            << c.d_record << " -> " << outcome;
    }
}

TEST(MessageUtilTest, ElementsShareTheBlobBuffersBothWays)
{
    Fixture f;
    // Script to native: the element holds the Blob's own buffers.
    EXPECT_EQ("shared", f.run(
        "probe({options: [], payload: [{type: 't', data: blob('abc')}]})",
        [](zukt::CallContext *context, const zuku::Reader &value) {
            hudt::Message message;
            Util::readMessage(&message, value);
            // Fetches the native blob behind the same script value a second time, to have the
            // original to compare with.
            const kuwb::Blob *source =
                gaxa::Blob::fromReader(value.property("payload")
                                           .element(0)
                                           .property("data"))
                    ->data();
            const kuwb::Blob &copy = message.payload()[0].data();
            // Equal bytes would not tell sharing from copying, so the buffer addresses are
            // compared. The counts are checked first because `buffer(0)` needs a buffer to exist.
            const bool shared =
                copy.numDataBuffers() == 1 && source->numDataBuffers() == 1 &&
                copy.buffer(0).data() == source->buffer(0).data();
            return kemd::Datum::copyString(shared ? "shared" : "copied",
                                           context->allocator());
        }));

    // Native to script: a message read and written back gives new Blobs
    // with the same bytes, in the order given.
    EXPECT_EQ("o:x=1 p:a=first,b=", f.run(
        "var m = probe({options: [{type: 'x', data: blob('1')}], payload:"
        " [{type: 'a', data: blob('first')}, {type: 'b', data: blob('')}]});"
        "function show(l) { return l.map(e => e.type + '=' +"
        " e.data.peekAllText()).join(); }"
        "Object.keys(m).join() === 'options,payload' &&"
        " Object.keys(m.options[0]).join() === 'type,data' ?"
        " 'o:' + show(m.options) + ' p:' + show(m.payload) : 'bad keys'",
        [&f](zukt::CallContext *context, const zuku::Reader &value) {
            hudt::Message message;
            Util::readMessage(&message, value);
            // The native message ends with this body, yet the script reads the bytes afterwards:
            // the new Blobs share the buffers and do not depend on the message.
            return Util::toDatum(context, f.d_env.objectFactory(), context,
                                 message);
        }));
}

TEST(MessageUtilTest, DatumToCorrelatorTable)
{
    Fixture f;
    // The target starts as the integer 99; on failure it must stay so.
    const Fixture::Body body = [](zukt::CallContext  *context,
                                  const zuku::Reader &value) {
        hudt::Correlator  target(std::int64_t(99));
        // A separate context keeps the refusal out of the probe's own one, so the error can be
        // returned as text instead of being thrown in the script.
        zukt::CallContext local(context->allocator());
        Util::datumToCorrelator(&local, &target, nullptr, value.value());
        // Described before the error check, so that a refused value reports its target too: 'abc'
        // ends in "/ int:99", the starting value.
        std::string text = describe(target);
        if (local.hasError()) {
            std::ostringstream out;
            // The code comes first, so the 5 that opens the failing rows is the one set for
            // UNEXPECTED_TYPE.
            out << local.pendingError().code() << " "
                << local.pendingError().message() << " / " << text;
            text = out.str();
        }
        return kemd::Datum::copyString(text, context->allocator());
    };
    struct Case {
        const char *d_value;
        const char *d_expected;
    } cases[] = {
        {"undefined", "unset"},
        {"null", "unset"},
        {"42", "int:42"},
        {"'42'", "int:42"},
        {"-3", "int:-3"},
        {"7.0", "int:7"},
        {"{}", "object"},
        {"[1]", "object"},
        {"function() {}", "object"},
        {"'abc'", "5 Type Error: expected 'integer or object', but received"
                  " 'string' / int:99"},
        {"7.5", "5 Type Error: expected 'integer or object', but received"
                " 'double' / int:99"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.d_expected,
                  f.run(std::string("probe(") + c.d_value + ")", body))
            << c.d_value;
    }
}

// The round trip keeps the meaning rather than the spelling: null returns as undefined and '12' as
// the number 12.
TEST(MessageUtilTest, CorrelatorsComeBackUnchanged)
{
    Fixture f;
    // Script -> correlator -> script: undefined, the number, the very
    // object.
    const Fixture::Body roundTrip = [](zukt::CallContext  *context,
                                       const zuku::Reader &value) {
        hudt::Correlator correlator;
        Util::readCorrelator(&correlator, nullptr, value);
        return Util::correlatorToDatum(context, correlator);
    };
    EXPECT_EQ("true", f.run("probe(undefined) === undefined && "
                            "probe(null) === undefined", roundTrip));
    EXPECT_EQ("true", f.run("probe(7) === 7 && probe('12') === 12", roundTrip));
    // `===` on objects holds only for the same object, so an equal copy would fail here.
    EXPECT_EQ("true", f.run("var o = {}; probe(o) === o", roundTrip));

    // An object correlator holding no object is refused.
    EXPECT_TRUE(contains(
        f.run("probe(0)",
              [](zukt::CallContext *context, const zuku::Reader &) {
                  // A null shared pointer still makes a correlator of the object kind, unlike a
                  // default-constructed one, which is unset and converts to undefined.
                  return Util::correlatorToDatum(
                      context, hudt::Correlator(std::shared_ptr<void>()));
              }),
        "error 1: Uncaught Error: Correlator did not hold a valid object\n"));
}

TEST(MessageUtilTest, ObjectCorrelatorsCountNativeCopiesOnly)
{
    Fixture                               f;
    // Declared before the correlator because the control block lives in this arena and is still
    // used when the correlator is destroyed.
    kemma::LocalSequentialAllocator<256>  arena;
    hudt::Correlator                      correlator;
    f.run("probe({})", [&](zukt::CallContext *, const zuku::Reader &value) {
        Util::readCorrelator(&correlator, &arena, value);
        return kemd::Datum::createNull();
    });
    ASSERT_TRUE(correlator.isObject());
    // One, for `correlator` itself: the script's reference is not in the count, since the shared
    // pointer does not own the object.
    EXPECT_EQ(1, correlator.object().use_count());
    {
        // The copy raises the count to 2 until the scope closes.
        hudt::Correlator copy = correlator;
        EXPECT_EQ(2, correlator.object().use_count());
    }
    EXPECT_EQ(1, correlator.object().use_count());
}

TEST(MessageUtilTest, EventRecordsInOrderWithTypeNames)
{
    Fixture f;
    // `type` and `failing` are captured by reference, so changing them between runs steers the
    // same body and converter.
    int     type    = 0;
    bool    failing = false;
    const Util::SessionConverter converter =
        [&failing](zukt::CallContext *context, hudp::ClientSession *session) {
            // Setting the error is what stops the event's conversion; the null datum is only a
            // placeholder for the return value.
            if (failing) {
                context->setError(1, "no session");
                return kemd::Datum::createNull();
            }
            // The event below is given no session, which is why its record ends in "undefined".
            return session ? kemd::Datum::createInteger(1)
                           : zuku::DatumUtil::undefined();
        };
    const Fixture::Body body = [&](zukt::CallContext *context,
                                   const zuku::Reader &) {
        hudt::Event event;
        event.correlator = hudt::Correlator(std::int64_t(5));
        event.isFinal    = true;
        // The cast lets the loop's last value, 6, into the event, one past the named types, to
        // reach "INVALID_TYPE" through the whole conversion.
        event.type       = static_cast<hudt::EventType::Enum>(type);
        kuwb::Blob data(&f.d_env.blobBufferFactory());
        kuwb::BlobUtil::appendBytes(&data, "hi", 2);
        event.message.payload().emplace_back("t", data);
        return Util::eventToDatum(context, f.d_env.objectFactory(), context,
                                  converter, event);
    };
    EXPECT_EQ("requestId,message,isFinal,type,session 5 true t=hi undefined",
              f.run("var e = probe(0); Object.keys(e).join() + ' ' +"
                    " e.requestId + ' ' + e.isFinal + ' ' +"
                    " e.message.payload[0].type + '=' +"
                    " e.message.payload[0].data.peekAllText() + ' ' + e.session",
                    body));

    const char *const names[] = {"RESPONSE_MESSAGE", "SESSION_MESSAGE",
                                 "RECEIVED",         "RECEIVED_FAILURE",
                                 "SESSION_CLOSED",   "REQUEST_CLOSED",
                                 "INVALID_TYPE"};
    // Each value is checked through a converted event and by calling the name function directly,
    // so the two cannot drift apart.
    for (type = 0; type <= 6; ++type) {
        EXPECT_EQ(names[type], f.run("probe(0).type", body)) << type;
        EXPECT_STREQ(names[type], Util::eventTypeName(type));
    }
    // A negative value cannot be held by the event's enumeration; the name
    // function still has an answer for it.
    EXPECT_STREQ("INVALID_TYPE", Util::eventTypeName(-1));

    // The session converter's error ends the conversion.
    type    = 0;
    // The loop left `type` at 7, hence its reset; the converter now sees `failing` as true without
    // being rebuilt.
    failing = true;
    EXPECT_TRUE(contains(f.run("probe(0)", body),
                         "error 1: Uncaught Error: no session\n"));
}

TEST(MessageUtilTest, WritersReportAFactoryWithoutBlobs)
{
    Fixture             f;
    // Uses the same engine but has no Blob type registered, so it makes none when asked.
    zuki::ObjectFactory empty(&f.d_env.engine());
    const std::string   outcome = f.run(
        "probe(0)", [&empty](zukt::CallContext *context, const zuku::Reader &) {
            hudt::Message message;
            // One element is needed to provoke the failure, because a Blob is made per element;
            // its data may stay empty.
            message.options().emplace_back("x");
            return Util::toDatum(context, empty, context, message);
        });
    EXPECT_TRUE(contains(outcome, "error 1: Uncaught Error: Failed to"
                                  " construct object of type 'gaxa::Blob'\n"))
        << outcome;

    // Nothing to make, nothing to fail.
    EXPECT_EQ("0,0", f.run(
        "var m = probe(0); m.options.length + ',' + m.payload.length",
        [&empty](zukt::CallContext *context, const zuku::Reader &) {
            return Util::toDatum(context, empty, context, hudt::Message());
        }));
}

TEST(CorrelatorRegistryTest, KeepsObjectsWhileNativeCopiesExist)
{
    // Plain integers take the place of script objects: only their addresses are compared, and
    // nothing reads them through the cast pointer.
    int                            objects[3] = {};
    auto object = [&objects](int i) {
        // The deleter does nothing, as for real object correlators, so dropping the last copy ends
        // the count without touching the array.
        return hudt::Correlator(std::shared_ptr<void>(
            static_cast<void *>(&objects[i]), [](void *) {}));
    };
    auto asScript = [](int *p) {
        return reinterpret_cast<zukp::ScriptObject *>(p);
    };

    gaxhud::CorrelatorRegistry registry;
    hudt::Correlator           first  = object(0);
    hudt::Correlator           second = object(1);
    hudt::Correlator           third  = object(2);
    // The unset and the integer correlator have no object to keep, so adding them leaves the size
    // unchanged.
    registry.add(hudt::Correlator());
    registry.add(hudt::Correlator(std::int64_t(4)));
    registry.add(first);
    registry.add(second);
    registry.add(third);
    EXPECT_EQ(3, registry.size());  // only object correlators

    std::pmr::vector<zukp::ScriptObject *> references;
    registry.collect(&references);
    ASSERT_EQ(3u, references.size());
    EXPECT_EQ(asScript(&objects[0]), references[0]);
    EXPECT_EQ(asScript(&objects[2]), references[2]);

    // The middle one's last native copy goes: not reported, then purged,
    // the others keeping their order.
    second.reset();
    // Cleared so that the next size check counts this collection alone.
    references.clear();
    registry.collect(&references);
    ASSERT_EQ(2u, references.size());
    EXPECT_EQ(asScript(&objects[0]), references[0]);
    EXPECT_EQ(asScript(&objects[2]), references[1]);
    // The size still includes the dead entry: collecting skips it, and only `purge` removes it,
    // taking the size from 3 to 2.
    EXPECT_EQ(3, registry.size());
    registry.purge();
    EXPECT_EQ(2, registry.size());

    // With both remaining native copies gone, one purge empties the registry; its own entries do
    // not keep an object reported.
    first.reset();
    third.reset();
    registry.purge();
    EXPECT_EQ(0, registry.size());
    references.clear();
    registry.collect(&references);
    EXPECT_TRUE(references.empty());
}

}  // namespace
