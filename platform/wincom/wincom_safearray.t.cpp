/*
 * Tests safe arrays from creation to destruction, together with the VARIANT calls that meet them.
 * The ownership checks use a stack object that counts its references: the test adds one reference
 * for each element that will hold the object, and expects the count to return to 1 once the array
 * is gone. The rest covers bounds, refused arguments, the VARIANT layout, tags that VariantClear
 * refuses and the range of automation dates.
 */
#include <wincom_safearray.h>

#include <wincom_unknown.h>

#include <gtest/gtest.h>

#include <cstdint>

namespace {

struct CountedUnknown : IUnknown {
    // The test's own reference, which is never released; a count of 1 therefore means that no
    // array or VARIANT still holds the object.
    ULONG   count = 1;
    HRESULT QueryInterface(REFIID, void **ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++count; }
    ULONG Release() override { return --count; }
};

TEST(SafeArrayTest, AVectorHasItsBoundsAndEmptyElements)
{
    SAFEARRAY *array = SafeArrayCreateVector(VT_VARIANT, 1, 3);
    ASSERT_NE(nullptr, array);
    EXPECT_EQ(1u, SafeArrayGetDim(array));
    LONG lower = 0, upper = 0;
    EXPECT_EQ(S_OK, SafeArrayGetLBound(array, 1, &lower));
    EXPECT_EQ(S_OK, SafeArrayGetUBound(array, 1, &upper));
    EXPECT_EQ(1, lower);
    EXPECT_EQ(3, upper);
    // Dimensions are numbered from 1, so a vector refuses both 2 and 0.
    EXPECT_EQ(DISP_E_BADINDEX, SafeArrayGetLBound(array, 2, &lower));
    EXPECT_EQ(DISP_E_BADINDEX, SafeArrayGetUBound(array, 0, &upper));

    VARIANT *previous = nullptr;
    // The indexes follow the lower bound of 1, so the three elements are 1, 2 and 3.
    for (LONG index = 1; index <= 3; ++index) {
        void *element = nullptr;
        ASSERT_EQ(S_OK, SafeArrayPtrOfIndex(array, &index, &element));
        VARIANT *v = static_cast<VARIANT *>(element);
        EXPECT_EQ(VT_EMPTY, v->vt);
        if (previous) {
            EXPECT_EQ(previous + 1, v) << "elements lie one after the other";
        }
        previous = v;
    }
    // 0 and 4 lie just outside the bounds. INT32_MIN less the lower bound does not fit in a LONG,
    // so it would pass for a valid index if the difference wrapped.
    for (LONG outside : {LONG(0), LONG(4), LONG(INT32_MIN)}) {
        void *element = nullptr;
        EXPECT_EQ(DISP_E_BADINDEX, SafeArrayPtrOfIndex(array, &outside, &element)) << outside;
    }
    EXPECT_EQ(S_OK, SafeArrayDestroy(array));
}

TEST(SafeArrayTest, AnEmptyVectorsUpperBoundIsBelowItsLowerBound)
{
    SAFEARRAY *array = SafeArrayCreateVector(VT_VARIANT, 0, 0);
    ASSERT_NE(nullptr, array);
    // A value the call cannot give here, so the check shows that the bound was written.
    LONG upper = 7;
    EXPECT_EQ(S_OK, SafeArrayGetUBound(array, 1, &upper));
    EXPECT_EQ(-1, upper);
    LONG index   = 0;
    void *element = nullptr;
    // Even the lower bound itself is no valid index when there are no elements.
    EXPECT_EQ(DISP_E_BADINDEX, SafeArrayPtrOfIndex(array, &index, &element));
    SafeArrayDestroy(array);
}

TEST(SafeArrayTest, DestroyingFreesWhatTheElementsOwn)
{
    CountedUnknown object;
    SAFEARRAY *variants = SafeArrayCreateVector(VT_VARIANT, 0, 2);
    ASSERT_NE(nullptr, variants);
    // `pvData` points at the first element whatever the lower bound is, so the test fills the
    // elements directly.
    VARIANT *elements = static_cast<VARIANT *>(variants->pvData);
    elements[0].vt      = VT_BSTR;
    elements[0].bstrVal = SysAllocString(u"text");  // freed (the sanitizer checks)
    elements[1].vt      = VT_UNKNOWN;
    elements[1].punkVal = &object;
    // Storing the pointer does not count; this is the reference that destroying the array gives
    // back.
    object.AddRef();
    EXPECT_EQ(S_OK, SafeArrayDestroy(variants));
    EXPECT_EQ(1u, object.count);

    SAFEARRAY *unknowns = SafeArrayCreateVector(VT_UNKNOWN, 0, 1);
    static_cast<IUnknown **>(unknowns->pvData)[0] = &object;
    object.AddRef();
    SafeArrayDestroy(unknowns);
    EXPECT_EQ(1u, object.count);

    SAFEARRAY *strings = SafeArrayCreateVector(VT_BSTR, 0, 1);
    static_cast<BSTR *>(strings->pvData)[0] = SysAllocString(u"x");
    SafeArrayDestroy(strings);

    // A VARIANT holding an array destroys it when cleared.
    VARIANT holder;
    VariantInit(&holder);
    holder.vt     = VT_ARRAY | VT_VARIANT;
    holder.parray = SafeArrayCreateVector(VT_VARIANT, 0, 1);
    // Ownership is nested here: the holder owns the array, the array owns its VARIANT, and that
    // owns a reference to the object. One VariantClear has to undo all three.
    static_cast<VARIANT *>(holder.parray->pvData)[0].vt = VT_UNKNOWN;
    static_cast<VARIANT *>(holder.parray->pvData)[0].punkVal = &object;
    object.AddRef();
    EXPECT_EQ(S_OK, VariantClear(&holder));
    EXPECT_EQ(VT_EMPTY, holder.vt);
    EXPECT_EQ(1u, object.count);
}

TEST(SafeArrayTest, RefusedCreationsAndArguments)
{
    EXPECT_EQ(nullptr, SafeArrayCreateVector(VT_EMPTY, 0, 1)) << "no element type";
    // Two elements from INT32_MAX would end one past the largest LONG.
    EXPECT_EQ(nullptr, SafeArrayCreateVector(VT_VARIANT, INT32_MAX, 2)) << "last index overflows";
    // From index 0 the last index would be 4294967294, which no LONG can hold.
    EXPECT_EQ(nullptr, SafeArrayCreateVector(VT_VARIANT, 0, 0xFFFFFFFFu)) << "too large";
    SAFEARRAY *one = SafeArrayCreateVector(VT_I4, INT32_MAX, 1);
    ASSERT_NE(nullptr, one) << "the last index may be the largest LONG";
    LONG upper = 0;
    SafeArrayGetUBound(one, 1, &upper);
    EXPECT_EQ(INT32_MAX, upper);
    // The lock count is set by hand. The refused destroy must leave the array whole, because it is
    // unlocked and destroyed for good right after.
    one->cLocks = 1;
    EXPECT_EQ(DISP_E_ARRAYISLOCKED, SafeArrayDestroy(one));
    one->cLocks = 0;
    SafeArrayDestroy(one);

    LONG  index   = 0;
    void *element = nullptr;
    EXPECT_EQ(E_INVALIDARG, SafeArrayDestroy(nullptr));
    EXPECT_EQ(0u, SafeArrayGetDim(nullptr));
    EXPECT_EQ(E_INVALIDARG, SafeArrayGetLBound(nullptr, 1, &index));
    EXPECT_EQ(E_INVALIDARG, SafeArrayPtrOfIndex(nullptr, &index, &element));
}

TEST(SafeArrayTest, VariantsAreTwentyFourBytesWithTheValueAtEight)
{
    EXPECT_EQ(24u, sizeof(VARIANT));
    VARIANT v;
    VariantInit(&v);
    // The members overlap in one union, so the tag alone says which of them is meant.
    EXPECT_EQ(static_cast<void *>(&v.parray), static_cast<void *>(&v.lVal));
    EXPECT_EQ(static_cast<void *>(&v.pvarVal), static_cast<void *>(&v.byref));
}

TEST(SafeArrayTest, ReferencesOwnNothingAndUnknownTagsAreRefused)
{
    LONG    target = 5;
    VARIANT reference;
    VariantInit(&reference);
    reference.vt    = VT_BYREF | VT_I4;
    // The VARIANT only points at `target`, so clearing it must reset the tag and leave the 5
    // alone.
    reference.plVal = &target;
    EXPECT_EQ(S_OK, VariantClear(&reference));
    EXPECT_EQ(VT_EMPTY, reference.vt);
    EXPECT_EQ(5, target);

    for (VARTYPE odd : {VARTYPE(VT_ARRAY | VT_BYREF | VT_I4), VARTYPE(VT_ARRAY | VT_LPSTR),
                        VARTYPE(0x1000 | VT_I4), VARTYPE(VT_LPSTR)}) {
        VARIANT v;
        VariantInit(&v);
        // Only the tag is set and nothing is stored, so a refused clear leaves nothing behind to
        // free.
        v.vt = odd;
        EXPECT_EQ(DISP_E_BADVARTYPE, VariantClear(&v)) << odd;
    }
    VARIANT array, copy;
    VariantInit(&array);
    VariantInit(&copy);
    array.vt     = VT_ARRAY | VT_VARIANT;
    array.parray = SafeArrayCreateVector(VT_VARIANT, 0, 1);
    EXPECT_EQ(DISP_E_BADVARTYPE, VariantCopy(&copy, &array)) << "arrays are not copied";
    // The refused copy took nothing over, so the array still has one owner and is freed once.
    VariantClear(&array);
}

TEST(SafeArrayTest, VarDateFromR8KeepsTheAutomationRange)
{
    DATE out = 9;
    EXPECT_EQ(S_OK, VarDateFromR8(-1.25, &out));
    EXPECT_EQ(-1.25, out);
    EXPECT_EQ(S_OK, VarDateFromR8(-657434.0, &out));
    // The upper limit lies between this value and 2958466.0, so a time within the last day is
    // still accepted.
    EXPECT_EQ(S_OK, VarDateFromR8(2958465.5, &out));
    // Reset because the accepted calls wrote to it; the final check then shows that none of the
    // three refusals did.
    out = 9;
    EXPECT_EQ(DISP_E_OVERFLOW, VarDateFromR8(2958466.0, &out));
    EXPECT_EQ(DISP_E_OVERFLOW, VarDateFromR8(-657435.0, &out));
    // A NaN compares false with both limits, so testing only for too small or too large would let
    // it through.
    EXPECT_EQ(DISP_E_OVERFLOW, VarDateFromR8(__builtin_nan(""), &out));
    EXPECT_EQ(9, out);
}

}  // close unnamed namespace
