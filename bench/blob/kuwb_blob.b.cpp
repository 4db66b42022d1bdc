// Blob append and copy throughput beside absl::Cord (a chunked, shared byte
// sequence: the same job) and std::string (one contiguous copy), on the same
// bytes, interleaved in one run.  Each benchmark reports the nanoseconds per
// operation of every contender and the ratios ours / theirs (below 1: ours
// is faster).
//
// - AppendBytes/<chunk>: 1 MiB written in chunks of <chunk> bytes into a
//   fresh container (blob: 4096-byte pooled buffers).
// - AppendShared: sixteen 64 KiB messages appended to a fresh container by
//   sharing their buffers (string: by copying).
// - Copy: a copy of a 1 MiB container (blob: 256 buffers shared).

#include <kuwb_blob.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <benchsupport_interleaved.h>
#include <benchsupport_runner.h>

#include <benchmark/benchmark.h>

#ifdef SORVEL_BENCH_WITH_CORD
#include <absl/strings/cord.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

namespace bench_kuwb_blob {
namespace {

typedef std::chrono::steady_clock Clock;

const int k_BUFFER_SIZE = 4096;
const int k_TOTAL = 1 << 20;
const int k_MESSAGE = 64 << 10;
const int k_MESSAGES = 16;

kuwb::PooledBlobBufferFactory &factory()
{
    static kuwb::PooledBlobBufferFactory s_factory(k_BUFFER_SIZE);
    return s_factory;
}

const std::string &source()
{
    static const std::string s_bytes = [] {
        std::string bytes(k_TOTAL, '\0');
        for (int i = 0; i < k_TOTAL; ++i) {
            bytes[i] = static_cast<char>(i * 31 + 7);
        }
        return bytes;
    }();
    return s_bytes;
}

// Appends `length` bytes to the blob's data, through its factory.
void appendBytes(kuwb::Blob *blob, const char *bytes, int length)
{
    const int at = blob->length();
    blob->setLength(at + length);
    int index = blob->numDataBuffers() - 1;
    int start = blob->length() - blob->lastDataBufferLength();
    while (start > at) {
        --index;
        start -= blob->buffer(index).size();
    }
    int offset = at - start;
    while (length > 0) {
        const int n = std::min(length, blob->buffer(index).size() - offset);
        std::memcpy(blob->buffer(index).data() + offset, bytes, n);
        bytes += n;
        length -= n;
        offset = 0;
        ++index;
    }
}

struct Timings {
    Clock::duration d_ours{}, d_cord{}, d_string{};

    void report(benchmark::State &state, double operations)
    {
        auto ns = [&](Clock::duration d) {
            return std::chrono::duration<double, std::nano>(d).count()
                 / (double(state.iterations()) * operations);
        };
        state.counters["blob_ns"] = ns(d_ours);
        state.counters["string_ns"] = ns(d_string);
        state.counters["ratio_vs_string"] = ns(d_ours) / ns(d_string);
#ifdef SORVEL_BENCH_WITH_CORD
        state.counters["cord_ns"] = ns(d_cord);
        state.counters["ratio_vs_cord"] = ns(d_ours) / ns(d_cord);
#endif
    }
};

void BM_AppendBytes(benchmark::State &state)
{
    const int   chunk = static_cast<int>(state.range(0));
    const char *bytes = source().data();
    Timings     t;
    for (auto _ : state) {
        benchsupport::timed(&t.d_ours, [&] {
            kuwb::Blob blob(&factory());
            for (int at = 0; at < k_TOTAL; at += chunk) {
                appendBytes(&blob, bytes + at, chunk);
            }
            benchmark::DoNotOptimize(blob.length());
        });
#ifdef SORVEL_BENCH_WITH_CORD
        benchsupport::timed(&t.d_cord, [&] {
            absl::Cord cord;
            for (int at = 0; at < k_TOTAL; at += chunk) {
                cord.Append(absl::string_view(bytes + at, chunk));
            }
            benchmark::DoNotOptimize(cord.size());
        });
#endif
        benchsupport::timed(&t.d_string, [&] {
            std::string string;
            for (int at = 0; at < k_TOTAL; at += chunk) {
                string.append(bytes + at, chunk);
            }
            benchmark::DoNotOptimize(string.size());
        });
    }
    t.report(state, 1);
    state.SetBytesProcessed(int64_t(state.iterations()) * k_TOTAL);
}

void BM_AppendShared(benchmark::State &state)
{
    kuwb::Blob message(&factory());
    appendBytes(&message, source().data(), k_MESSAGE);
    const std::string text = source().substr(0, k_MESSAGE);
#ifdef SORVEL_BENCH_WITH_CORD
    const absl::Cord cordMessage{absl::string_view(text)};
#endif
    Timings t;
    for (auto _ : state) {
        benchsupport::timed(&t.d_ours, [&] {
            kuwb::Blob blob(&factory());
            for (int i = 0; i < k_MESSAGES; ++i) {
                kuwb::Blob copy(message);
                blob.moveAndAppendDataBuffers(&copy);
            }
            benchmark::DoNotOptimize(blob.length());
        });
#ifdef SORVEL_BENCH_WITH_CORD
        benchsupport::timed(&t.d_cord, [&] {
            absl::Cord cord;
            for (int i = 0; i < k_MESSAGES; ++i) {
                cord.Append(cordMessage);
            }
            benchmark::DoNotOptimize(cord.size());
        });
#endif
        benchsupport::timed(&t.d_string, [&] {
            std::string string;
            for (int i = 0; i < k_MESSAGES; ++i) {
                string.append(text);
            }
            benchmark::DoNotOptimize(string.size());
        });
    }
    t.report(state, k_MESSAGES);
    state.SetBytesProcessed(int64_t(state.iterations()) * k_MESSAGES
                            * k_MESSAGE);
}

void BM_Copy(benchmark::State &state)
{
    kuwb::Blob blob(&factory());
    appendBytes(&blob, source().data(), k_TOTAL);
#ifdef SORVEL_BENCH_WITH_CORD
    const absl::Cord cord{absl::string_view(source())};
#endif
    Timings t;
    for (auto _ : state) {
        benchsupport::timed(&t.d_ours, [&] {
            kuwb::Blob copy(blob);
            benchmark::DoNotOptimize(copy.length());
        });
#ifdef SORVEL_BENCH_WITH_CORD
        benchsupport::timed(&t.d_cord, [&] {
            absl::Cord copy(cord);
            benchmark::DoNotOptimize(copy.size());
        });
#endif
        benchsupport::timed(&t.d_string, [&] {
            std::string copy(source());
            benchmark::DoNotOptimize(copy.size());
        });
    }
    t.report(state, 1);
    state.SetBytesProcessed(int64_t(state.iterations()) * k_TOTAL);
}

// Registered by main rather than at start-up, so that a program holding
// several benchmarks registers only the one it runs.
void registerBenchmarks()
{
    benchmark::RegisterBenchmark("BM_AppendBytes", BM_AppendBytes)->Arg(64)->Arg(1024)->Arg(16384);
    benchmark::RegisterBenchmark("BM_AppendShared", BM_AppendShared);
    benchmark::RegisterBenchmark("BM_Copy", BM_Copy);
}

}  // close unnamed namespace
}  // namespace bench_kuwb_blob

int main(int argc, char **argv)
{
    return benchsupport::Runner::run(argc, argv, bench_kuwb_blob::registerBenchmarks);
}
