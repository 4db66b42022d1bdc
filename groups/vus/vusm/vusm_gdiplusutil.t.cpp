#include <vusm_gdiplusutil.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_testobserver.h>
#include <kuwb_blob.h>
#include <kuwb_outblobstreambuf.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <wingdi_dc.h>
#include <wingdi_icon.h>
#include <wingdi_object.h>
#include <wingdi_surface.h>
#include <wingdi_text.h>
#include <wingdiplus_bmpcodec.h>
#include <wingdiplus_image.h>
#include <wingdiplus_pngcodec.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

kivl_LoggerManagerConfiguration passEverything()
{
    kivl_LoggerManagerConfiguration c;
    c.setDefaultThresholdLevels(0, 255, 0, 0);
    return c;
}

// A 20 x 12 image of four flat quarters.
wingdiplus::Pixels quarters()
{
    wingdiplus::Pixels image;
    image.reset(20, 12);
    for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 20; ++x) {
            image.at(x, y) = x < 10 ? (y < 6 ? 0xFFFF0000u : 0xFF00FF00u)
                                    : (y < 6 ? 0xFF0000FFu : 0xFFFFFFFFu);
        }
    }
    return image;
}

std::string bytesOf(const kuwb::Blob &blob)
{
    std::string bytes;
    for (int i = 0; i < blob.numDataBuffers(); ++i) {
        const int size = i == blob.numDataBuffers() - 1 ? blob.lastDataBufferLength()
                                                        : blob.buffer(i).size();
        bytes.append(blob.buffer(i).data(), std::size_t(size));
    }
    return bytes;
}

// The colour at (x, y) of an icon's colour bitmap.
COLORREF iconPixel(HICON icon, int x, int y)
{
    ICONINFO parts{};
    if (!GetIconInfo(icon, &parts)) {
        return CLR_INVALID;
    }
    const COLORREF colour = wingdi::objectOf(parts.hbmColor)->surface->pixel(x, y);
    DeleteObject(parts.hbmColor);
    DeleteObject(parts.hbmMask);
    return colour;
}

class GdiplusUtilTest : public ::testing::Test {
  protected:
    kivl_TestObserver             d_observer;
    kivl_LoggerManager            d_manager{&d_observer, passEverything()};
    kuwb::PooledBlobBufferFactory d_factory{64};  // images span many buffers
    int                           d_dcs     = wingdi::DcTestHook::liveCount();
    int                           d_objects = wingdi::ObjectTestHook::liveCount();
    int                           d_icons   = wingdi::IconTestHook::liveCount();

    ~GdiplusUtilTest() override { wingdi::FontTestHook::reset(); }

    kuwb::Blob blobOf(const std::vector<std::uint8_t> &bytes)
    {
        kuwb::Blob blob(&d_factory);
        {
            kuwb::OutBlobStreamBuf out(&blob);
            out.sputn(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
        }
        return blob;
    }

    kuwb::Blob pngBlob()
    {
        std::vector<std::uint8_t> png;
        EXPECT_EQ(0, wingdiplus::PngCodec::encode(quarters(), &png));
        return blobOf(png);
    }

    // A `width` x `height` icon, white, with the mask's top-left pixel set
    // (transparent there).
    HICON whiteIcon(int width, int height)
    {
        HBITMAP colour = CreateCompatibleBitmap(nullptr, width, height);
        wingdi::objectOf(colour)->surface->fill(RECT{0, 0, width, height}, RGB(255, 255, 255));
        struct {
            BITMAPINFOHEADER header;
            RGBQUAD          colours[2];
        } maskInfo{{40, width, height, 1, 1, BI_RGB, 0, 0, 0, 0, 0},
                   {{0, 0, 0, 0}, {255, 255, 255, 0}}};
        void   *bits = nullptr;
        HBITMAP mask = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO *>(&maskInfo),
                                        DIB_RGB_COLORS, &bits, nullptr, 0);
        wingdi::objectOf(mask)->surface->setPixel(0, 0, RGB(255, 255, 255));
        ICONINFO parts{TRUE, 0, 0, mask, colour};
        HICON    icon = CreateIconIndirect(&parts);
        DeleteObject(colour);
        DeleteObject(mask);
        return icon;
    }

    void expectEverythingReleased(int iconsMore, const std::string &name)
    {
        EXPECT_EQ(d_dcs, wingdi::DcTestHook::liveCount()) << name;
        EXPECT_EQ(d_objects, wingdi::ObjectTestHook::liveCount()) << name;
        EXPECT_EQ(d_icons + iconsMore, wingdi::IconTestHook::liveCount()) << name;
    }
};

TEST_F(GdiplusUtilTest, ConvertsByExactMimeTypeAndDecodesToTheSamePixels)
{
    const kuwb::Blob png = pngBlob();

    kuwb::Blob bmp(&d_factory);
    ASSERT_EQ(0, vusm::GdiplusUtil::convertImage(&bmp, png, "image/bmp"));
    const std::string bmpBytes = bytesOf(bmp);
    wingdiplus::Pixels decoded;
    ASSERT_EQ(0, wingdiplus::BmpCodec::decode(reinterpret_cast<const std::uint8_t *>(bmpBytes.data()),
                                              bmpBytes.size(), &decoded));
    EXPECT_EQ(quarters().argb, decoded.argb);

    kuwb::Blob jpeg(&d_factory);
    ASSERT_EQ(0, vusm::GdiplusUtil::convertImage(&jpeg, png, "image/jpeg"));
    EXPECT_EQ("\xFF\xD8\xFF", bytesOf(jpeg).substr(0, 3));
    int width = 0, height = 0;
    vusm::GdiplusUtil::getImageSize(&width, &height, jpeg);
    EXPECT_EQ(20, width);
    EXPECT_EQ(12, height);

    struct Case {
        const char *name;
        const char *mimeType;
        bool        decodable;
        int         result;
    };
    const Case cases[] = {
        {"upper case", "IMAGE/JPEG", true, -1},
        {"no such encoder", "image/gif", true, -1},
        {"a prefix", "image/pn", true, -1},
        {"undecodable input", "image/png", false, -2},
        {"undecodable input, no encoder", "image/gif", false, -1},
    };
    for (const Case &c : cases) {
        kuwb::Blob out = blobOf({'k', 'e', 'e', 'p'});
        const kuwb::Blob in = c.decodable ? pngBlob() : blobOf({1, 2, 3, 4, 5, 6, 7, 8});
        EXPECT_EQ(c.result, vusm::GdiplusUtil::convertImage(&out, in, c.mimeType)) << c.name;
        EXPECT_EQ("keep", bytesOf(out)) << c.name << ": the output is unchanged";
    }

    CLSID encoder;
    EXPECT_EQ(0, vusm::GdiplusUtil::findEncoder(&encoder, "image/png"));
    EXPECT_TRUE(encoder == CLSID_WingdiplusPngEncoder);
    EXPECT_EQ(-1, vusm::GdiplusUtil::findEncoder(&encoder, "image/png "));
}

TEST_F(GdiplusUtilTest, SizesAndIconsOfImagesAndOfWhatDoesNotDecode)
{
    struct Case {
        const char *name;
        kuwb::Blob  blob;
        int         width;
        int         height;
        int         iconStatus;
    };
    std::vector<std::uint8_t> truncated;
    wingdiplus::PngCodec::encode(quarters(), &truncated);
    truncated.resize(truncated.size() - 20);
    const Case cases[] = {
        {"png", pngBlob(), 20, 12, Ok},
        {"empty", kuwb::Blob(&d_factory), 0, 0, InvalidParameter},
        {"random bytes", blobOf({0x42, 0x4D, 9, 9, 9, 9, 0, 0, 1}), 0, 0, InvalidParameter},
        {"truncated png", blobOf(truncated), 0, 0, InvalidParameter},
    };
    for (const Case &c : cases) {
        int width = -1, height = -1;
        vusm::GdiplusUtil::getImageSize(&width, &height, c.blob);
        EXPECT_EQ(c.width, width) << c.name;
        EXPECT_EQ(c.height, height) << c.name;
        HICON icon = nullptr;
        EXPECT_EQ(c.iconStatus, vusm::GdiplusUtil::createIcon(&icon, c.blob)) << c.name;
        EXPECT_EQ(c.iconStatus == Ok, icon != nullptr) << c.name;
        if (icon) {
            EXPECT_EQ(RGB(255, 0, 0), iconPixel(icon, 0, 0)) << c.name;
            EXPECT_EQ(RGB(255, 255, 255), iconPixel(icon, 19, 11)) << c.name;
            DestroyIcon(icon);
        }
    }
    expectEverythingReleased(0, "sizes and icons");
}

TEST_F(GdiplusUtilTest, FindFontTakesTheFirstFaceThatBeginsTheRequestedName)
{
    struct Case {
        const char                                              *name;
        std::vector<std::pair<std::u16string, std::u16string>>  table;
        std::vector<std::u16string>                              faces;
        const char16_t                                          *found;  // null: none
    };
    const Case cases[] = {
        {"both present", {{u"Arial Narrow", u"Arial Narrow"}, {u"Arial", u"Arial"}},
         {u"Arial Narrow", u"Arial"}, u"Arial Narrow"},
        {"narrow resolves to Arial", {{u"Arial Narrow", u"Arial"}, {u"Arial", u"Arial"}},
         {u"Arial Narrow", u"Arial"}, u"Arial Narrow"},
        {"only Arial", {{u"Arial", u"Arial"}}, {u"Arial Narrow", u"Arial"}, u"Arial"},
        {"neither", {}, {u"Arial Narrow", u"Arial"}, nullptr},
        {"a longer face is no match", {{u"Arial", u"Arial Black"}}, {u"Arial"}, nullptr},
    };
    for (const Case &c : cases) {
        wingdi::FontTestHook::setFaces(c.table);
        LOGFONTW font{};
        font.lfHeight = 16;
        HFONT found   = vusm::GdiplusUtil::findFont(&font, c.faces);
        EXPECT_EQ(c.found != nullptr, found != nullptr) << c.name;
        if (found) {
            LOGFONTW back{};
            GetObjectW(found, sizeof back, &back);
            EXPECT_EQ(std::u16string(c.found), back.lfFaceName) << c.name;
            EXPECT_EQ(16, back.lfHeight) << c.name;
            DeleteObject(found);
        }
        expectEverythingReleased(0, c.name);
    }
}

TEST_F(GdiplusUtilTest, FontsNarrowInTheirFixedSequences)
{
    struct Case {
        const char *name;
        bool        large;
        int         height;
        int         width;
        const char *sequence;  // "height/width face" per step
    };
    const Case cases[] = {
        {"Arial faces", true, 15, 7, "15/6 A,14/5 A,14/4 A,"},
        {"other faces", true, 16, 7, "16/6 A,16/5 A,14/4 A,"},
        {"small", false, 7, 5, "6/4 KVOGR46,"},
    };
    for (const Case &c : cases) {
        LOGFONTW font{};
        font.lfHeight = c.height;
        font.lfWidth  = c.width;
        std::memcpy(font.lfFaceName, u"A", sizeof u"A");
        std::string steps;
        while (vusm::GdiplusUtil::narrowFont(&font, c.large)) {
            steps += std::to_string(font.lfHeight) + "/" + std::to_string(font.lfWidth) + " "
                     + std::string(font.lfFaceName, font.lfFaceName + std::char_traits<char16_t>::length(font.lfFaceName)) + ",";
        }
        EXPECT_EQ(c.sequence, steps) << c.name;
        EXPECT_EQ(4, font.lfWidth) << c.name << ": the last font stays";
    }
}

TEST_F(GdiplusUtilTest, MnemonicTextIsCutToFourAndDrawnOnACopy)
{
    struct Case {
        const char     *name;
        int             size;
        const char16_t *text;
        COLORREF        ink;
        // A cell that must be inked and one that must not.
        int inkX, inkY, blankX, blankY;
    };
    const Case cases[] = {
        // 15/7, "ABCD" 28 wide: x 2, y 5; 'D' is the cell 23 to 29 (a
        // fifth character would have narrowed the font to 6 and moved it).
        {"large, seven characters", 32, u"ABCDEFG", RGB(64, 64, 64), 24, 18, 29, 10},
        // "WWWW" narrows to 14/4 (32 wide): x 0, y 6, rows 7 to 18 inked.
        {"large, wide text", 32, u"WWWW", RGB(64, 64, 64), 1, 18, 1, 19},
        // 17 pixels is a large icon: grey, not black.
        {"17 wide", 17, u"A", RGB(64, 64, 64), 16, 7, 15, 5},
        // 7/5 "AB": 10 wide: x (17 - 10) / 2 = 3, y (16 - 7) / 2 = 4.
        {"small", 16, u"AB", RGB(0, 0, 0), 4, 5, 3, 5},
        // "WWWW" narrows to KVOGR46 6/4: 32 wide, x 0, y 5, rows 6 to 9.
        {"small, wide text", 16, u"WWWW", RGB(0, 0, 0), 1, 9, 1, 10},
    };
    for (const Case &c : cases) {
        HICON base   = whiteIcon(c.size, c.size);
        HICON marked = nullptr;
        ASSERT_EQ(0, vusm::GdiplusUtil::createMnemonicIcon(&marked, base, c.text)) << c.name;
        ASSERT_NE(nullptr, marked) << c.name;
        EXPECT_EQ(c.ink, iconPixel(marked, c.inkX, c.inkY)) << c.name;
        EXPECT_EQ(RGB(255, 255, 255), iconPixel(marked, c.blankX, c.blankY)) << c.name;

        // The base icon is unchanged; the new one keeps its mask.
        for (int y = 0; y < c.size; ++y) {
            for (int x = 0; x < c.size; ++x) {
                ASSERT_EQ(RGB(255, 255, 255), iconPixel(base, x, y)) << c.name << " " << x << "," << y;
            }
        }
        ICONINFO parts{};
        ASSERT_TRUE(GetIconInfo(marked, &parts));
        EXPECT_EQ(RGB(255, 255, 255), wingdi::objectOf(parts.hbmMask)->surface->pixel(0, 0)) << c.name;
        EXPECT_EQ(0u, wingdi::objectOf(parts.hbmMask)->surface->pixel(1, 0)) << c.name;
        DeleteObject(parts.hbmColor);
        DeleteObject(parts.hbmMask);
        expectEverythingReleased(2, c.name);
        DestroyIcon(marked);
        DestroyIcon(base);
    }
    EXPECT_TRUE(d_observer.publications().empty());
}

TEST_F(GdiplusUtilTest, MnemonicFailuresReleaseEverything)
{
    // Arial narrow resolving to Arial is accepted: height 15, y (26 - 15) / 2.
    wingdi::FontTestHook::setFaces({{u"Arial Narrow", u"Arial"}, {u"Arial", u"Arial"}});
    HICON base   = whiteIcon(32, 32);
    HICON marked = nullptr;
    ASSERT_EQ(0, vusm::GdiplusUtil::createMnemonicIcon(&marked, base, u"A"));
    EXPECT_EQ(RGB(64, 64, 64), iconPixel(marked, 14, 6));
    EXPECT_EQ(RGB(255, 255, 255), iconPixel(marked, 14, 5));
    DestroyIcon(marked);

    wingdi::FontTestHook::setFaces({});
    marked = nullptr;
    EXPECT_EQ(3, vusm::GdiplusUtil::createMnemonicIcon(&marked, base, u"A")) << "no large font";
    EXPECT_EQ(nullptr, marked);
    wingdi::FontTestHook::reset();

    HBITMAP    mask = CreateCompatibleBitmap(nullptr, 16, 32);
    ICONINFO   mono{TRUE, 0, 0, mask, nullptr};
    HICON      monochrome = CreateIconIndirect(&mono);
    DeleteObject(mask);
    EXPECT_EQ(2, vusm::GdiplusUtil::createMnemonicIcon(&marked, monochrome, u"A"));
    EXPECT_EQ(1, vusm::GdiplusUtil::createMnemonicIcon(&marked, reinterpret_cast<HICON>(0x40), u"A"));
    EXPECT_EQ(nullptr, marked);
    DestroyIcon(monochrome);
    DestroyIcon(base);
    expectEverythingReleased(0, "failures");
}

}  // close unnamed namespace
