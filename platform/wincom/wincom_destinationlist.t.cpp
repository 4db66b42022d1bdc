#include <wincom_destinationlist.h>

#include <wincom_classregistry.h>

#include <wincom_shelllink.h>

#include <gtest/gtest.h>

namespace {

TEST(RecordingDestinationListTest, RecordsCallsAndGivesBackTheRemovedItems)
{
    wincom::RecordingDestinationList *list = wincom::RecordingDestinationList::create();
    IShellLinkW                      *link = nullptr;
    ASSERT_EQ(S_OK, wincom::createShellLink(IID_IShellLinkW, reinterpret_cast<void **>(&link)));
    // The list is expected to keep a reference of its own on the link, which is why the link's
    // count reaches zero only after the list is gone.
    list->setRemoved({link});
    list->setMinSlots(7);

    UINT          slots   = 0;
    IObjectArray *removed = nullptr;
    ASSERT_EQ(S_OK, list->BeginList(&slots, IID_IObjectArray, reinterpret_cast<void **>(&removed)));
    EXPECT_EQ(7u, slots);
    UINT count = 0;
    removed->GetCount(&count);
    EXPECT_EQ(1u, count);

    // Passing the removed array back in gives the category one known object, the link itself, to
    // compare by pointer later.
    EXPECT_EQ(S_OK, list->AppendCategory(u"Recent", removed));
    EXPECT_EQ(S_OK, list->AddUserTasks(nullptr));
    removed->Release();

    // Set only now, because the calls above must succeed; the failing call below still has to show
    // up as the fourth record.
    list->setResult(HRESULT(0x80070005u));
    // Starts as a non-null junk value, so the null check below proves that the failing call
    // cleared the output pointer.
    IObjectArray *none = reinterpret_cast<IObjectArray *>(1);
    EXPECT_EQ(HRESULT(0x80070005u),
              list->GetRemovedDestinations(IID_IObjectArray, reinterpret_cast<void **>(&none)));
    EXPECT_EQ(nullptr, none);

    ASSERT_EQ(4u, list->calls().size());
    EXPECT_EQ("BeginList", list->calls()[0].operation);
    const auto &category = list->calls()[1];
    EXPECT_EQ("AppendCategory", category.operation);
    EXPECT_EQ(u"Recent", category.category);
    ASSERT_EQ(1u, category.objects.size());
    EXPECT_EQ(static_cast<IUnknown *>(link), category.objects[0]);
    EXPECT_FALSE(list->calls()[2].hadArray);
    EXPECT_EQ("GetRemovedDestinations", list->calls()[3].operation);

    EXPECT_EQ(1u, list->references());
    list->Release();   // lets go of the removed link
    EXPECT_EQ(0u, link->Release());
}

TEST(RecordingDestinationListTest, TheListCallsAreRecordedAndTheClassIsServed)
{
    ICustomDestinationList *list = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_DestinationList, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_ICustomDestinationList,
                                     reinterpret_cast<void **>(&list)));
    // The cast succeeds only if the class table made the recording class, and it takes no
    // reference, so the single Release at the end is enough.
    auto *recording = dynamic_cast<wincom::RecordingDestinationList *>(list);
    ASSERT_NE(nullptr, recording);
    EXPECT_EQ(1u, recording->references());

    EXPECT_EQ(S_OK, list->SetAppID(u""));
    EXPECT_EQ(S_OK, list->AppendKnownCategory(KDC_RECENT));
    EXPECT_EQ(S_OK, list->CommitList());
    recording->setResult(HRESULT(0x80004005u));
    EXPECT_EQ(HRESULT(0x80004005u), list->DeleteList(nullptr));
    EXPECT_EQ(HRESULT(0x80004005u), list->AbortList());

    const auto &calls = recording->calls();
    ASSERT_EQ(5u, calls.size());
    EXPECT_EQ("SetAppID", calls[0].operation);
    EXPECT_TRUE(calls[0].hadText) << "an empty id is not a null one";
    EXPECT_EQ(u"", calls[0].category);
    EXPECT_EQ("AppendKnownCategory", calls[1].operation);
    EXPECT_EQ(2, calls[1].knownCategory);
    EXPECT_EQ("CommitList", calls[2].operation);
    EXPECT_EQ("DeleteList", calls[3].operation);
    EXPECT_FALSE(calls[3].hadText);
    EXPECT_EQ("AbortList", calls[4].operation);
    EXPECT_EQ(0u, list->Release());
}

}  // close unnamed namespace
