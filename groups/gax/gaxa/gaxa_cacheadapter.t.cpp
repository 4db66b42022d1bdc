/*
 * Drives the cache adapter from scripts against a test cache that records each request with the
 * function that answers it. A test evaluates script calls, invokes the recorded answer functions
 * by hand, sometimes from another thread, and then pumps the environment so that the queued script
 * callbacks run. The order matters: before the pump no callback has run, so the recorder is still
 * empty. Later tests dispose or collect the adapter between those steps to pin down what a late
 * answer may still do, and the last one calls the stream helpers directly.
 */
#include <gaxa_cacheadapter.h>

#include <gaxa_blob.h>
#include <gaxm_scriptenvironmenttestutil.h>
#include <gaxt_conversionutil.h>

#include <zukp_scriptobject.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

namespace gaxa_cacheadapter_test {
namespace {

typedef gaxm::TestCache::Request Request;

// Bounds the polling loop of the collection test, so that a write that never begins ends in a
// failed expectation and not in an endless spin.
const std::chrono::seconds k_LIMIT(20);

// `script`'s value as text, or "threw " and the exception's message.
std::string attempt(gaxm::ScriptEnvironmentTestUtil &env,
                    const std::string               &script)
{
    // The text is spliced in as an argument of String(), so it must be one expression without a
    // semicolon. A call that returns null therefore reads "null", which is how the tests recognise
    // an accepted request.
    return env.evaluate("(function () { try { return String(" + script
                        + "); } catch (e) { return 'threw ' + e.message; } "
                          "})()");
}

// Runs `answer` on a thread of its own, as a cache would, and waits.
template <class ANSWER>
void fromThread(ANSWER answer)
{
    std::thread worker(answer);
    // Joining here lets the answers capture locals by reference, and orders their writes before
    // the checks that follow. An answer must not throw, since an exception leaving a thread ends
    // the process.
    worker.join();
}

// An output stream whose buffer refuses writes (or, with `failFlush`,
// takes them and fails to flush).
class FailingBuffer : public std::stringbuf {
  public:
    explicit FailingBuffer(bool failFlush) : d_failFlush(failFlush) {}

  protected:
    std::streamsize xsputn(const char *s, std::streamsize n) override
    {
        // Reporting 0 of n characters taken makes the ostream set its badbit. With `failFlush` the
        // characters are stored normally, so only the later flush can reveal the failure.
        return d_failFlush ? std::stringbuf::xsputn(s, n) : 0;
    }
    int_type overflow(int_type c) override
    {
        return d_failFlush ? std::stringbuf::overflow(c) : traits_type::eof();
    }
    // A result of -1 makes flush() set the stream's badbit.
    int sync() override { return d_failFlush ? -1 : 0; }

  private:
    bool d_failFlush;
};

// The base is constructed before the member `d_buffer`, so it starts with a null buffer, which
// leaves the stream bad. The rdbuf() call in the body installs the real buffer and also clears
// that state; without it every write would fail, even in the `failFlush` case.
struct FailingStream : std::ostream {
    explicit FailingStream(bool failFlush)
    : std::ostream(nullptr), d_buffer(failFlush)
    {
        rdbuf(&d_buffer);
    }
    FailingBuffer d_buffer;
};

// The environment's "persistentCache" as the script global "cache", the
// recorder "record" (appends its one argument described, and the count of
// arguments when not one) and a Blob "blob" holding "contents".
struct Fixture {
    Fixture()
    {
        // Samples of what the recorder stores: true gives "boolean:true", a list of two keys gives
        // "[k1,k2]", a Blob gives "Native$Blob:" and its text, and undefined gives
        // "undefined:undefined". The argument count is added only when it differs from one, so the
        // plain expected strings also prove that the callback got exactly one argument.
        d_env.evaluate(
            "var cache = application.persistentCache;"
            "var calls = [];"
            "var record = function (value) {"
            "  var text = value && typeof value === 'object'"
            "    ? (Array.isArray(value) ? '[' + value.join() + ']'"
            "       : Object.getPrototypeOf(value).constructor.name + ':'"
            "         + value.peekAllText())"
            "    : typeof value + ':' + String(value);"
            "  if (arguments.length !== 1) text += ' (' + arguments.length"
            "                                     + ' arguments)';"
            "  calls.push(text);"
            "};"
            "var blob = kernel.Blob(); blob.setFromText('contents');");
    }

    // A reference to the cache's own list, so requests made later show up without fetching it
    // again.
    std::vector<Request> &requests() { return d_env.cache().requests(); }

    // Callbacks appear in the order they ran, and the result is "" while none has run.
    std::string calls() { return d_env.evaluate("calls.join('|')"); }

    gaxm::ScriptEnvironmentTestUtil d_env;
};

// Follows one request of each kind from the script call through the recorded options to the
// callback, with every answer given off the script thread.
TEST(CacheAdapterTest, RequestsAndAnswersFromAnotherThread)
{
    Fixture                          f;
    gaxm::ScriptEnvironmentTestUtil &env = f.d_env;
    EXPECT_EQ("Native$CacheAdapter",
              env.evaluate("Object.getPrototypeOf(cache).constructor.name"));
    // Accepted requests return null at once; the results come only through `record`.
    EXPECT_EQ("null", attempt(env, "cache.createItem('k1', blob, {}, record)"));
    EXPECT_EQ("null", attempt(env, "cache.getItem('k1', {useUserCache: false,"
                                   " expiration: 60}, record)"));
    EXPECT_EQ("null", attempt(env, "cache.queryItems('k*', {overwrite: true},"
                                   " record)"));
    EXPECT_EQ("null", attempt(env, "cache.destroyItem('k1', {}, record)"));
    ASSERT_EQ(4u, f.requests().size());
    const char *operations[] = {"create", "get", "query", "destroy"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(operations[i], f.requests()[i].d_operation);
    }
    EXPECT_EQ("k1", f.requests()[0].d_key);
    EXPECT_EQ("k*", f.requests()[2].d_key);
    // Defaults: the user's store, no overwrite, no expiration.
    EXPECT_TRUE(f.requests()[0].d_options.useUserCache);
    EXPECT_FALSE(f.requests()[0].d_options.overwrite);
    EXPECT_EQ(0, f.requests()[0].d_options.expiration);
    EXPECT_FALSE(f.requests()[1].d_options.useUserCache);
    EXPECT_EQ(60, f.requests()[1].d_options.expiration);
    EXPECT_TRUE(f.requests()[2].d_options.overwrite);

    // The blob grows after the request: the item is what it was then.
    env.evaluate("blob.appendBytes([33, 33])");
    auto written = std::make_shared<std::ostringstream>();
    // The write happens inside the answer call itself, so the text can be checked right after the
    // join, before any pump.
    fromThread([&] { f.requests()[0].d_create(written); });
    EXPECT_EQ("contents", written->str());
    fromThread([&] {
        f.requests()[1].d_get(
                       std::make_shared<std::istringstream>("stored bytes"));
    });
    fromThread([&] {
        f.requests()[2].d_query(std::vector<std::string>{"k1", "k2"});
    });
    // The message counts only on failure: with true the callback gets undefined, as the last entry
    // below shows.
    fromThread([&] { f.requests()[3].d_destroy(true, "ignored"); });
    EXPECT_EQ("", f.calls());  // the script thread only
    // One queued callback for each of the four answers.
    EXPECT_EQ(4, env.pump());
    EXPECT_EQ("boolean:true|Native$Blob:stored bytes|[k1,k2]|"
              "undefined:undefined",
              f.calls());
}

// Covers the answers that carry no usable stream. Each still reaches its callback, so a script is
// told of the failure and does not wait forever.
TEST(CacheAdapterTest, AnswersWithoutStreamsAndFailedWrites)
{
    Fixture                          f;
    gaxm::ScriptEnvironmentTestUtil &env = f.d_env;
    // The calls are recorded in this order, so the indices 0 to 6 below match them one by one.
    env.evaluate("cache.createItem('none', blob, {}, record);"
                 "cache.createItem('refuses', blob, {}, record);"
                 "cache.createItem('noflush', blob, {}, record);"
                 "cache.createItem('empty', kernel.Blob(), {}, record);"
                 "cache.getItem('none', {}, record);"
                 "cache.getItem('empty', {}, record);"
                 "cache.destroyItem('x', {}, record);");
    ASSERT_EQ(7u, f.requests().size());
    auto refuses = std::make_shared<FailingStream>(false);
    auto noFlush = std::make_shared<FailingStream>(true);
    auto empty   = std::make_shared<std::ostringstream>();
    f.requests()[0].d_create(nullptr);
    f.requests()[1].d_create(refuses);
    f.requests()[2].d_create(noFlush);
    f.requests()[3].d_create(empty);
    f.requests()[4].d_get(nullptr);
    f.requests()[5].d_get(std::make_shared<std::istringstream>(""));
    f.requests()[6].d_destroy(false, "no such item");
    EXPECT_EQ(7, env.pump());
    // A null stream and an empty one differ for a get: the first gives undefined, the second a
    // Blob without bytes. For a create, the null stream, the refused write and the failed flush
    // all give false, while an empty item written to a good stream counts as success. A failed
    // destroy passes its message as a string.
    EXPECT_EQ("boolean:false|boolean:false|boolean:false|boolean:true|"
              "undefined:undefined|Native$Blob:|string:no such item",
              f.calls());
    EXPECT_EQ("", empty->str());
}

// Bad arguments and a refusing cache both surface as exceptions in the calling script, and neither
// leaves a request behind.
TEST(CacheAdapterTest, RefusedAndBadRequestsKeepNothing)
{
    Fixture                          f;
    gaxm::ScriptEnvironmentTestUtil &env = f.d_env;
    // The line number is printed on a mismatch to point at the failing row.
    struct Case {
        int         d_line;
        const char *d_call;
        const char *d_outcome;  // its start
    } cases[] = {
        {__LINE__, "cache.getItem('k', {}, {})",
         "threw Type Error: expected 'function', but received 'aggregate' "
         "from arguments[2]"},
        {__LINE__, "cache.createItem('k', blob, {}, 'f')",
         "threw Type Error: expected 'function', but received 'string' from "
         "arguments[3]"},
        {__LINE__, "cache.queryItems('k', {})",
         "threw Type Error: expected 'function', but received 'undefined'"},
        {__LINE__, "cache.getItem('k', {expiration: 1.5}, record)", "threw "},
        {__LINE__, "cache.getItem('k', {overwrite: 1}, record)", "threw "},
        {__LINE__, "cache.getItem('k', 'options', record)", "threw "},
        {__LINE__, "cache.createItem('k', 'blob', {}, record)",
         "threw Type Error: expected 'gaxa::Blob'"},
        {__LINE__, "cache.getItem(5, {}, record)",
         "threw Type Error: expected 'string'"},
    };
    for (const Case &c : cases) {
        const std::string outcome = attempt(env, c.d_call);
        // find() gives 0 only when the outcome begins with the expected text, so the rows with a
        // bare "threw " accept whatever message follows.
        EXPECT_EQ(0u, outcome.find(c.d_outcome))
            << c.d_line << ": " << outcome;
    }
    EXPECT_TRUE(f.requests().empty());

    // From here the cache turns requests down with a non-zero result, which the adapter reports
    // with a message of its own for each operation.
    env.cache().setResult(-1);
    EXPECT_EQ("threw Failed to create item.",
              attempt(env, "cache.createItem('k', blob, {}, record)"));
    EXPECT_EQ("threw Failed to get item.",
              attempt(env, "cache.getItem('k', {}, record)"));
    EXPECT_EQ("threw Failed to query items.",
              attempt(env, "cache.queryItems('k', {}, record)"));
    EXPECT_EQ("threw Failed to destroy item.",
              attempt(env, "cache.destroyItem('k', {}, record)"));
    EXPECT_TRUE(f.requests().empty());
    // The same adapter works again once the cache accepts, so an earlier refusal leaves no lasting
    // state in it.
    env.cache().setResult(0);
    EXPECT_EQ("null", attempt(env, "cache.getItem('k', {}, record)"));
    EXPECT_EQ(1u, f.requests().size());
}

// Compares whole messages. The index in them is the position in the script call, so the options
// are arguments[1] for a get but arguments[2] for a create, where the blob comes first.
TEST(CacheAdapterTest, OptionErrorsNameTheProperty)
{
    Fixture f;
    struct Case {
        const char *d_call;
        const char *d_outcome;
    } cases[] = {
        {"cache.getItem('k', {expiration: 1.5}, record)",
         "threw Expected: integer but received: double from "
         "arguments[1].expiration"},
        {"cache.createItem('k', blob, {overwrite: 1}, record)",
         "threw Expected: bool but received: int from arguments[2].overwrite"},
        {"cache.destroyItem('k', {useUserCache: 'yes'}, record)",
         "threw Expected: bool but received: string from "
         "arguments[1].useUserCache"},
        {"cache.queryItems('k', 'options', record)",
         "threw Expected: map but received: string from arguments[1]"},
        // Other keys are not looked at.
        {"cache.getItem('k', {other: 1.5, expiration: -5}, record)", "null"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.d_outcome, attempt(f.d_env, c.d_call)) << c.d_call;
    }
    // Only the last row gets through, so it is request 0. Its negative expiration arrives
    // unchanged: the adapter checks the type and not the range.
    ASSERT_EQ(1u, f.requests().size());
    EXPECT_EQ(-5, f.requests()[0].d_options.expiration);
}

// Sharing one function between two pending requests must not mix them up or release the function
// after the first answer.
TEST(CacheAdapterTest, OneFunctionForTwoRequests)
{
    Fixture                          f;
    gaxm::ScriptEnvironmentTestUtil &env = f.d_env;
    env.evaluate("cache.getItem('a', {}, record); cache.getItem('b', {}, "
                 "record);");
    ASSERT_EQ(2u, f.requests().size());
    // Answered in reverse, so the expected "B" before "A" shows that callbacks follow the order of
    // the answers and not that of the requests.
    f.requests()[1].d_get(std::make_shared<std::istringstream>("B"));
    f.requests()[0].d_get(std::make_shared<std::istringstream>("A"));
    EXPECT_EQ(2, env.pump());
    EXPECT_EQ("Native$Blob:B|Native$Blob:A", f.calls());
}

// Disposal silences both an answer already queued and one still to come, yet the adapter stays
// usable enough to refuse new requests with an exception.
TEST(CacheAdapterTest, AnswersAfterDisposeNeverArrive)
{
    Fixture                          f;
    gaxm::ScriptEnvironmentTestUtil &env = f.d_env;
    env.evaluate("cache.createItem('a', blob, {}, record);"
                 "cache.getItem('b', {}, record);");
    ASSERT_EQ(2u, f.requests().size());
    // One answer queued before dispose, one after it.
    f.requests()[1].d_get(std::make_shared<std::istringstream>("B"));
    EXPECT_EQ(1, env.dispatcher().numQueued());
    // The operands run from left to right, so the three words are the state before, the result of
    // dispose() and the state after.
    EXPECT_EQ("false null true", env.evaluate("cache.disposed + ' ' + "
                                              "cache.dispose() + ' ' + "
                                              "cache.disposed"));
    // The item is still written into the stream the cache gave.
    auto written = std::make_shared<std::ostringstream>();
    fromThread([&] { f.requests()[0].d_create(written); });
    EXPECT_EQ("contents", written->str());
    env.pump();
    EXPECT_EQ("", f.calls());
    EXPECT_EQ("threw The object has already been garbage collected.",
              attempt(env, "cache.getItem('c', {}, record)"));
    // Disposing a second time is allowed and does nothing, unlike the request just before it,
    // which throws and never reaches the cache.
    EXPECT_EQ("null", attempt(env, "cache.dispose()"));
    EXPECT_EQ(2u, f.requests().size());
}

// Uses an adapter of its own, held by one script global, so that clearing the global leaves it
// free to be collected.
TEST(CacheAdapterTest, AnswersAfterCollectionDoNothing)
{
    gaxm::ScriptEnvironmentTestUtil env;
    std::vector<Request>           *requests = &env.cache().requests();
    {
        // The inner block drops the native handle before the collection, leaving the script global
        // as the holder.
        kyrma::ManagedPtr<zukp::ScriptObject> object =
            gaxa::CacheAdapter::create(&env.engine(), nullptr, &env.cache(),
                                       &env.dispatcher(),
                                       &env.blobBufferFactory());
        env.setGlobal("own", object.get());
    }
    env.evaluate("var calls = 0;"
                 "own.getItem('queued', {}, function () { ++calls; });"
                 "own.getItem('late', {}, function () { ++calls; });"
                 "own = undefined;");
    ASSERT_EQ(2u, requests->size());
    (*requests)[0].d_get(std::make_shared<std::istringstream>("x"));
    // The first answer is queued while the adapter still lives; the second is given only after the
    // collection, through a function the cache still holds.
    EXPECT_EQ(1, env.dispatcher().numQueued());
    env.collectGarbage();  // the adapter goes, with its callbacks
    fromThread([&] {
        (*requests)[1].d_get(std::make_shared<std::istringstream>("y"));
    });
    // The queued one runs and is dropped; the late one was never posted.
    EXPECT_EQ(1, env.pump());
    EXPECT_EQ("0", env.evaluate("String(calls)"));
}

// A stream buffer without a put area that says when a write has begun,
// then takes a while before it takes the first byte.
class SlowBuffer : public std::streambuf {
  public:
    // Atomic because the worker sets these flags while the script thread reads them. `d_text` is a
    // plain string and may be read only after the worker is joined.
    std::atomic<bool> d_started{false};
    std::atomic<bool> d_finished{false};
    std::string       d_text;

  protected:
    // With no put area each character arrives here on its own, and only the first one sleeps.
    int_type overflow(int_type c) override
    {
        if (!d_started) {
            d_started = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        d_text.push_back(traits_type::to_char_type(c));
        return c;
    }
    // Reached by the flush that ends the write, so the flag means that all characters have been
    // taken.
    int sync() override
    {
        d_finished = true;
        return 0;
    }
};

// Starts an answer on a worker and collects the adapter in the middle of it. The adapter's
// destruction has to block until the write is over.
TEST(CacheAdapterTest, CollectionWaitsForARunningAnswer)
{
    gaxm::ScriptEnvironmentTestUtil env;
    {
        kyrma::ManagedPtr<zukp::ScriptObject> object =
            gaxa::CacheAdapter::create(&env.engine(), nullptr, &env.cache(),
                                       &env.dispatcher(),
                                       &env.blobBufferFactory());
        env.setGlobal("own", object.get());
    }
    env.evaluate("var calls = 0; var b = kernel.Blob(); b.setFromText('x');"
                 "own.createItem('k', b, {}, function () { ++calls; });"
                 "own = undefined;");
    ASSERT_EQ(1u, env.cache().requests().size());
    auto buffer = std::make_shared<SlowBuffer>();
    // The stream holds only a raw pointer to the buffer, so `buffer` must stay in scope until the
    // worker has been joined.
    auto stream = std::shared_ptr<std::ostream>(
        std::make_shared<std::ostream>(buffer.get()));
    std::thread worker(
        [&] { env.cache().requests()[0].d_create(stream); });
    const auto limit = std::chrono::steady_clock::now() + k_LIMIT;
    // The collection must not begin before the write has, or nothing would be running to wait for.
    // The 200 ms sleep in the buffer then keeps the write going while the collection starts.
    while (!buffer->d_started && std::chrono::steady_clock::now() < limit) {
        std::this_thread::yield();
    }
    EXPECT_TRUE(buffer->d_started);
    env.collectGarbage();  // destroys the adapter: it waits for the answer
    EXPECT_TRUE(buffer->d_finished);  // written and flushed by then
    // Must come before `d_text` is read, and before the thread object is destroyed, which would
    // end the process if it were still joinable.
    worker.join();
    EXPECT_EQ("x", buffer->d_text);
    env.pump();  // the answer was posted, and is dropped
    EXPECT_EQ("0", env.evaluate("String(calls)"));
}

// Checks the stream helpers without a script environment.
TEST(CacheAdapterTest, StreamSteps)
{
    kuwb::Blob empty;
    EXPECT_FALSE(gaxa::CacheAdapter::writeItemContents(nullptr, empty));
    auto out = std::make_shared<std::ostringstream>();
    EXPECT_TRUE(gaxa::CacheAdapter::writeItemContents(out, empty));
    EXPECT_EQ("", out->str());
    // Empty contents leave nothing to write, so this false can come only from the flush, which is
    // therefore done for empty items too.
    EXPECT_FALSE(gaxa::CacheAdapter::writeItemContents(
                         std::make_shared<FailingStream>(true), empty));
    kuwb::Blob read;
    EXPECT_FALSE(gaxa::CacheAdapter::readItemContents(&read, nullptr));
}

}  // close unnamed namespace
}  // close namespace gaxa_cacheadapter_test
