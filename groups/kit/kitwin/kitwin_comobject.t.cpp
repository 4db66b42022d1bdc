#include <kitwin_comobject.h>

#include <kitcom_websettings.h>

#include <gtest/gtest.h>

namespace {

bool s_deleted = false;

struct Enumerator : kitwin::ComObject<kitcom::IStringEnumerator> {
    ~Enumerator() override { s_deleted = true; }
    HRESULT count(int *) override { return S_OK; }
    HRESULT next(BSTR *) override { return S_OK; }
    HRESULT reset() override { return S_OK; }
};

TEST(KitwinComObjectTest, QueriesAndCounting)
{
    s_deleted               = false;
    Enumerator *object      = new Enumerator;
    EXPECT_EQ(1u, object->AddRef()) << "the count starts at 0";

    EXPECT_EQ(E_POINTER, object->QueryInterface(IID_IUnknown, nullptr));
    struct Case {
        const IID *iid;
        HRESULT    expected;
    } cases[] = {{&IID_IUnknown, S_OK},
                 {&kitcom::IID_IStringEnumerator, S_OK},
                 {&kitcom::IID_IWebSettings2, E_NOINTERFACE}};
    for (const Case &c : cases) {
        void *out = reinterpret_cast<void *>(1);
        EXPECT_EQ(c.expected, object->QueryInterface(*c.iid, &out)) << (&c - cases);
        EXPECT_EQ(c.expected == S_OK ? static_cast<kitcom::IStringEnumerator *>(object) : nullptr,
                  out)
            << (&c - cases);
    }
    EXPECT_EQ(4u, object->AddRef()) << "each of the two successes added one";
    EXPECT_EQ(3u, object->Release());
    object->Release();
    object->Release();
    EXPECT_FALSE(s_deleted);
    EXPECT_EQ(0u, object->Release());
    EXPECT_TRUE(s_deleted);
}

}  // close unnamed namespace
