#include <vusa_win32error.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <winbase_lasterror.h>

#include <gtest/gtest.h>

#include <string>

namespace {

std::string errorOf(const kemd::ManagedDatum &result)
{
    if (result.datum().type() != kemd::Datum::e_ERROR) {
        return "no error";
    }
    const kemd::DatumError error = result.datum().theError();
    return std::to_string(error.code()) + " " + std::string(error.message());
}

TEST(Win32ErrorTest, TheTwoFormsCarryTheLastErrorInDecimal)
{
    kemd::ManagedDatum failed;
    SetLastError(ERROR_ACCESS_DENIED);
    vusa::Win32Error::setFailedWithError(&failed, "GetClientRect");
    EXPECT_EQ("1 'GetClientRect' failed with error: 5", errorOf(failed));

    SetLastError(ERROR_FILE_NOT_FOUND);
    const std::string text = vusa::Win32Error::lastErrorText();
    ASSERT_FALSE(text.empty());
    kemd::ManagedDatum described;
    SetLastError(ERROR_FILE_NOT_FOUND);
    vusa::Win32Error::setErrorWithSystemMessage(&described, "FindFirstFileW");
    EXPECT_EQ("1 FindFirstFileW, Code: 2, Message: " + text, errorOf(described));
}

TEST(Win32ErrorTest, ACodeWithoutTextGetsTheFallback)
{
    // The lookup's own failure code is what the fallback reports.
    SetLastError(0x7654321);
    EXPECT_EQ("FormatMessage error, rc=0, lastError=317", vusa::Win32Error::lastErrorText());
    kemd::ManagedDatum described;
    SetLastError(0x7654321);
    vusa::Win32Error::setErrorWithSystemMessage(&described, "X");
    EXPECT_EQ("1 X, Code: 124076833, Message: FormatMessage error, rc=0, lastError=317",
              errorOf(described));

    kemd::ManagedDatum result;
    SetLastError(0x7654321);
    const kemd::Datum &value = vusa::Win32Error::getLastErrorString(&result);
    ASSERT_EQ(kemd::Datum::e_STRING, value.type());
    EXPECT_EQ("FormatMessage error, rc=0, lastError=317", value.theString());
}

TEST(Win32ErrorTest, SystemTextsStayWithinTheirBuffer)
{
    for (DWORD code : {0u, 2u, 5u, 87u, 1400u}) {
        SetLastError(code);
        EXPECT_LT(vusa::Win32Error::lastErrorText().size(), vusa::Win32Error::k_TEXT_CAPACITY)
            << code;
    }
}

}  // namespace
