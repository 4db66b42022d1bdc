/*
 * Compares the lines a test session logs with the expected text, one line per written argument.
 * Most cases go through `written`, which records a single VARIANT built by `tagged` and returns
 * its lines; the column header test reads the session's log directly, closing line included.
 * VARIANTs that own a string or an array are cleared after use, and those that only point at
 * locals are not.
 */
#include <pvud_instrumentorargumentsutil.h>

#include <pvud_imutabletableview.h>

#include <tukp_instrumentorarguments.h>

#include <tucp_testsession.h>

#include <wincom_safearray.h>
#include <wincom_variant.h>

#include <kemt_datetime.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace {

using pvud::InstrumentorArgumentsUtil;
typedef std::vector<std::string> Lines;

// The lines that writing `value` as "v" gives (the writer's release
// line dropped).
Lines written(const VARIANT &value)
{
    tucp::TestSession session;
    {
        // The inner scope matters: destroying the arguments writes the final "release" line, which
        // must be in the log before it is read. The session has to outlive them.
        tukp::InstrumentorArguments arguments(&session);
        InstrumentorArgumentsUtil::writeVariant(&arguments, "v", &value);
    }
    Lines lines = session.writer().log();
    if (!lines.empty() && lines.back() == "release") {
        lines.pop_back();
    }
    return lines;
}

// Fills the whole 8-byte union through `llVal`; smaller types then see its low bytes on a
// little-endian machine, so 0xFE under VT_I1 reads as -2. The default of 0 also serves as a null
// pointer for pointer types.
VARIANT tagged(VARTYPE vt, std::int64_t bits = 0)
{
    VARIANT v;
    VariantInit(&v);
    v.vt    = vt;
    v.llVal = bits;
    return v;
}

TEST(InstrumentorArgumentsUtilTest, ScalarsAreWrittenByType)
{
    // Floating-point values are set through their own member, since `bits` would store an
    // integer's bit pattern.
    VARIANT r8  = tagged(VT_R8);
    r8.dblVal   = 0.5;
    VARIANT r4  = tagged(VT_R4);
    r4.fltVal   = 1.5f;
    struct Case {
        VARIANT     value;
        std::string line;
    } cases[] = {
        {tagged(VT_I1, 0xFE), "int 'v' -2"},
        {tagged(VT_I2, 0x7FFF), "int 'v' 32767"},
        {tagged(VT_I4, 12), "int 'v' 12"},
        {tagged(VT_ERROR, 0x80004005), "int 'v' -2147467259"},
        {tagged(VT_UI1, 200), "int 'v' 200"},
        {tagged(VT_UI2, 65535), "int 'v' 65535"},
        {tagged(VT_UI4, 4294967295LL), "int 'v' -1"},
        {tagged(VT_INT, 3), "int 'v' 3"},
        {tagged(VT_UINT, 4), "int 'v' 4"},
        {r8, "double 'v' 0.5"},
        {r4, "double 'v' 1.5"},
        {tagged(VT_I8, -9), "int64 'v' -9"},
        {tagged(VT_UI8, -1), "int64 'v' -1"},
        {tagged(VT_CY, 123456), "int64 'v' 123456"},
        {tagged(VT_BOOL, 0xFFFF), "bool 'v' true"},
        {tagged(VT_BOOL, 1), "bool 'v' false"},
        {tagged(VT_BOOL, 0), "bool 'v' false"},
        {tagged(VT_DISPATCH), "string 'v' IDispatch"},
        {tagged(VT_UNKNOWN), "string 'v' IUnknown"},
        {tagged(VT_NULL), "string 'v' VARIANT"},
    };
    // Iterating by reference keeps `&c` inside `cases`, so the subtraction gives the index of the
    // failing case.
    for (const Case &c : cases) {
        EXPECT_EQ(Lines{c.line}, written(c.value)) << "case " << (&c - cases);
    }
}

TEST(InstrumentorArgumentsUtilTest, EmptyStringsAndDates)
{
    const Lines empty = written(tagged(VT_EMPTY));
    ASSERT_EQ(1u, empty.size());
    // `rfind` with position 0 can match only at the start, so this checks the prefix and leaves
    // the datum's own text open.
    EXPECT_EQ(0u, empty[0].rfind("datum 'v' ", 0)) << empty[0];

    VARIANT text = tagged(VT_BSTR);
    text.bstrVal = SysAllocString(u"na\u00efve");
    EXPECT_EQ(Lines{"string 'v' na\xc3\xafve"}, written(text));
    VariantClear(&text);

    VARIANT date = tagged(VT_DATE);
    // In an OLE date the whole part counts days from 30 December 1899 and the fraction is a time
    // of day without sign: -1 gives the 29th, and .25 gives 06:00 on that day, not 18:00 on the
    // day before.
    date.date    = -1.25;
    std::ostringstream expected;
    // The expected text is made with the type's own output operator, so the test does not depend
    // on the date format.
    expected << "datetime 'v' " << kemt::Datetime(1899, 12, 29, 6);
    EXPECT_EQ(Lines{expected.str()}, written(date));
}

TEST(InstrumentorArgumentsUtilTest, ReferencesAreWrittenAsWhatTheyPointAt)
{
    LONG         number = 7;
    VARIANT_BOOL truth  = VARIANT_TRUE;
    VARIANT      inner  = tagged(VT_I2, 5);
    // `ref` is retagged for each case and only points at locals, so it is never cleared.
    VARIANT      ref    = tagged(VT_BYREF | VT_I4);
    ref.plVal           = &number;
    EXPECT_EQ(Lines{"int 'v' 7"}, written(ref));

    ref.vt       = VT_BYREF | VT_BOOL;
    ref.pboolVal = &truth;
    EXPECT_EQ(Lines{"bool 'v' true"}, written(ref));
    ref.pboolVal = nullptr;
    EXPECT_EQ(Lines{"bool 'v' false"}, written(ref)) << "a null boolean reference";

    ref.vt      = VT_BYREF | VT_VARIANT;
    ref.pvarVal = &inner;
    EXPECT_EQ(Lines{"int 'v' 5"}, written(ref));

    ref.vt    = VT_BYREF;
    // With no type beside VT_BYREF the target cannot be interpreted, so only whether the pointer
    // is null shows, not the 7 it points at.
    ref.byref = &number;
    EXPECT_EQ(Lines{"string 'v' memory address"}, written(ref));
    ref.byref = nullptr;
    EXPECT_EQ(Lines{"string 'v' null address"}, written(ref));
}

TEST(InstrumentorArgumentsUtilTest, ArraysAreWrittenElementByElement)
{
    VARIANT variants = tagged(VT_ARRAY | VT_VARIANT);
    // The lower bound is 1, so the array's indices are 1 and 2, while the raw data below is filled
    // at offsets 0 and 1. Both elements must appear.
    variants.parray  = SafeArrayCreateVector(VT_VARIANT, 1, 2);
    VARIANT *e       = static_cast<VARIANT *>(variants.parray->pvData);
    e[0].vt          = VT_I4;
    e[0].lVal        = 1;
    e[1].vt          = VT_BOOL;
    e[1].boolVal     = VARIANT_TRUE;
    EXPECT_EQ((Lines{"array 'v'", "int '' 1", "bool '' true", "end"}), written(variants));
    VariantClear(&variants);

    VARIANT strings = tagged(VT_ARRAY | VT_BSTR);
    // Only the first element is set. The second stays a null BSTR from the zeroed array and is
    // written as an empty string, not skipped.
    strings.parray  = SafeArrayCreateVector(VT_BSTR, 0, 2);
    static_cast<BSTR *>(strings.parray->pvData)[0] = SysAllocString(u"a");
    EXPECT_EQ((Lines{"array 'v'", "string '' a", "string ''", "end"}), written(strings));
    VariantClear(&strings);

    VARIANT numbers = tagged(VT_ARRAY | VT_I4);
    numbers.parray  = SafeArrayCreateVector(VT_I4, 0, 3);
    EXPECT_EQ((Lines{"array 'v'", "end"}), written(numbers)) << "other element types: empty";
    VariantClear(&numbers);
}

TEST(InstrumentorArgumentsUtilTest, ColumnHeadersAndBstrs)
{
    // Type 2 is DOUBLE; 42 lies outside the codes 0 to 9 and gives an empty type name, as the null
    // BSTR gives an empty column name.
    ColumnHeaderRecord headers[] = {{SysAllocString(u"price"), 2}, {nullptr, 42}};
    tucp::TestSession  session;
    {
        tukp::InstrumentorArguments arguments(&session);
        InstrumentorArgumentsUtil::writeColumnHeaders(&arguments, "headers", headers, 2);
        InstrumentorArgumentsUtil::writeBstr(&arguments, "name", nullptr);
    }
    // Each header closes with its own "end" before the next begins, and a third "end" closes the
    // array, so the later "name" stands outside it.
    const Lines expected = {"array 'headers'",   "object ''", "string 'name' price",
                            "string 'type' DOUBLE", "end",    "object ''",
                            "string 'name'",     "string 'type'", "end",
                            "end",               "string 'name'", "release"};
    EXPECT_EQ(expected, session.writer().log());
    SysFreeString(headers[0].name);
}

}  // close unnamed namespace
