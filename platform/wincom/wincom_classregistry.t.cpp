/*
 * Exercises the class table through CoCreateInstance, once with a creator that fails and once with
 * the built-in drag image helper. The failing creator counts its calls, which shows which refusals
 * happen before a creator runs. Registrations are process-wide, so the test that adds the class
 * also removes it, and the unknown-class test relies on that id being absent.
 */
#include <wincom_classregistry.h>

#include <wincom_dragdrop.h>

#include <gtest/gtest.h>

namespace {

// {0D1E2F30-0000-4000-8000-000000000001}
const CLSID k_TEST_CLASS = {0x0D1E2F30, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};

int s_created = 0;

HRESULT createFailing(REFIID, void **ppv)
{
    ++s_created;
    *ppv = reinterpret_cast<void *>(1);  // must not leak out of a failure
    return E_NOINTERFACE;
}

TEST(ClassRegistryTest, UnknownClassesAndBadArguments)
{
    // Starts non-null so that the check below proves the pointer was cleared.
    void *out = reinterpret_cast<void *>(1);
    EXPECT_EQ(REGDB_E_CLASSNOTREG,
              CoCreateInstance(k_TEST_CLASS, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(E_POINTER,
              CoCreateInstance(k_TEST_CLASS, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr));
}

TEST(ClassRegistryTest, RegisteredCreatorsAreCalledAndFailuresNullTheOutPointer)
{
    wincom::ClassRegistry::registerClass(k_TEST_CLASS, &createFailing);
    void *out = nullptr;
    EXPECT_EQ(E_NOINTERFACE,
              CoCreateInstance(k_TEST_CLASS, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out));
    EXPECT_EQ(1, s_created);
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(REGDB_E_CLASSNOTREG,
              CoCreateInstance(k_TEST_CLASS, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &out))
        << "only in-process servers exist";
    // Only its being non-null matters, as the call is refused before the outer object would be
    // used.
    IUnknown *outer = reinterpret_cast<IUnknown *>(&out);
    EXPECT_EQ(CLASS_E_NOAGGREGATION,
              CoCreateInstance(k_TEST_CLASS, outer, CLSCTX_INPROC_SERVER, IID_IUnknown, &out));
    // Still 1, because the context and aggregation refusals both came before the creator.
    EXPECT_EQ(1, s_created);
    EXPECT_TRUE(wincom::ClassRegistry::unregisterClass(k_TEST_CLASS));
    EXPECT_FALSE(wincom::ClassRegistry::unregisterClass(k_TEST_CLASS));
}

TEST(ClassRegistryTest, TheDragImageHelperIsServedInProcess)
{
    IDropTargetHelper *helper = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_DragDropHelper, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IDropTargetHelper, reinterpret_cast<void **>(&helper)));
    ASSERT_NE(nullptr, helper);
    IUnknown *identity = nullptr;
    EXPECT_EQ(S_OK, helper->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&identity)));
    // COM tells objects apart by their IUnknown pointer, so the query has to give this same
    // address.
    EXPECT_EQ(static_cast<IUnknown *>(helper), identity);
    // The query added a second reference; this leaves the creator's one, which the last Release
    // takes to 0.
    EXPECT_EQ(1u, identity->Release());
    void *stream = nullptr;
    EXPECT_EQ(E_NOINTERFACE, helper->QueryInterface(IID_IDropTarget, &stream));
    EXPECT_EQ(0u, helper->Release());
}

}  // close unnamed namespace
