/*
 * Tests compression at two levels: `ZlibUtil` called directly on blobs, and the script adapter
 * driven by JavaScript in a test environment. The helpers cut input into pieces of a chosen size
 * and make expected streams with zlib's own `compress2`, so results are held against zlib rather
 * than against the code under test. A randomised test also runs `inflateBlob` beside a plain zlib
 * loop and compares code, text, bytes and buffer layout.
 */
#include <gaxa_zlibadapter.h>

#include <gaxa_zlibutil.h>
#include <gaxm_scriptenvironmenttestutil.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <zlib.h>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace gaxa_zlibadapter_test {
namespace {

// ---- gaxa::ZlibUtil

// `bytes` in a blob of buffers of `split` bytes, with spare capacity after
// the data.
kuwb::Blob blobOf(kuwb::BlobBufferFactory *factory,
                  const std::string       &bytes,
                  int                      split)
{
    kuwb::Blob blob(factory);
    // `split` must be positive, or the loop would not advance. 65 bytes with a split of 64 give
    // buffers of 64 and 1; empty `bytes` give a blob without buffers.
    for (std::size_t at = 0; at < bytes.size(); at += std::size_t(split)) {
        const std::size_t n = std::min(bytes.size() - at, std::size_t(split));
        // The array deleter is needed because a `shared_ptr<char>` would otherwise release the
        // array with plain `delete`. The three extra bytes lie outside the size given to `piece`.
        std::shared_ptr<char> buffer(new char[n + 3](),
                                     std::default_delete<char[]>());
        std::copy(bytes.data() + at, bytes.data() + at + n, buffer.get());
        buffer.get()[n] = 'X';  // beyond the data: never read
        kuwb::BlobBuffer piece(buffer, int(n));
        blob.appendDataBuffer(piece);
    }
    return blob;
}

std::string text(const kuwb::Blob &blob)
{
    std::string out;
    kuwb::BlobUtil::copyToString(&out, blob);
    return out;
}

std::string reference(const std::string &bytes, int level)
{
    // `length` goes in as the capacity and comes back as the size written. `compressBound` is
    // zlib's upper limit for one-shot output, so the buffer cannot be too small; the tail is cut
    // off afterwards.
    uLongf      length = compressBound(uLong(bytes.size()));
    std::string out(length, '\0');
    EXPECT_EQ(Z_OK, compress2(reinterpret_cast<Bytef *>(&out[0]), &length,
                              reinterpret_cast<const Bytef *>(bytes.data()),
                              uLong(bytes.size()), level));
    out.resize(length);
    return out;
}

std::string sample(int n)
{
    std::string s;
    for (int i = 0; i < n; ++i) {
        // Unsigned, because the square of an index above 46340 overflows a 32-bit `int`; wrapping
        // does not change the value modulo 8. Squares modulo 8 are 0, 1 or 4, so the text repeats
        // "abeb", with each 97th character moved up by one to break the pattern: it starts
        // "bbebabeb".
        const unsigned square = unsigned(i) * unsigned(i);
        s.push_back(char("abcdefgh"[square % 8] + (i % 97 == 0)));
    }
    return s;
}

TEST(ZlibUtilTest, RoundTripsOverBufferSplits)
{
    kuwb::PooledBlobBufferFactory factory(64);
    // 63, 64 and 65 lie around the factory's 64-byte buffer, 0 gives an input without buffers, and
    // 70000 needs many output buffers.
    for (int n : {0, 1, 63, 64, 65, 5000, 70000}) {
        const std::string plain = sample(n);
        for (int split : {1, 7, 64, 4096}) {
            kuwb::Blob packed(&factory);
            std::ostringstream errors;
            ASSERT_EQ(0, gaxa::ZlibUtil::deflateBlob(
                             &packed, &factory, blobOf(&factory, plain, split),
                             6, &errors))
                << errors.str();
            // The same stream as zlib's one-shot compression.
            EXPECT_EQ(reference(plain, 6), text(packed)) << n << "/" << split;
            // Inflates the packed bytes recut at the same split, so the compressed input also
            // arrives in pieces as small as one byte.
            kuwb::Blob unpacked(&factory);
            ASSERT_EQ(0, gaxa::ZlibUtil::inflateBlob(
                             &unpacked, &factory,
                             blobOf(&factory, text(packed), split), &errors))
                << errors.str();
            EXPECT_EQ(plain, text(unpacked)) << n << "/" << split;
        }
    }
}

TEST(ZlibUtilTest, TrailingBytesAreIgnored)
{
    // Once the stream has ended, the rest of the input is not processed
    // again and again: the call ends with the stream's bytes.
    kuwb::PooledBlobBufferFactory factory(16);
    const std::string             plain = sample(300);
    // Splits of 1 and 5 leave trailing bytes in input buffers of their own, after the stream's
    // end; with 1000 the stream and the trailing bytes share one buffer.
    for (int split : {1, 5, 1000}) {
        kuwb::Blob out(&factory);
        std::ostringstream errors;
        EXPECT_EQ(0, gaxa::ZlibUtil::inflateBlob(
                         &out, &factory,
                         blobOf(&factory, reference(plain, 9) + "trailing!",
                                split),
                         &errors))
            << errors.str();
        EXPECT_EQ(plain, text(out)) << split;
    }
}

TEST(ZlibUtilTest, FailuresAndTheirTexts)
{
    kuwb::PooledBlobBufferFactory factory(32);
    // `d_rc` tells the stage that failed (-2 processing, -3 finishing), while the code in the text
    // is zlib's own: -5 is `Z_BUF_ERROR`, -3 `Z_DATA_ERROR`. Empty and cut input hold nothing
    // invalid, so they fail only when the stream is finished.
    struct {
        int         d_line;
        std::string d_input;
        int         d_rc;
        const char *d_text;
    } cases[] = {
        {__LINE__, "", -3, "Error finishing stream, Code: -5"},
        {__LINE__, "not a zlib stream", -2,
         "Error processing stream, Code: -3, Message: incorrect header check"},
        {__LINE__, reference(sample(1000), 6).substr(0, 20), -3,
         "Error finishing stream, Code: -5"},
        {__LINE__, "\x1f\x8b\x08\x00\x00\x00\x00\x00", -2,  // gzip
         "Error processing stream, Code: -3, Message: incorrect header check"},
    };
    for (const auto &c : cases) {
        // Fresh for each row, since the whole of `errors` is compared and text from an earlier row
        // would spoil the match.
        kuwb::Blob         out(&factory);
        std::ostringstream errors;
        EXPECT_EQ(c.d_rc,
                  gaxa::ZlibUtil::inflateBlob(&out, &factory,
                                              blobOf(&factory, c.d_input, 3),
                                              &errors))
            << "line " << c.d_line;
        EXPECT_EQ(c.d_text, errors.str()) << "line " << c.d_line;
    }
    kuwb::Blob         out(&factory);
    std::ostringstream errors;
    // Level 12 reaches zlib here, as the range check is the adapter's. zlib refuses it with
    // `Z_STREAM_ERROR` (-2), and the initialization stage answers -1.
    EXPECT_EQ(-1, gaxa::ZlibUtil::deflateBlob(&out, &factory,
                                              blobOf(&factory, "x", 1), 12,
                                              &errors));
    EXPECT_EQ("Error initializing deflate stream, Code: -2", errors.str());
}

TEST(ZlibUtilTest, OutputCeilingStopsABomb)
{
    // 8 MiB of zeros packs into a few KiB; the ceiling stops it at 1 MiB.
    kuwb::PooledBlobBufferFactory factory(4096);
    const std::string             bomb = reference(std::string(8 << 20, '\0'), 9);
    ASSERT_LT(bomb.size(), 16384u);
    kuwb::Blob         out(&factory);
    std::ostringstream errors;
    EXPECT_EQ(-2, gaxa::ZlibUtil::inflateBlob(&out, &factory,
                                              blobOf(&factory, bomb, 4096),
                                              &errors, 1 << 20));
    EXPECT_EQ("Error processing stream, Code: -5, Message: output larger "
              "than 1048576 bytes",
              errors.str());
    // Output written before the stop may remain in `out`, but never more than the ceiling.
    EXPECT_LE(out.length(), 1 << 20);
    // Within the default ceiling it inflates.
    kuwb::Blob whole(&factory);
    // Without the last argument the default ceiling applies. The error stream may be null, at
    // least when the call succeeds.
    EXPECT_EQ(0, gaxa::ZlibUtil::inflateBlob(&whole, &factory,
                                             blobOf(&factory, bomb, 4096),
                                             nullptr));
    EXPECT_EQ(8 << 20, whole.length());
}

// What one inflation gave: its code, texts, bytes and buffer sizes.
struct Inflated {
    int              rc;
    std::string      errors;
    std::string      bytes;
    // Capacities of the buffers before the last, then the bytes used in the last one.
    std::vector<int> bufferSizes;

    // Compares member by member, so a different buffer layout fails the test even when the bytes
    // agree.
    bool operator==(const Inflated &) const = default;
};

// Lets a failed `ASSERT_EQ` print a summary: sizes in place of contents, which can be thousands of
// unprintable bytes.
std::ostream &operator<<(std::ostream &stream, const Inflated &inflated)
{
    stream << "rc " << inflated.rc << " \"" << inflated.errors << "\" "
           << inflated.bytes.size() << " bytes in " << inflated.bufferSizes.size()
           << " buffers";
    // `front` and `back` need an element; a failed inflation or one with empty output may have
    // none.
    if (!inflated.bufferSizes.empty()) {
        stream << ", the first of " << inflated.bufferSizes.front() << ", the last of "
               << inflated.bufferSizes.back();
    }
    return stream;
}

// A failed inflation's partial output is not kept (its callers release
// it), so only a success's output is compared.
Inflated inflated(kuwb::Blob *out, int rc, const std::ostringstream &errors)
{
    Inflated result{rc, errors.str(), rc == 0 ? text(*out) : "", {}};
    // `rc == 0` in the condition leaves the sizes empty after a failure. 150 bytes in 64-byte
    // buffers are recorded as 64, 64 and 22.
    for (int i = 0; rc == 0 && i < out->numDataBuffers(); ++i) {
        result.bufferSizes.push_back(i == out->numDataBuffers() - 1
                                         ? out->lastDataBufferLength()
                                         : out->buffer(i).size());
    }
    return result;
}

// Ordinary functions for `processStream` to take as its step and end callbacks.
int plainInflateStep(z_stream_s *stream, int flush) { return inflate(stream, flush); }
int plainInflateEnd(z_stream_s *stream) { return inflateEnd(stream); }

// zlib's inflation straight into the output buffers, as `processStream`
// runs it: the plain loop that `inflateBlob` must match.
Inflated inflatedPlainly(kuwb::BlobBufferFactory *factory,
                         const kuwb::Blob        &input,
                         int                      maxOutput)
{
    kuwb::Blob         out(factory);
    std::ostringstream errors;
    // Value initialization nulls the allocator hooks and the input pointer, which `inflateInit`
    // reads; null hooks make zlib use its default allocation.
    z_stream           stream = z_stream();
    EXPECT_EQ(Z_OK, inflateInit(&stream));
    // The stream must be initialized before this call. Its end function is handed over as a
    // callback, so `inflateEnd` is not called here.
    const int rc = gaxa::ZlibUtil::processStream(&out, factory, &stream, &errors, input,
                                                 &plainInflateStep, &plainInflateEnd,
                                                 maxOutput);
    return inflated(&out, rc, errors);
}

// Bytes, buffers, codes and texts as the plain loop gives them: streams of
// text-like and of random bytes, intact, damaged, cut short and followed by
// more bytes, over input and output buffers of several sizes, with output
// ceilings around the output's length and its buffer boundaries.
TEST(ZlibUtilTest, InflationMatchesThePlainLoop)
{
    // The fixed seed makes each run repeat the same rounds, so the round number in a failure
    // message is enough to find the case again.
    std::mt19937 random(221);
    const int    sizes[] = {1, 7, 64, 100, 4096};
    for (int round = 0; round < 300; ++round) {
        std::string plain = sample(int(random() % 20000));
        // Every third round swaps the text for random bytes: odd rounds such as 3 draw from all
        // 256 values and hardly compress, even ones such as 6 draw from four values and compress
        // well.
        if (round % 3 == 0) {
            for (char &c : plain) {
                c = char(random() % (round % 2 ? 256 : 4));
            }
        }
        std::string packed = reference(plain, int(random() % 10));
        // Values 0 and 4 leave the stream intact. The XOR operand is 1 to 255, so damage always
        // changes the byte, and the cut always removes at least one byte. `packed` is never empty,
        // since even empty input gives a zlib header and checksum, so the remainders are defined.
        switch (random() % 5) {
          case 1:
            packed[random() % packed.size()] ^= char(1 + random() % 255);
            break;
          case 2:
            packed.resize(random() % packed.size());
            break;
          case 3:
            packed += "more bytes";
            break;
          default:
            break;
        }
        const int split      = sizes[random() % 5];
        const int bufferSize = sizes[random() % 5];
        kuwb::PooledBlobBufferFactory factory(bufferSize);
        const int length   = int(plain.size());
        // For 150 bytes in 64-byte buffers the fixed candidates after the default are 150, 151,
        // 149, 128, 192 and 191: at, above and below the output's length, and at the buffer
        // boundaries around it.
        const int ceiling[] = {gaxa::ZlibUtil::k_MAX_OUTPUT, length, length + 1,
                               length - 1, length / bufferSize * bufferSize,
                               (length / bufferSize + 1) * bufferSize,
                               (length / bufferSize + 1) * bufferSize - 1,
                               int(random() % (length + 1))};
        // An empty `plain` makes `length - 1` negative, hence the clamp to 0.
        const int maxOutput = std::max(ceiling[random() % 8], 0);
        const kuwb::Blob input = blobOf(&factory, packed, split);
        kuwb::Blob         out(&factory);
        std::ostringstream errors;
        const int rc = gaxa::ZlibUtil::inflateBlob(&out, &factory, input, &errors, maxOutput);
        // The plain loop is the expected side. After a failure only code and text are compared, as
        // `inflated` leaves bytes and sizes empty.
        ASSERT_EQ(inflatedPlainly(&factory, input, maxOutput), inflated(&out, rc, errors))
            << "round " << round << ": " << packed.size() << " bytes in " << split
            << "-byte pieces, " << bufferSize << "-byte buffers, ceiling " << maxOutput;
    }
}

// ---- the script adapter

struct Fixture {
    Fixture()
    {
        // These globals stay for the later scripts of the same fixture. `err` answers 'no error'
        // when nothing is thrown, so a missing failure shows up as a mismatch.
        d_env.evaluate(
            "var Z = kernel.zlib;"
            "function text(s) { var b = kernel.Blob(); b.setFromText(s);"
            "  return b; }"
            "function err(f) { try { f(); return 'no error'; }"
            "  catch (e) { return String(e.message || e); } }");
    }

    std::string eval(const std::string &source)
    {
        const std::string text = d_env.evaluate(source);
        // Keeps the first line only; without a newline `find` gives `npos` and the whole text is
        // returned.
        return text.substr(0, text.find('\n'));
    }

    gaxm::ScriptEnvironmentTestUtil d_env;
};

TEST(ZlibAdapterTest, VersionAndLevels)
{
    Fixture f;
    EXPECT_EQ("Native$gaxa::ZlibAdapter",
              f.eval("Object.getPrototypeOf(Z).constructor.name"));
    EXPECT_EQ(zlibVersion(), f.eval("Z.version()"));
    // Collects the levels whose round trip fails, so a mismatch names them. `undefined` and `null`
    // arrive as an absent level.
    EXPECT_EQ("ok", f.eval(
        "var out = [];"
        "[-1, 0, 1, 9, undefined, null].forEach(function (l) {"
        "  var p = Z.deflateFromBlob(text('hello hello hello'), l);"
        "  if (Z.inflateFromBlob(p).peekAllText() != 'hello hello hello')"
        "    out.push(String(l)); });"
        "out.join() || 'ok'"));
    EXPECT_EQ("true", f.eval("Z.deflateFromBlob(text('abcabc'), null)"
                             ".peekAllBytes().join() =="
                             " Z.deflateFromBlob(text('abcabc'), -1)"
                             ".peekAllBytes().join()"));
    // -2 and 10 are the nearest values outside the range. The text expected is the adapter's own,
    // which shows that the level never got as far as zlib.
    for (const char *level : {"-2", "10", "-100"}) {
        EXPECT_EQ("'level' must be in the range '[-1..9]'",
                  f.eval(std::string("err(function () {"
                                     " Z.deflateFromBlob(text('x'), ")
                         + level + "); })"))
            << level;
    }
    // A wrong type is refused while the arguments are converted, before the range check can run.
    EXPECT_EQ("Type Error: expected 'int', but received 'string' from "
              "arguments[1]",
              f.eval("err(function () { Z.deflateFromBlob(text('x'), 'a'); })"));
}

TEST(ZlibAdapterTest, BlobsInAndOut)
{
    Fixture f;
    // The test Blobs have 256-byte buffers: both directions span many.
    EXPECT_EQ("true 0", f.eval(
        "var big = ''; for (var i = 0; i < 5000; ++i)"
        "  big += String.fromCharCode(97 + (i * i) % 26);"
        "var p = Z.deflateFromBlob(text(big));"
        "(Z.inflateFromBlob(p).peekAllText() == big) + ' ' +"
        "Z.inflateFromBlob(Z.deflateFromBlob(kernel.Blob())).numBytes()"));
    // Empty input still gives a stream, with header and checksum, which is why it survives the
    // round trip above while inflating an empty Blob fails below.
    EXPECT_EQ("true", f.eval("Z.deflateFromBlob(kernel.Blob()).numBytes() > 0"));
    EXPECT_EQ("Error finishing stream, Code: -5",
              f.eval("err(function () { Z.inflateFromBlob(kernel.Blob()); })"));
    EXPECT_EQ("Error processing stream, Code: -3, Message: incorrect header "
              "check",
              f.eval("err(function () { Z.inflateFromBlob(text('plain')); })"));
    // `big` is still defined from the first script of this test. The first 30 bytes are a valid
    // beginning, so the failure comes at the finish.
    EXPECT_EQ("Error finishing stream, Code: -5",
              f.eval("var cut = Z.deflateFromBlob(text(big)).slice(0, 30);"
                     "err(function () { Z.inflateFromBlob(cut); })"));
    // A Blob whose last buffer is partly used gives only its data.
    EXPECT_EQ("abc", f.eval("var b = text('abcdef'); var s = b.slice(0, 3);"
                            "Z.inflateFromBlob(Z.deflateFromBlob(s))"
                            ".peekAllText()"));
    // Null is refused during argument conversion, so `transform`, which dereferences `source`,
    // does not receive it.
    EXPECT_EQ("Type Error: expected 'gaxa::Blob', but received 'nil' from "
              "arguments[0]",
              f.eval("err(function () { Z.inflateFromBlob(null); })"));
}

}  // close unnamed namespace
}  // close namespace gaxa_zlibadapter_test
