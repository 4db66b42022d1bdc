// SHA-256 of a 16 MiB blob of 4 KiB buffers: nirssl::HashUtil::sha256
// through kuwb::InBlobStreamBuf, beside one EVP_Digest call over the same
// bytes in one contiguous buffer.  The ratio ours / library is printed after
// the run (goal: within 1.2).  The bytes are drawn at start-up.

#include <benchsupport_ratioreporter.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_inblobstreambuf.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <nirssl_hashutil.h>
#include <nirssl_sslutil.h>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace bench_sha256 {
namespace {

// 16 * 1,048,576 = 16,777,216 bytes, which fits an int, so the int casts of the size below lose
// nothing.
const std::size_t k_SIZE = 16u << 20;

// The blob is given the factory's address, so the factory must stay declared before it: members
// are built in this order and destroyed in reverse.
struct Setup {
    // Parentheses choose the size constructor; braces would be taken as a list holding one
    // element.
    std::vector<unsigned char>    bytes = std::vector<unsigned char>(k_SIZE);
    kuwb::PooledBlobBufferFactory factory{4096};
    kuwb::Blob                    blob{&factory};
    unsigned char                 expected[32];

    Setup()
    {
        nirssl::SslUtil::initialize();
        if (1 != RAND_bytes(bytes.data(), int(bytes.size()))) {
            std::abort();
        }
        kuwb::BlobUtil::appendBytes(&blob,
                                    reinterpret_cast<char *>(bytes.data()),
                                    int(bytes.size()));
        unsigned int length = 0;
        // The library's digest of the contiguous bytes is the reference that both benchmarks
        // compare with on every iteration.
        EVP_Digest(bytes.data(), bytes.size(), expected, &length,
                   EVP_sha256(), nullptr);
    }
};

// The function-local static is built by the first call and shared by both benchmarks, so they hash
// the same bytes.
Setup &setup()
{
    static Setup s;
    return s;
}

void ours(benchmark::State &state)
{
    std::pmr::vector<char> digest;
    for (auto _ : state) {
        // Reading moves the stream buffer's position, so each iteration needs a new one to start
        // at the first byte.
        kuwb::InBlobStreamBuf in(&setup().blob);
        // A nonzero return short-circuits the test, so the digest is compared only after a
        // successful hash.
        if (0 != nirssl::HashUtil::sha256(&digest, &in)
            || 0 != std::memcmp(digest.data(), setup().expected, 32)) {
            state.SkipWithError("wrong digest");
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * k_SIZE));
}

void library(benchmark::State &state)
{
    unsigned char digest[32];
    for (auto _ : state) {
        unsigned int length = 0;
        EVP_Digest(setup().bytes.data(), k_SIZE, digest, &length,
                   EVP_sha256(), nullptr);
        benchmark::DoNotOptimize(digest);
        // The comparison is timed here as it is in ours(), which keeps the ratio fair.
        if (0 != std::memcmp(digest, setup().expected, 32)) {
            state.SkipWithError("wrong digest");
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * k_SIZE));
}

}  // namespace
}  // namespace bench_sha256

int main(int argc, char **argv)
{
    using namespace bench_sha256;
    benchmark::Initialize(&argc, argv);
    // Called before the run so that drawing and copying 16 MiB falls outside the timed loops.
    setup();
    benchmark::RegisterBenchmark("sha256Ours", ours)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("sha256Library", library)
        ->Unit(benchmark::kMillisecond);
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Both names must match the registered ones.
    if (auto pair = reporter.pair("sha256Ours", "sha256Library")) {
        std::printf("\nsha256 16 MiB  ours / library (time, goal <= 1.2): "
                    "%.2f\n", pair->ratio());
    }
    benchmark::Shutdown();
    return 0;
}
