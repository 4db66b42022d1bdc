// The script TCP channel factory over real loopback connections: scripts
// listen and connect on 127.0.0.1 with ephemeral ports, talk both ways,
// close, fail to connect, and fill a write queue.  The test thread is the
// script thread: it pumps the environment's dispatcher while it waits, with
// generous bounds.

#include <gaxnet_channelfactory.h>

#include <gaxnet_channel.h>
#include <gaxnet_channelmoduleutil.h>
#include <gaxnet_pendingchannelhandle.h>

#include <gaxm_scriptenvironmenttestutil.h>
#include <gaxt_module.h>

#include <moxskuq_channelfactory.h>

#include <zuki_simpledisposablesregistry.h>
#include <zukp_scriptobject.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zuku_datumutil.h>

#include <kuqso_ipv4address.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// "channel.portOf(factory, handle)": the port a listen of `factory` is
// bound to (-1 when unknown).
kemd::Datum portOf(zukp::ScriptObject *, zukt::CallContext *,
                   const zukt::CallArgs &arguments)
{
    auto hosted = [&](int index) {
        const kemd::Datum &value = arguments[index];
        return zuku::DatumUtil::isScriptObject(value)
                   ? zuku::DatumUtil::scriptObject(value)->hostedObject()
                   : nullptr;
    };
    auto *factory = dynamic_cast<gaxnet::ChannelFactory *>(hosted(0));
    auto *handle  = dynamic_cast<gaxnet::PendingChannelHandle *>(hosted(1));
    auto *native  = factory ? dynamic_cast<moxskuq::ChannelFactory *>(
                                  factory->native())
                            : nullptr;
    kuqso_IPv4Address address;
    if (!native || !handle ||
        0 != native->getServerAddress(&address, *handle->operationSlot())) {
        return kemd::Datum::createInteger(-1);
    }
    return kemd::Datum::createInteger(address.portNumber());
}

// A loopback port nothing listens on (bound once, then closed).
int closedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family      = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length        = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// A plain client socket connected to 127.0.0.1:`port`, or -1.
int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family      = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port        = htons(std::uint16_t(port));
    if (0 != ::connect(fd, reinterpret_cast<sockaddr *>(&address),
                       sizeof address)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

const char k_FACTORY_PRELUDE[] =
    "function err(f) { try { f(); return 'ok'; } catch (e) { return e.message; } }"
    "function blob(t) { var b = kernel.Blob(); b.setFromText(t); return b; }"
    "function show(s) { return Object.keys(s).join('/') + '=' + "
    "  s.sourceId + '/' + s.category + '/' + s.message; }"
    "var events = [];"
    "function recorder(tag) { return function (name, status, handle, ch, user) {"
    "  events.push({tag: tag, name: name, status: status, handle: handle,"
    "               ch: ch, user: user, count: arguments.length,"
    "               self: this}); }; }"
    "function first(tag, name) {"
    "  return events.find(e => e.tag === tag && e.name === name); }"
    "'ready'";

class ChannelFactoryTest : public ::testing::Test {
  protected:
    ChannelFactoryTest()
    : d_module(std::make_unique<gaxt::Module>(&d_env.engine()))
    {
        EXPECT_EQ(0, gaxnet::ChannelModuleUtil::defineModule(
                         d_module.get(), d_env.application().container()));
        d_module->addFunction("portOf", &portOf);
        d_env.setGlobal("channel", d_module->scriptObject());
        EXPECT_EQ("ready", d_env.evaluate(k_FACTORY_PRELUDE));
    }

    ~ChannelFactoryTest() override
    {
        d_module->dispose();
        d_env.pump();
    }

    std::string run(const std::string &source)
    {
        return d_env.evaluate(source);
    }

    // Pumps until the script expression `condition` is true (20 seconds
    // at most).
    bool waitFor(const std::string &condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            d_env.pump();
            if ("true" == run("String(!!(" + condition + "))")) {
                return true;
            }
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    int numFactories()
    {
        return dynamic_cast<zuki::SimpleDisposablesRegistry &>(
                   d_module->disposablesRegistry())
            .numRegistered();
    }

    // Sets up `f` (options `options`), a listener `server` on an ephemeral
    // port `port` and a connect `client` to it, and waits for both
    // channels: `sc` (server side) and `cc` (client side).
    void connectPair(const std::string &options = "{}")
    {
        run("var f = channel.createTcpChannelFactory(" + options + ");"
            "var server = f.listen(recorder('server'), null,"
            "                      'tcp://127.0.0.1:0', {who: 'server'});"
            "var port = channel.portOf(f, server.handle);"
            "var client = f.connect(recorder('client'), 0,"
            "                       'tcp://127.0.0.1:' + port,"
            "                       {numAttempts: 3, interval: 50}, ['client']);");
        ASSERT_EQ("0 0", run("server.result + ' ' + client.result"));
        ASSERT_TRUE(waitFor("first('server', 'CHANNEL_UP') && "
                            "first('client', 'CHANNEL_UP')"));
        run("var sc = first('server', 'CHANNEL_UP').ch;"
            "var cc = first('client', 'CHANNEL_UP').ch;");
    }

    gaxm::ScriptEnvironmentTestUtil d_env;
    std::unique_ptr<gaxt::Module>   d_module;  // goes before the environment
};

TEST_F(ChannelFactoryTest, CreateWithDefaultsAndOptions)
{
    EXPECT_EQ("connect,listen",
              run("var f = channel.createTcpChannelFactory();"
                  "Object.getOwnPropertyNames(Object.getPrototypeOf(f))"
                  ".filter(n => n !== 'constructor').sort().join()"));
    EXPECT_EQ("object object",
              run("typeof channel.createTcpChannelFactory(undefined) + ' ' + "
                  "typeof channel.createTcpChannelFactory({sourceId: -7, "
                  "  name: 'mine', socketOptions: {tcpNoDelay: true},"
                  "  channelPoolConfiguration: {maxConnections: 8}})"));
    EXPECT_EQ(3, numFactories());

    const char *const cases[][2] = {
        {"5", "Expected: map but received: int from arguments[0]"},
        {"'tcp'", "Expected: map but received: string from arguments[0]"},
        {"{name: 5}",
         "Expected: string but received: int from arguments[0].name"},
        {"{sourceId: 2.5}",
         "Expected: int but received: double from arguments[0].sourceId"},
        {"{sourceId: '1'}",
         "Expected: int but received: string from arguments[0].sourceId"},
        {"{channelPoolConfiguration: {maxConnections: -1}}",
         "Expected: positive integer but received: int from "
         "arguments[0].channelPoolConfiguration.maxConnections"},
        {"{channelPoolConfiguration: 3}",
         "Expected: map but received: int from "
         "arguments[0].channelPoolConfiguration"},
        {"{socketOptions: {keepAlive: 1}}",
         "Type Error: expected 'bool', but received 'integer' from "
         "arguments[0].socketOptions.keepAlive"},
        // the first failure in key order
        {"{sourceId: 'x', name: 7}",
         "Expected: string but received: int from arguments[0].name"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c[1], run(std::string("err(() => "
                                        "channel.createTcpChannelFactory(") +
                            c[0] + "))"))
            << c[0];
    }
    EXPECT_EQ(3, numFactories());  // failures make nothing
}

TEST_F(ChannelFactoryTest, ListenAndConnectArguments)
{
    run("var f = channel.createTcpChannelFactory(); var cb = function () {};");
    const char *const cases[][2] = {
        {"f.listen(cb, {}, 'tcp://127.0.0.1:0')",
         "Expected: undefined but received: Map from arguments[1]"},
        {"f.listen(cb, 1, 'tcp://127.0.0.1:0')",
         "Expected: undefined but received: int from arguments[1]"},
        {"f.listen('cb', null, 'tcp://127.0.0.1:0')",
         "Expected: function but received: string from arguments[0]"},
        {"f.listen(cb, null, 5)",
         "Type Error: expected 'string', but received 'integer' from "
         "arguments[2]"},
        {"f.listen(cb, {}, 5)",  // the endpoint converts first
         "Type Error: expected 'string', but received 'integer' from "
         "arguments[2]"},
        {"f.connect(cb, null, 'tcp://127.0.0.1:1')",
         "Expected: map but received: undefined from arguments[3]"},
        {"f.connect('cb', {}, 'tcp://127.0.0.1:1', {interval: 1.5})",
         "Expected: int64 but received: double from arguments[3].interval"},
        {"f.connect(cb, {}, 'tcp://127.0.0.1:1', {})",
         "Expected: undefined but received: Map from arguments[1]"},
        {"f.listen.call({}, cb, null, 'tcp://127.0.0.1:0')",
         "Type Error: expected 'gaxnet::ChannelFactory', but received 'bad "
         "'this' argument' from thisArgument"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c[1], run(std::string("err(() => ") + c[0] + ")")) << c[0];
    }
    // Every falsy value passes as the reserved argument; a refused
    // endpoint gives -1 and no handle.
    EXPECT_EQ("0,0,0,0,0,0",
              run("[undefined, null, false, 0, 0.0, ''].map(r => {"
                  "  var x = f.listen(cb, r, 'tcp://127.0.0.1:0');"
                  "  x.handle.dispose(); return x.result; }).join()"));
    EXPECT_EQ("{\"result\":-1} {\"result\":-1} {\"result\":-1}",
              run("[f.listen(cb, null, '127.0.0.1:80'),"
                  " f.listen(cb, null, 'tcp://127.0.0.1'),"
                  " f.connect(cb, null, 'udp://127.0.0.1:80', {})]"
                  ".map(x => JSON.stringify(x)).join(' ')"));
}

TEST_F(ChannelFactoryTest, ChannelsComeUpAndTalkBothWays)
{
    connectPair("{sourceId: -7}");
    // Five arguments, no 'this' object of the script's; the very handle
    // object; user data as given.
    EXPECT_EQ("5 true true true server",
              run("var e = first('server', 'CHANNEL_UP');"
                  "[e.count, e.handle === server.handle,"
                  " e.status.category === 'SUCCESS', e.self !== f,"
                  " e.user.who].join(' ')"));
    EXPECT_EQ("true client sourceId/category/message=0/SUCCESS/",
              run("var e = first('client', 'CHANNEL_UP');"
                  "[e.handle === client.handle, e.user[0], show(e.status)]"
                  ".join(' ')"));
    EXPECT_EQ("true -7 -7",
              run("[cc.peerUri() === 'tcp://127.0.0.1:' + port,"
                  " cc.sourceId(), sc.sourceId()].join(' ')"));
    EXPECT_EQ("true", run("String(/^tcp:\\/\\/127\\.0\\.0\\.1:[0-9]+$/"
                          ".test(sc.peerUri()))"));

    run("var atServer = '', atClient = '';"
        "sc.startRead(function (s, b) { if (b) atServer += b.peekAllText(); });"
        "cc.startRead(function (s, b) { if (b) atClient += b.peekAllText(); });"
        "cc.write(blob('hello '), 1024); cc.write(blob('server'));"
        "sc.write(blob('hello client'));");
    EXPECT_TRUE(waitFor("atServer === 'hello server' && "
                        "atClient === 'hello client'"))
        << run("JSON.stringify([atServer, atClient])");

    // A bigger write arrives whole, in as many events as the transport
    // makes of it.
    run("var big = ''; for (var i = 0; i < 65536; ++i) big += "
        "String.fromCharCode(97 + i % 26);"
        "atServer = ''; cc.write(blob(big));");
    EXPECT_TRUE(waitFor("atServer.length === 65536"));
    EXPECT_EQ("true", run("String(atServer === big)"));
}

TEST_F(ChannelFactoryTest, CloseReachesReaderAndObserversOnBothSides)
{
    connectPair();
    run("var seen = [];"
        "sc.startRead(function (s, b, c) {"
        "  seen.push('read ' + (s.category !== 'SUCCESS') + ' ' + b + ' ' +"
        "            (c === sc)); });"
        "sc.addObserver(function (n, c, d) { seen.push(d + ' ' + n); }, 'server');"
        "cc.addObserver(function (n, c, d) { seen.push(d + ' ' + n); }, 'client');"
        "cc.close();");
    EXPECT_TRUE(waitFor("seen.length === 3")) << run("seen.join()");
    EXPECT_EQ("client CLOSE,read true null true,server CLOSE",
              run("seen.slice().sort().join()"));
    EXPECT_EQ("Channel is already closed", run("err(() => cc.close())"));
    EXPECT_EQ("CONNECTION", run("sc.write(blob('x')).category"));
}

TEST_F(ChannelFactoryTest, ServerWritesRightAfterAccept)
{
    // The server greets in its CHANNEL_UP callback; the client reads once
    // its own channel is up.  Repeated, for a transport that could lose
    // bytes sent that early.
    for (int round = 0; round < 10; ++round) {
        run("var greeted = '';"
            "var f = channel.createTcpChannelFactory();"
            "var server = f.listen(function (n, s, h, ch) {"
            "  if (ch) { ch.write(blob('greetings')); } }, null,"
            "  'tcp://127.0.0.1:0');"
            "var client = f.connect(function (n, s, h, ch) {"
            "  if (ch) { ch.startRead(function (s, b) {"
            "    if (b) greeted += b.peekAllText(); }); globalThis.kept = ch; }"
            "  }, null, 'tcp://127.0.0.1:' + channel.portOf(f, server.handle),"
            "  {numAttempts: 1});");
        ASSERT_TRUE(waitFor("greeted === 'greetings'"))
            << "round " << round << ": " << run("greeted");
    }
}

TEST_F(ChannelFactoryTest, ConnectToAClosedPortFailsAfterItsAttempts)
{
    const int port = closedPort();
    run("var f = channel.createTcpChannelFactory();"
        "var client = f.connect(recorder('client'), null, 'tcp://127.0.0.1:" +
        std::to_string(port) + "', {numAttempts: 3, interval: 5}, 'mine');");
    ASSERT_TRUE(waitFor("first('client', 'CONNECT_FAILED')"));
    // The last attempt's failure is the connect's.
    EXPECT_EQ("CONNECT_ATTEMPT_FAILED,CONNECT_ATTEMPT_FAILED,CONNECT_FAILED",
              run("events.map(e => e.name).join()"));
    EXPECT_EQ("true",
              run("String(events.every(e => e.ch === null && "
                  "e.user === 'mine' && e.handle === client.handle && "
                  "e.status.category !== 'SUCCESS' && "
                  "typeof e.status.message === 'string'))"));
}

TEST_F(ChannelFactoryTest, DisposedHandleGetsNoMoreEvents)
{
    run("var f = channel.createTcpChannelFactory();"
        "var server = f.listen(recorder('server'), null, 'tcp://127.0.0.1:0');"
        "var port = channel.portOf(f, server.handle);");
    EXPECT_EQ("false", run("String(server.handle.isDisposed())"));
    const int port = std::stoi(run("String(port)"));
    const int peer = connectTo(port);
    ASSERT_LE(0, peer);
    // The CHANNEL_UP is queued for the script thread, not yet run.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (0 == d_env.dispatcher().numQueued() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_LT(0, d_env.dispatcher().numQueued());
    EXPECT_EQ("null null true",
              run("[server.handle.dispose(), server.handle.dispose(),"
                  " server.handle.isDisposed()].map(String).join(' ')"));
    d_env.pump();
    EXPECT_EQ("0", run("String(events.length)"));

    // The channel nobody saw was closed, and nothing listens any more.
    pollfd wait{peer, POLLIN, 0};
    ASSERT_EQ(1, ::poll(&wait, 1, 20000));
    char byte;
    EXPECT_EQ(0, ::recv(peer, &byte, 1, 0));
    ::close(peer);
    // The listener closes on the transport's thread, soon.
    bool refused = false;
    for (const auto end = std::chrono::steady_clock::now() + 20s;
         !refused && std::chrono::steady_clock::now() < end;) {
        const int fd = connectTo(port);
        refused      = fd < 0;
        if (!refused) {
            ::close(fd);
            std::this_thread::sleep_for(5ms);
        }
    }
    EXPECT_TRUE(refused);
}

TEST_F(ChannelFactoryTest, WatermarksOfAPeerThatStopsReading)
{
    connectPair("{channelPoolConfiguration: {writeQueueLowWatermark: 0,"
                "  writeQueueHighWatermark: 65536},"
                " socketOptions: {sendBufferSize: 4096, receiveBufferSize: 4096}}");
    run("var marks = [];"
        "cc.addObserver(function (n) { marks.push(n); });"
        "var chunk = blob(new Array(65537).join('x'));"
        "var limited = null, accepted = 0;"
        "for (var i = 0; i < 2000 && !limited; ++i) {"
        "  var s = cc.write(chunk);"
        "  if (s.category === 'SUCCESS') ++accepted; else limited = s;"
        "}");
    ASSERT_EQ("LIMIT", run("limited && limited.category"))
        << run("accepted");
    EXPECT_TRUE(waitFor("marks.indexOf('HIGH_WATERMARK') >= 0"))
        << run("marks.join()");

    run("var drained = 0;"
        "sc.startRead(function (s, b) { if (b) drained += b.numBytes(); });");
    EXPECT_TRUE(waitFor("marks.indexOf('LOW_WATERMARK') >= 0"))
        << run("marks.join() + ' ' + drained");
    EXPECT_TRUE(waitFor("drained === accepted * 65536"))
        << run("drained + ' ' + accepted");
    EXPECT_EQ("SUCCESS", run("cc.write(chunk).category"));
}

TEST_F(ChannelFactoryTest, DisposingTheModuleDisposesEverything)
{
    connectPair();
    EXPECT_EQ(1, numFactories());
    d_module->dispose();
    EXPECT_EQ(0, numFactories());
    EXPECT_EQ("true true true true",
              run("[server.handle.isDisposed(), client.handle.isDisposed(),"
                  " sc.isDisposed(), cc.isDisposed()].join(' ')"));
    EXPECT_EQ("The object has already been garbage collected.",
              run("err(() => f.listen(function () {}, null,"
                  "                   'tcp://127.0.0.1:0'))"));
}

TEST_F(ChannelFactoryTest, CollectedFactoryLeavesTheModule)
{
    run("(function () { channel.createTcpChannelFactory(); })()");
    EXPECT_EQ(1, numFactories());
    d_env.collectGarbage();
    EXPECT_EQ(0, numFactories());
}

TEST_F(ChannelFactoryTest, EventNames)
{
    EXPECT_STREQ("CHANNEL_UP", gaxnet::ChannelFactory::eventName(1));
    EXPECT_STREQ("CONNECT_ATTEMPT_FAILED",
                 gaxnet::ChannelFactory::eventName(2));
    EXPECT_STREQ("CONNECT_FAILED", gaxnet::ChannelFactory::eventName(3));
    EXPECT_STREQ("ACCEPT_FAILED", gaxnet::ChannelFactory::eventName(4));
    EXPECT_STREQ("(* UNKNOWN *)", gaxnet::ChannelFactory::eventName(0));
    EXPECT_STREQ("(* UNKNOWN *)", gaxnet::ChannelFactory::eventName(5));
}

}  // close unnamed namespace
