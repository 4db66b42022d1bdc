// 16 MiB of encrypted file through `std::istream` over nire::AesDecryptBuf
// (kinds 0 and 1) and through `std::ostream` over nire::AesEncryptBuf, each
// beside the plainest loop doing the same work: 4096-byte `read` calls with
// EVP_DecryptUpdate into one buffer, or EVP_EncryptUpdate with `write`.
// The ratio ours / loop is printed after the run (goal: within 1.2).
// The key and IV are drawn at start-up.

#include <benchsupport_ratioreporter.h>

#include <epht_encryptionscheme.h>
#include <nire_aesdecryptbuf.h>
#include <nire_aesencryptbuf.h>
#include <nirssl_sslutil.h>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <istream>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace bench_aesbuf {
namespace {

const std::size_t k_SIZE  = 16u << 20;
const int         k_CHUNK = 4096;

typedef std::vector<unsigned char> Bytes;

Bytes randomBytes(std::size_t n)
{
    Bytes bytes(n);
    if (n && 1 != RAND_bytes(bytes.data(), int(n))) {
        std::abort();
    }
    return bytes;
}

struct Setup {
    Bytes       key = randomBytes(32);
    Bytes       iv  = randomBytes(16);
    Bytes       plain = randomBytes(k_SIZE);
    std::string dir;
    std::string files[2];  // by kind

    Setup()
    {
        nirssl::SslUtil::initialize();
        char pattern[] = "/tmp/aesbuf.XXXXXX";
        dir            = ::mkdtemp(pattern);
        for (int kind = 0; kind < 2; ++kind) {
            files[kind] = dir + "/kind" + std::to_string(kind);
            nire::AesEncryptBuf buffer(
                ::open(files[kind].c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
                scheme(kind));
            std::ostream out(&buffer);
            out.write(reinterpret_cast<const char *>(plain.data()),
                      std::streamsize(plain.size()));
            if (!out.flush()) {
                std::abort();
            }
        }
    }
    ~Setup()
    {
        for (const auto &file : files) {
            ::unlink(file.c_str());
        }
        ::unlink((dir + "/out").c_str());
        ::rmdir(dir.c_str());
    }
    epht::EncryptionScheme scheme(int kind) const
    {
        return epht::EncryptionScheme(kind, key, kind == 1 ? iv : Bytes());
    }
    const EVP_CIPHER *cipher(int kind) const
    {
        return kind == 1 ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
    }
};

Setup &setup()
{
    static Setup s;
    return s;
}

void readOurs(benchmark::State &state)
{
    const int kind = int(state.range(0));
    std::vector<char> chunk(k_CHUNK);
    for (auto _ : state) {
        nire::AesDecryptBuf buffer(::open(setup().files[kind].c_str(), O_RDONLY),
                                   setup().scheme(kind), true);
        std::istream in(&buffer);
        std::size_t  total = 0;
        while (in.read(chunk.data(), k_CHUNK) || in.gcount() > 0) {
            total += std::size_t(in.gcount());
        }
        if (total != k_SIZE) {
            state.SkipWithError("short read");
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * k_SIZE));
}

void readLoop(benchmark::State &state)
{
    const int     kind = int(state.range(0));
    Bytes         chunk(k_CHUNK), out(k_CHUNK + 16);
    for (auto _ : state) {
        const int       fd  = ::open(setup().files[kind].c_str(), O_RDONLY);
        EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
        EVP_DecryptInit_ex(ctx, setup().cipher(kind), nullptr,
                           setup().key.data(),
                           kind == 1 ? setup().iv.data() : nullptr);
        std::size_t total = 0;
        int         n     = 0;
        for (ssize_t got; (got = ::read(fd, chunk.data(), k_CHUNK)) > 0;) {
            EVP_DecryptUpdate(ctx, out.data(), &n, chunk.data(), int(got));
            total += std::size_t(n);
        }
        EVP_DecryptFinal_ex(ctx, out.data(), &n);
        total += std::size_t(n);
        EVP_CIPHER_CTX_free(ctx);
        ::close(fd);
        if (total != k_SIZE) {
            state.SkipWithError("short read");
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * k_SIZE));
}

void writeOurs(benchmark::State &state)
{
    const std::string path = setup().dir + "/out";
    const char *data = reinterpret_cast<const char *>(setup().plain.data());
    for (auto _ : state) {
        nire::AesEncryptBuf buffer(
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
            setup().scheme(0));
        std::ostream out(&buffer);
        for (std::size_t at = 0; at < k_SIZE; at += k_CHUNK) {
            out.write(data + at, k_CHUNK);
        }
        if (!out.flush()) {
            state.SkipWithError("write failed");
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * k_SIZE));
}

void writeLoop(benchmark::State &state)
{
    const std::string path = setup().dir + "/out";
    Bytes             out(k_CHUNK + 16);
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex(ctx, setup().cipher(0), nullptr,
                           setup().key.data(), nullptr);
        bool ok = true;
        int  n  = 0;
        for (std::size_t at = 0; at < k_SIZE; at += k_CHUNK) {
            EVP_EncryptUpdate(ctx, out.data(), &n,
                              setup().plain.data() + at, k_CHUNK);
            ok = ok && n == ::write(fd, out.data(), std::size_t(n));
        }
        EVP_EncryptFinal_ex(ctx, out.data(), &n);
        ok = ok && n == ::write(fd, out.data(), std::size_t(n));
        EVP_CIPHER_CTX_free(ctx);
        ::close(fd);
        if (!ok) {
            state.SkipWithError("write failed");
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * k_SIZE));
}

}  // namespace
}  // namespace bench_aesbuf

int main(int argc, char **argv)
{
    using namespace bench_aesbuf;
    benchmark::Initialize(&argc, argv);
    setup();
    // One name per benchmark: the reporter tells them apart by name.
    for (int kind : {0, 1}) {
        const std::string k = std::to_string(kind);
        benchmark::RegisterBenchmark(("readOurs" + k).c_str(), readOurs)
            ->Arg(kind)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("readLoop" + k).c_str(), readLoop)
            ->Arg(kind)->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("writeOurs", writeOurs)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("writeLoop", writeLoop)
        ->Unit(benchmark::kMillisecond);
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const struct {
        const char *label;
        const char *ours;
        const char *theirs;
    } pairs[] = {
        {"read kind 0", "readOurs0", "readLoop0"},
        {"read kind 1", "readOurs1", "readLoop1"},
        {"write kind 0", "writeOurs", "writeLoop"},
    };
    std::printf("\n%-14s %s\n", "", "ours / loop (time, goal <= 1.2)");
    for (const auto &p : pairs) {
        if (auto pair = reporter.pair(p.ours, p.theirs)) {
            std::printf("%-14s %.2f\n", p.label, pair->ratio());
        }
    }
    benchmark::Shutdown();
    return 0;
}
