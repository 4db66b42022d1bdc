/*
 * Checks the VARIANT helpers by filling tagged unions by hand, passing them through VariantInit,
 * VariantCopy, VariantClear and VarBstrCmp, and looking at the tag and the contents left behind.
 * Ownership is the main concern: a copied string must be separate from its source, and a copied
 * interface pointer must hold a reference of its own. One test makes a string allocation fail
 * through a hook, so the order of its steps matters.
 */
#include <wincom_variant.h>

#include <wincom_unknown.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(VariantTest, InitEmptiesWhateverWasThere)
{
    VARIANT v;
    // Filled with non-zero bytes so that the zeros checked below can only come from VariantInit,
    // not from a stack slot that happened to be zero.
    std::memset(static_cast<void *>(&v), 0xAB, sizeof v);
    VariantInit(&v);
    EXPECT_EQ(VT_EMPTY, v.vt);
    EXPECT_EQ(0, v.llVal);
}

TEST(VariantTest, MembersShareOneSlotAfterTheTag)
{
    // Code that fills one member and reads it back as another relies on
    // the members overlapping, as they do on every COM platform.
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(static_cast<void *>(&v.date), static_cast<void *>(&v.lVal));
    EXPECT_EQ(static_cast<void *>(&v.date), static_cast<void *>(&v.bstrVal));
    // The two-byte tag and three reserved 16-bit words come first: 2 + 3 * 2 = 8.
    EXPECT_EQ(8u, reinterpret_cast<char *>(&v.date) - reinterpret_cast<char *>(&v));
    EXPECT_EQ(7, VT_DATE);
    EXPECT_EQ(3, VT_I4);
}

// An object that only counts its references.
struct CountedUnknown : IUnknown {
    ULONG   count = 1;
    HRESULT QueryInterface(REFIID, void **ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++count; }
    // Reaching zero deletes nothing, so the object can live on the stack and its count can still
    // be read after a release.
    ULONG Release() override { return --count; }
};

TEST(VariantTest, CopyDuplicatesStringsAndCountsReferences)
{
    VARIANT source;
    VariantInit(&source);
    source.vt      = VT_BSTR;
    source.bstrVal = SysAllocString(u"value");

    VARIANT copy;
    VariantInit(&copy);
    copy.vt = VT_I4;
    copy.lVal = 7;
    ASSERT_EQ(S_OK, VariantCopy(&copy, &source));
    EXPECT_EQ(VT_BSTR, copy.vt);
    EXPECT_NE(source.bstrVal, copy.bstrVal) << "the copy owns its own string";
    EXPECT_EQ(std::u16string(u"value"), std::u16string(copy.bstrVal, SysStringLen(copy.bstrVal)));
    EXPECT_EQ(S_OK, VariantClear(&source));
    EXPECT_EQ(VT_EMPTY, source.vt);
    EXPECT_EQ(u'v', copy.bstrVal[0]) << "still readable after the source is gone";

    CountedUnknown object;
    VARIANT        unknown;
    VariantInit(&unknown);
    unknown.vt      = VT_UNKNOWN;
    unknown.punkVal = &object;
    ASSERT_EQ(S_OK, VariantCopy(&copy, &unknown)) << "the string copy is freed first";
    // The count started at 1 and the copy added its own reference; clearing the copy below brings
    // it back to 1.
    EXPECT_EQ(2u, object.count);
    EXPECT_EQ(S_OK, VariantClear(&copy));
    EXPECT_EQ(1u, object.count);
    EXPECT_EQ(VT_EMPTY, copy.vt);

    VARIANT number;
    VariantInit(&number);
    number.vt     = VT_R8;
    number.dblVal = 2.5;
    EXPECT_EQ(S_OK, VariantCopy(&copy, &number));
    EXPECT_EQ(VT_R8, copy.vt);
    EXPECT_EQ(2.5, copy.dblVal);
}

TEST(VariantTest, CopyFailures)
{
    VARIANT source;
    VariantInit(&source);
    source.vt      = VT_BSTR;
    source.bstrVal = SysAllocString(u"abc");
    VARIANT dest;
    VariantInit(&dest);
    dest.vt = VT_I4;

    // Armed only after the source string exists, so that the single failure falls on the
    // allocation made by VariantCopy.
    wincom::BstrTestHook::failAllocations(1);
    EXPECT_EQ(E_OUTOFMEMORY, VariantCopy(&dest, &source));
    EXPECT_EQ(VT_EMPTY, dest.vt) << "a failed copy leaves nothing behind";
    EXPECT_EQ(S_OK, VariantCopy(&dest, &source)) << "only one allocation failed";
    VariantClear(&dest);

    VARIANT odd;
    VariantInit(&odd);
    odd.vt = 0x4000;
    EXPECT_EQ(DISP_E_BADVARTYPE, VariantCopy(&dest, &odd));
    EXPECT_EQ(DISP_E_BADVARTYPE, VariantClear(&odd));
    // The refused clear leaves the tag as it was.
    EXPECT_EQ(0x4000, odd.vt);
    VariantClear(&source);
}

TEST(VariantTest, VarBstrCmpOrder)
{
    // Case decides only between strings that are otherwise equal, and then lower case comes first.
    // Comparing code units would fail here: 'B' (0x42) is below 'a' (0x61), yet "a" must sort
    // before "B". A null string equals an empty one.
    struct Case {
        const char16_t *left;
        const char16_t *right;
        HRESULT         expected;
    } cases[] = {
        {u"a", u"b", VARCMP_LT},     {u"b", u"a", VARCMP_GT},
        {u"abc", u"abc", VARCMP_EQ}, {u"a", u"B", VARCMP_LT},
        {u"B", u"b", VARCMP_GT},     {u"b", u"B", VARCMP_LT},
        {u"ab", u"abc", VARCMP_LT},  {u"", nullptr, VARCMP_EQ},
        {nullptr, u"x", VARCMP_LT},  {u"Name", u"name", VARCMP_GT},
    };
    for (const Case &c : cases) {
        // Null is passed on as null, so the comparison itself has to cope with it; SysFreeString
        // ignores null.
        BSTR l = c.left ? SysAllocString(c.left) : nullptr;
        BSTR r = c.right ? SysAllocString(c.right) : nullptr;
        EXPECT_EQ(c.expected, VarBstrCmp(l, r, LOCALE_USER_DEFAULT, 0))
            << "case " << (&c - cases);
        SysFreeString(l);
        SysFreeString(r);
    }
    EXPECT_EQ(E_INVALIDARG, VarBstrCmp(nullptr, nullptr, LOCALE_USER_DEFAULT, 1));
}

}  // close unnamed namespace
