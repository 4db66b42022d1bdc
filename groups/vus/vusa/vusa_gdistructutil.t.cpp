/*
 * Checks the colour adjustment, transform and unsigned integer conversions by comparing their
 * outcome with expected text. Values reach the reads by two routes: datums built natively and
 * passed through `Values`, or script source that `Probe` evaluates and hands to a callback as the
 * argument. Either way a read ends as one string, "nil" when it left the result alone, or an error
 * with its code and path. The colour read goes on after a failure while the transform read stops,
 * so cases with two bad keys tell the two rules apart.
 */
#include <vusa_gdistructutil.h>

#include <vusa_gdistructtest.t.h>

#include <kemd_manageddatum.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace vusa_gdistructutil_test {
namespace {

using namespace vusa_gdistructtest;
using vusa::GdiStructUtil;

// All eleven keys at `value`, but `key` at `special`.
kemd::Datum adjustment(int value, const char *key = "", kemd::Datum special = I(0))
{
    const char *keys[] = {"flags",        "illuminantIndex", "redGamma",     "greenGamma",
                          "blueGamma",    "referenceBlack",  "referenceWhite", "contrast",
                          "brightness",   "colorfulness",    "redGreenTint"};
    kemd::DatumMapBuilder builder(11, nullptr);
    for (const char *name : keys) {
        // `strcmp` is non-zero for differing names, so only the entry named `key` takes `special`:
        // `adjustment(0, "flags", I(-1))` gives flags -1 and ten zeros.
        builder.pushBack(name, std::strcmp(name, key) ? I(value) : special);
    }
    return builder.commit();
}

TEST(GdiStructUtilTest, ColorAdjustmentReadsElevenKeys)
{
    Values             values;
    kemd::ManagedDatum result;
    COLORADJUSTMENT    out;
    // The fill pattern makes a field that the read forgets to set show up in the `memcmp` below.
    std::memset(&out, 0xAB, sizeof out);
    GdiStructUtil::readColorAdjustment(&result, &out, values(adjustment(0)), argument0());
    EXPECT_EQ("nil", describe(result));
    COLORADJUSTMENT zero{};
    // Twelve 16-bit fields make 24 bytes with no padding between them, so the whole structure can
    // be compared bytewise.
    zero.caSize = 24;
    EXPECT_EQ(0, std::memcmp(&zero, &out, sizeof out));

    kemd::DatumMapBuilder builder(11, nullptr);
    // Paired with `keys` by index: 65535 is the top of the unsigned range (index 6), -32768 and
    // 32767 are the two ends of the signed one (indexes 7 and 8).
    const int             numbers[] = {1, 2, 3, 4, 5, 6, 65535, -32768, 32767, -1, 0};
    const char *keys[] = {"flags",          "illuminantIndex", "redGamma",   "greenGamma",
                          "blueGamma",      "referenceBlack",  "referenceWhite", "contrast",
                          "brightness",     "colorfulness",    "redGreenTint"};
    for (int i = 0; i < 11; ++i) {
        builder.pushBack(keys[i], i == 6 ? L(numbers[i]) : I(numbers[i]));
    }
    GdiStructUtil::readColorAdjustment(&result, &out, values(builder.commit()), argument0());
    EXPECT_EQ("nil", describe(result));
    EXPECT_EQ(24, out.caSize);
    EXPECT_EQ(1, out.caFlags);
    EXPECT_EQ(6, out.caReferenceBlack);
    EXPECT_EQ(65535, out.caReferenceWhite) << "a 64-bit integer in range";
    EXPECT_EQ(-32768, out.caContrast);
    EXPECT_EQ(32767, out.caBrightness);
    EXPECT_EQ(-1, out.caColorfulness);

    // Read back: unsigned fields, then signed ones.
    GdiStructUtil::writeColorAdjustment(&result, out);
    // referenceWhite went in as a 64-bit integer and comes back as "i65535": the structure keeps
    // only the number, not the type it was read from.
    EXPECT_EQ("{flags: i1, illuminantIndex: i2, redGamma: i3, greenGamma: i4, blueGamma: i5, "
              "referenceBlack: i6, referenceWhite: i65535, contrast: i-32768, brightness: i32767, "
              "colorfulness: i-1, redGreenTint: i0}",
              describe(result));
}

TEST(GdiStructUtilTest, ColorAdjustmentReportsTheLastFailingKey)
{
    struct Case {
        const char *key;
        kemd::Datum value;
        const char *expected;
    };
    // Each case breaks one key in one way: below the unsigned range, one past its top (65535 + 1),
    // a fraction, a number that fits 16 bits unsigned but not signed (40000 > 32767), and a
    // boolean.
    const Case cases[] = {
        {"flags", I(-1),
         "error -1: Type Error: expected 'unsigned short', but received 'integer' from "
         "arguments[0].flags"},
        {"referenceWhite", I(65536),
         "error -1: Type Error: expected 'unsigned short', but received 'integer' from "
         "arguments[0].referenceWhite"},
        {"redGamma", D(2.5),
         "error -1: Type Error: expected 'unsigned short', but received 'double' from "
         "arguments[0].redGamma"},
        {"contrast", I(40000),
         "error -1: Type Error: expected 'short', but received 'integer' from "
         "arguments[0].contrast"},
        {"redGreenTint", kemd::Datum::createBoolean(true),
         "error -1: Type Error: expected 'short', but received 'boolean' from "
         "arguments[0].redGreenTint"},
    };
    for (const Case &c : cases) {
        Values             values;
        // A new result for each case, since a successful read leaves the old content and would let
        // an earlier error pass for this one.
        kemd::ManagedDatum result;
        COLORADJUSTMENT    out{};
        GdiStructUtil::readColorAdjustment(&result, &out, values(adjustment(0, c.key, c.value)),
                                           argument0());
        EXPECT_EQ(c.expected, describe(result)) << c.key;
    }

    // Two failures: the later key's error is the one left.
    Values             values;
    kemd::ManagedDatum result;
    COLORADJUSTMENT    out{};
    kemd::Datum        both = values(adjustment(0, "flags", I(-1)));
    kemd::DatumMapRef  map  = both.theMap();
    for (int i = 0; i < map.size(); ++i) {
        if (map[i].key() == "contrast") {
            // `adjustment` can make only one key special, so the second bad value is written into
            // the finished map in place. Contrast comes after flags in the key order, and its
            // error says 'short' rather than 'unsigned short', so the text shows which one was
            // left.
            const_cast<kemd::Datum &>(map[i].value()) = I(40000);
        }
    }
    GdiStructUtil::readColorAdjustment(&result, &out, both, argument0());
    EXPECT_EQ("error -1: Type Error: expected 'short', but received 'integer' from "
              "arguments[0].contrast",
              describe(result));

    // A missing key is undefined; a value that is no object fails first.
    Probe probe;
    // redGreenTint is left out of the literal. It is the last key read, so no later conversion
    // could replace its error.
    EXPECT_EQ("error -1: Type Error: expected 'short', but received 'undefined' from "
              "arguments[0].redGreenTint",
              probe.run("probe({flags: 0, illuminantIndex: 0, redGamma: 0, greenGamma: 0, "
                        "blueGamma: 0, referenceBlack: 0, referenceWhite: 0, contrast: 0, "
                        "brightness: 0, colorfulness: 0})",
                        [](kemd::ManagedDatum *r, const kemd::Datum &v,
                           const meft::ObjectPath *p) {
                            COLORADJUSTMENT ca;
                            GdiStructUtil::readColorAdjustment(r, &ca, v, p);
                        }));
    // This error comes from the object check, not from a key: its code is 1 instead of -1, the
    // type is named "int" instead of "integer", and the path ends at the argument itself.
    EXPECT_EQ("error 1: Expected: object but received: int from arguments[0]",
              probe.run("probe(5)", [](kemd::ManagedDatum *r, const kemd::Datum &v,
                                       const meft::ObjectPath *p) {
                  COLORADJUSTMENT ca;
                  GdiStructUtil::readColorAdjustment(r, &ca, v, p);
              }));
}

TEST(GdiStructUtilTest, TransformReadsFiveFloatsAndStopsAtTheFirstFailure)
{
    Probe       probe;
    XFORM       out;
    const auto  read = [&out](kemd::ManagedDatum *r, const kemd::Datum &v,
                             const meft::ObjectPath *p) {
        // Refilled before every read, so that neither a float from an earlier case nor the 0
        // expected in `eM12` can be there by chance.
        std::memset(&out, 0xAB, sizeof out);
        GdiStructUtil::readTransform(r, &out, v, p);
    };
    // The script offers eM12 as 7 to show that the key is ignored. 0.1 has no exact float, yet it
    // is accepted because its rounding lies well within the relative tolerance.
    EXPECT_EQ("nil", probe.run("probe({eM11: 1, eM12: 7, eM21: -0.5, eM22: 1, eDx: 10, "
                               "eDy: 0.1})",
                               read));
    EXPECT_EQ(1.0f, out.eM11);
    EXPECT_EQ(0.0f, out.eM12) << "no key: stays 0";
    EXPECT_EQ(-0.5f, out.eM21);
    EXPECT_EQ(1.0f, out.eM22);
    EXPECT_EQ(10.0f, out.eDx);
    EXPECT_EQ(0.1f, out.eDy) << "the double's float rounding";

    struct Case {
        const char *source;
        const char *expected;
    };
    // The second case has two bad keys, 1e300 (far beyond the float range) in eM11 and a string in
    // eDx. The error names eM11, which proves that the read ended there; the colour read would
    // have reported the later key.
    const Case cases[] = {
        {"probe({eM11: 1, eM21: 0, eM22: 1, eDx: '10', eDy: 0})",
         "error 1: Expected: float but received: string from arguments[0].eDx"},
        {"probe({eM11: 1e300, eM21: 0, eM22: 1, eDx: 'x', eDy: 0})",
         "error 1: Expected: float but received: double from arguments[0].eM11"},
        {"probe({eM11: 1, eM21: 0, eM22: 1, eDx: 0})",
         "error 1: Expected: float but received: undefined from arguments[0].eDy"},
        {"probe({eM11: true, eM21: 0, eM22: 1, eDx: 0, eDy: 0})",
         "error 1: Expected: float but received: bool from arguments[0].eM11"},
        {"probe(null)", "error 1: Expected: object but received: null from arguments[0]"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected, probe.run(c.source, read)) << c.source;
    }

    // 64-bit integers a float carries exactly.
    Values             values;
    kemd::ManagedDatum result;
    // A float has 24 significant bits: 2^24 = 16777216 fits, while 2^24 + 1 = 16777217 would round
    // to 16777216 and is therefore refused.
    GdiStructUtil::readTransform(
        &result, &out,
        values(M({{"eM11", L(1 << 24)}, {"eM21", I(0)}, {"eM22", I(0)}, {"eDx", I(0)},
                  {"eDy", L((std::int64_t(1) << 24) + 1)}})),
        argument0());
    EXPECT_EQ("error 1: Expected: float but received: int64 from arguments[0].eDy",
              describe(result));
    // eM11 was stored before eDy failed, so a failed read leaves the structure partly filled.
    EXPECT_EQ(16777216.0f, out.eM11);
}

TEST(GdiStructUtilTest, UnsignedValuesAboveTheIntRangeAre64Bit)
{
    // 0x7FFFFFFF is the last value that fits a signed 32-bit integer; the next one, 0x80000000,
    // must switch to 64 bits or it would turn negative.
    EXPECT_EQ("i2147483647", describe(GdiStructUtil::unsignedValue(0x7FFFFFFF, nullptr)));
    const kemd::Datum big = GdiStructUtil::unsignedValue(0x80000000, nullptr);
    EXPECT_EQ("l2147483648", describe(big));
    // The 64-bit datum was made with the null allocator, so it has to be destroyed with the same
    // one.
    kemd::Datum::destroy(big, nullptr);
    const kemd::Datum top = GdiStructUtil::unsignedValue(0xFFFFFFFF, nullptr);
    EXPECT_EQ("l4294967295", describe(top));
    kemd::Datum::destroy(top, nullptr);
}

}  // namespace
}  // namespace vusa_gdistructutil_test
