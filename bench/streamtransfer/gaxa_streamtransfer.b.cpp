// The stream transfers behind the script StreamBuffer beside what the
// standard library does with the same stream buffers, interleaved in one
// run (counters ours_ns, std_ns and ratio; below 1: ours is faster).
//
// - ReadLines/<source>: 1 MiB of 64-byte lines (ASCII with some two-byte
//   characters) read line by line: StreamBufferUtil::readUtf8 with the LF
//   delimiter against std::getline on an std::istream over the same kind
//   of stream buffer.
// - Copy/<source>: the same 1 MiB copied into a string buffer:
//   StreamBufferUtil::copyBytes against `out << &in`.
// <source> 0 is memory (std::stringbuf), 1 a binary file (kems::FdStreamBuf
// over a temporary file).

#include <gaxa_streambuffer.h>

#include <zukt_callcontext.h>

#include <kems_fdstreambuf.h>

#include <benchsupport_interleaved.h>
#include <benchsupport_runner.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <istream>
#include <memory>
#include <sstream>
#include <string>

namespace bench_streamtransfer {
namespace {

const int k_TOTAL = 1 << 20;

const std::string &text()
{
    static const std::string s_text = [] {
        std::string line;
        for (int i = 0; i < 60; ++i) {
            line += i % 20 == 7 ? "\xC3\xA9" : std::string(1, char('a' + i % 26));
        }
        line += '\n';
        std::string out;
        while (int(out.size()) + int(line.size()) <= k_TOTAL) {
            out += line;
        }
        return out;
    }();
    return s_text;
}

const std::string &filePath()
{
    static const std::string s_path = [] {
        char name[] = "/tmp/streamtransfer.b.XXXXXX";
        const int fd = ::mkstemp(name);
        const std::string &bytes = text();
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size())
                          != ssize_t(bytes.size())) {
            std::abort();
        }
        ::close(fd);
        std::atexit([] { ::unlink(filePath().c_str()); });
        return std::string(name);
    }();
    return s_path;
}

// A fresh input over the text: memory or the file.
std::unique_ptr<std::streambuf> open(int source)
{
    if (source == 0) {
        return std::make_unique<std::stringbuf>(text(), std::ios_base::in);
    }
    const int fd = ::open(filePath().c_str(), O_RDONLY);
    return std::make_unique<kems::FdStreamBuf>(fd, false, true, true);
}

void BM_ReadLines(benchmark::State &state)
{
    const int source = int(state.range(0));
    benchsupport::compareCalls(
        state, 1, "std_ns",
        [&](int) {
            std::unique_ptr<std::streambuf> in = open(source);
            zukt::CallContext               context;
            std::pmr::string                line;
            std::size_t                     bytes = 0;
            while (in->sgetc() != EOF) {
                line.clear();
                gaxa::StreamBufferUtil::readUtf8(&context, &line, '\n',
                                                 in.get(), std::nullopt);
                bytes += line.size();
            }
            benchmark::DoNotOptimize(bytes);
        },
        [&](int) {
            std::unique_ptr<std::streambuf> in = open(source);
            std::istream                    stream(in.get());
            std::string                     line;
            std::size_t                     bytes = 0;
            while (std::getline(stream, line)) {
                bytes += line.size();
            }
            benchmark::DoNotOptimize(bytes);
        });
}

void BM_Copy(benchmark::State &state)
{
    const int source = int(state.range(0));
    benchsupport::compareCalls(
        state, 1, "std_ns",
        [&](int) {
            std::unique_ptr<std::streambuf> in = open(source);
            std::stringbuf                  out;
            benchmark::DoNotOptimize(gaxa::StreamBufferUtil::copyBytes(
                std::nullopt, in.get(), &out));
        },
        [&](int) {
            std::unique_ptr<std::streambuf> in = open(source);
            std::stringbuf                  out;
            std::ostream                    stream(&out);
            stream << in.get();
            benchmark::DoNotOptimize(out.str().size());
        });
}

// Registered by main rather than at start-up, so that a program holding
// several benchmarks registers only the one it runs.
void registerBenchmarks()
{
    benchmark::RegisterBenchmark("BM_ReadLines", BM_ReadLines)->Arg(0)->Arg(1);
    benchmark::RegisterBenchmark("BM_Copy", BM_Copy)->Arg(0)->Arg(1);
}

}  // namespace
}  // namespace bench_streamtransfer

int main(int argc, char **argv)
{
    return benchsupport::Runner::run(argc, argv, bench_streamtransfer::registerBenchmarks);
}
