#include <vusa_windowresultreader.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datummapbuilder.h>
#include <kemma_localsequentialallocator.h>
#include <kyrma_testallocator.h>

#include <winuser_position.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using kemd::Datum;

// Datum maps as a converted script object would be.
class WindowResultReaderTest : public ::testing::Test {
  protected:
    ~WindowResultReaderTest() override
    {
        for (const Datum &made : d_made) {
            Datum::destroy(made, &d_allocator);
        }
    }

    Datum keep(Datum value)
    {
        d_made.push_back(value);
        return value;
    }

    Datum integer(int value) { return Datum::createInteger(value); }
    Datum text(const char *value) { return Datum::copyString(value, &d_allocator); }

    Datum rect(Datum left, Datum top, Datum right, Datum bottom)
    {
        kemd::DatumMapBuilder builder(4, &d_allocator);
        builder.pushBack("left", left);
        builder.pushBack("top", top);
        builder.pushBack("right", right);
        builder.pushBack("bottom", bottom);
        return builder.commit();
    }

    Datum position(Datum x, Datum width)
    {
        kemd::DatumMapBuilder builder(5, &d_allocator);
        builder.pushBack("x", x);
        builder.pushBack("y", integer(2));
        builder.pushBack("width", width);
        builder.pushBack("height", integer(4));
        builder.pushBack("flags", integer(5));
        return builder.commit();
    }

    Datum answer(Datum returnCode, const char *type, Datum value)
    {
        kemd::DatumMapBuilder builder(3, &d_allocator);
        builder.pushBack("returnCode", returnCode);
        builder.pushBack("type", text(type));
        builder.pushBack("value", value);
        return keep(builder.commit());
    }

    Datum params(Datum third, Datum windowPos)
    {
        const Datum rects[] = {rect(integer(10), integer(11), integer(12), integer(13)),
                               rect(integer(20), integer(21), integer(22), integer(23)), third};
        kemd::DatumArrayBuilder list(3, &d_allocator);
        list.append(rects, 3);
        kemd::DatumMapBuilder builder(2, &d_allocator);
        builder.pushBack("rects", list.commit());
        builder.pushBack("windowPos", windowPos);
        return builder.commit();
    }

    bool read(const Datum &result)
    {
        kemma::LocalSequentialAllocator<1024> arena;
        return vusa::WindowResultReader::readNcCalcSize(&d_returnCode, &d_error, &d_params,
                                                        result, &arena);
    }

    kyrma::TestAllocator d_allocator;
    std::vector<Datum>   d_made;
    WINDOWPOS            d_position = {nullptr, nullptr, -1, -1, -1, -1, 0};
    NCCALCSIZE_PARAMS    d_params   = {{{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}, &d_position};
    int                  d_returnCode = -9;
    std::string          d_error;
};

TEST_F(WindowResultReaderTest, AWholeAnswerFillsEveryField)
{
    EXPECT_TRUE(read(answer(integer(3), "ncCalcSizeParams",
                            params(rect(integer(30), integer(31), Datum::createDouble(32.0),
                                        Datum::createInteger64(33, &d_allocator)),
                                   position(integer(1), integer(3))))));
    EXPECT_TRUE(d_error.empty());
    EXPECT_EQ(3, d_returnCode);
    EXPECT_EQ(10, d_params.rgrc[0].left);
    EXPECT_EQ(23, d_params.rgrc[1].bottom);
    EXPECT_EQ(32, d_params.rgrc[2].right);
    EXPECT_EQ(33, d_params.rgrc[2].bottom);
    EXPECT_EQ(1, d_position.x);
    EXPECT_EQ(3, d_position.cx);
    EXPECT_EQ(5u, d_position.flags);
}

TEST_F(WindowResultReaderTest, AFailingFieldLeavesEveryStructureAsItWas)
{
    const struct {
        int         line;
        Datum       result;
        const char *error;
    } cases[] = {
        {__LINE__,
         answer(integer(1), "ncCalcSizeParams",
                params(rect(integer(1), integer(2), integer(3), Datum::createDouble(4.5)),
                       position(integer(1), integer(3)))),
         "Expected: int but received: double from ncCalcSize.value.rects[2].bottom"},
        {__LINE__,
         answer(integer(2), "ncCalcSizeParams",
                params(rect(integer(1), integer(2), integer(3), integer(4)),
                       position(integer(1), Datum::createInteger64(1LL << 40, &d_allocator)))),
         "Expected: int but received: int64 from ncCalcSize.value.windowPos.width"},
        {__LINE__, answer(integer(3), "rect", rect(integer(1), integer(2), text("3"), integer(4))),
         "Expected: int but received: string from ncCalcSize.value.right"},
        {__LINE__, answer(Datum::createDouble(4), "rect", rect(integer(1), integer(2), integer(3),
                                                                integer(4))),
         "Expected: integer but received: double from ncCalcSize.returnCode"},
        {__LINE__, keep(Datum::copyString("answer", &d_allocator)),
         "Invalid object returned after handling `ncCalcSize` message."},
        {__LINE__, Datum::createBoolean(true),
         "Invalid object returned after handling `ncCalcSize` message."},
        {__LINE__, Datum::createBoolean(false), ""},
    };
    NCCALCSIZE_PARAMS before = d_params;
    for (const auto &c : cases) {
        EXPECT_FALSE(read(c.result)) << "line " << c.line;
        EXPECT_EQ(c.error, d_error) << "line " << c.line;
        EXPECT_EQ(0, std::memcmp(&before, &d_params, sizeof before)) << "line " << c.line;
        EXPECT_EQ(-1, d_position.x) << "line " << c.line;
        EXPECT_EQ(-1, d_position.cx) << "line " << c.line;
    }
    EXPECT_EQ(3, d_returnCode) << "the code of the last answer that had one";
}

TEST_F(WindowResultReaderTest, TheFrameChangingAnswerNeedsFiveIntegers)
{
    kemma::LocalSequentialAllocator<512> arena;
    WINDOWPOS                            target = {nullptr, nullptr, 9, 9, 9, 9, 9};
    EXPECT_TRUE(vusa::WindowResultReader::readFrameChanging(
        &target, keep(position(integer(-1), integer(500))), &arena));
    EXPECT_EQ(-1, target.x);
    EXPECT_EQ(2, target.y);
    EXPECT_EQ(500, target.cx);
    EXPECT_EQ(4, target.cy);
    EXPECT_EQ(5u, target.flags);

    const WINDOWPOS before = target;
    for (Datum refused : {keep(position(integer(7), text("500"))),
                          keep(position(Datum::createDouble(7.0), integer(1))),
                          keep(rect(integer(1), integer(2), integer(3), integer(4))),
                          Datum::createNull()}) {
        EXPECT_FALSE(vusa::WindowResultReader::readFrameChanging(&target, refused, &arena));
        EXPECT_EQ(0, std::memcmp(&before, &target, sizeof before));
    }
}

}  // close unnamed namespace
