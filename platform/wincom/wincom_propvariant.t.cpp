/*
 * Checks the ownership rules of property values by counting task-allocated blocks and object
 * references. Each of the first two tests records the number of outstanding blocks at its start
 * and expects the same number at its end, so a leak in any step between shows up there. The last
 * test covers the comparison of property keys.
 */
#include <wincom_propvariant.h>

#include <wincom_bstr.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Counts its references; never freed by the test's own hand.
struct CountedObject : IUnknown {
    // The initial reference belongs to the creator; the object lives on the stack, so reaching 0
    // destroys nothing.
    ULONG d_references = 1;
    HRESULT QueryInterface(REFIID, void **object) override
    {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++d_references; }
    ULONG Release() override { return --d_references; }
};

TEST(PropVariantTest, ClearFreesWhatTheValueOwnsAndEmptiesIt)
{
    const long before = wincom::TaskMemTestHook::outstandingBlocks();
    PROPVARIANT value;
    ASSERT_EQ(S_OK, InitPropVariantFromString(u"title", &value));
    EXPECT_EQ(VT_LPWSTR, value.vt);
    EXPECT_EQ(u"title", std::u16string(value.pwszVal));
    EXPECT_EQ(before + 1, wincom::TaskMemTestHook::outstandingBlocks());
    EXPECT_EQ(S_OK, PropVariantClear(&value));
    EXPECT_EQ(VT_EMPTY, value.vt);
    EXPECT_EQ(nullptr, value.pwszVal);
    EXPECT_EQ(before, wincom::TaskMemTestHook::outstandingBlocks());

    CountedObject object;
    value.vt      = VT_UNKNOWN;
    // No AddRef here: the value takes over the object's only reference, and clearing it brings the
    // count from 1 to 0.
    value.punkVal = &object;
    EXPECT_EQ(S_OK, PropVariantClear(&value));
    EXPECT_EQ(0u, object.d_references) << "the value's reference is released";

    value.vt   = 4000;  // a type this layer does not know
    value.lVal = 7;
    EXPECT_EQ(DISP_E_BADVARTYPE, PropVariantClear(&value));
    EXPECT_EQ(4000, value.vt) << "left as it was";
    EXPECT_EQ(E_INVALIDARG, PropVariantClear(nullptr));
}

TEST(PropVariantTest, CopyDuplicatesOwnedDataAndFailsCleanly)
{
    const long before = wincom::TaskMemTestHook::outstandingBlocks();
    PROPVARIANT text;
    ASSERT_EQ(S_OK, InitPropVariantFromString(u"a\u00e9", &text));
    PROPVARIANT copy;
    ASSERT_EQ(S_OK, PropVariantCopy(&copy, &text));
    // Separate buffers matter because both values are cleared, and a shared one would be freed
    // twice.
    EXPECT_NE(text.pwszVal, copy.pwszVal);
    EXPECT_EQ(u"a\u00e9", std::u16string(copy.pwszVal));
    // `copy` is the target again below, and PropVariantCopy does not free what its target held.
    PropVariantClear(&copy);

    BSTR b = SysAllocString(u"b");
    PROPVARIANT bstr;
    PropVariantInit(&bstr);
    bstr.vt      = VT_BSTR;
    bstr.bstrVal = b;
    ASSERT_EQ(S_OK, PropVariantCopy(&copy, &bstr));
    EXPECT_NE(b, copy.bstrVal);
    EXPECT_EQ(u"b", std::u16string(copy.bstrVal));
    PropVariantClear(&copy);
    // Frees `b` as well, since the value took ownership of it.
    PropVariantClear(&bstr);

    wincom::TaskMemTestHook::failAllocations(1);
    // The failed copy must leave `text` intact, as it is still cleared at the end.
    EXPECT_EQ(E_OUTOFMEMORY, PropVariantCopy(&copy, &text));
    EXPECT_EQ(VT_EMPTY, copy.vt);
    wincom::TaskMemTestHook::failAllocations(1);
    EXPECT_NE(S_OK, InitPropVariantFromString(u"x", &copy));
    EXPECT_EQ(VT_EMPTY, copy.vt);
    wincom::TaskMemTestHook::failAllocations(0);

    PropVariantClear(&text);
    EXPECT_EQ(before, wincom::TaskMemTestHook::outstandingBlocks());
}

TEST(PropVariantTest, TitleKeyComparesByItsSetAndNumber)
{
    PROPERTYKEY other = PKEY_Title;
    EXPECT_TRUE(other == PKEY_Title);
    // The title key has number 2, so only the number differs now and the set still matches.
    other.pid = 3;
    EXPECT_FALSE(other == PKEY_Title);
}

}  // close unnamed namespace
