/*
 * Checks the property bag adaptor against one small bag rebuilt for each test. The fixture fills
 * the bag, creates the adaptor over it and holds one reference until teardown. One test reads
 * properties by name and by index, including the misses and a value that has no VARIANT form; the
 * other follows the reference counts of a nested bag and of interface queries.
 */
#include <pvud_propertybagadaptor.h>

#include <pvud_ialgorithmfactory.h>

#include <tuzxa_propertybag.h>

#include <wincom_variant.h>

#include <kemd_datum.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// A bag {window: 20, name: "ma", big: 2^40, inner: {depth: 2.5}} and an
// empty entry.
class PropertyBagAdaptorTest : public ::testing::Test {
  protected:
    // The allocator is declared before the bag that uses it, so it is destroyed after the bag.
    kyrma::TestAllocator d_ta;
    tuzxa::PropertyBag   d_bag{&d_ta};
    pvud::AlgorithmPropertyBagComAdaptor *d_adaptor = nullptr;

    // The order of insertion fixes the indexes the tests use: window 0, name 1, big 2, inner 3,
    // empty 4.
    void SetUp() override
    {
        add("window", kemd::Datum::createInteger(20));
        kemd::Datum name = kemd::Datum::copyString("ma", &d_ta);
        add("name", name);
        // Destroying the local datum here relies on `setDatum` having kept its own copy, as the
        // tests read "ma" later.
        kemd::Datum::destroy(name, &d_ta);
        kemd::Datum big = kemd::Datum::createInteger64(std::int64_t(1) << 40, &d_ta);
        add("big", big);
        kemd::Datum::destroy(big, &d_ta);
        tuzxa::PropertyBag inner(&d_ta);
        tuzxa::Property   *depth = inner.addProperty();
        depth->setName("depth");
        depth->setDatum(kemd::Datum::createDouble(2.5));
        tuzxa::Property *nested = d_bag.addProperty();
        nested->setName("inner");
        nested->setBag(inner);
        d_bag.addProperty()->setName("empty");
        d_adaptor = vibm::ComObjectUtil::create<pvud::AlgorithmPropertyBagComAdaptor>(&d_ta, &d_bag);
        // This reference keeps the adaptor alive through the test; `TearDown` gives it back while
        // the bag still exists.
        d_adaptor->AddRef();
    }

    void TearDown() override { d_adaptor->Release(); }

    void add(const char *name, const kemd::Datum &value)
    {
        tuzxa::Property *property = d_bag.addProperty();
        property->setName(name);
        property->setDatum(value);
    }

    HRESULT get(const char16_t *name, VARIANT *out)
    {
        BSTR    text   = SysAllocString(name);
        HRESULT result = d_adaptor->getProperty(text, out);
        SysFreeString(text);
        return result;
    }
};

TEST_F(PropertyBagAdaptorTest, ValuesByNameAndByIndex)
{
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(S_OK, get(u"window", &v));
    EXPECT_EQ(VT_I4, v.vt);
    EXPECT_EQ(20, v.lVal);
    EXPECT_EQ(S_OK, get(u"name", &v));
    ASSERT_EQ(VT_BSTR, v.vt);
    EXPECT_EQ(u"ma", std::u16string(v.bstrVal));
    VariantClear(&v);

    // A known type and value are planted first, so that any write by the next call would show.
    v.vt   = VT_R8;
    v.dblVal = 0.5;
    EXPECT_EQ(S_OK, get(u"big", &v)) << "a 64-bit value answers S_OK";
    EXPECT_EQ(VT_R8, v.vt) << "and leaves the VARIANT unchanged";
    EXPECT_EQ(0.5, v.dblVal);

    VariantInit(&v);
    EXPECT_EQ(E_FAIL, get(u"Window", &v)) << "names match exactly";
    EXPECT_EQ(E_FAIL, get(u"empty", &v)) << "an empty property has no value";
    EXPECT_EQ(VT_EMPTY, v.vt);

    LONG count = 0;
    EXPECT_EQ(S_OK, d_adaptor->count(&count));
    EXPECT_EQ(5, count);
    EXPECT_EQ(S_OK, d_adaptor->value(0, &v));
    EXPECT_EQ(20, v.lVal);

    BSTR name = nullptr;
    EXPECT_EQ(S_OK, d_adaptor->name(3, &name));
    EXPECT_EQ(u"inner", std::u16string(name));
    SysFreeString(name);
    // Probes both edges, -1 and 5, the first index past the last entry.
    for (LONG outside : {LONG(-1), count}) {
        name = nullptr;
        EXPECT_EQ(E_FAIL, d_adaptor->name(outside, &name)) << outside;
        EXPECT_EQ(nullptr, name);
        EXPECT_EQ(E_FAIL, d_adaptor->value(outside, &v)) << outside;
    }
}

TEST_F(PropertyBagAdaptorTest, NestedBagsArriveAsOwnedInterfaces)
{
    VARIANT v;
    VariantInit(&v);
    ASSERT_EQ(S_OK, get(u"inner", &v));
    ASSERT_EQ(VT_UNKNOWN, v.vt);
    IAlgorithmPropertyBag *inner = nullptr;
    ASSERT_EQ(S_OK, v.punkVal->QueryInterface(IID_IAlgorithmPropertyBag,
                                              reinterpret_cast<void **>(&inner)));
    VARIANT depth;
    VariantInit(&depth);
    BSTR name = SysAllocString(u"depth");
    EXPECT_EQ(S_OK, inner->getProperty(name, &depth));
    SysFreeString(name);
    EXPECT_EQ(VT_R8, depth.vt);
    EXPECT_EQ(2.5, depth.dblVal);
    // Returns the reference QueryInterface added, which leaves the VARIANT's as the last one.
    inner->Release();
    EXPECT_EQ(S_OK, VariantClear(&v)) << "the VARIANT's reference frees the nested adaptor";

    // Only the bag's own interfaces are answered.
    void *out = nullptr;
    EXPECT_EQ(E_NOINTERFACE, d_adaptor->QueryInterface(IID_IAlgorithmFactory, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(S_OK, d_adaptor->QueryInterface(IID_IUnknown, &out));
    // The successful query added a reference; without this release the one in `TearDown` would not
    // be the last.
    static_cast<IUnknown *>(out)->Release();
}

}  // close unnamed namespace
