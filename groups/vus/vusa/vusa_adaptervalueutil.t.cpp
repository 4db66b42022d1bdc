#include <vusa_adaptervalueutil.h>

#include <vusa_gdiobject.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <zuku_datumutil.h>
#include <zukp_scriptobject.h>
#include <zukt_conversionexception.h>
#include <zukt_scriptvalue.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_testallocator.h>

#include <winbase_handles.h>
#include <winbase_process.h>
#include <winbase_sync.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;

HWND handleOf(std::uintptr_t value)
{
    return reinterpret_cast<HWND>(value);
}

TEST(AdapterValueUtilTest, HandlesReadAsSignedThirtyTwoBitIntegers)
{
    const struct {
        std::uintptr_t handle;
        int            expected;
    } cases[] = {
        {0, 0}, {0x1234, 0x1234}, {0x7FFFFFFF, 2147483647},
        {0x80000000, -2147483647 - 1}, {0xFFFFFFFF, -1}, {0x1FFFFFFFEull, -2},
    };
    for (const auto &c : cases) {
        kemd::Datum result = kemd::Datum::createDouble(3.5);
        EXPECT_EQ(0, vusa::AdapterValueUtil::handleToDatum(&result, handleOf(c.handle), nullptr));
        ASSERT_EQ(kemd::Datum::e_INTEGER, result.type()) << c.handle;
        EXPECT_EQ(c.expected, result.theInteger()) << c.handle;
    }
}

// Script objects of the GDI adapter's classes, and the argument
// conversions over them.
class ArgumentTest : public ::testing::Test {
  protected:
    template <class CLASS>
    ObjectPtr make()
    {
        return vusa::Gdi::Object::create<CLASS>(&d_env.engine(), nullptr,
                                                vusa::Gdi::Object::Handle());
    }

    // The conversion's failure as "<code> <message>", or "ok".
    template <class NATIVE>
    std::string convert(void (*function)(NATIVE **, int, const kemd::Datum &, kyrma::Allocator *),
                        const kemd::Datum &argument, NATIVE **output, int index = 0)
    {
        try {
            function(output, index, argument, nullptr);
            return "ok";
        }
        catch (const zukt::ConversionException &exception) {
            return std::to_string(exception.code()) + " " + std::string(exception.message());
        }
    }

    gaxm::ScriptEnvironmentTestUtil d_env;
};

TEST_F(ArgumentTest, DeviceContextsAreAcceptedAndEverythingElseNamesThePointerType)
{
    ObjectPtr dc     = make<vusa::Gdi::DC>();
    ObjectPtr bitmap = make<vusa::Gdi::Bitmap>();
    ObjectPtr plain  = make<vusa::Gdi::Object>();
    ObjectPtr script = d_env.engine().newObject();
    ASSERT_TRUE(dc && bitmap && plain && script);

    vusa::Gdi::DC *out = nullptr;
    EXPECT_EQ("ok", convert(&vusa::AdapterValueUtil::convertDcArgument,
                            zuku::DatumUtil::createScriptObject(dc.get()), &out));
    EXPECT_EQ(dc->hostedObject(), out);

    const struct {
        kemd::Datum argument;
        const char *received;
    } refused[] = {
        {zuku::DatumUtil::createScriptObject(bitmap.get()), "aggregate"},
        {zuku::DatumUtil::createScriptObject(plain.get()), "aggregate"},
        {zuku::DatumUtil::createScriptObject(script.get()), "aggregate"},
        {kemd::Datum::createInteger(7), "integer"},
        {kemd::Datum::createNull(), "nil"},
        {zukt::ScriptValue::undefined(), "undefined"},
    };
    for (const auto &c : refused) {
        out = reinterpret_cast<vusa::Gdi::DC *>(&out);  // anything but null
        EXPECT_EQ(std::string("-1 Type Error: expected 'vusa::Gdi::DC*', but received '")
                      + c.received + "' from arguments[2]",
                  convert(&vusa::AdapterValueUtil::convertDcArgument, c.argument, &out, 2));
        EXPECT_EQ(nullptr, out) << c.received;
    }
}

TEST_F(ArgumentTest, BitmapsAreAcceptedAndDeviceContextsRefused)
{
    ObjectPtr           dc     = make<vusa::Gdi::DC>();
    ObjectPtr           bitmap = make<vusa::Gdi::Bitmap>();
    vusa::Gdi::Bitmap  *out    = nullptr;
    EXPECT_EQ("ok", convert(&vusa::AdapterValueUtil::convertBitmapArgument,
                            zuku::DatumUtil::createScriptObject(bitmap.get()), &out));
    EXPECT_EQ(bitmap->hostedObject(), out);
    EXPECT_EQ("-1 Type Error: expected 'vusa::Gdi::Bitmap*', but received 'aggregate' from "
              "arguments[0]",
              convert(&vusa::AdapterValueUtil::convertBitmapArgument,
                      zuku::DatumUtil::createScriptObject(dc.get()), &out));
    EXPECT_EQ(nullptr, out);
}

TEST_F(ArgumentTest, TheBindingLayerConvertsTheArgumentTypesThroughTheUtility)
{
    ObjectPtr         dc       = make<vusa::Gdi::DC>();
    const kemd::Datum argument = zuku::DatumUtil::createScriptObject(dc.get());
    alignas(vusa::DcArgument) unsigned char storage[sizeof(vusa::DcArgument)];
    vusa::DcArgument *converted =
        zuku::ArgumentConverter<vusa::DcArgument>::convert(storage, 0, &argument, nullptr);
    EXPECT_EQ(dc->hostedObject(), static_cast<vusa::Gdi::DC *>(*converted));

    const kemd::Datum number = kemd::Datum::createInteger(1);
    EXPECT_THROW(zuku::ArgumentConverter<vusa::BitmapArgument>::convert(storage, 1, &number,
                                                                        nullptr),
                 zukt::ConversionException);
}

TEST(AdapterValueUtilTest, PointsBecomeMapsOfXThenY)
{
    kyrma::TestAllocator allocator;
    {
        kemd::ManagedDatum result(&allocator);
        result.adopt(kemd::Datum::copyString("a string long enough to need a block", &allocator));
        vusa::AdapterValueUtil::pointToDatum(&result, POINT{-5, 7});
        ASSERT_EQ(kemd::Datum::e_MAP, result.datum().type());
        const kemd::DatumMapRef map = result.datum().theMap();
        ASSERT_EQ(2, map.size());
        EXPECT_EQ("x", map.data()[0].key());
        EXPECT_EQ(-5, map.data()[0].value().theInteger());
        EXPECT_EQ("y", map.data()[1].key());
        EXPECT_EQ(7, map.data()[1].value().theInteger());
        EXPECT_EQ(1, allocator.numBlocksInUse()) << "the string went, the map is there";
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

TEST(AdapterValueUtilTest, FileTimesBecomeUtcDatetimesOrTheDefault)
{
    // 2000-02-29 12:35:01.012 UTC, with sub-millisecond ticks dropped.
    const std::uint64_t ticks = 125911584000000000ULL + 864000000000ULL * 59 + 453010129999ULL;
    const kemt::Datetime value = vusa::AdapterValueUtil::fileTimeToDatetime(
        FILETIME{DWORD(ticks & 0xFFFFFFFF), DWORD(ticks >> 32)});
    EXPECT_EQ(2000, value.year());
    EXPECT_EQ(2, value.month());
    EXPECT_EQ(29, value.day());
    EXPECT_EQ(12, value.hour());
    EXPECT_EQ(35, value.minute());
    EXPECT_EQ(1, value.second());
    EXPECT_EQ(12, value.millisecond());
    EXPECT_EQ(0, value.microsecond());

    for (std::uint64_t refused : {std::uint64_t(1) << 63, ~std::uint64_t(0)}) {
        EXPECT_EQ(kemt::Datetime(), vusa::AdapterValueUtil::fileTimeToDatetime(FILETIME{
                                        DWORD(refused & 0xFFFFFFFF), DWORD(refused >> 32)}))
            << refused;
    }
    EXPECT_EQ(24, kemt::Datetime().hour());
}

bool isOpen(HANDLE handle)
{
    return bool(winbase::HandleTable::lookup(handle, nullptr));
}

TEST(AdapterValueUtilTest, OwnedHandlesAreClosedByTheirLastOwnerOnly)
{
    HANDLE first = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(nullptr, first);
    {
        vusa::OwnedHandle owner = vusa::AdapterValueUtil::makeOwnedHandle(first);
        EXPECT_EQ(first, owner.get());
        EXPECT_EQ(nullptr, owner.deleter().factory());
        vusa::OwnedHandle moved = std::move(owner);
        EXPECT_FALSE(owner);
        EXPECT_TRUE(isOpen(first)) << "moving closes nothing";
    }
    EXPECT_FALSE(isOpen(first));

    HANDLE second = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    {
        vusa::OwnedHandle owner = vusa::AdapterValueUtil::makeOwnedHandle(second);
        EXPECT_EQ(second, owner.release().first);
    }
    EXPECT_TRUE(isOpen(second)) << "released: not closed";
    CloseHandle(second);

    EXPECT_FALSE(vusa::AdapterValueUtil::makeOwnedHandle(nullptr));
    {
        vusa::OwnedHandle self = vusa::AdapterValueUtil::makeOwnedHandle(GetCurrentProcess());
        EXPECT_TRUE(self);
    }  // closing the pseudo-handle does nothing
    EXPECT_EQ(winbase::k_CURRENT_PROCESS_HANDLE, GetCurrentProcess());
}

}  // close unnamed namespace
