/*
 * Checks that the A and W forms share one caseless table, that names come back as first registered
 * or cut to the buffer, and that numbers without a name are refused.
 */
#include <winuser_atom.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(WinuserAtom, OneCaselessNumberPerNameInTheRegisteredRange)
{
    const UINT first = RegisterWindowMessageW(u"SorvelWakeUp");
    EXPECT_GE(first, 0xC000u);
    EXPECT_LE(first, 0xFFFFu);
    EXPECT_EQ(first, RegisterWindowMessageA("sorvelwakeup")) << "caseless, A and W alike";
    const UINT second = RegisterWindowMessageA("SorvelOther");
    EXPECT_NE(first, second);
    EXPECT_GE(second, 0xC000u);

    char name[64];
    EXPECT_EQ(12, GetClipboardFormatNameA(first, name, sizeof name));
    EXPECT_EQ(std::string("SorvelWakeUp"), name) << "the name as first registered";
    // Seven bytes leave room for six characters and the NUL.
    EXPECT_EQ(6, GetClipboardFormatNameA(first, name, 7));
    EXPECT_EQ(std::string("Sorvel"), name) << "truncated";

    struct Row { UINT format; };
    // The first two lie below the range, 0xFFFF is inside it but not registered, and 0x10000 is
    // past its end.
    for (Row row : {Row{0}, Row{0xBFFF}, Row{0xFFFF}, Row{0x10000}}) {
        SetLastError(0);
        EXPECT_EQ(0, GetClipboardFormatNameA(row.format, name, sizeof name)) << row.format;
        EXPECT_NE(0u, GetLastError()) << row.format;
    }
    SetLastError(0);
    EXPECT_EQ(0u, RegisterWindowMessageW(u""));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
}

}  // close unnamed namespace
