/*
 * Tests the counting base through a small probe class whose destructor increments a global
 * counter. That counter shows when the object is destroyed without touching it after its last
 * release. Each test resets the counter, makes a probe with one reference and ends by releasing
 * that reference.
 */
#include <wincom_refcounted.h>

#include <gtest/gtest.h>

namespace {

// {6B0F3E21-5A4C-4D7B-9E2A-0C1D2E3F4A5B}
constexpr IID k_IID_PROBE = {
    0x6B0F3E21, 0x5A4C, 0x4D7B, {0x9E, 0x2A, 0x0C, 0x1D, 0x2E, 0x3F, 0x4A, 0x5B}};

// The same with the last byte changed: an interface the probe lacks.
constexpr IID k_IID_OTHER = {
    0x6B0F3E21, 0x5A4C, 0x4D7B, {0x9E, 0x2A, 0x0C, 0x1D, 0x2E, 0x3F, 0x4A, 0x5C}};

struct IRefCountedProbe : IUnknown {
    virtual int value() = 0;

  protected:
    ~IRefCountedProbe() = default;
};

int g_probesDestroyed = 0;

class RefCountedProbe final : public wincom::RefCounted<RefCountedProbe, IRefCountedProbe> {
  public:
    HRESULT QueryInterface(REFIID riid, void **ppv) override
    {
        const bool known = IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, k_IID_PROBE);
        // The pointer travels as `void *`, so it is converted to the interface first; callers cast
        // it back to exactly that type.
        return answerQuery(ppv, known ? static_cast<IRefCountedProbe *>(this) : nullptr);
    }
    int value() override { return 7; }

  private:
    // The base's Release deletes the probe as its own class and so needs access to the private
    // destructor.
    friend class wincom::RefCounted<RefCountedProbe, IRefCountedProbe>;
    ~RefCountedProbe() { ++g_probesDestroyed; }
};

TEST(RefCountedTest, CountsReferencesAndDestroysAtZero)
{
    g_probesDestroyed  = 0;
    RefCountedProbe *probe = new RefCountedProbe;
    EXPECT_EQ(2u, probe->AddRef());
    EXPECT_EQ(1u, probe->Release());
    EXPECT_EQ(0, g_probesDestroyed);
    EXPECT_EQ(0u, probe->Release());
    EXPECT_EQ(1, g_probesDestroyed);
}

TEST(RefCountedTest, AnswersQueriesForTheChosenInterfaceOnly)
{
    g_probesDestroyed  = 0;
    RefCountedProbe *probe = new RefCountedProbe;
    EXPECT_EQ(E_POINTER, probe->QueryInterface(k_IID_PROBE, nullptr));

    // Starts non-null, so the check for null below proves that the refused query wrote to it.
    void *out = &out;
    EXPECT_EQ(E_NOINTERFACE, probe->QueryInterface(k_IID_OTHER, &out));
    EXPECT_EQ(nullptr, out);

    ASSERT_EQ(S_OK, probe->QueryInterface(k_IID_PROBE, &out));
    EXPECT_EQ(7, static_cast<IRefCountedProbe *>(out)->value());
    // The successful query raised the count from 1 to 2, while the two refused ones added nothing.
    EXPECT_EQ(1u, static_cast<IRefCountedProbe *>(out)->Release()) << "the query took a reference";
    EXPECT_EQ(0u, probe->Release());
    EXPECT_EQ(1, g_probesDestroyed);
}

}  // close unnamed namespace
