#include <kitwin_stringenumerator.h>

#include <wincom_bstr.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Reads every string left, as UTF-16, "(null)" for a null BSTR.
std::vector<std::u16string> readAll(kitwin::StringEnumerator *list)
{
    std::vector<std::u16string> result;
    BSTR                        value = nullptr;
    while (list->next(&value) == S_OK) {
        result.push_back(value ? std::u16string(value, SysStringLen(value)) : u"(null)");
        SysFreeString(value);
    }
    return result;
}

TEST(StringEnumeratorTest, TakesOverItsSourceAndReadsOnceUntilReset)
{
    std::vector<std::string> source = {"colour", "", "caf\xc3\xa9"};
    kitwin::StringEnumerator *list  = new kitwin::StringEnumerator(&source);
    list->AddRef();
    EXPECT_TRUE(source.empty()) << "the source vector is cleared";

    int count = -1;
    EXPECT_EQ(S_OK, list->count(&count));
    EXPECT_EQ(3, count);
    const std::vector<std::u16string> expected = {u"colour", u"(null)", u"caf\u00e9"};
    EXPECT_EQ(expected, readAll(list));
    BSTR value = nullptr;
    EXPECT_EQ(E_FAIL, list->next(&value)) << "past the end";
    EXPECT_EQ(S_OK, list->reset());
    EXPECT_EQ(expected, readAll(list)) << "again after a reset";

    EXPECT_EQ(E_POINTER, list->count(nullptr));
    EXPECT_EQ(E_POINTER, list->next(nullptr));
    list->Release();
}

TEST(StringEnumeratorTest, EmptyListAndFailedAllocation)
{
    std::vector<std::string> none;
    kitwin::StringEnumerator *empty = new kitwin::StringEnumerator(&none);
    empty->AddRef();
    int  count = -1;
    BSTR value = nullptr;
    EXPECT_EQ(S_OK, empty->count(&count));
    EXPECT_EQ(0, count);
    EXPECT_EQ(E_FAIL, empty->next(&value));
    empty->Release();

    std::vector<std::string> one = {"x"};
    kitwin::StringEnumerator *list = new kitwin::StringEnumerator(&one);
    list->AddRef();
    wincom::BstrTestHook::failAllocations(1);
    EXPECT_EQ(E_OUTOFMEMORY, list->next(&value));
    EXPECT_EQ(nullptr, value);
    EXPECT_EQ(std::vector<std::u16string>{u"x"}, readAll(list)) << "the string is not skipped";
    list->Release();
}

}  // close unnamed namespace
