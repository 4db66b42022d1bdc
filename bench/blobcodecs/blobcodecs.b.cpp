// The blob codecs of the script adapters on 1 MiB and 16 MiB blobs of
// 4096-byte buffers, each paired with the library over the same bytes in
// one contiguous buffer:
// - AES-256-CBC encryption and decryption as "encryptToBlob" and
//   "decryptFromBlob" drive nire::EvpEncrypter / EvpDecrypter into the
//   result blob (gaxa::EncryptionUtil::cipherBlob), beside one EVP
//   update + final;
// - deflate and inflate through gaxa::ZlibUtil, beside compress2 and
//   uncompress.
// The median ratios ours / library are printed at the end beside the goal,
// 1.15.  The bytes (compressible text-like data) are made at start-up.

#include <benchsupport_pairedratios.h>

#include <gaxa_encryptionutil.h>
#include <gaxa_zlibutil.h>

#include <epht_encryptionscheme.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace bench_blobcodecs {
namespace {

const double k_GOAL = 1.15;

benchsupport::PairedRatios &pairedRatios()
{
    static benchsupport::PairedRatios s_ratios;
    return s_ratios;
}

// One input size: the plaintext, its ciphertext and its zlib stream, each
// as a blob of 4096-byte buffers and as one contiguous buffer.
struct Input {
    kuwb::PooledBlobBufferFactory d_factory{4096};
    std::string                   d_plain;
    std::string                   d_cipher;
    std::string                   d_packed;
    kuwb::Blob                    d_plainBlob{&d_factory};
    kuwb::Blob                    d_cipherBlob{&d_factory};
    kuwb::Blob                    d_packedBlob{&d_factory};
    epht::EncryptionScheme        d_scheme{
        epht::EncryptionScheme::k_AES_256_CBC,
        std::vector<unsigned char>(32, 7), std::vector<unsigned char>(16, 9)};

    explicit Input(std::size_t size)
    {
        static const char *const k_WORDS[] = {"alpha ", "beta ", "gamma ",
                                              "delta\n", "epsilon ", "42 "};
        unsigned state = 12345;
        while (d_plain.size() < size) {
            state = state * 1103515245u + 12345u;
            d_plain += k_WORDS[(state >> 16) % 6];
        }
        d_plain.resize(size);
        fill(&d_plainBlob, d_plain);
        if (gaxa::EncryptionUtil::k_OK
            != gaxa::EncryptionUtil::cipherBlob(&d_cipherBlob, d_plainBlob,
                                                d_scheme, true)) {
            std::abort();
        }
        kuwb::BlobUtil::copyToString(&d_cipher, d_cipherBlob);
        uLongf length = compressBound(uLong(size));
        d_packed.resize(length);
        compress2(reinterpret_cast<Bytef *>(&d_packed[0]), &length,
                  reinterpret_cast<const Bytef *>(d_plain.data()),
                  uLong(size), Z_DEFAULT_COMPRESSION);
        d_packed.resize(length);
        fill(&d_packedBlob, d_packed);
    }

    static void fill(kuwb::Blob *blob, const std::string &bytes)
    {
        kuwb::BlobUtil::appendBytes(blob, bytes.data(), int(bytes.size()));
    }
};

// EVP over one contiguous buffer, as the library is used directly.
std::size_t evp(const Input &input, const std::string &in, bool encrypt,
                std::vector<unsigned char> *out)
{
    out->resize(in.size() + 32);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr,
                      input.d_scheme.key().data(),
                      input.d_scheme.initialisationBytes().data(), encrypt);
    int a = 0, b = 0;
    EVP_CipherUpdate(ctx, out->data(), &a,
                     reinterpret_cast<const unsigned char *>(in.data()),
                     int(in.size()));
    EVP_CipherFinal_ex(ctx, out->data() + a, &b);
    EVP_CIPHER_CTX_free(ctx);
    return std::size_t(a + b);
}

void registerSize(const char *label, std::size_t size)
{
    // Live as long as the program, reachable from here to the end (the
    // benchmarks' copies of the lambdas go at exit).
    static std::vector<Input *> &s_inputs = *new std::vector<Input *>;
    Input *input = new Input(size);
    s_inputs.push_back(input);
    struct Pair {
        const char            *d_name;
        std::function<void()>  d_ours;
        std::function<void()>  d_theirs;
    };
    static std::vector<std::vector<unsigned char> *> &s_scratch =
        *new std::vector<std::vector<unsigned char> *>;
    std::vector<unsigned char> *scratch = new std::vector<unsigned char>();
    s_scratch.push_back(scratch);
    const Pair pairs[] = {
        {"encrypt",
         [input] {
             kuwb::Blob out(&input->d_factory);
             gaxa::EncryptionUtil::cipherBlob(&out, input->d_plainBlob,
                                              input->d_scheme, true);
             benchmark::DoNotOptimize(out.length());
         },
         [input, scratch] {
             benchmark::DoNotOptimize(
                 evp(*input, input->d_plain, true, scratch));
         }},
        {"decrypt",
         [input] {
             kuwb::Blob out(&input->d_factory);
             gaxa::EncryptionUtil::cipherBlob(&out, input->d_cipherBlob,
                                              input->d_scheme, false);
             benchmark::DoNotOptimize(out.length());
         },
         [input, scratch] {
             benchmark::DoNotOptimize(
                 evp(*input, input->d_cipher, false, scratch));
         }},
        {"deflate",
         [input] {
             kuwb::Blob out(&input->d_factory);
             gaxa::ZlibUtil::deflateBlob(&out, &input->d_factory,
                                         input->d_plainBlob,
                                         Z_DEFAULT_COMPRESSION, nullptr);
             benchmark::DoNotOptimize(out.length());
         },
         [input, scratch] {
             uLongf length = compressBound(uLong(input->d_plain.size()));
             scratch->resize(length);
             compress2(scratch->data(), &length,
                       reinterpret_cast<const Bytef *>(input->d_plain.data()),
                       uLong(input->d_plain.size()), Z_DEFAULT_COMPRESSION);
             benchmark::DoNotOptimize(length);
         }},
        {"inflate",
         [input] {
             kuwb::Blob out(&input->d_factory);
             gaxa::ZlibUtil::inflateBlob(&out, &input->d_factory,
                                         input->d_packedBlob, nullptr);
             benchmark::DoNotOptimize(out.length());
         },
         [input, scratch] {
             uLongf length = uLongf(input->d_plain.size());
             scratch->resize(length);
             uncompress(scratch->data(), &length,
                        reinterpret_cast<const Bytef *>(
                            input->d_packed.data()),
                        uLong(input->d_packed.size()));
             benchmark::DoNotOptimize(length);
         }},
    };
    for (const Pair &pair : pairs) {
        const std::string    name   = std::string(pair.d_name) + "/" + label;
        std::vector<double> *ratios = &pairedRatios().row(name);
        pairedRatios().setGoal(name, k_GOAL);
        benchmark::RegisterBenchmark(
            name.c_str(),
            [ratios, ours = pair.d_ours, theirs = pair.d_theirs,
             size](benchmark::State &state) {
                // One untimed call of each first: the buffer pool and the
                // library's output reach their full size before timing.
                ours();
                theirs();
                benchsupport::runPairs(state, ratios, ours, theirs);
                state.SetBytesProcessed(std::int64_t(state.iterations())
                                        * std::int64_t(size) * 2);
            })
            ->Unit(benchmark::kMillisecond);
    }
}

}  // close unnamed namespace
}  // namespace bench_blobcodecs

int main(int argc, char **argv)
{
    using namespace bench_blobcodecs;
    benchmark::Initialize(&argc, argv);
    registerSize("1MiB", 1u << 20);
    registerSize("16MiB", 16u << 20);
    benchmark::RunSpecifiedBenchmarks();
    pairedRatios().print("ours / library", 16);
    benchmark::Shutdown();
    return 0;
}
