#include <vusa_win32clipboardutil.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <zuki_factoryutil.h>
#include <zukp_scriptobject.h>

#include <kyrma_managedptr.h>

#include <winbase_global.h>

#include <winuser_clipboard.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

typedef std::vector<unsigned char> Bytes;

// The bytes of a 40-byte BITMAPINFOHEADER with the given fields.
Bytes dibHeader(int width, int height, int bits, unsigned compression, unsigned imageSize,
                unsigned colorsUsed)
{
    Bytes header(40, 0);
    auto  word = [&header](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            header[at + i] = static_cast<unsigned char>(value >> (8 * i));
        }
    };
    word(0, 40);
    word(4, std::uint32_t(width));
    word(8, std::uint32_t(height));
    header[12] = 1;
    header[14] = static_cast<unsigned char>(bits);
    word(16, compression);
    word(20, imageSize);
    word(32, colorsUsed);
    return header;
}

std::uint32_t wordAt(const Bytes &bytes, std::size_t at)
{
    return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 |
           std::uint32_t(bytes[at + 2]) << 16 | std::uint32_t(bytes[at + 3]) << 24;
}

Bytes fileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The names in `folder`.
std::vector<std::string> namesIn(const std::string &folder)
{
    std::vector<std::string> names;
    DIR                     *directory = opendir(folder.c_str());
    while (dirent *entry = directory ? readdir(directory) : nullptr) {
        if (entry->d_name[0] != '.') {
            names.push_back(entry->d_name);
        }
    }
    if (directory) {
        closedir(directory);
    }
    return names;
}

int s_writesBeforeFailure = -1;

ssize_t failingWrite(int fd, const void *bytes, std::size_t count)
{
    if (s_writesBeforeFailure-- == 0) {
        errno = ENOSPC;
        return -1;
    }
    return ::write(fd, bytes, count);
}

class Win32ClipboardUtilTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/vusa_clipboardutil_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        d_folder = pattern;
        if (const char *old = std::getenv("TMPDIR")) {
            d_oldTmp = old;
        }
        setenv("TMPDIR", d_folder.c_str(), 1);
        winuser::ClipboardTestHook::reset();
        d_object = zuki::FactoryUtil::create(
            &d_env.engine(), kyrma::ManagedPtrUtil::make<vusa::Win32ClipboardUtil>(nullptr, &d_env.engine()));
        ASSERT_TRUE(d_object);
        d_env.setGlobal("clip", d_object.get());
    }

    void TearDown() override
    {
        vusa::Win32ClipboardUtil::setWriteFunction(nullptr);
        winuser::ClipboardTestHook::reset();
        d_env.setGlobal("clip", nullptr);
        d_object.reset();
        d_env.collectGarbage();
        if (d_oldTmp) {
            setenv("TMPDIR", d_oldTmp->c_str(), 1);
        }
        else {
            unsetenv("TMPDIR");
        }
        const std::string command = "rm -rf '" + d_folder + "'";
        EXPECT_EQ(0, std::system(command.c_str()));
    }

    std::string app(const std::string &source) { return d_env.evaluate(source); }

    std::string thrown(const std::string &source)
    {
        return app("try { String(" + source + ") } catch (e) { 'error: ' + e.message }");
    }

    // Puts `bytes` on the clipboard under `format` (emptied first).
    static void put(UINT format, const Bytes &bytes)
    {
        ASSERT_TRUE(OpenClipboard(nullptr));
        EmptyClipboard();
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
        if (!bytes.empty()) {
            std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
            GlobalUnlock(block);
        }
        SetClipboardData(format, block);
        CloseClipboard();
    }

    gaxm::ScriptEnvironmentTestUtil       d_env;
    kyrma::ManagedPtr<zukp::ScriptObject> d_object;
    std::string                           d_folder;
    std::optional<std::string>            d_oldTmp;
};

TEST_F(Win32ClipboardUtilTest, ConstantsHaveTheirSdkValues)
{
    // Script objects list their properties by name.
    EXPECT_EQ("CF_BITMAP=2,CF_DIB=8,CF_OEMTEXT=7,CF_TEXT=1,CF_TIFF=6,CF_UNICODETEXT=13",
              app("var c = []; for (var k in clip) if (k.indexOf('CF_') === 0) c.push(k + '=' + clip[k]);"
                  "c.join()"));
}

TEST_F(Win32ClipboardUtilTest, PngDataAreWrittenAsTheyAre)
{
    const UINT png = RegisterClipboardFormatA("png");
    put(png, Bytes{0x89, 'P', 'N', 'G', 0, 1, 2});
    const std::string path = app("clip.createPngFileFromClipboard()");
    EXPECT_EQ(0u, path.find(d_folder + "/img"));
    EXPECT_EQ(path.size() - 8, path.rfind(".tmp.png"));
    EXPECT_EQ((Bytes{0x89, 'P', 'N', 'G', 0, 1, 2}), fileBytes(path));
    struct stat status;
    ASSERT_EQ(0, stat(path.c_str(), &status));
    EXPECT_EQ(0600u, status.st_mode & 0777);
    EXPECT_EQ(1u, namesIn(d_folder).size()) << "the placeholder is gone";
    const std::string second = app("clip.createPngFileFromClipboard()");
    EXPECT_NE(path, second);
    EXPECT_EQ(0, winuser::ClipboardTestHook::openThread()) << "closed again";
}

TEST_F(Win32ClipboardUtilTest, NamesOfEarlierFilesAreDrawnAgain)
{
    // One name in eight already taken by an earlier file: each draw that
    // meets one draws again rather than failing (32 writes all failing to
    // meet one is about a chance in seventy).
    std::mt19937 random(7);
    for (int i = 0; i < 0x2000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/img%X.tmp.png", unsigned(random() % 0xFFFF + 1));
        std::ofstream(d_folder + name).put('x');
    }
    const std::size_t earlier = namesIn(d_folder).size();
    const UINT        png     = RegisterClipboardFormatA("png");
    put(png, Bytes{0x89, 'P', 'N', 'G'});
    for (int i = 0; i < 32; ++i) {
        const std::string path = thrown("clip.createPngFileFromClipboard()");
        ASSERT_EQ(0u, path.find(d_folder + "/img")) << path;
        EXPECT_EQ((Bytes{0x89, 'P', 'N', 'G'}), fileBytes(path));
    }
    EXPECT_EQ(earlier + 32, namesIn(d_folder).size()) << "32 new files, no placeholder left";
}

TEST_F(Win32ClipboardUtilTest, WithoutTheFormatNothingAndNoFile)
{
    put(CF_TEXT, Bytes{'h', 'i', 0});
    EXPECT_EQ("null null", app("String(clip.createPngFileFromClipboard()) + ' ' + "
                               "String(clip.createBmpFileFromClipboard())"));
    EXPECT_TRUE(namesIn(d_folder).empty());
}

TEST_F(Win32ClipboardUtilTest, AClipboardOpenElsewhere)
{
    std::thread([] { ASSERT_TRUE(OpenClipboard(nullptr)); }).join();
    EXPECT_EQ("error: Unable to open clipboard.", thrown("clip.createPngFileFromClipboard()"));
    EXPECT_EQ("null", thrown("clip.createBmpFileFromClipboard()")) << "bmp gives nothing";
}

TEST_F(Win32ClipboardUtilTest, DibsBecomeBmpFilesWithoutTheirColourTables)
{
    const struct {
        const char *name;
        int         bits;
        unsigned    compression;
        unsigned    colorsUsed;
        std::size_t skipped;
    } cases[] = {
        {"24 bits", 24, 0, 0, 0},
        {"8 bits, full table", 8, 0, 0, 1024},
        {"8 bits, 16 colours used", 8, 0, 16, 64},
        {"1 bit", 1, 0, 0, 8},
        {"32 bits with masks", 32, 3, 0, 12},
        {"16 bits, plain", 16, 0, 0, 0},
    };
    for (const auto &c : cases) {
        Bytes dib = dibHeader(2, -2, c.bits, c.compression, 8, c.colorsUsed);
        dib.resize(dib.size() + c.skipped, 0xEE);
        for (unsigned char i = 1; i <= 8; ++i) {
            dib.push_back(i);
        }
        put(CF_DIB, dib);
        const std::string path = app("clip.createBmpFileFromClipboard()");
        const Bytes       file = fileBytes(path);
        ASSERT_EQ(62u, file.size()) << c.name << " " << path;
        EXPECT_EQ('B', file[0]);
        EXPECT_EQ('M', file[1]);
        EXPECT_EQ(0u, wordAt(file, 2)) << "bfSize";
        EXPECT_EQ(54u, wordAt(file, 10));
        EXPECT_EQ(40u, wordAt(file, 14));
        EXPECT_EQ(2u, wordAt(file, 18));
        EXPECT_EQ(std::uint32_t(-2), wordAt(file, 22)) << "the height keeps its sign";
        EXPECT_EQ(1, file[26]);
        EXPECT_EQ(c.bits, file[28]);
        EXPECT_EQ(0u, wordAt(file, 30)) << "biCompression";
        EXPECT_EQ(0u, wordAt(file, 34)) << "biSizeImage";
        EXPECT_EQ(0u, wordAt(file, 46)) << "biClrUsed";
        EXPECT_EQ((Bytes{1, 2, 3, 4, 5, 6, 7, 8}), Bytes(file.begin() + 54, file.end())) << c.name;
        EXPECT_EQ(0u, path.size() - path.rfind(".tmp.bmp") - 8);
    }
    put(CF_DIB, dibHeader(1, 1, 24, 0, 0, 0));
    EXPECT_EQ(54u, fileBytes(app("clip.createBmpFileFromClipboard()")).size()) << "no pixels";
}

TEST_F(Win32ClipboardUtilTest, HeadersClaimingMoreThanTheirBlockGiveNothing)
{
    const Bytes cases[] = {
        Bytes(39, 0),                                       // shorter than a header
        dibHeader(1, 1, 24, 0, 100, 0),                     // pixels past the block
        dibHeader(1, 1, 8, 0, 0, 0),                        // a colour table past it
        dibHeader(1, 1, 8, 0, 0, 0x40000000),               // a table of 2^32 bytes
        dibHeader(1, 1, 24, 0, 0xFFFFFFF0u, 0),             // a size that would wrap
    };
    for (const Bytes &dib : cases) {
        put(CF_DIB, dib);
        EXPECT_EQ("null", thrown("clip.createBmpFileFromClipboard()"));
    }
    EXPECT_TRUE(namesIn(d_folder).empty());
}

TEST_F(Win32ClipboardUtilTest, FileFailuresNameThePath)
{
    Bytes dib = dibHeader(1, 1, 24, 0, 4, 0);
    dib.resize(44, 7);
    put(CF_DIB, dib);
    const char *const messages[] = {"Unable to write file header to temp file \"",
                                    "Unable to write bitmap header to temp file \"",
                                    "Unable to write bitmap data to temp file \""};
    vusa::Win32ClipboardUtil::setWriteFunction(&failingWrite);
    for (int i = 0; i < 3; ++i) {
        s_writesBeforeFailure = i;
        const std::string error = thrown("clip.createBmpFileFromClipboard()");
        EXPECT_EQ(0u, error.find(std::string("error: ") + messages[i] + d_folder + "/img")) << error;
        EXPECT_EQ(error.size() - 9, error.rfind(".tmp.bmp\"")) << error;
    }
    const UINT png = RegisterClipboardFormatA("png");
    put(png, Bytes{1, 2, 3});
    s_writesBeforeFailure = 0;
    const std::string error = thrown("clip.createPngFileFromClipboard()");
    EXPECT_EQ(0u, error.find("error: Unable to write to temp file \"" + d_folder + "/img")) << error;
    vusa::Win32ClipboardUtil::setWriteFunction(nullptr);
    setenv("TMPDIR", (d_folder + "/missing").c_str(), 1);
    EXPECT_EQ("error: Unable to open temp file \"" + d_folder + "/missing/\" for writing",
              thrown("clip.createPngFileFromClipboard()"));
    EXPECT_EQ(0, winuser::ClipboardTestHook::openThread());
}

TEST_F(Win32ClipboardUtilTest, TextIsReadOnlyFromLockedBlocks)
{
    put(CF_UNICODETEXT, Bytes{0xE9, 0x00, 0, 0});
    put(CF_TEXT, Bytes{'a', 'b', 0, 'c'});
    ASSERT_TRUE(OpenClipboard(nullptr));
    HANDLE text = GetClipboardData(CF_TEXT);
    void  *at   = GlobalLock(text);
    d_env.evaluate("var at = " + std::to_string(std::uintptr_t(at)) + ";");
    EXPECT_EQ("ab", app("clip.getClipboardDataString(clip.CF_TEXT, at)"));
    EXPECT_EQ("b", app("clip.getClipboardDataString(clip.CF_TEXT, at + 1)"));
    EXPECT_EQ("null", app("String(clip.getClipboardDataString(clip.CF_OEMTEXT, at))"));
    EXPECT_EQ("null", app("String(clip.getClipboardDataString(clip.CF_TEXT, at + 4))")) << "past the block";
    GlobalUnlock(text);
    EXPECT_EQ("null", app("String(clip.getClipboardDataString(clip.CF_TEXT, at))")) << "unlocked";
    EXPECT_EQ("null", app("String(clip.getClipboardDataString(clip.CF_TEXT, 4096))"));
    CloseClipboard();
    // A block without a NUL is read to its end, and no further.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 3);
    char   *bytes = static_cast<char *>(GlobalLock(block));
    std::memcpy(bytes, "xyz", 3);
    d_env.evaluate("var b = " + std::to_string(std::uintptr_t(bytes)) + ";");
    EXPECT_EQ("xyz", app("clip.getClipboardDataString(clip.CF_TEXT, b)"));
    EXPECT_EQ("\xE7\xA5\xB8", app("clip.getClipboardDataString(clip.CF_UNICODETEXT, b)")) << "one unit";
    GlobalUnlock(block);
    GlobalFree(block);
}

TEST_F(Win32ClipboardUtilTest, UnicodeTextReadsAsUtf8)
{
    std::string text;
    EXPECT_TRUE(vusa::Win32ClipboardUtil::readText(&text, CF_UNICODETEXT, "\xE9\x00\x00\x00", 4));
    EXPECT_EQ("\xC3\xA9", text);
    EXPECT_TRUE(vusa::Win32ClipboardUtil::readText(&text, CF_UNICODETEXT,
                                                   "\x3D\xD8\x00\xDE\x00\x00", 6));
    EXPECT_EQ("\xF0\x9F\x98\x80", text);
    EXPECT_FALSE(vusa::Win32ClipboardUtil::readText(&text, CF_UNICODETEXT, "\x3D\xD8\x41\x00", 4))
        << "a lone surrogate";
    EXPECT_TRUE(vusa::Win32ClipboardUtil::readText(&text, CF_UNICODETEXT, "A\x00" "B", 3));
    EXPECT_EQ("A", text) << "an odd last byte is no unit";
    EXPECT_FALSE(vusa::Win32ClipboardUtil::readText(&text, CF_OEMTEXT, "A", 1));
    text = "old";
    EXPECT_TRUE(vusa::Win32ClipboardUtil::readText(&text, CF_TEXT, nullptr, 0));
    EXPECT_EQ("", text) << "nothing to read";
}

TEST_F(Win32ClipboardUtilTest, StringsGoOnTheClipboardAsText)
{
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    app("clip.setClipboardDataString(clip.CF_TEXT, ''); clip.setClipboardDataString(2, 'x');"
        "clip.setClipboardDataString(clip.CF_UNICODETEXT, 'h\\u00e9');");
    HANDLE text = GetClipboardData(CF_TEXT);
    ASSERT_NE(nullptr, text);
    EXPECT_EQ(1u, GlobalSize(text));
    EXPECT_EQ(0, *static_cast<const char *>(GlobalLock(text)));
    GlobalUnlock(text);
    EXPECT_FALSE(IsClipboardFormatAvailable(2));
    HANDLE wide = GetClipboardData(CF_UNICODETEXT);
    ASSERT_EQ(6u, GlobalSize(wide));
    EXPECT_EQ(0, std::memcmp("h\0\xE9\0\0\0", GlobalLock(wide), 6));
    GlobalUnlock(wide);
    CloseClipboard();
    // Not opened: refused, and the block is freed.
    const int live = winbase::GlobalMemoryTestHook::liveCount();
    app("clip.setClipboardDataString(clip.CF_TEXT, 'lost')");
    EXPECT_EQ(live, winbase::GlobalMemoryTestHook::liveCount());
}

}  // close unnamed namespace
