/*
 * Runs script calls against an adapter whose native handler writes each call it receives, and its
 * own destruction, as a line in a log. Comparing the whole log shows what was forwarded, in which
 * order and how often. The tests cover forwarding, refused arguments, header conversion from a
 * native map, and the three ways a handler ends: collection, engine shutdown and explicit
 * disposal. The log is declared before the environment in each of them, because the handler still
 * writes to it while the engine goes down.
 */
#include <vusa_asyncurlloadhandleradapter.h>

#include <vusa_urlloadingtest.t.h>

#include <gaxa_blob.h>
#include <gaxm_scriptenvironmenttestutil.h>

#include <zuki_factoryutil.h>
#include <zukp_scriptobject.h>
#include <zukt_conversionexception.h>

#include <kuwb_blobutil.h>

#include <kemd_datum.h>
#include <kemd_datummapbuilder.h>
#include <kyrma_managedptr.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using vusa_test::Log;
using vusa_test::RecordingLoadHandler;

// A handler object of `env` over a recording handler writing to `log`,
// as the script global "h"; returns the adapter.
vusa::AsyncUrlLoadHandlerAdapter *makeHandlerObject(gaxm::ScriptEnvironmentTestUtil *env,
                                                    Log                             *log)
{
    // The handler is wrapped twice: the adapter owns the recording handler, and the script object
    // owns the adapter.
    auto adapter = kyrma::ManagedPtrUtil::make<vusa::AsyncUrlLoadHandlerAdapter>(
        nullptr, &env->engine(),
        kyrma::ManagedPtr<vusp::UrlLoadHandler>(
            kyrma::ManagedPtrUtil::make<RecordingLoadHandler>(nullptr, log)),
        nullptr);
    vusa::AsyncUrlLoadHandlerAdapter     *raw    = adapter.get();
    kyrma::ManagedPtr<zukp::ScriptObject> object =
        zuki::FactoryUtil::create(&env->engine(), std::move(adapter));
    // The global is what keeps the object alive after this function returns, since the local
    // handle is released here. The returned pointer is therefore good only until the object is
    // collected.
    env->setGlobal("h", object.get());
    return raw;
}

TEST(AsyncUrlLoadHandlerAdapterTest, EachMethodForwardsAtOnceInAnyOrder)
{
    Log                             log;   // outlives the engine
    gaxm::ScriptEnvironmentTestUtil env;
    makeHandlerObject(&env, &log);
    kyrma::ManagedPtr<zukp::ScriptObject> blob =
        gaxa::Blob::create(&env.engine(), &env.blobBufferFactory(), nullptr);
    // The length is given explicitly: "<p>hi</p>" has 3 + 2 + 4 = 9 bytes, without the terminating
    // zero.
    kuwb::BlobUtil::appendBytes(gaxa::Blob::fromObject(blob.get())->data(), "<p>hi</p>", 9);
    env.setGlobal("b", blob.get());

    struct Case {
        const char *script;
        Log         forwarded;
    };
    // The first case passes X-B before X-A and expects them sorted by name in the log. The later
    // cases repeat `complete` and send data after `failed`, which the adapter must pass on without
    // judging the order.
    const Case cases[] = {
        {"h.start('text/html', 200, 'OK', {'X-B': 'b', 'X-A': 'a'})",
         {"start text/html 200 OK {X-A=a;X-B=b;}"}},
        {"h.start('text/plain', 404, 'Not Found', {})", {"start text/plain 404 Not Found {}"}},
        {"h.addData(b); h.addData(b)", {"addData <p>hi</p>", "addData <p>hi</p>"}},
        {"h.complete(); h.complete()", {"complete", "complete"}},
        {"h.failed(); h.addData(b); h.start('a/b', 1, 's', {})",
         {"failed", "addData <p>hi</p>", "start a/b 1 s {}"}},
    };
    for (const Case &c : cases) {
        log.clear();
        // The trailing `null` gives each case the same result, "[nil]", whatever its last call
        // returns.
        EXPECT_EQ("[nil]", env.evaluate(std::string(c.script) + "; null")) << c.script;
        EXPECT_EQ(c.forwarded, log) << c.script;
    }
    // Every method returns null; the blob is not consumed.
    EXPECT_EQ("true", env.evaluate("h.complete() === null && h.addData(b) === null"));
    // The blob was sent several times by now, and its 9 bytes must still be there.
    EXPECT_EQ("9", env.evaluate("b.numBytes()"));
}

TEST(AsyncUrlLoadHandlerAdapterTest, ArgumentsThatDoNotConvertForwardNothing)
{
    Log                             log;   // outlives the engine
    gaxm::ScriptEnvironmentTestUtil env;
    makeHandlerObject(&env, &log);

    struct Case {
        const char *script;
        const char *errorPart;
    };
    // In the second case 'A' converts before 'B' fails, so it shows that headers already converted
    // are not forwarded either. The last case calls the method on a plain object, which has no
    // adapter behind it.
    const Case cases[] = {
        {"h.start('text/html', 200, 'OK', {'X-Count': 5})",
         "expected 'string', but received 'integer' from X-Count"},
        {"h.start('text/html', 200, 'OK', {'A': 'a', 'B': null})",
         "expected 'string', but received 'nil' from B"},
        {"h.start('text/html', 200, 'OK', 'Accept: */*')",
         "expected 'map', but received 'string'"},
        {"h.start('text/html', 200, 'OK')", "expected 'map', but received 'undefined'"},
        {"h.start('text/html', 'two hundred', 'OK', {})", "'int'"},
        {"h.start(1, 200, 'OK', {})", "'string'"},
        {"h.addData({})", "Blob"},
        {"h.addData()", "Blob"},
        {"h.complete.call({})", "bad 'this' argument"},
    };
    for (const Case &c : cases) {
        const std::string outcome = env.evaluate(c.script);
        // Position 0 means the outcome starts with "error "; the second check then looks for the
        // part that identifies the cause.
        EXPECT_EQ(0u, outcome.find("error ")) << c.script << " -> " << outcome;
        EXPECT_NE(std::string::npos, outcome.find(c.errorPart)) << c.script << " -> " << outcome;
    }
    // The streamed `log.front()` is evaluated only when the check fails, and then the log has an
    // entry.
    EXPECT_TRUE(log.empty()) << log.front();

    // The load is unchanged: the script may call again.
    EXPECT_EQ("[nil]", env.evaluate("h.start('text/html', 200, 'OK', {'X-Count': '5'})"));
    EXPECT_EQ(Log{"start text/html 200 OK {X-Count=5;}"}, log);
}

TEST(AsyncUrlLoadHandlerAdapterTest, HeadersFromAMapValue)
{
    kemd::DatumMapBuilder builder(3);
    // "B" is added twice around "A", to show that the later value replaces the earlier one and
    // does not join it.
    builder.pushBack("B", kemd::Datum::createStringRef("first", 5, nullptr));
    builder.pushBack("A", kemd::Datum::createStringRef("a", 1, nullptr));
    builder.pushBack("B", kemd::Datum::createStringRef("second", 6, nullptr));
    kemd::ManagedDatum map;
    map.adopt(builder.commit());

    // The map starts with an entry that must be gone afterwards, which shows that the conversion
    // clears its target.
    vusp::UrlLoadHandler::Headers headers{{"old", "value"}};
    vusa::AsyncUrlLoadHandlerAdapter::convertHeaders(&headers, map.datum(), nullptr);
    // Three entries went in and two come out: A=a and B=second.
    EXPECT_EQ((vusp::UrlLoadHandler::Headers{{"A", "a"}, {"B", "second"}}), headers);

    kemd::DatumMapBuilder bad(1);
    bad.pushBack("Retry-After", kemd::Datum::createDouble(1.5));
    kemd::ManagedDatum badMap;
    badMap.adopt(bad.commit());
    // The conversion is called directly, without a script engine, so the exception arrives here as
    // a C++ exception and its full text can be compared.
    try {
        vusa::AsyncUrlLoadHandlerAdapter::convertHeaders(&headers, badMap.datum(), nullptr);
        // Reached only if nothing was thrown; without it the test would pass silently in that
        // case.
        ADD_FAILURE() << "a number converted";
    }
    catch (const zukt::ConversionException &exception) {
        EXPECT_EQ("Type Error: expected 'string', but received 'double' from Retry-After",
                  exception.message());
    }
}

TEST(AsyncUrlLoadHandlerAdapterTest, CollectionDestroysTheHandlerUnansweredOnce)
{
    Log                             log;   // outlives the engine
    gaxm::ScriptEnvironmentTestUtil env;
    makeHandlerObject(&env, &log);
    // The global still refers to the object, so this collection must leave the handler alone.
    env.collectGarbage();
    EXPECT_TRUE(log.empty());   // still reachable
    // Overwriting the global removes the last reference. The final `1` makes the result a plain
    // number, so the evaluation does not hand the object back.
    EXPECT_EQ("1", env.evaluate("h = undefined; 1"));
    env.collectGarbage();
    EXPECT_EQ(Log{"destroyed"}, log);
    // A further collection must not destroy the handler a second time.
    env.collectGarbage();
    EXPECT_EQ(Log{"destroyed"}, log);
}

TEST(AsyncUrlLoadHandlerAdapterTest, EngineShutdownDestroysTheHandler)
{
    Log log;
    {
        // The inner scope ends the environment while `log` is still alive, so the line written
        // during shutdown can be read afterwards. Here the object is still reachable when the
        // engine goes.
        gaxm::ScriptEnvironmentTestUtil env;
        makeHandlerObject(&env, &log);
        EXPECT_EQ("[nil]", env.evaluate("h.start('text/html', 200, 'OK', {}); null"));
    }
    EXPECT_EQ((Log{"start text/html 200 OK {}", "destroyed"}), log);
}

TEST(AsyncUrlLoadHandlerAdapterTest, DisposedObjectRefusesCalls)
{
    Log                             log;   // outlives the engine
    gaxm::ScriptEnvironmentTestUtil env;
    vusa::AsyncUrlLoadHandlerAdapter *adapter = makeHandlerObject(&env, &log);
    // The second call must do nothing: the log shows a single "destroyed".
    adapter->dispose();
    adapter->dispose();
    EXPECT_EQ(Log{"destroyed"}, log);
    // The script object outlives its disposed adapter content, so the call reaches the binding and
    // fails there with an error.
    const std::string outcome = env.evaluate("h.complete()");
    EXPECT_NE(std::string::npos, outcome.find("The object has already been garbage collected."))
        << outcome;
    EXPECT_EQ("1", env.evaluate("h = undefined; 1"));
    // Collecting the object after it was disposed must not destroy the handler again.
    env.collectGarbage();
    EXPECT_EQ(Log{"destroyed"}, log);
}

}  // namespace
