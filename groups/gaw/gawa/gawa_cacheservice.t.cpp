/*
 * Runs loads and stores from script against test caches and checks the recorded requests, the
 * bytes moved and what the callback receives. A test issues calls through the fixture, finishes
 * each recorded request by index with a stream of its choice, or null for a failure, and pumps the
 * dispatcher to run the queued steps. A store's bytes are checked before the pump, because they
 * are written by the completion and not by the step. The later tests end the adapter while
 * requests are pending, queued or in the middle of a write.
 */
#include <gawa_cacheservice.h>

#include <gawa_testcaches.h>

#include <gaxa_blob.h>
#include <gaxm_scriptenvironmenttestutil.h>

#include <zukp_scriptobject.h>
#include <zuku_reader.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kuwb_blobutil.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace gawa_cacheservice_test {
namespace {

typedef gawa::TestAsyncCache::Request Request;

// Reverse destruction takes the cache pointers first, then the object, the engine and the manager.
// The cache initializers use `manager`, so it stays the first member.
struct Fixture {
    gawa::TestCacheManager                manager;   // outlives the engine
    gaxm::ScriptEnvironmentTestUtil       env;
    kyrma::ManagedPtr<zukp::ScriptObject> object;
    // Calls without an options object go to the cache named "", so it has to exist for them to be
    // sent.
    std::shared_ptr<gawa::TestAsyncCache> unnamed  = manager.addCache("");
    std::shared_ptr<gawa::TestAsyncCache> terminal = manager.addCache("hv2.terminal");
    std::shared_ptr<gawa::TestAsyncCache> user     = manager.addCache("hv2.user");

    Fixture()
    {
        object = gawa::CacheService::create(&env.engine(), env.allocator(), &manager, &env.dispatcher(),
                                            &env.objectFactory());
        env.setGlobal("cs", object.get());
        // `cb` collects what callbacks receive in `got`; `b` is the blob of 17 characters that the
        // stores write.
        env.evaluate("var got = []; function cb(x) { got.push(x) }"
                     "var b = kernel.Blob(); b.setFromText('bytes of the item')");
    }
    // Called while the engine and the adapter still exist, as members are destroyed only after
    // this body.
    ~Fixture() { manager.forgetCompletions(); }
    gawa::CacheService *adapter() { return dynamic_cast<gawa::CacheService *>(object->hostedObject()); }
    std::string         run(const std::string &source)
    {
        const std::string text =
            env.evaluate("try { String(" + source + ") } catch (e) { 'threw ' + e.message }");
        // Keeps the first line of a longer exception message. Without a line break find() gives
        // npos and substr() returns the whole text.
        return text.substr(0, text.find('\n'));
    }
    std::size_t references()
    {
        // A function passed to three pending requests counts three times here.
        std::pmr::vector<zukp::ScriptObject *> refs;
        adapter()->getReferences(&refs);
        return refs.size();
    }
};

// An output stream whose writes fail.
struct FailingBuffer : std::streambuf {
    // A stream may write through either function, so both refuse: end-of-file here and zero bytes
    // taken below make the stream record a failure.
    int overflow(int) override { return traits_type::eof(); }
    std::streamsize xsputn(const char *, std::streamsize) override { return 0; }
};

TEST(CacheServiceTest, CacheIdsAndItemOptions)
{
    Fixture f;
    f.manager.addCache("c1");
    // Each row gives a call and the request it must cause. Values of the wrong kind fall back to
    // the defaults: isUserCache 1 is not true, 1.5 and '7' set no expiration. 2 ** 40 shows that
    // expirations beyond 32 bits pass. In the third row the options come first, so the `cb` after
    // them is ignored. Loads send no item options, and their rows hold false and -1.
    struct Case {
        const char *call;
        const char *cache;
        const char *operation;
        bool        overwrite;
        long long   expiration;   // -1: none
    } cases[] = {
        {"cs.store('k', b)", "", "createItem", true, -1},
        {"cs.store('k', b, cb)", "", "createItem", true, -1},
        {"cs.store('k', b, {cacheId: 'c1'}, cb)", "c1", "createItem", true, -1},
        {"cs.store('k', b, cb, {isUserCache: true})", "hv2.user", "createItem", true, -1},
        {"cs.store('k', b, {cacheId: 5, isUserCache: true})", "hv2.user", "createItem", true, -1},
        {"cs.store('k', b, {isUserCache: 1})", "hv2.terminal", "createItem", true, -1},
        {"cs.store('k', b, {cacheId: ''})", "", "createItem", true, -1},
        {"cs.store('k', b, {overwrite: 'no'})", "hv2.terminal", "createItem", true, -1},
        {"cs.store('k', b, {overwrite: false, expiration: 1.5})", "hv2.terminal", "createItem", false, -1},
        {"cs.store('k', b, {expiration: 3600})", "hv2.terminal", "createItem", true, 3600},
        {"cs.store('k', b, {expiration: 2 ** 40})", "hv2.terminal", "createItem", true, 1LL << 40},
        {"cs.store('k', b, {expiration: '7'})", "hv2.terminal", "createItem", true, -1},
        {"cs.store('k', b, 'options')", "", "createItem", true, -1},
        {"cs.load('k', cb, {})", "hv2.terminal", "getItem", false, -1},
        {"cs.load('k', cb)", "", "getItem", false, -1},
        {"cs.load('k', cb, {cacheId: 'c1', isUserCache: true})", "c1", "getItem", false, -1},
    };
    for (const Case &c : cases) {
        const auto        cache = f.manager.addCache(c.cache);
        // Rows share caches, so each is checked against the count before its own call.
        const std::size_t n     = cache->numRequests();
        EXPECT_EQ("0", f.run(c.call)) << c.call;
        ASSERT_EQ(n + 1, cache->numRequests()) << c.call;
        const Request request = cache->requests().back();
        EXPECT_EQ(c.operation, request.d_operation) << c.call;
        EXPECT_EQ("k", request.d_key);
        EXPECT_EQ(c.overwrite, request.d_options.overwrite) << c.call;
        EXPECT_EQ(c.expiration, request.d_options.expiration.value_or(-1)) << c.call;
    }
    // Two of the stores pass `cb` as their third argument and the three loads have one too; 2 + 3
    // = 5. The store with `cb` after its options adds none.
    EXPECT_EQ(5u, f.references()) << "one entry per operation with a callback";
}

TEST(CacheServiceTest, LoadsDeliverNewBlobsOrUndefined)
{
    Fixture f;
    for (const bool fromThread : {false, true}) {
        EXPECT_EQ("0", f.run("cs.load('a', cb, {})"));
        EXPECT_EQ("0", f.run("cs.load('b', cb, {})"));
        EXPECT_EQ("0", f.run("cs.load('c', cb, {})"));
        EXPECT_EQ(3u, f.references()) << "the same callback, once per pending load";
        // Requests of the first round stay recorded: the first index is 3 - 3 = 0, then 6 - 3 = 3.
        const std::size_t first = f.terminal->numRequests() - 3;
        // 5000 filler bytes and "end" make 5003; the marker shows that the last bytes arrive as
        // well.
        f.terminal->completeRead(first, std::make_shared<std::istringstream>(std::string(5000, 'x') + "end"),
                                 fromThread);
        f.terminal->completeRead(first + 1, nullptr, fromThread);
        // A stream without bytes is an item that exists but is empty: its callback gets a blob of
        // length 0, where the null stream above gives undefined.
        f.terminal->completeRead(first + 2, std::make_shared<std::istringstream>(""), fromThread);
        EXPECT_EQ("0", f.run("got.length")) << "nothing before the script thread runs it";
        EXPECT_EQ(3, f.env.pump());
        EXPECT_EQ("5003 end|undefined|0", f.run("[got[0].peekAllText().length + ' ' + got[0].peekAllText().slice(-3),"
                                                " String(got[1]), got[2].peekAllText().length].join('|')"));
        // Each load makes a blob of its own and does not hand out the one that was stored.
        EXPECT_EQ("true", f.run("got[0] !== got[2] && got[0] !== b"));
        EXPECT_EQ(0u, f.references());
        f.env.evaluate("got = []");
    }
}

TEST(CacheServiceTest, StoresWriteTheBlobOnCompletion)
{
    Fixture f;
    for (const bool fromThread : {false, true}) {
        EXPECT_EQ("0", f.run("cs.store('k', b, cb, {})"));
        EXPECT_EQ("0", f.run("cs.store('k', b, cb, {})"));
        EXPECT_EQ("0", f.run("cs.store('k', b, cb, {})"));
        // An empty blob is a case of its own: there is nothing to insert into the stream, yet the
        // store must count as a success.
        EXPECT_EQ("0", f.run("cs.store('k', kernel.Blob(), cb, {})"));
        EXPECT_EQ("0", f.run("cs.store('k', b, {})"));
        const std::size_t first   = f.terminal->numRequests() - 5;
        auto              written = std::make_shared<std::ostringstream>();
        // `broken` uses this buffer without owning it, so the buffer is declared first and
        // destroyed after the stream.
        FailingBuffer     failing;
        auto              broken  = std::make_shared<std::ostream>(&failing);
        auto              empty   = std::make_shared<std::ostringstream>();
        auto              quiet   = std::make_shared<std::ostringstream>();
        f.terminal->completeWrite(first, written, fromThread);
        EXPECT_EQ("bytes of the item", written->str()) << "written on the completing thread";
        // Null stands for an item that could not be created, the next stream for one that refuses
        // the bytes; the callback gets the same text for both.
        f.terminal->completeWrite(first + 1, nullptr, fromThread);
        f.terminal->completeWrite(first + 2, broken, fromThread);
        f.terminal->completeWrite(first + 3, empty, fromThread);
        f.terminal->completeWrite(first + 4, quiet, fromThread);
        EXPECT_EQ("bytes of the item", quiet->str());
        // Five completions leave four steps, since the last store has no callback.
        EXPECT_EQ(4, f.env.pump()) << "a store without a callback has no script-thread step";
        EXPECT_EQ("undefined|Failed to load from cache|Failed to load from cache|undefined",
                  f.run("got.map(String).join('|')"));
        EXPECT_EQ("", empty->str());
        EXPECT_EQ(0u, f.references());
        f.env.evaluate("got = []");
    }
}

TEST(CacheServiceTest, RequestsNotSentKeepNothing)
{
    Fixture f;
    EXPECT_EQ("-1", f.run("cs.load('k', cb, {cacheId: 'none'})"));
    EXPECT_EQ("-1", f.run("cs.store('k', b, cb, {cacheId: 'none'})"));
    // Now the cache is found but refuses: its answer goes back to the script as it is, and the
    // entries made for the two callbacks are taken back.
    f.terminal->setAnswer(-54);
    EXPECT_EQ("-54", f.run("cs.load('k', cb, {})"));
    EXPECT_EQ("-54", f.run("cs.store('k', b, cb, {})"));
    EXPECT_EQ("-54", f.run("cs.store('k', b, {})"));
    EXPECT_EQ(0u, f.references()) << "a request that never completes holds no callback";
    EXPECT_EQ(0, f.env.pump());
}

TEST(CacheServiceTest, ArgumentsOfTheWrongKindFailTheCall)
{
    Fixture f;
    // `wanted` is a word that the exception's message must contain, the kind of argument that was
    // expected.
    struct Case {
        const char *call;
        const char *wanted;
    } cases[] = {
        {"cs.load(5, cb)", "string"},
        {"cs.load('k', 5)", "object"},
        {"cs.load('k')", "object"},
        {"cs.store('k', 'text', cb)", "Blob"},
        {"cs.store('k', {}, cb)", "Blob"},
        {"cs.store(1, b)", "string"},
    };
    for (const Case &c : cases) {
        const std::string text = f.run(c.call);
        EXPECT_EQ(0u, text.find("threw ")) << c.call << ": " << text;
        EXPECT_NE(std::string::npos, text.find(c.wanted)) << c.call << ": " << text;
    }
    // No cache was looked up, so the calls failed while their arguments were converted.
    EXPECT_TRUE(f.manager.asked().empty()) << "the methods did not run";
}

TEST(CacheServiceTest, DisposalDropsPendingAndQueuedSteps)
{
    Fixture f;
    EXPECT_EQ("0", f.run("cs.load('k', cb, {})"));
    EXPECT_EQ("0", f.run("cs.store('k', b, cb, {})"));
    EXPECT_EQ("0", f.run("cs.store('k', b, cb, {})"));
    // One request completes before the disposal and leaves a queued step; the other two complete
    // after it, one with a stream and one without, on different threads.
    f.terminal->completeRead(0, std::make_shared<std::istringstream>("x"), true);   // queued before
    f.adapter()->dispose();
    EXPECT_EQ(0u, f.references());
    auto late = std::make_shared<std::ostringstream>();
    f.terminal->completeWrite(1, late, true);
    f.terminal->completeWrite(2, nullptr, false);
    EXPECT_EQ("", late->str()) << "a completion after disposal leaves the stream alone";
    f.env.pump();
    EXPECT_EQ("0", f.run("got.length"));
    EXPECT_EQ("threw The object has already been garbage collected.", f.run("cs.load('k', cb)"));
    f.adapter()->dispose();   // nothing more
}

// A stream buffer whose first write waits until released.
struct BlockingBuffer : std::streambuf {
    // `mutex` guards the members below it; `changed` signals both that a write has begun and that
    // it may go on.
    std::mutex              mutex;
    std::condition_variable changed;
    bool                    entered  = false;
    bool                    released = false;
    std::string             bytes;

    // Reports that the write has begun, then holds the writing thread until it is released.
    // Waiting gives up the mutex, so the test can take it to look at `entered` and to set
    // `released`.
    std::streamsize xsputn(const char *s, std::streamsize n) override
    {
        std::unique_lock<std::mutex> lock(mutex);
        entered = true;
        changed.notify_all();
        // The condition is tested again after each wake-up, so a stray one, or the notification
        // just above, does not let the write go on.
        changed.wait(lock, [this] { return released; });
        bytes.append(s, std::size_t(n));
        return n;
    }
    int overflow(int c) override
    {
        // Single characters take the same way, so the first write blocks whichever function the
        // stream uses. The mutex is not held here, since xsputn() locks it itself.
        char ch = char(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }
};

TEST(CacheServiceTest, DisposalWaitsForACompletionInProgress)
{
    Fixture f;
    EXPECT_EQ("0", f.run("cs.store('k', b, cb, {})"));
    BlockingBuffer    blocking;
    auto              stream = std::make_shared<std::ostream>(&blocking);
    // Completes on this new thread, which then stays inside the guarded completion until the
    // buffer is released.
    std::thread       host([&] { f.terminal->completeWrite(0, stream, false); });
    {
        // Waits until the write has begun, so that the disposal below surely meets a completion in
        // progress and does not come before it.
        std::unique_lock<std::mutex> lock(blocking.mutex);
        blocking.changed.wait(lock, [&] { return blocking.entered; });
    }
    std::atomic<bool> disposed{false};
    // The main thread is busy in dispose(), so another thread must release the write. `disposed`
    // is checked before that: had dispose() returned without waiting, the 50 milliseconds would
    // give it time to set the flag.
    std::thread       releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(disposed.load()) << "dispose returned while a completion was inside";
        std::lock_guard<std::mutex> lock(blocking.mutex);
        blocking.released = true;
        blocking.changed.notify_all();
    });
    f.adapter()->dispose();
    disposed = true;
    // Read without the mutex: dispose() returns only after the completion has left, so the bytes
    // are all there.
    EXPECT_EQ("bytes of the item", blocking.bytes);
    // Both threads use locals of this test and must end before those go out of scope.
    releaser.join();
    host.join();
    // The store dispatched its step when the dispatcher was already detached, so `cb` must not
    // run.
    f.env.pump();
    EXPECT_EQ("0", f.run("got.length")) << "its step was dropped";
}

TEST(CacheServiceTest, CompletionsAfterDestructionDoNothing)
{
    gawa::TestCacheManager                manager;
    std::shared_ptr<gawa::TestAsyncCache> cache = manager.addCache("");
    gaxm::ScriptEnvironmentTestUtil       env;
    // Made without script, since this test calls the adapter's methods directly.
    kyrma::ManagedPtr<zukp::ScriptObject> blobObject =
        gaxa::Blob::create(&env.engine(), &env.blobBufferFactory(), nullptr);
    kuwb::BlobUtil::appendBytes(gaxa::Blob::fromObject(blobObject.get())->data(), "abc", 3);
    kemd::ManagedDatum result;
    {
        // A local adapter, so that the end of the scope runs the destructor alone.
        gawa::CacheService adapter(&env.engine(), &manager, &env.dispatcher(), &env.objectFactory(),
                                   env.allocator());
        kemma::LocalSequentialAllocator<256> arena;   // readers never free
        const zuku::Reader                   none(&arena, kemd::Datum::createNull());
        // Null as third argument is no function, so the stores have no callback; as options it is
        // no object, so they go to the cache named "".
        EXPECT_EQ(0, adapter.store(&result, "k", gaxa::Blob::fromObject(blobObject.get()), none, none));
        EXPECT_EQ(0, adapter.store(&result, "k", gaxa::Blob::fromObject(blobObject.get()), none, none));
        EXPECT_EQ(0, adapter.load(&result, "k", nullptr, none));
        auto early = std::make_shared<std::ostringstream>();
        cache->completeWrite(0, early, true);
        EXPECT_EQ("abc", early->str());
        cache->completeRead(2, std::make_shared<std::istringstream>("x"), true);
        // Only the load queued a step: the finished store had no callback to tell. Request 1 stays
        // pending beyond the scope.
        EXPECT_EQ(1, env.dispatcher().numQueued());
    }   // destroyed without a disposal
    auto late = std::make_shared<std::ostringstream>();
    cache->completeWrite(1, late, true);
    // The completion found the validator invalid and left before it touched the stream.
    EXPECT_EQ("", late->str());
    EXPECT_EQ(1, env.dispatcher().numQueued()) << "nothing dispatched once the adapter is gone";
    EXPECT_EQ(1, env.pump()) << "the step queued before runs as a dropped event";
}

}  // close unnamed namespace
}  // close namespace gawa_cacheservice_test
