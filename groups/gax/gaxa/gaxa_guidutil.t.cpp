/*
 * Checks the GUID functions natively and through a script environment, mostly by swapping the
 * random source for one with known output. `SourceGuard` installs such a source for a scope, so
 * that exact bits and texts can be compared; where none is installed, the default source is used
 * and the checks cover properties that hold for any GUID. The source is shared by the whole
 * process, so these tests must not run concurrently within one.
 */
#include <gaxa_guidutil.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Every byte set, so that the version and variant bits show, and the
// Base64 text holds both "+" and "/".
int allOnes(void *buffer, std::size_t length)
{
    std::memset(buffer, 0xff, length);
    return 0;
}

// Delivers some bytes, then fails, as a source that runs dry would.
int failing(void *buffer, std::size_t length)
{
    // For 16 bytes the first 8 become 0xab, so a test can tell that `generate` cleared what had
    // been delivered.
    std::memset(buffer, 0xab, length / 2);
    return 1;
}

// Puts the real source back whatever a test does.
struct SourceGuard {
    explicit SourceGuard(gaxa::GuidUtil::RandomSource source)
    {
        gaxa::GuidUtil::setRandomSource(source);
    }
    // Restores null, the default source, not whatever was set before, so a guard nested in another
    // would end the outer one's effect as well.
    ~SourceGuard() { gaxa::GuidUtil::setRandomSource(nullptr); }
};

TEST(GuidUtilTest, LayoutOfTheBytes)
{
    unsigned char bytes[gaxa::GuidUtil::k_SIZE];
    {
        // The inner scope ends the guard before the random rounds below, which need the default
        // source.
        SourceGuard guard(&allOnes);
        ASSERT_EQ(0, gaxa::GuidUtil::generate(bytes));
        for (int i = 0; i < gaxa::GuidUtil::k_SIZE; ++i) {
            EXPECT_EQ(i == 7 ? 0x4f : i == 8 ? 0xbf : 0xff, bytes[i]) << i;
        }
    }
    for (int round = 0; round < 50; ++round) {
        ASSERT_EQ(0, gaxa::GuidUtil::generate(bytes));
        EXPECT_EQ(0x40, bytes[7] & 0xf0);
        EXPECT_EQ(0x80, bytes[8] & 0xc0);
    }
}

TEST(GuidUtilTest, FormsOfOneKnownGuid)
{
    gaxm::ScriptEnvironmentTestUtil env;
    // With a constant source every call makes the same GUID, so the cases can state one value in
    // each form. Bytes 6 to 8 are ff 4f bf, whose 6-bit groups 63, 52, 62, 63 give "/0+/" in
    // Base64.
    SourceGuard                     guard(&allOnes);
    struct Case {
        const char *d_source;
        const char *d_expected;
    } cases[] = {
        {"kernel.createRawGuid().join()",
         "255,255,255,255,255,255,255,79,191,255,255,255,255,255,255,255"},
        {"kernel.createHexGuid()", "ffffffffffffff4fbfffffffffffffff"},
        {"kernel.createGuid()", "ffffffffffffff4fbfffffffffffffff"},
        {"kernel.createBase64Guid()", "/////////0+//////////w=="},
        {"kernel.createBase64UrlGuid()", "_________0-__________w"},
        {"kernel.createGuid('arguments', 'ignored').length", "32"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.d_expected, env.evaluate(c.d_source)) << c.d_source;
    }
}

TEST(GuidUtilTest, RandomGuidsInEveryForm)
{
    gaxm::ScriptEnvironmentTestUtil env;
    // `r[8] >> 6` is 2 because the top bits are binary 10. The 1000 object keys stay distinct only
    // while no GUID repeats, and with 122 random bits a chance repeat is negligible.
    struct Case {
        const char *d_source;
        const char *d_expected;
    } cases[] = {
        {"var r = kernel.createRawGuid();"
         "[Array.isArray(r), r.length, r.every(function (b) {"
         "    return Number.isInteger(b) && b >= 0 && b <= 255; }),"
         " r[7] >> 4, r[8] >> 6].join()",
         "true,16,true,4,2"},
        {"var ok = true; for (var i = 0; i < 200; ++i) {"
         "    ok = ok && /^[0-9a-f]{32}$/.test(kernel.createHexGuid())"
         "            && /^[0-9a-f]{32}$/.test(kernel.createGuid()); } ok",
         "true"},
        {"kernel.createGuid() !== kernel.createGuid()", "true"},
        {"var seen = {}; for (var i = 0; i < 1000; ++i) {"
         "    seen[kernel.createBase64Guid()] = 1; } Object.keys(seen).length",
         "1000"},
        {"var ok = true; for (var i = 0; i < 200; ++i) {"
         "    ok = ok && /^[A-Za-z0-9+\\/]{22}==$/.test("
         "        kernel.createBase64Guid()); } ok",
         "true"},
        {"var ok = true; for (var i = 0; i < 200; ++i) {"
         "    ok = ok && /^[A-Za-z0-9_-]{22}$/.test("
         "        kernel.createBase64UrlGuid()); } ok",
         "true"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.d_expected, env.evaluate(c.d_source)) << c.d_source;
    }
}

TEST(GuidUtilTest, UrlTextDecodesToTheBase64Bytes)
{
    // Decoding both alphabets in the script: the URL text of a GUID must
    // give the bytes of its Base64 text.  The same GUID comes from a
    // source that repeats its bytes.
    static unsigned char s_pattern[16];
    for (int i = 0; i < 16; ++i) {
        // The cast keeps the low eight bits: 0xf8 + 37 is 285 and becomes 29. The first byte,
        // 0xf8, starts with the 6-bit group 62, so the two texts begin with "+" and "-" and really
        // differ.
        s_pattern[i] = static_cast<unsigned char>(0xf8 + i * 37);
    }
    SourceGuard guard([](void *buffer, std::size_t length) {
        std::memcpy(buffer, s_pattern, length);
        return 0;
    });
    gaxm::ScriptEnvironmentTestUtil env;
    // For "+B" the decoder holds 62, then 62 * 64 + 1 = 3969 with 12 bits counted; shifting out
    // the 4 spare ones yields 248, the first byte. Older bits pile up in `bits`, but the mask with
    // 255 drops them.
    const std::string decode =
        "function decode(text, alphabet) {"
        "    var bits = 0, count = 0, out = [];"
        "    for (var i = 0; i < text.length && text[i] !== '='; ++i) {"
        "        bits = (bits << 6) | alphabet.indexOf(text[i]); count += 6;"
        "        if (count >= 8) { count -= 8; out.push((bits >> count) & 255); }"
        "    }"
        "    return out.join();"
        "}"
        "var core = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789';";
    EXPECT_EQ("true",
              env.evaluate(decode
                           + "var a = decode(kernel.createBase64Guid(), core + '+/');"
                             "var b = decode(kernel.createBase64UrlGuid(), core + '-_');"
                             "a === b && a === kernel.createRawGuid().join()"));
}

TEST(GuidUtilTest, FailingSourceHandsOutNothing)
{
    unsigned char bytes[gaxa::GuidUtil::k_SIZE];
    SourceGuard   guard(&failing);
    EXPECT_EQ(1, gaxa::GuidUtil::generate(bytes));
    for (unsigned char byte : bytes) {
        EXPECT_EQ(0, byte);
    }
    gaxm::ScriptEnvironmentTestUtil env;
    for (const char *call :
         {"kernel.createRawGuid()", "kernel.createHexGuid()",
          "kernel.createGuid()", "kernel.createBase64Guid()",
          "kernel.createBase64UrlGuid()"}) {
        // Position 0 is required: the output must begin with the error, so no value can stand
        // ahead of it.
        EXPECT_EQ(0u, env.evaluate(call).find(
                          "error 1: Uncaught Error: Failed to generate a GUID\n"))
            << call;
    }
}

}  // close unnamed namespace
