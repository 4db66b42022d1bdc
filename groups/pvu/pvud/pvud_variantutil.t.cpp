/*
 * Exercises the conversions between VARIANT and datum in both directions, the automation-date
 * arithmetic beneath them, the safe-array helpers and the column type names. The conversion tests
 * fill in a VARIANT or a datum, convert it, and look at the resulting type as well as the value.
 * Where a `ManagedDatum` is used, its allocator is declared before it, so the datum gives its
 * storage back while the allocator still exists. VARIANTs that own a BSTR or an array are cleared
 * by the test itself.
 */
#include <pvud_variantutil.h>

#include <wincom_safearray.h>
#include <wincom_variant.h>

#include <kitwin_comerror.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_time.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace {

using pvud::VariantUtil;

// Sets only the tag; the caller fills in the union member that goes with it. For an owning type
// such as VT_BSTR that must happen before any `VariantClear`, which acts on the pointer.
VARIANT variantOf(VARTYPE vt)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    return v;
}

TEST(VariantUtilTest, IntegerTypesBecomeIntegers)
{
    struct Case {
        VARTYPE       vt;
        std::int64_t  bits;
        int           expected;
    } cases[] = {
        {VT_I1, 0xFF, -1},           {VT_I2, 0x8000, -32768},
        {VT_UI1, 0xFF, 255},         {VT_UI2, 0xFFFF, 65535},
        {VT_I4, -7, -7},             {VT_INT, 123456, 123456},
        {VT_UI4, 4294967295LL, -1},  {VT_UINT, 2147483648LL, INT32_MIN},
        {VT_UI4, 17, 17},
    };
    kyrma::TestAllocator ta;
    for (const Case &c : cases) {
        VARIANT v = variantOf(c.vt);
        // Writing the 64-bit member sets all eight bytes, and the conversion then reads the
        // narrower member for the tag from the low bytes of the little-endian layout. So 0x8000
        // read as a signed 16-bit value is -32768, and 4294967295 read as 32 signed bits is -1.
        v.llVal   = c.bits;
        kemd::ManagedDatum out(&ta);
        ASSERT_EQ(0, VariantUtil::toDatum(&out, &v)) << "case " << (&c - cases);
        ASSERT_EQ(kemd::Datum::e_INTEGER, out.datum().type()) << "case " << (&c - cases);
        EXPECT_EQ(c.expected, out.datum().theInteger()) << "case " << (&c - cases);
    }
}

TEST(VariantUtilTest, OtherScalarsConvertByType)
{
    kyrma::TestAllocator ta;
    // One datum serves the whole test, so each conversion must also replace whatever the previous
    // one left.
    kemd::ManagedDatum   out(&ta);

    VARIANT v = variantOf(VT_R4);
    // 1.5 has an exact form in both float and double, which allows the exact comparison after
    // widening.
    v.fltVal  = 1.5f;
    ASSERT_EQ(0, VariantUtil::toDatum(&out, &v));
    EXPECT_EQ(1.5, out.datum().theDouble());

    v.vt     = VT_R8;
    v.dblVal = std::numeric_limits<double>::quiet_NaN();
    ASSERT_EQ(0, VariantUtil::toDatum(&out, &v));
    EXPECT_EQ(kemd::Datum::e_DOUBLE, out.datum().type());
    // A NaN is unequal even to itself, so an equality check could not pass here.
    EXPECT_TRUE(std::isnan(out.datum().theDouble()));

    v.vt      = VT_BOOL;
    // 1 is not VARIANT_TRUE, which is -1; a conversion that compared with that constant would
    // yield false.
    v.boolVal = 1;
    ASSERT_EQ(0, VariantUtil::toDatum(&out, &v));
    EXPECT_TRUE(out.datum().theBoolean()) << "any non-zero VT_BOOL is true";
    v.boolVal = 0;
    VariantUtil::toDatum(&out, &v);
    EXPECT_FALSE(out.datum().theBoolean());

    v.vt    = VT_I8;
    // 2 to the 50th has no bits set in its low 32, so a conversion that narrowed to 32 bits would
    // show up as 0.
    v.llVal = std::int64_t(1) << 50;
    ASSERT_EQ(0, VariantUtil::toDatum(&out, &v));
    EXPECT_EQ(kemd::Datum::e_INTEGER64, out.datum().type());
    EXPECT_EQ(std::int64_t(1) << 50, out.datum().theInteger64());

    v.vt      = VT_BSTR;
    // The VARIANT owns this BSTR until `VariantClear` frees it. Clearing also resets the tag to
    // VT_EMPTY, which is why the tag is set again before the null BSTR case.
    v.bstrVal = SysAllocString(u"caf\u00e9");
    ASSERT_EQ(0, VariantUtil::toDatum(&out, &v));
    EXPECT_EQ("caf\xc3\xa9", out.datum().theString());
    VariantClear(&v);
    v.vt      = VT_BSTR;
    v.bstrVal = nullptr;
    ASSERT_EQ(0, VariantUtil::toDatum(&out, &v));
    EXPECT_EQ("", out.datum().theString()) << "a null BSTR is the empty string";

    // The byte 0xff cannot occur in UTF-8, so it survives only if no transcoding takes place. The
    // VARIANT merely points at this local buffer and is later overwritten rather than cleared.
    char narrow[] = "bytes\xff";
    v.vt          = VT_BYREF | VT_LPSTR;
    v.pcVal       = narrow;
    ASSERT_EQ(0, VariantUtil::toDatum(&out, &v));
    EXPECT_EQ("bytes\xff", out.datum().theString()) << "taken byte for byte";

    v = variantOf(VT_EMPTY);
    ASSERT_EQ(0, VariantUtil::toDatum(&out, &v));
    EXPECT_EQ(kemd::Datum::e_NIL, out.datum().type());
}

TEST(VariantUtilTest, TypesWithoutADatumFormLeaveTheDatumAlone)
{
    kyrma::TestAllocator ta;
    for (VARTYPE vt : {VARTYPE(VT_UI8), VARTYPE(VT_CY), VARTYPE(VT_ERROR),
                       VARTYPE(VT_DISPATCH), VARTYPE(VT_UNKNOWN), VARTYPE(VT_NULL),
                       VARTYPE(VT_ARRAY | VT_I4), VARTYPE(VT_BYREF | VT_I4),
                       VARTYPE(VT_BYREF | VT_VARIANT)}) {
        // The payload is not filled in, so the conversion has to refuse on the tag alone. The
        // VARIANT is not cleared either, since for VT_DISPATCH or VT_UNKNOWN that would act on the
        // payload as an interface pointer.
        VARIANT v = variantOf(vt);
        kemd::ManagedDatum out(&ta);
        // The 42 is a marker: it tells a datum left untouched from one that was reset to null.
        out.adopt(kemd::Datum::createInteger(42));
        EXPECT_EQ(1, VariantUtil::toDatum(&out, &v)) << vt;
        EXPECT_EQ(42, out.datum().theInteger()) << vt;
    }
}

TEST(VariantUtilTest, ArraysConvertFromTheLowerToTheUpperBound)
{
    kyrma::TestAllocator ta;
    VARIANT v = variantOf(VT_ARRAY | VT_VARIANT);
    // The valid indexes are 1 to 3, while `pvData` is addressed from 0, so `elements[0]` is the
    // element with index 1. A conversion that started at index 0 would miss the bounds.
    v.parray  = SafeArrayCreateVector(VT_VARIANT, 1, 3);
    VARIANT *elements = static_cast<VARIANT *>(v.parray->pvData);
    elements[0].vt      = VT_I4;
    elements[0].lVal    = 10;
    elements[1].vt      = VT_UNKNOWN;  // no datum form: null
    elements[2].vt      = VT_BSTR;
    elements[2].bstrVal = SysAllocString(u"x");
    {
        // The inner scope destroys the array datum before the allocator is asked for its bytes in
        // use at the end.
        kemd::ManagedDatum out(&ta);
        ASSERT_EQ(0, VariantUtil::toDatum(&out, &v));
        ASSERT_EQ(kemd::Datum::e_ARRAY, out.datum().type());
        const kemd::DatumArrayRef array = out.datum().theArray();
        ASSERT_EQ(3, int(array.length()));
        EXPECT_EQ(10, array[0].theInteger());
        EXPECT_EQ(kemd::Datum::e_NIL, array[1].type());
        EXPECT_EQ("x", array[2].theString());
    }
    // `VariantClear` destroys the array and clears its elements, and a VT_UNKNOWN element would be
    // released as an interface pointer.
    elements[1].vt = VT_EMPTY;  // not ours to release
    VariantClear(&v);
    EXPECT_EQ(0, ta.numBytesInUse()) << "the array datum lives in the out allocator";
}

TEST(VariantUtilTest, DatumsBecomeVariants)
{
    VARIANT v;
    // The same VARIANT is reused without clearing between the scalar cases, because those own
    // nothing; only the BSTR case needs a `VariantClear`.
    VariantInit(&v);
    EXPECT_EQ(0, VariantUtil::fromDatum(&v, kemd::Datum::createInteger(-5)));
    EXPECT_EQ(VT_I4, v.vt);
    EXPECT_EQ(-5, v.lVal);

    EXPECT_EQ(0, VariantUtil::fromDatum(&v, kemd::Datum::createDouble(2.25)));
    EXPECT_EQ(VT_R8, v.vt);
    EXPECT_EQ(2.25, v.dblVal);

    EXPECT_EQ(0, VariantUtil::fromDatum(&v, kemd::Datum::createBoolean(true)));
    EXPECT_EQ(VT_BOOL, v.vt);
    EXPECT_EQ(VARIANT_TRUE, v.boolVal);
    EXPECT_EQ(0, VariantUtil::fromDatum(&v, kemd::Datum::createBoolean(false)));
    EXPECT_EQ(VARIANT_FALSE, v.boolVal);

    kyrma::TestAllocator ta;
    kemd::Datum text = kemd::Datum::copyString("d\xc3\xa9j\xc3\xa0 vu", &ta);
    EXPECT_EQ(0, VariantUtil::fromDatum(&v, text));
    // The datum goes before the BSTR is read, so the text must be a copy of its own.
    kemd::Datum::destroy(text, &ta);
    ASSERT_EQ(VT_BSTR, v.vt);
    EXPECT_EQ(std::u16string(u"d\u00e9j\u00e0 vu"),
              std::u16string(v.bstrVal, SysStringLen(v.bstrVal)));
    VariantClear(&v);

    EXPECT_EQ(0, VariantUtil::fromDatum(&v, kemd::Datum::createDate(kemt::Date(1900, 1, 1))));
    EXPECT_EQ(VT_DATE, v.vt);
    // 1900-01-01 is two days after day 0, 1899-12-30.
    EXPECT_EQ(2.0, v.date);

    EXPECT_EQ(0, VariantUtil::fromDatum(&v, kemd::Datum::createTime(kemt::Time(12, 0))));
    EXPECT_EQ(VT_DATE, v.vt);
    EXPECT_EQ(2.5, v.date) << "a time lies on 1900-01-01";

    // No string stands behind this tag. That is harmless only because `fromDatum` overwrites its
    // target without clearing it.
    v.vt = VT_BSTR;
    EXPECT_EQ(0, VariantUtil::fromDatum(&v, kemd::Datum::createNull()));
    EXPECT_EQ(VT_EMPTY, v.vt);
}

TEST(VariantUtilTest, DatumsWithoutAVariantFormLeaveTheVariantAlone)
{
    kyrma::TestAllocator ta;
    // The value 1 would fit VT_I4, yet it is refused like the large one: the datum's type decides,
    // not its magnitude. These are plain datums without an owner, so the loop destroys each by
    // hand.
    const kemd::Datum    values[] = {
        kemd::Datum::createInteger64(1, &ta),
        kemd::Datum::createInteger64(std::int64_t(1) << 60, &ta),
        kemd::Datum::createError(3, "bad", &ta),
        kemd::Datum::createDatetimeInterval(1, 5, &ta),
    };
    for (const kemd::Datum &value : values) {
        VARIANT v = variantOf(VT_I4);
        v.lVal    = 99;
        EXPECT_EQ(1, VariantUtil::fromDatum(&v, value)) << value.type();
        EXPECT_EQ(VT_I4, v.vt);
        EXPECT_EQ(99, v.lVal);
        kemd::Datum::destroy(value, &ta);
    }
}

TEST(VariantUtilTest, OleDatesAndDatetimesRoundTrip)
{
    // The fractions are halves and quarters, exact in binary, so the round trip can be compared
    // for equality. For -1.25 the whole part -1 gives 1899-12-29 and the absolute fraction 0.25
    // gives 06:00; -693594 lands on serial day 693596 - 693594 = 2.
    struct Case {
        double         ole;
        kemt::Datetime datetime;
    } cases[] = {
        {-1.25, kemt::Datetime(1899, 12, 29, 6, 0, 0, 0)},
        {-2.5, kemt::Datetime(1899, 12, 28, 12, 0, 0, 0)},
        {-1.0, kemt::Datetime(1899, 12, 29)},
        {0.0, kemt::Datetime(1899, 12, 30)},
        {2.5, kemt::Datetime(1900, 1, 1, 12, 0, 0, 0)},
        {45000.75, kemt::Datetime(2023, 3, 15, 18, 0, 0, 0)},
        {-693594.0, kemt::Datetime(1, 1, 2)},  // serial day 2
    };
    for (const Case &c : cases) {
        VARIANT v = variantOf(VT_DATE);
        v.date    = c.ole;
        EXPECT_EQ(c.datetime, VariantUtil::oleDateToDatetime(&v)) << c.ole;
        EXPECT_EQ(c.ole, VariantUtil::datetimeToOleDate(c.datetime)) << c.ole;

        kyrma::TestAllocator ta;
        kemd::ManagedDatum   out(&ta);
        ASSERT_EQ(0, VariantUtil::toDatum(&out, &v));
        ASSERT_EQ(kemd::Datum::e_DATETIME, out.datum().type());
        EXPECT_EQ(c.datetime, out.datum().theDatetime());
        VARIANT back;
        VariantInit(&back);
        ASSERT_EQ(0, VariantUtil::fromDatum(&back, out.datum()));
        EXPECT_EQ(VT_DATE, back.vt);
        EXPECT_EQ(c.ole, back.date) << c.ole;
    }
}

TEST(VariantUtilTest, TimesAreKeptToTheMillisecond)
{
    VARIANT v = variantOf(VT_DATE);
    // 1900-01-01 00:00:00.123 and a fraction a third of a millisecond on.
    v.date = 2.0 + 123.4 / 86400000.0;
    EXPECT_EQ(kemt::Datetime(1900, 1, 1, 0, 0, 0, 123), VariantUtil::oleDateToDatetime(&v));
    // This direction truncates: 123 ms and 999 microseconds stay 123, where rounding would give
    // 124.
    EXPECT_EQ(2.0 + 123.0 / 86400000.0,
              VariantUtil::datetimeToOleDate(kemt::Datetime(1900, 1, 1, 0, 0, 0, 123, 999)))
        << "microseconds are dropped";
    // The whole part is 0 and the fraction is 86399999.6 ms, which rounds to 86400000, a full day,
    // so the date must carry to day 1.
    v.date = 1.0 - 0.4 / 86400000.0;
    EXPECT_EQ(kemt::Datetime(1899, 12, 31), VariantUtil::oleDateToDatetime(&v))
        << "a fraction that rounds to a whole day is the next midnight";
    v.date = std::numeric_limits<double>::infinity();
    EXPECT_EQ(kemt::Datetime(), VariantUtil::oleDateToDatetime(&v));
    // 12:34:56.789 is 45296 seconds and 789 ms after midnight, added to day 2.
    EXPECT_EQ(2.0 + 45296789.0 / 86400000.0,
              VariantUtil::timeToOleDate(kemt::Time(12, 34, 56, 789)));
}

TEST(VariantUtilTest, SafeArrayBoundsAndElements)
{
    // Four elements from -2 have the bounds -2 and 1. Index 1 therefore lies 1 - (-2) = 3 elements
    // into the data, and -3 and 2 are the nearest indexes outside.
    SAFEARRAY *array = SafeArrayCreateVector(VT_VARIANT, -2, 4);
    EXPECT_EQ(4, VariantUtil::safeArrayLength(array));
    EXPECT_EQ(array->pvData, VariantUtil::safeArrayElement(array, -2));
    EXPECT_EQ(static_cast<VARIANT *>(array->pvData) + 3, VariantUtil::safeArrayElement(array, 1));
    EXPECT_EQ(nullptr, VariantUtil::safeArrayElement(array, 2));
    EXPECT_EQ(nullptr, VariantUtil::safeArrayElement(array, -3));
    SafeArrayDestroy(array);
    EXPECT_EQ(0, VariantUtil::safeArrayLength(nullptr));

    // An empty array at the smallest lower bound, whose upper bound wraps.
    SAFEARRAY *empty = SafeArrayCreateVector(VT_VARIANT, INT32_MIN, 0);
    // The upper bound is the lower bound less one, which wraps to 2147483647. Upper less lower
    // plus one is then 2 to the 32nd, which is 0 only when reduced to 32 bits.
    ASSERT_NE(nullptr, empty);
    EXPECT_EQ(0, VariantUtil::safeArrayLength(empty));
    kyrma::TestAllocator ta;
    kemd::ManagedDatum   out(&ta);
    VARIANT              holder;
    VariantInit(&holder);
    holder.vt     = VT_ARRAY | VT_VARIANT;
    // The holder takes over the array, so `VariantClear` destroys it and no `SafeArrayDestroy`
    // follows.
    holder.parray = empty;
    ASSERT_EQ(0, VariantUtil::toDatum(&out, &holder));
    EXPECT_EQ(0, int(out.datum().theArray().length()));
    VariantClear(&holder);
    EXPECT_EQ(nullptr, VariantUtil::safeArrayElement(nullptr, 0));
}

TEST(VariantUtilTest, AStringThatCannotBeAllocatedThrowsTheComError)
{
    VARIANT v;
    VariantInit(&v);
    kyrma::TestAllocator ta;
    kemd::Datum text = kemd::Datum::copyString("some text", &ta);
    wincom::BstrTestHook::failAllocations(1);
    try {
        VariantUtil::fromDatum(&v, text);
        // `ADD_FAILURE` records the failure and carries on, so the allocation hook is still reset
        // below; a fatal failure would return first and leave it set for later tests.
        ADD_FAILURE() << "no exception";
    }
    catch (const kitwin::ComError &error) {
        EXPECT_EQ(E_OUTOFMEMORY, error.result());
    }
    wincom::BstrTestHook::failAllocations(0);
    // The tag must not become VT_BSTR before the allocation has succeeded, or a later clear would
    // act on a string that was never made.
    EXPECT_EQ(VT_EMPTY, v.vt);
    kemd::Datum::destroy(text, &ta);
}

TEST(ColumnTypeUtilTest, NamesOfTheTypeCodes)
{
    const char *const names[] = {"UNKNOWN", "INT",      "DOUBLE",  "STRING", "TIME",
                                 "DATE",    "DATETIME", "BOOLEAN", "INT64",  "ANY"};
    // The position in `names` is the code itself. The two checks after the loop take the nearest
    // codes outside the range.
    for (int code = 0; code < 10; ++code) {
        EXPECT_EQ(names[code], pvud::ColumnTypeUtil::toString(code));
    }
    EXPECT_EQ("", pvud::ColumnTypeUtil::toString(10));
    EXPECT_EQ("", pvud::ColumnTypeUtil::toString(-1));
}

}  // close unnamed namespace
