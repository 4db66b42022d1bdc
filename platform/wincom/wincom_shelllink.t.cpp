/*
 * Exercises links through the class registry as a client would, and uses the hook to see what
 * happened and to force failures. The fixture resets the hook around each test, while live links
 * are compared with a count taken earlier in the same test. References are released by hand, so
 * the count also shows whether the last release really ended the link.
 */
#include <wincom_shelllink.h>

#include <wincom_classregistry.h>
#include <wincom_propvariant.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The expectation does not stop the test, so a failed creation can come back as null.
IShellLinkW *newLink()
{
    IShellLinkW *link = nullptr;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IShellLinkW, reinterpret_cast<void **>(&link)));
    return link;
}

// The hook's state belongs to the thread, not to a test, so journal entries or unused failures
// would otherwise reach the next test on the same thread.
class ShellLinkTest : public ::testing::Test {
  protected:
    ShellLinkTest() { wincom::ShellLinkTestHook::reset(); }
    ~ShellLinkTest() override { wincom::ShellLinkTestHook::reset(); }
};

TEST_F(ShellLinkTest, FieldsReadBackAndGettersCutToTheBuffer)
{
    const long   before = wincom::ShellLinkTestHook::liveLinks();
    IShellLinkW *link   = newLink();
    ASSERT_NE(nullptr, link);
    EXPECT_EQ(before + 1, wincom::ShellLinkTestHook::liveLinks());

    WCHAR buffer[260];
    EXPECT_EQ(S_FALSE, link->GetPath(buffer, 260, nullptr, SLGP_RAWPATH));  // no path yet
    EXPECT_EQ(u"", std::u16string(buffer));

    ASSERT_EQ(S_OK, link->SetPath(u"/usr/bin/app"));
    ASSERT_EQ(S_OK, link->SetArguments(u"--new-window"));
    ASSERT_EQ(S_OK, link->SetIconLocation(u"/usr/share/app.ico", 3));
    ASSERT_EQ(S_OK, link->SetDescription(u"Opens a window"));
    ASSERT_EQ(S_OK, link->SetWorkingDirectory(u"/tmp"));

    EXPECT_EQ(S_OK, link->GetPath(buffer, 260, nullptr, SLGP_RAWPATH));
    EXPECT_EQ(u"/usr/bin/app", std::u16string(buffer));
    EXPECT_EQ(S_OK, link->GetArguments(buffer, 260));
    EXPECT_EQ(u"--new-window", std::u16string(buffer));
    // Starts at a value no step here stores, so the 3 read below must come from the link.
    int icon = -1;
    EXPECT_EQ(S_OK, link->GetIconLocation(buffer, 260, &icon));
    EXPECT_EQ(u"/usr/share/app.ico", std::u16string(buffer));
    EXPECT_EQ(3, icon);
    // Room for five characters means four and the terminator, and the cut is still reported as
    // S_OK.
    EXPECT_EQ(S_OK, link->GetDescription(buffer, 5));
    EXPECT_EQ(u"Open", std::u16string(buffer));
    EXPECT_EQ(S_OK, link->GetWorkingDirectory(buffer, 260));
    EXPECT_EQ(u"/tmp", std::u16string(buffer));

    link->Release();
    EXPECT_EQ(before, wincom::ShellLinkTestHook::liveLinks());
}

TEST_F(ShellLinkTest, PropertyStoreSharesTheLinksCountAndKeepsCopies)
{
    IShellLinkW    *link  = newLink();
    IPropertyStore *store = nullptr;
    ASSERT_EQ(S_OK, link->QueryInterface(IID_IPropertyStore, reinterpret_cast<void **>(&store)));
    PROPVARIANT value;
    ASSERT_EQ(S_OK, InitPropVariantFromString(u"Title", &value));
    EXPECT_EQ(S_OK, store->SetValue(PKEY_Title, value));
    // Clearing the original before reading back shows that the store holds a copy of its own.
    PropVariantClear(&value);
    EXPECT_EQ(S_OK, store->Commit());

    PROPVARIANT read;
    ASSERT_EQ(S_OK, store->GetValue(PKEY_Title, &read));
    ASSERT_EQ(VT_LPWSTR, read.vt);
    EXPECT_EQ(u"Title", std::u16string(read.pwszVal));
    PropVariantClear(&read);
    DWORD count = 0;
    EXPECT_EQ(S_OK, store->GetCount(&count));
    EXPECT_EQ(1u, count);

    link->Release();
    // Read after the link pointer is released: the store's reference still holds the object, so
    // the next release must lower the count by exactly one.
    const long alive = wincom::ShellLinkTestHook::liveLinks();
    store->Release();  // the last reference ends the link
    EXPECT_EQ(alive - 1, wincom::ShellLinkTestHook::liveLinks());

    // `GetValue` and `GetCount` were called too but are not journaled, and neither are queries and
    // releases.
    const std::vector<std::string> expected = {"create", "SetValue", "Commit"};
    EXPECT_EQ(expected, wincom::ShellLinkTestHook::journal());
}

TEST_F(ShellLinkTest, HookFailsOperationsAndWithholdsTheStore)
{
    wincom::ShellLinkTestHook::failNext("create");
    // A non-null start value makes the null check below prove that the failed creation cleared the
    // pointer. The value is never dereferenced.
    IShellLinkW *link = reinterpret_cast<IShellLinkW *>(1);
    EXPECT_EQ(E_OUTOFMEMORY, CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                              IID_IShellLinkW, reinterpret_cast<void **>(&link)));
    EXPECT_EQ(nullptr, link);

    // Must come before the creation, since a link takes this setting over only when it is made.
    wincom::ShellLinkTestHook::withoutPropertyStore(true);
    link = newLink();
    IPropertyStore *store = nullptr;
    // Withholding the store leaves the link itself usable, as the path calls below show.
    EXPECT_EQ(E_NOINTERFACE,
              link->QueryInterface(IID_IPropertyStore, reinterpret_cast<void **>(&store)));
    // The failure is matched by name and used up by the first `SetPath`, so the second call
    // succeeds without a reset.
    wincom::ShellLinkTestHook::failNext("SetPath");
    EXPECT_EQ(E_FAIL, link->SetPath(u"/a"));
    EXPECT_EQ(S_OK, link->SetPath(u"/b"));  // only the next call failed
    link->Release();
}

}  // close unnamed namespace
