// Loopback reading: bytes per second from a plain peer socket that writes
// 64 KiB at a time, through a script TCP channel (transport threads, the
// managed dispatcher, one script read event per transport read) to a
// script read callback that counts them, beside a standalone Asio
// asynchronous read loop (async_read_some into a 64 KiB buffer) on the
// same kind of loopback connection.  Every iteration moves one batch on
// each side, one right after the other in alternating order; the table
// after the run gives the median of the per-pair time ratios ours / Asio
// (below 2 is the goal).  Without Asio (libasio-dev) only our side runs and
// its rate is reported.
//
// read/<MiB per batch>: the peer writes the batch; the batch ends when the
// reader has counted every byte.

#include <gaxnet_channelfactory.h>
#include <gaxnet_channelmoduleutil.h>
#include <gaxnet_pendingchannelhandle.h>

#include <gaxm_scriptenvironmenttestutil.h>
#include <gaxt_module.h>

#include <moxskuq_channelfactory.h>

#include <zu3u_v8testutil.h>
#include <zukp_scriptobject.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zuku_datumutil.h>

#include <kuqso_ipv4address.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <mefp_eventdispatcher.h>
#include <moxu_objectcontainer.h>
#include <zuki_objectfactory.h>

#include <benchsupport_loopback.h>
#include <benchsupport_pairedratios.h>

#include <benchmark/benchmark.h>

#ifdef SORVEL_BENCH_WITH_ASIO
#include <asio.hpp>
#endif

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bench_scriptchannel {
namespace {

const int k_CHUNK = 64 * 1024;

// A peer socket's writer: on request, writes a number of bytes in 64 KiB
// writes from a thread of its own.
class Writer {
  public:
    explicit Writer(int fd) : d_fd(fd), d_thread([this] { loop(); }) {}
    ~Writer()
    {
        {
            std::lock_guard<std::mutex> guard(d_mutex);
            d_stop = true;
        }
        d_wake.notify_all();
        d_thread.join();
        ::close(d_fd);
    }
    void send(long bytes)
    {
        {
            std::lock_guard<std::mutex> guard(d_mutex);
            d_pending += bytes;
        }
        d_wake.notify_all();
    }

  private:
    void loop()
    {
        const std::vector<char> chunk(k_CHUNK, 'x');
        for (;;) {
            long bytes;
            {
                std::unique_lock<std::mutex> lock(d_mutex);
                d_wake.wait(lock, [&] { return d_stop || d_pending > 0; });
                if (d_stop) {
                    return;
                }
                bytes     = d_pending;
                d_pending = 0;
            }
            while (bytes > 0) {
                const long    size = bytes < k_CHUNK ? bytes : k_CHUNK;
                const ssize_t sent = ::send(d_fd, chunk.data(), size, 0);
                if (sent <= 0) {
                    return;
                }
                bytes -= sent;
            }
        }
    }

    int                     d_fd;
    std::mutex              d_mutex;
    std::condition_variable d_wake;
    long                    d_pending = 0;
    bool                    d_stop    = false;
    std::thread             d_thread;
};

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

// Ours: a script listens through the "channel" module, over a transport
// whose blob buffers are 4096 bytes (as the application's); the accepted
// channel's read callback counts bytes through `channel.count`.
class ScriptSide {
  public:
    ScriptSide()
    : d_buffers(4096)
    , d_services(nullptr)
    , d_module(std::make_unique<gaxt::Module>(&d_env.engine()))
    {
        d_services.addObject<kuwb::BlobBufferFactory>(
            "blobBufferFactory",
            kyrma::ManagedPtr<kuwb::BlobBufferFactory>(
                &d_buffers, kyrma::ManagedPtrDeleter()));
        d_services.addObject<mefp::EventDispatcher>(
            "dispatcher", kyrma::ManagedPtr<mefp::EventDispatcher>(
                              &d_env.dispatcher(), kyrma::ManagedPtrDeleter()));
        d_services.addObject<zuki::ObjectFactory>(
            "objectFactory", kyrma::ManagedPtr<zuki::ObjectFactory>(
                                 &d_env.objectFactory(),
                                 kyrma::ManagedPtrDeleter()));
        gaxnet::ChannelModuleUtil::defineModule(d_module.get(), d_services);
        d_module->addFunction("portOf", &portOf);
        d_module->addFunction(
            "count", [this](zukp::ScriptObject *, zukt::CallContext *,
                            const zukt::CallArgs &arguments) {
                d_received += arguments[0].theInteger();
                return kemd::Datum::createNull();
            });
        d_env.setGlobal("channel", d_module->scriptObject());
        d_env.evaluate(
            "var kept = null;"
            "var f = channel.createTcpChannelFactory();"
            "var server = f.listen(function (n, s, h, ch) {"
            "  if (!ch) return; kept = ch;"
            "  ch.startRead(function (s, b) {"
            "    if (b) channel.count(b.numBytes()); }); }, null,"
            "  'tcp://127.0.0.1:0');");
    }

    ~ScriptSide() { d_module->dispose(); }

    // Connects the peer to the listener and waits for the channel.
    bool connect()
    {
        const int port = std::stoi(
            d_env.evaluate("String(channel.portOf(f, server.handle))"));
        const int fd = port > 0 ? benchsupport::Loopback::connect(port) : -1;
        if (fd < 0) {
            return false;
        }
        d_writer = std::make_unique<Writer>(fd);
        while ("true" != d_env.evaluate("String(kept !== null)")) {
            d_env.pump();
            std::this_thread::yield();
        }
        return true;
    }

    void batch(long bytes)
    {
        d_target += bytes;
        d_writer->send(bytes);
        while (d_received < d_target) {
            if (0 == d_env.pump()) {
                std::this_thread::yield();
            }
        }
    }

  private:
    // Before the environment: Blobs the engine frees last give their
    // buffers back to it.
    kuwb::PooledBlobBufferFactory   d_buffers;
    gaxm::ScriptEnvironmentTestUtil d_env;
    moxu::ObjectContainer           d_services;
    std::unique_ptr<gaxt::Module>   d_module;
    std::unique_ptr<Writer>         d_writer;
    long                            d_received = 0;
    long                            d_target   = 0;
};

#ifdef SORVEL_BENCH_WITH_ASIO
// Theirs: one accepted socket read with async_read_some, counted.
class AsioSide {
  public:
    AsioSide()
    : d_acceptor(d_context,
                 asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0))
    , d_socket(d_context)
    , d_buffer(k_CHUNK)
    {
        const int fd =
            benchsupport::Loopback::connect(d_acceptor.local_endpoint().port());
        d_acceptor.accept(d_socket);
        d_writer = std::make_unique<Writer>(fd);
    }

    void batch(long bytes)
    {
        d_target += bytes;
        d_writer->send(bytes);
        d_context.restart();
        readSome();
        d_context.run();
    }

  private:
    void readSome()
    {
        d_socket.async_read_some(
            asio::buffer(d_buffer),
            [this](const asio::error_code &error, std::size_t size) {
                d_received += long(size);
                if (!error && d_received < d_target) {
                    readSome();
                }
            });
    }

    asio::io_context        d_context;
    asio::ip::tcp::acceptor d_acceptor;
    asio::ip::tcp::socket   d_socket;
    std::vector<char>       d_buffer;
    std::unique_ptr<Writer> d_writer;
    long                    d_received = 0;
    long                    d_target   = 0;
};
#endif

#ifdef SORVEL_BENCH_WITH_ASIO
benchsupport::PairedRatios &pairedRatios()
{
    static benchsupport::PairedRatios table;
    return table;
}
#endif

void registerAll()
{
    for (int mebibytes : {4, 16}) {
        const std::string name  = "read/" + std::to_string(mebibytes);
        const long        bytes = long(mebibytes) << 20;
#ifdef SORVEL_BENCH_WITH_ASIO
        std::vector<double> *ratios = &pairedRatios().row(name);
        pairedRatios().setGoal(name, 2.0);
#endif
        benchmark::RegisterBenchmark(
            name.c_str(),
            [=](benchmark::State &state) {
                ScriptSide ours;
                if (!ours.connect()) {
                    state.SkipWithError("no loopback connection");
                    return;
                }
                double oursNs = 0;
#ifdef SORVEL_BENCH_WITH_ASIO
                AsioSide theirs;
                double   theirsNs = 0;
                benchsupport::runPairs(
                    state, ratios,
                    [&] {
                        auto body = [&] { ours.batch(bytes); };
                        oursNs += benchsupport::nanosecondsOf(body);
                    },
                    [&] {
                        auto body = [&] { theirs.batch(bytes); };
                        theirsNs += benchsupport::nanosecondsOf(body);
                    });
                state.counters["asio_bytes_per_s"] =
                    double(state.iterations()) * bytes / (theirsNs * 1e-9);
#else
                for (auto _ : state) {
                    auto body = [&] { ours.batch(bytes); };
                    oursNs += benchsupport::nanosecondsOf(body);
                }
#endif
                state.counters["ours_bytes_per_s"] =
                    double(state.iterations()) * bytes / (oursNs * 1e-9);
            })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
}

}  // namespace
}  // namespace bench_scriptchannel

int main(int argc, char **argv)
{
    using namespace bench_scriptchannel;
    zu3u::V8TestUtil::initialize();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    registerAll();
    benchmark::RunSpecifiedBenchmarks();
#ifdef SORVEL_BENCH_WITH_ASIO
    pairedRatios().print("ours / Asio (time)", 22);
#else
    std::printf("Asio (libasio-dev) not installed: no comparison\n");
#endif
    benchmark::Shutdown();
    return 0;
}
