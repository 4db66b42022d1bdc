#include <vusa_win32argumentlist.h>

#include <vusa_win32apitest.t.h>

#include <zukt_callargs.h>
#include <zukt_callcontext.h>

#include <kemd_datum.h>
#include <kemma_localsequentialallocator.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vusa_win32apitest::Win32ScriptTest;

// Runs the bound `function` over `arguments`: "<code> <message>" for a
// failure, else the printed result.
template <class FUNCTION>
std::string invoke(FUNCTION function, const std::vector<kemd::Datum> &arguments)
{
    kemma::LocalSequentialAllocator<4096> arena;
    zukt::CallContext                     context(&arena);
    const zukt::CallArgs                  args(arguments.data(), int(arguments.size()));
    const kemd::Datum value = vusa::Win32ArgumentList::bind(function)(nullptr, &context, args);
    if (context.hasError()) {
        const kemd::DatumError error = context.pendingError();
        return std::to_string(error.code()) + " " + std::string(error.message());
    }
    return vusa_win32apitest::printed(value);
}

// The datum type of what the bound `function` returns.
template <class FUNCTION>
int kindOf(FUNCTION function)
{
    kemma::LocalSequentialAllocator<256> arena;
    zukt::CallContext                    context(&arena);
    return vusa::Win32ArgumentList::bind(function)(nullptr, &context, zukt::CallArgs()).type();
}

class Win32ArgumentListTest : public Win32ScriptTest {
};

TEST_F(Win32ArgumentListTest, HandleListsFromArraysAndScriptArrays)
{
    const auto sum = [](vusa::Win32HandleList list) {
        int total = 0;
        for (int h : list.handles) {
            total = total * 10 + h;
        }
        return total;
    };
    EXPECT_EQ("123", invoke(sum, {json("[1, 2, 3]")}));
    EXPECT_EQ("0", invoke(sum, {json("[]")}));
    EXPECT_EQ("-1 Type Error: expected 'array', but received 'integer' from arguments[0]",
              invoke(sum, {integer(5)}));
    EXPECT_EQ("-1 Type Error: expected 'int', but received 'string' from arguments[0][2]",
              invoke(sum, {json("[1, 2, \"x\"]")}));
}

TEST_F(Win32ArgumentListTest, InputListsReadEachRecord)
{
    const auto count = [](vusa::Win32InputList list) {
        return list.inputs.empty() ? 0 : int(list.inputs.size() * 100 + list.inputs[0].ki.wVk);
    };
    EXPECT_EQ("0", invoke(count, {json("[]")}));
    EXPECT_EQ("265", invoke(count, {json("[{\"type\": \"keyboard\", \"wVk\": 65}, "
                                         "{\"type\": \"mouse\", \"dx\": 1}]")}));
    EXPECT_EQ("1 Unknown 'type' specified", invoke(count, {json("[{\"type\": \"other\"}]")}));
}

TEST_F(Win32ArgumentListTest, NullablesLongsAndStructures)
{
    const auto optionalPoint = [](meft::Optional<POINT> point) {
        return point ? point->x * 10 + point->y : -1;
    };
    EXPECT_EQ("-1", invoke(optionalPoint, {}));
    EXPECT_EQ("-1", invoke(optionalPoint, {kemd::Datum::createNull()}));
    EXPECT_EQ("34", invoke(optionalPoint, {json("{\"x\": 3, \"y\": 4}")}));
    EXPECT_EQ("1 Expected: object but received: string from arguments[0]",
              invoke(optionalPoint, {str("p")}));

    const auto wide = [](vusa::NullableWideString text) {
        return text ? int(text->size()) : -1;
    };
    EXPECT_EQ("-1", invoke(wide, {zuku::DatumUtil::undefined()}));
    EXPECT_EQ("4", invoke(wide, {str("caf\xc3\xa9")}));
    EXPECT_EQ("-1 Type Error: expected 'UTF-8 string', but received 'string' from arguments[0]",
              invoke(wide, {str("\xff")}));

    const auto longs = [](vusa::Win32Long value, vusa::Win32UnsignedLong other) {
        return int(value.value) + int(other.value);
    };
    EXPECT_EQ("5", invoke(longs, {integer(2), integer(3)}));
    EXPECT_EQ("-1 Type Error: expected 'unsigned long', but received 'integer' from arguments[1]",
              invoke(longs, {integer(2), integer(-3)}));

    const auto message = [](MSG msg) { return int(msg.message); };
    // JSON numbers are doubles, which the message's long member refuses.
    EXPECT_EQ("-1 Type Error: expected 'long', but received 'double' from arguments[0].lParam",
              invoke(message, {json("{\"hwnd\": 0, \"message\": 15, \"wParam\": 0, "
                                    "\"lParam\": 0, \"time\": 0, \"pt\": {\"x\": 0, \"y\": 0}}")}));
}

TEST_F(Win32ArgumentListTest, ResultsOfTheWin32Types)
{
    struct Case {
        std::string printed;
        std::string expected;
    } cases[] = {
        {invoke([] { return reinterpret_cast<HWND>(std::uintptr_t(0x80000001u)); }, {}),
         "-2147483647"},
        {invoke([] { return HWND(nullptr); }, {}), "0"},
        {invoke([] { return reinterpret_cast<HMONITOR>(std::uintptr_t(7)); }, {}), "7"},
        {invoke([] { return 2147483648u; }, {}), "2.14748e+09"},  // a double
        {invoke([] { return vusa::Win32UnsignedLong{4294967295u}; }, {}), "4294967295"},
        {invoke([] { return vusa::Win32UnsignedLong{7}; }, {}), "7"},
        {invoke([] { return vusa::Win32TickCount{5}; }, {}), "5"},
        {invoke([] { return POINT{-5, 7}; }, {}), "[ [ x = -5 ] [ y = 7 ] ]"},
        {invoke([] { return meft::Optional<MSG>(); }, {}), "[nil]"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected, c.printed);
    }
}

TEST_F(Win32ArgumentListTest, UnsignedResultsKeepTheirKinds)
{
    // Above 2^31 - 1 an unsigned int is a double and an unsigned long a
    // 64-bit integer; the tick count is always a 64-bit integer.
    EXPECT_EQ(kemd::Datum::e_INTEGER, kindOf([] { return 2147483647u; }));
    EXPECT_EQ(kemd::Datum::e_DOUBLE, kindOf([] { return 2147483648u; }));
    EXPECT_EQ(kemd::Datum::e_INTEGER, kindOf([] { return vusa::Win32UnsignedLong{2147483647u}; }));
    EXPECT_EQ(kemd::Datum::e_INTEGER64, kindOf([] { return vusa::Win32UnsignedLong{2147483648u}; }));
    EXPECT_EQ(kemd::Datum::e_INTEGER64, kindOf([] { return vusa::Win32TickCount{1}; }));
    // A pending error makes every result nil.
    EXPECT_EQ(kemd::Datum::e_NIL, kindOf([](kemd::ManagedDatum *slot) {
                  zuku::CallUtil::setUnspecifiedError(slot, "failed");
                  return POINT{1, 2};
              }));
}

}  // namespace
