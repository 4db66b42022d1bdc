/*
 * Exercises item lists, the shell allocator and the directory test against a real temporary
 * folder, which the fixture builds for each test and removes afterwards. Lists made directly
 * through ItemList::create reach the cases that do not depend on existing files, such as a virtual
 * folder or a path at the length limit.
 */
#include <wincom_itemlist.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

namespace {

std::u16string wide(const std::string &text)
{
    return std::u16string(text.begin(), text.end());  // ASCII test paths
}

// A fresh folder holding the folder "sub" and the file "file.txt".
class ItemListTest : public ::testing::Test {
  protected:
    ItemListTest()
    {
        // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to
        // a literal.
        char pattern[] = "/tmp/wincom_itemlist.XXXXXX";
        d_root         = mkdtemp(pattern);
        std::system(("mkdir " + d_root + "/sub").c_str());
        std::ofstream(d_root + "/file.txt") << "x";
    }
    ~ItemListTest() override { std::system(("rm -rf " + d_root).c_str()); }

    std::string d_root;
};

TEST_F(ItemListTest, ItemListsKeepTheirPath)
{
    const struct {
        std::string input;
        std::string path;  // empty: no item list
    } cases[] = {
        {"/sub", "/sub"},
        {"/sub/", "/sub"},
        {"/file.txt", "/file.txt"},
        {"/missing", ""},
    };
    for (const auto &c : cases) {
        const std::u16string input = wide(d_root + c.input);
        PIDLIST_ABSOLUTE     item  = ILCreateFromPathW(input.c_str());
        // An empty expected path marks an input that names nothing; there is then no list to read
        // or free.
        if (c.path.empty()) {
            EXPECT_EQ(nullptr, item) << c.input;
            continue;
        }
        ASSERT_NE(nullptr, item) << c.input;
        WCHAR path[MAX_PATH];
        EXPECT_TRUE(SHGetPathFromIDListW(item, path));
        EXPECT_EQ(wide(d_root + c.path), std::u16string(path));
        ILFree(item);
    }
    EXPECT_EQ(nullptr, ILCreateFromPathW(nullptr));
    EXPECT_EQ(nullptr, ILCreateFromPathW(u""));
    // The root is the one path whose trailing separator must stay, since trimming it would leave
    // an empty path.
    PIDLIST_ABSOLUTE root = ILCreateFromPathW(u"/");
    WCHAR            path[MAX_PATH];
    EXPECT_TRUE(SHGetPathFromIDListW(root, path));
    EXPECT_EQ(u"/", std::u16string(path));
    ILFree(root);
}

TEST_F(ItemListTest, PathsThatCannotBeGiven)
{
    // The nonzero first unit shows that a refused call empties the buffer itself.
    WCHAR path[MAX_PATH] = {u'x'};
    EXPECT_FALSE(SHGetPathFromIDListW(nullptr, path));
    EXPECT_EQ(0, path[0]);

    // A virtual folder has no file-system path.
    PIDLIST_ABSOLUTE item = wincom::ItemList::create(u"");
    path[0]               = u'x';
    EXPECT_FALSE(SHGetPathFromIDListW(item, path));
    EXPECT_EQ(0, path[0]);
    ILFree(item);

    // A path that does not fit MAX_PATH units with its terminator.
    item = wincom::ItemList::create(std::u16string(MAX_PATH, u'a'));
    EXPECT_FALSE(SHGetPathFromIDListW(item, path));
    ILFree(item);
    // The longest path that fits: MAX_PATH - 1 units and the terminator fill the buffer exactly,
    // while one unit more is refused above.
    item = wincom::ItemList::create(std::u16string(MAX_PATH - 1, u'a'));
    EXPECT_TRUE(SHGetPathFromIDListW(item, path));
    EXPECT_EQ(std::u16string(MAX_PATH - 1, u'a'), std::u16string(path));
    ILFree(item);
    ILFree(nullptr);
}

TEST_F(ItemListTest, ShellAllocatorFreesItemLists)
{
    IMalloc *malloc = nullptr;
    EXPECT_EQ(E_POINTER, SHGetMalloc(nullptr));
    ASSERT_EQ(S_OK, SHGetMalloc(&malloc));
    ASSERT_NE(nullptr, malloc);
    IMalloc *again = nullptr;
    ASSERT_EQ(S_OK, SHGetMalloc(&again));
    EXPECT_EQ(malloc, again);

    void *block = malloc->Alloc(32);
    ASSERT_NE(nullptr, block);
    // The size comes from malloc_usable_size, which may report more than the 32 bytes requested,
    // so equality would be too strict.
    EXPECT_GE(malloc->GetSize(block), 32u);
    malloc->Free(block);
    // Releases a list through IMalloc instead of ILFree. The temporary wide string lives until the
    // end of the full expression, so its pointer stays valid during the creation.
    malloc->Free(ILCreateFromPathW(wide(d_root).c_str()));

    IMalloc *queried = nullptr;
    EXPECT_EQ(S_OK, malloc->QueryInterface(IID_IMalloc, reinterpret_cast<void **>(&queried)));
    EXPECT_EQ(malloc, queried);
    EXPECT_EQ(E_NOINTERFACE, malloc->QueryInterface(GUID{}, reinterpret_cast<void **>(&queried)));
    // These balance the two SHGetMalloc calls; the allocator's Release destroys nothing.
    again->Release();
    malloc->Release();
}

TEST_F(ItemListTest, PathIsDirectory)
{
    EXPECT_TRUE(PathIsDirectoryW(wide(d_root + "/sub").c_str()));
    // PathIsDirectoryW does not trim its argument; stat itself accepts a separator after a
    // directory's name.
    EXPECT_TRUE(PathIsDirectoryW(wide(d_root + "/sub/").c_str()));
    EXPECT_FALSE(PathIsDirectoryW(wide(d_root + "/file.txt").c_str()));
    EXPECT_FALSE(PathIsDirectoryW(wide(d_root + "/missing").c_str()));
    EXPECT_FALSE(PathIsDirectoryW(u""));
    EXPECT_FALSE(PathIsDirectoryW(nullptr));
}

}  // close unnamed namespace
