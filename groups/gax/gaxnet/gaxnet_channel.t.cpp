// The script channel over a messaging channel whose classic transport is a
// scripted fake: the test plays the transport's threads (read completions
// from a thread of its own, state notifications) and pumps the script
// thread's dispatcher itself.  Real loopback connections are the channel
// factory's tests.

#include <gaxnet_channel.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <moxskuq_channel.h>

#include <zuki_factoryutil.h>
#include <zuki_simpledisposablesregistry.h>
#include <zukp_scriptobject.h>

#include <kuqmt_asyncchannel.h>
#include <kuqmt_datamsg.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_blobbufferfactory.h>
#include <kyrma_managedptr.h>
#include <kyrs_timeinterval.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <climits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

// A strong reference: the fixture holds the script object through it, so the channel it hosts
// stays alive whatever the scripts drop.
typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;

// A classic channel that records what it is asked and keeps the read
// callback for the test to complete.
class FakeClassicChannel : public kuqmt_AsyncChannel {
  public:
    // Stores the request and returns d_readResult, but completes nothing itself; the test triggers
    // the callback later through complete(). The callback is kept after use, so one read can be
    // completed several times.
    int read(int numBytes, const BlobBasedReadCallback &callback) override
    {
        // complete() takes the same lock to copy the callback, so it gets either the previous
        // callback or the new one whole.
        std::lock_guard<std::mutex> guard(d_mutex);
        d_numBytes = numBytes;
        d_callback = callback;
        return d_readResult;
    }
    // Records nothing and returns a nonzero result, so a channel that read through this overload
    // would fail the byte-count and callback checks below. The same goes for the other members
    // that return -99.
    int read(int, const ReadCallback &) override { return -99; }
    // Counts the call, then goes through read() so that complete() still works. The counter is
    // what lets a test tell a read with a time-out from one without.
    int timedRead(int numBytes, const kyrs::TimeInterval &,
                  const BlobBasedReadCallback &callback) override
    {
        ++d_timedReads;
        return read(numBytes, callback);
    }
    int timedRead(int, const kyrs::TimeInterval &,
                  const ReadCallback &) override
    {
        return -99;
    }
    int write(const kuqmt_DataMsg &, int, void *) override { return -99; }
    int write(const kuqmt_DataMsg &, void *) override { return -99; }
    int write(const std::shared_ptr<kuwb::Blob> &, int) override
    {
        return -99;
    }
    // The one write overload that records. The limit is appended for each call while the text
    // replaces that of the previous write, and both are stored even when d_writeResult reports a
    // failure.
    int write(const kuwb::Blob &data, int highWaterMark) override
    {
        d_highWatermarks.push_back(highWaterMark);
        kuwb::BlobUtil::copyToString(&d_written, data);
        return d_writeResult;
    }
    // The arguments arrive as option, level, value but are stored as level, option, value, the
    // order of the Option tuple and of the expected lists.
    int setSocketOption(int option, int level, int value) override
    {
        d_options.emplace_back(level, option, value);
        return 0;
    }
    // Only counts. The pending read stays pending until the test completes it with a cancelled
    // state, as a transport that reports cancellation later would.
    void cancelRead() override { ++d_cancels; }
    // Only counts. No state event follows by itself; a test that needs one calls channelDown() on
    // the wrapped channel.
    void close() override { ++d_closes; }
    kuqso_IPv4Address localAddress() const override
    {
        return kuqso_IPv4Address();
    }
    kuqso_IPv4Address peerAddress() const override
    {
        return kuqso_IPv4Address(htonl(0x0A000102), 4321);  // 10.0.1.2
    }

    // Completes the pending read with `state` and `text` (none for an
    // empty text) on a thread of its own, as the transport does; returns
    // the number of bytes the callback then needs and what it left.
    std::pair<int, int> complete(int state, const std::string &text)
    {
        BlobBasedReadCallback callback;
        {
            // The lock covers only the copy. The callback runs without it, since a callback that
            // called read() again would otherwise deadlock on this non-recursive mutex. A read
            // must have been made before, or there is no callback to run.
            std::lock_guard<std::mutex> guard(d_mutex);
            callback = d_callback;
        }
        // Both start at -1, which a byte count cannot be, so a value the callback never set is
        // recognisable in the result.
        int numNeeded = -1;
        int left      = -1;
        std::thread transport([&] {
            kuwb::Blob data(d_buffers_p);
            kuwb::BlobUtil::appendBytes(&data, text.data(), int(text.size()));
            // With empty text the callback gets a null blob, the form a failed or cancelled read
            // takes. The local blob is then empty too, so the second number returned is 0.
            callback(state, &numNeeded, text.empty() ? nullptr : &data, 0);
            // Measured after the callback, which may take bytes out of the blob: 0 means that it
            // consumed everything.
            left = data.length();
        });
        // Joining before the return keeps the captured locals valid and makes the results visible
        // here. It also means the event is already posted when complete() returns, so the next
        // pump finds it and successive calls keep their order.
        transport.join();
        return {numNeeded, left};
    }

    typedef std::tuple<int, int, int> Option;  // level, option, value

    std::mutex                 d_mutex;
    // The environment's: its buffers outlive the Blobs the engine frees.
    kuwb::BlobBufferFactory   *d_buffers_p = nullptr;
    // Zero makes read() and write() succeed by default; a test sets a nonzero result to see how
    // the channel translates it into a status.
    int                        d_readResult  = 0;
    int                        d_writeResult = 0;
    int                        d_numBytes    = 0;
    int                        d_timedReads  = 0;
    int                        d_cancels     = 0;
    int                        d_closes      = 0;
    std::vector<int>           d_highWatermarks;
    std::string                d_written;
    std::vector<Option>        d_options;
    BlobBasedReadCallback      d_callback;
};

// Helpers every test script uses: `err(f)` gives the message f throws (or
// "ok"), `blob(text)` makes a Blob, `show(status)` prints a status object.
const char k_PRELUDE[] =
    "function err(f) { try { f(); return 'ok'; } catch (e) { return e.message; } }"
    "function blob(t) { var b = kernel.Blob(); b.setFromText(t); return b; }"
    "function show(s) { return Object.keys(s).join('/') + '=' + "
    "  s.sourceId + '/' + s.category + '/' + s.message; }"
    "var log = []; 'ready'";

// Builds the full stack for each test: the script object "ch" hosts a gaxnet::Channel over
// d_wrapped, which sits on d_fake. Tests act on it from three sides: scripts through run(),
// transport events through d_fake and d_wrapped, and delivery through d_env.pump(). Nothing posted
// reaches a script until the pump.
class ChannelTest : public ::testing::Test {
  protected:
    ChannelTest()
    : d_fake(std::make_shared<FakeClassicChannel>())
    , d_wrapped(std::make_shared<moxskuq::Channel>(
          d_fake, 7, moxskuq::HostnameLookup(), std::string()))
    {
        // Must be set before the first complete(), which builds its blob from this factory.
        d_fake->d_buffers_p = &d_env.blobBufferFactory();
        // The channel shares d_wrapped with the fixture, so tests can still raise state events and
        // count observers on it after the channel has closed or been disposed.
        d_object = zuki::FactoryUtil::create(
            &d_env.engine(),
            kyrma::ManagedPtrUtil::make<gaxnet::Channel>(
                nullptr, &d_env.engine(), &d_registry,
                std::shared_ptr<moxsc::Channel>(d_wrapped), &d_env.dispatcher(),
                &d_env.objectFactory(), nullptr));
        // The very object that callbacks receive as their channel argument, which is why the
        // scripts can test c === ch.
        d_env.setGlobal("ch", d_object.get());
        // The value of a script is that of its last expression, here 'ready', so an error in the
        // helpers fails at once and not in some later test.
        EXPECT_EQ("ready", d_env.evaluate(k_PRELUDE));
    }

    // Disposes the channel while the engine and dispatcher still exist, then drains the events
    // left in the queue; those of the disposed channel are dropped on the way. In tests that
    // already disposed the channel, the registry has nothing left to dispose.
    ~ChannelTest() override
    {
        d_registry.dispose();
        d_env.pump();
    }

    std::string run(const std::string &source)
    {
        return d_env.evaluate(source);
    }

    // Reaches the native object behind "ch" for the accessors that scripts cannot call, such as
    // isReading() and numObservers(). Gives null if the hosted object is of another type.
    gaxnet::Channel *channel() const
    {
        return dynamic_cast<gaxnet::Channel *>(d_object->hostedObject());
    }

    // Declared first and so destroyed last: the objects below depend on its engine, dispatcher and
    // blob buffers. Likewise d_fake must precede d_wrapped, whose initializer uses it.
    gaxm::ScriptEnvironmentTestUtil     d_env;
    zuki::SimpleDisposablesRegistry     d_registry;
    std::shared_ptr<FakeClassicChannel> d_fake;
    std::shared_ptr<moxskuq::Channel>   d_wrapped;
    ObjectPtr                           d_object;
};

TEST_F(ChannelTest, ClassHasItsThirteenMethods)
{
    // The names are sorted, so the check does not depend on the order in which the class registers
    // its methods.
    EXPECT_EQ("addObserver,cancelRead,close,dispose,isDisposed,peerUri,"
              "removeObserver,setOptions,setUserData,sourceId,startRead,"
              "userData,write",
              run("Object.getOwnPropertyNames(Object.getPrototypeOf(ch))"
                  ".filter(n => n !== 'constructor').sort().join()"));
    EXPECT_EQ("tcp://10.0.1.2:4321 7", run("ch.peerUri() + ' ' + ch.sourceId()"));
    // The single observer is the channel itself, registered by its constructor; script observers
    // are kept inside the channel and do not add to this number.
    EXPECT_EQ(1, d_wrapped->numObservers());
    EXPECT_EQ(1, d_registry.numRegistered());
}

TEST_F(ChannelTest, EveryReadBecomesOneEventWithAllItsBytes)
{
    EXPECT_EQ("sourceId/category/message=0/SUCCESS/",
              run("show(ch.startRead(function (s, b, c) {"
                  "  log.push(s.category + ':' + (b ? b.peekAllText() : b) +"
                  "           ':' + (c === ch)); }))"));
    // Asking for a single byte lets a read complete as soon as anything arrives, whatever its
    // size.
    EXPECT_EQ(1, d_fake->d_numBytes);
    EXPECT_EQ(0, d_fake->d_timedReads);  // no time-out
    EXPECT_TRUE(channel()->isReading());

    // Two completions queue before the script thread runs: each is its own
    // event, in order, and consumes all its bytes asking for one more.
    EXPECT_EQ(std::make_pair(1, 0), d_fake->complete(0, "abc"));
    EXPECT_EQ(std::make_pair(1, 0), d_fake->complete(0, "defgh"));
    // Both completions are posted but not delivered, as the script thread's dispatcher has not
    // been pumped yet.
    EXPECT_EQ("", run("log.join()"));
    EXPECT_EQ(2, d_env.pump());
    EXPECT_EQ("SUCCESS:abc:true,SUCCESS:defgh:true", run("log.join()"));

    // A failure ends reading with null data; reading may start again.
    d_fake->complete(-3, "");
    // The failure is still in the queue at this point. Reading ends when its event is delivered,
    // not when the transport reports it, so a second startRead is refused until the pump.
    EXPECT_EQ("Reading has already started",
              run("err(() => ch.startRead(function () {}))"));
    d_env.pump();
    EXPECT_EQ("SUCCESS:abc:true,SUCCESS:defgh:true,CONNECTION:null:true",
              run("log.join()"));
    EXPECT_FALSE(channel()->isReading());
    EXPECT_EQ("SUCCESS", run("ch.startRead(function () {}).category"));
}

TEST_F(ChannelTest, CancelledReadEndsWithItsEvent)
{
    run("ch.startRead(function (s, b) { log.push(s.category + ':' + b); })");
    EXPECT_EQ("ok", run("err(() => ch.cancelRead())"));
    EXPECT_EQ(1, d_fake->d_cancels);
    // Still reading until the cancellation comes back.
    EXPECT_EQ("Reading has already started",
              run("err(() => ch.startRead(function () {}))"));
    // Plays the transport reporting the cancellation. The callback gets one last event with null
    // data, and only then is the channel free to read again.
    d_fake->complete(4, "");
    d_env.pump();
    EXPECT_EQ("CANCELED:null", run("log.join()"));
    EXPECT_EQ("ok", run("err(() => ch.startRead(function () {}))"));
}

TEST_F(ChannelTest, ReadOnAChannelWhoseTransportIsGone)
{
    // Takes the transport away from the wrapped channel without closing the script channel, so the
    // calls below fail with a returned status and do not throw.
    d_wrapped->release();
    EXPECT_EQ("sourceId/category/message=7/CONNECTION/",
              run("show(ch.startRead(function () {}))"));
    EXPECT_FALSE(channel()->isReading());
    // A failed start must not keep its callback. If it did, this second call would throw "Reading
    // has already started" and return no status.
    EXPECT_EQ("CONNECTION", run("ch.startRead(function () {}).category"));
    EXPECT_EQ("CONNECTION", run("ch.write(blob('x')).category"));
}

TEST_F(ChannelTest, MethodFailuresInTheirOrder)
{
    // Pairs of a call and the exact message it throws. The wording depends on how the argument is
    // taken: those decoded through a zuku::Reader say "Expected: ... but received: int", while
    // typed parameters say "Type Error: expected ..., but received 'integer'". Removing an
    // observer that was never added is no error.
    const char *const cases[][2] = {
        {"ch.startRead(42)",
         "Expected: function but received: int from arguments[0]"},
        {"ch.startRead()",
         "Expected: function but received: undefined from arguments[0]"},
        {"ch.write('x')", "Type Error: expected 'gaxa::Blob', but received "
                          "'string' from arguments[0]"},
        {"ch.write(blob('x'), 'big')",
         "Type Error: expected 'int', but received 'string' from "
         "arguments[1]"},
        {"ch.write(blob('x'), 0)",
         "From 'arguments[1]: If specified, 'highWatermark' (0) must be a "
         "positive number of bytes"},
        {"ch.write(blob('x'), -5)",
         "From 'arguments[1]: If specified, 'highWatermark' (-5) must be a "
         "positive number of bytes"},
        {"ch.addObserver(5)",
         "Expected: function but received: int from arguments[0]"},
        {"ch.removeObserver(5)",
         "Type Error: expected 'object', but received 'integer' from "
         "arguments[0]"},
        {"ch.removeObserver()",
         "Type Error: expected 'object', but received 'undefined' from "
         "arguments[0]"},
        {"ch.setOptions(5)", "Expected: map but received: int from "
                             "arguments[0]"},
        {"ch.setOptions({KEEPALIVE: true})",
         "Expected: integer but received: bool from arguments[0].KEEPALIVE"},
        {"ch.removeObserver(function () {})", "ok"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c[1], run(std::string("err(() => ") + c[0] + ")")) << c[0];
    }
    // The bad limits 0 and -5 are refused before the transport sees a write.
    EXPECT_TRUE(d_fake->d_highWatermarks.empty());
}

TEST_F(ChannelTest, WritesPassTheCallersLimit)
{
    EXPECT_EQ("sourceId/category/message=0/SUCCESS/",
              run("show(ch.write(blob('hello')))"));
    run("ch.write(blob(' big'), null); ch.write(blob(' world'), 100)");
    // An omitted limit and an explicit null both become INT_MAX, that is, no limit of the caller's
    // own; only 100 is passed on as given.
    EXPECT_EQ((std::vector<int>{INT_MAX, INT_MAX, 100}),
              d_fake->d_highWatermarks);
    EXPECT_EQ(" world", d_fake->d_written);
    d_fake->d_writeResult = -1;
    // 2147483647 is INT_MAX, the largest limit accepted. The transport's -1 comes back as category
    // LIMIT with source id 7, and nothing is thrown.
    EXPECT_EQ("sourceId/category/message=7/LIMIT/",
              run("show(ch.write(blob('x'), 2147483647))"));
}

TEST_F(ChannelTest, CloseEndsReadingButNotObserving)
{
    run("ch.startRead(function (s) { log.push('read ' + s.category); });"
        "ch.addObserver(function (n, c, d) {"
        "  log.push(n + ' ' + (c === ch) + ' ' + d); }, 'data');");
    d_fake->complete(0, "late");  // queued before the close
    EXPECT_EQ("ok", run("err(() => ch.close())"));
    EXPECT_EQ(1, d_fake->d_closes);
    EXPECT_TRUE(channel()->isClosed());
    // Closing drops the read callback at once, so the read queued above finds nobody to call and
    // leaves no "read" line in the log.
    EXPECT_FALSE(channel()->isReading());
    // The channel goes on observing d_wrapped after close(), as only dispose ends that. This is
    // how script observers still hear of the CLOSE.
    d_wrapped->channelDown();  // the transport reports what it closed
    d_env.pump();
    EXPECT_EQ("CLOSE true data", run("log.join()"));

    const char *const cases[][2] = {
        {"ch.close()", "Channel is already closed"},
        {"ch.cancelRead()", "Channel is closed"},
        {"ch.startRead(42)", "Cannot read from closed channel"},
        {"ch.write(blob('x'))", "Cannot write to closed channel"},
        {"ch.setUserData(1); ch.addObserver(function () {});"
         "ch.setOptions({TCPNODELAY: 1})",
         "ok"},
    };
    for (const auto &c : cases) {
        // The braces turn the case into a function body, since the last case holds several
        // statements.
        EXPECT_EQ(c[1], run(std::string("err(() => {") + c[0] + "})")) << c[0];
    }
    EXPECT_EQ("tcp://10.0.1.2:4321", run("ch.peerUri()"));
    EXPECT_TRUE(d_fake->d_options.empty());  // a closed channel sets nothing
}

TEST_F(ChannelTest, DisposeReleasesEverythingOnce)
{
    run("ch.startRead(function () { log.push('read'); });"
        "ch.addObserver(function () { log.push('observer'); });"
        "ch.setUserData({a: 1});");
    // Leaves a read event and a watermark event in the queue, so that the dispose below has
    // something to drop.
    d_fake->complete(0, "queued");
    d_wrapped->highWatermark();
    EXPECT_EQ("null null true",
              run("[ch.dispose(), ch.dispose(), ch.isDisposed()]"
                  ".map(String).join(' ')"));
    // One close for two dispose calls: the second finds the work done.
    EXPECT_EQ(1, d_fake->d_closes);
    EXPECT_EQ(0, d_wrapped->numObservers());
    EXPECT_EQ(0, d_registry.numRegistered());
    d_env.pump();  // both events are dropped
    EXPECT_EQ("", run("log.join()"));

    // Shared by the members that need a live channel. The last two cases and userData() behave
    // differently.
    const char k_DISPOSED[] = "The object has already been garbage collected.";
    const char *const cases[][2] = {
        {"ch.write(blob('x'))", k_DISPOSED},
        {"ch.close()", k_DISPOSED},
        {"ch.startRead(function () {})", k_DISPOSED},
        {"ch.cancelRead()", k_DISPOSED},
        {"ch.addObserver(function () {})", k_DISPOSED},
        {"ch.removeObserver(function () {})", k_DISPOSED},
        {"ch.setUserData(1)", k_DISPOSED},
        {"ch.peerUri()", k_DISPOSED},
        {"ch.sourceId()", k_DISPOSED},
        // conversion errors still come first
        {"ch.write(5)", "Type Error: expected 'gaxa::Blob', but received "
                        "'integer' from arguments[0]"},
        {"ch.setOptions({KEEPALIVE: 1, SENDBUFFER: true})", "ok"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c[1], run(std::string("err(() => ") + c[0] + ")")) << c[0];
    }
    EXPECT_EQ("null", run("String(ch.userData())"));
    EXPECT_TRUE(d_fake->d_options.empty());
}

TEST_F(ChannelTest, RegistryDisposesTheChannel)
{
    d_registry.dispose();
    EXPECT_EQ("true", run("String(ch.isDisposed())"));
    EXPECT_EQ(1, d_fake->d_closes);
}

TEST_F(ChannelTest, UserDataIsADeepCopy)
{
    EXPECT_EQ("null", run("String(ch.userData())"));
    // The object is changed after the call, yet the channel still returns [1,2] and x, so the copy
    // is made inside setUserData and reaches nested values.
    EXPECT_EQ("[1,2] x",
              run("var o = {list: [1, 2], name: 'x'}; ch.setUserData(o);"
                  "o.list.push(3); o.name = 'y';"
                  "JSON.stringify(ch.userData().list) + ' ' + "
                  "ch.userData().name"));
    EXPECT_EQ("5", run("ch.setUserData(5); String(ch.userData())"));
    // Functions are no data: they do not survive the copy.
    EXPECT_EQ("{\"n\":1}", run("ch.setUserData({n: 1, f: function () {}});"
                               "JSON.stringify(ch.userData())"));
    EXPECT_EQ("While cloning value reached from arguments[0].self: Value "
              "contains itself",
              run("var c = {}; c.self = c; err(() => ch.setUserData(c))"));
    // The failed clone left the earlier value in place: the slot changes only when the whole copy
    // succeeds.
    EXPECT_EQ("{\"n\":1}", run("JSON.stringify(ch.userData())"));
}

TEST_F(ChannelTest, ObserversGetEachEventByName)
{
    run("var f = function (n, c, d) { log.push(n + ':' + d); };"
        "ch.addObserver(f, 'first'); ch.addObserver(f, 'second');");
    // Observers are keyed by function, so adding f again replaces its data. One entry remains, and
    // each event is logged once with 'second'.
    EXPECT_EQ(1, channel()->numObservers());
    d_wrapped->highWatermark();
    d_wrapped->lowWatermark();
    d_wrapped->channelDown();
    d_env.pump();
    EXPECT_EQ("HIGH_WATERMARK:second,LOW_WATERMARK:second,CLOSE:second",
              run("log.join()"));
    // Outside a notification a removal takes effect at once, so the event posted next finds no
    // observer.
    run("ch.removeObserver(f); log = [];");
    d_wrapped->channelDown();
    d_env.pump();
    EXPECT_EQ("", run("log.join()"));
    EXPECT_EQ(0, channel()->numObservers());
}

TEST_F(ChannelTest, ChangesDuringANotificationWaitForItsEnd)
{
    // While self runs, the last request for each function wins: self goes, late joins, temp is
    // added and removed and so never appears, and keep is removed and added again with new data.
    // The final throw must not lose these changes. The function gone is never registered.
    run("var late = function (n) { log.push('late ' + n); };"
        "var gone = function (n) { log.push('gone ' + n); };"
        "var self = function (n) { log.push('self ' + n);"
        "  ch.removeObserver(self); ch.addObserver(late, 'x');"
        "  var temp = function () { log.push('temp'); };"
        "  ch.addObserver(temp); ch.removeObserver(temp);"
        "  ch.removeObserver(keep); ch.addObserver(keep, 'new');"
        "  throw new Error('observer failed'); };"
        "var keep = function (n, c, d) { log.push('keep ' + n + ' ' + d); };"
        "ch.addObserver(self); ch.addObserver(keep, 'old');");
    d_wrapped->channelDown();
    d_env.pump();
    // Both were called (order is the map's); the throw stopped nothing.
    EXPECT_EQ("keep CLOSE old,self CLOSE",
              run("log.slice().sort().join()"));
    run("log = [];");
    d_wrapped->highWatermark();
    d_env.pump();
    EXPECT_EQ("keep HIGH_WATERMARK new,late HIGH_WATERMARK",
              run("log.slice().sort().join()"));
    // Two observers remain, keep and late.
    EXPECT_EQ(2, channel()->numObservers());
}

TEST_F(ChannelTest, ObserverThatDisposesTheChannelEndsTheWalk)
{
    // Each pass of the loop creates a new function object, so these are five separate observers
    // and not one added five times.
    run("var count = 0;"
        "for (var i = 0; i < 5; ++i) {"
        "  ch.addObserver(function () { ++count; ch.dispose(); });"
        "}");
    d_wrapped->channelDown();
    d_wrapped->channelDown();
    d_env.pump();
    // The first observer called disposes the channel, which skips the other four. The second
    // event, queued before that, is dropped, so the count stays at 1.
    EXPECT_EQ("1 true", run("count + ' ' + ch.isDisposed()"));
}

TEST_F(ChannelTest, SetOptionsByNameInTableOrder)
{
    // Names match in any letter case but only as a whole: of these 17 entries, tcpNoDelayX and foo
    // are ignored without an error and the other 15 are set. A value of 0 is passed on like any
    // other.
    run("ch.setOptions({tcpnodelay: 1, tcpNoDelayX: 1, foo: 2, "
        "debugInfo: 1, ReuseAddress: 0, keepalive: 1, dontroute: 0, "
        "BROADCAST: 1, OOBINLINE: 0, SENDBUFFER: 8192, RECEIVEBUFFER: 8192,"
        "SENDLOWATER: 1, RECEIVELOWATER: 1, SENDTIMEOUT: 1500, "
        "RECEIVETIMEOUT: 2500, TYPE: 1, SOCKETERROR: 0})");
    typedef FakeClassicChannel::Option Option;
    const std::vector<Option> expected = {
        {IPPROTO_TCP, TCP_NODELAY, 1},  {SOL_SOCKET, SO_DEBUG, 1},
        {SOL_SOCKET, SO_REUSEADDR, 0},  {SOL_SOCKET, SO_KEEPALIVE, 1},
        {SOL_SOCKET, SO_DONTROUTE, 0},  {SOL_SOCKET, SO_BROADCAST, 1},
        {SOL_SOCKET, SO_OOBINLINE, 0},  {SOL_SOCKET, SO_SNDBUF, 8192},
        {SOL_SOCKET, SO_RCVBUF, 8192},  {SOL_SOCKET, SO_SNDLOWAT, 1},
        {SOL_SOCKET, SO_RCVLOWAT, 1},   {SOL_SOCKET, SO_SNDTIMEO, 1500},
        {SOL_SOCKET, SO_RCVTIMEO, 2500}, {SOL_SOCKET, SO_TYPE, 1},
        {SOL_SOCKET, SO_ERROR, 0},
    };
    EXPECT_EQ(expected, d_fake->d_options);

    // An empty object sets nothing; a bad value stops the walk after what
    // came before it.
    d_fake->d_options.clear();
    // Cleared just before, so the two checks that follow see only their own calls.
    EXPECT_EQ("ok", run("err(() => ch.setOptions({}))"));
    EXPECT_TRUE(d_fake->d_options.empty());
    EXPECT_EQ("Expected: integer but received: bool from "
              "arguments[0].KEEPALIVE",
              run("err(() => ch.setOptions({SENDBUFFER: 100, KEEPALIVE: true,"
                  " TCPNODELAY: 1}))"));
    // SENDBUFFER, listed before the bad KEEPALIVE, was already set and is not undone; TCPNODELAY,
    // listed after it, is not reached. A call that throws can therefore have changed some options.
    EXPECT_EQ((std::vector<Option>{{SOL_SOCKET, SO_SNDBUF, 100}}),
              d_fake->d_options);
}

}  // close unnamed namespace
