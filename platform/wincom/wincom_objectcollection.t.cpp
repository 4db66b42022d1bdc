/*
 * Exercises an object collection through its two interfaces, with shell links as the objects held.
 * The one test fills a collection, reads it back by index, makes an add fail, then gives its
 * references back in a fixed order. Live counts of links and collections, compared with values
 * taken earlier, show who still owns what.
 */
#include <wincom_objectcollection.h>

#include <wincom_classregistry.h>
#include <wincom_shelllink.h>

#include <gtest/gtest.h>

namespace {

TEST(ObjectCollectionTest, HoldsObjectsInOrderAndAnswersForThem)
{
    const long         before     = wincom::ObjectCollectionTestHook::liveCollections();
    IObjectCollection *collection = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_EnumerableObjectCollection, nullptr, CLSCTX_INPROC,
                                     IID_IObjectCollection,
                                     reinterpret_cast<void **>(&collection)));
    IShellLinkW *links[2] = {};
    for (IShellLinkW *&link : links) {
        ASSERT_EQ(S_OK, wincom::createShellLink(IID_IShellLinkW, reinterpret_cast<void **>(&link)));
        ASSERT_EQ(S_OK, collection->AddObject(link));
    }
    // The path is set after the add; the collection refers to this same object and not to a
    // snapshot of it.
    links[0]->SetPath(u"/first");

    IObjectArray *array = nullptr;
    ASSERT_EQ(S_OK, collection->QueryInterface(IID_IObjectArray, reinterpret_cast<void **>(&array)));
    UINT count = 0;
    EXPECT_EQ(S_OK, array->GetCount(&count));
    EXPECT_EQ(2u, count);
    IShellLinkW *first = nullptr;
    ASSERT_EQ(S_OK, array->GetAt(0, IID_IShellLinkW, reinterpret_cast<void **>(&first)));
    // Equal pointers show that the query handed back the stored object itself.
    EXPECT_EQ(links[0], first);
    first->Release();
    IObjectCollection *notThat = nullptr;
    EXPECT_EQ(E_NOINTERFACE, array->GetAt(1, IID_IObjectCollection,
                                          reinterpret_cast<void **>(&notThat)));
    // Two objects occupy indexes 0 and 1, so 2 is the first index out of range.
    EXPECT_EQ(E_INVALIDARG, array->GetAt(2, IID_IUnknown, reinterpret_cast<void **>(&notThat)));
    array->Release();

    // A failed add holds nothing more.
    wincom::ObjectCollectionTestHook::failAddObjectAfter(0);
    EXPECT_EQ(E_OUTOFMEMORY, collection->AddObject(links[1]));
    EXPECT_EQ(S_OK, collection->GetCount(&count));
    EXPECT_EQ(2u, count);

    // Taken while both the test and the collection refer to the links, so the releases below must
    // leave it unchanged.
    const long links_ = wincom::ShellLinkTestHook::liveLinks();
    for (IShellLinkW *link : links) {
        link->Release();
    }
    EXPECT_EQ(links_, wincom::ShellLinkTestHook::liveLinks());  // the collection holds them
    // The array reference was returned earlier, so this is the last one; the collection goes and
    // takes both links with it.
    collection->Release();
    EXPECT_EQ(links_ - 2, wincom::ShellLinkTestHook::liveLinks());
    EXPECT_EQ(before, wincom::ObjectCollectionTestHook::liveCollections());
}

}  // close unnamed namespace
