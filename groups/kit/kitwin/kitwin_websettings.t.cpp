#include <kitwin_websettings.h>

#include <kitwin_comerror.h>

#include <wincom_bstr.h>
#include <wincom_variant.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string narrow(BSTR text)
{
    std::string result;
    for (UINT i = 0; i < SysStringLen(text); ++i) {
        result += char(text[i]);
    }
    return result;
}

// "name=vt:value" for each entry, in the order given.
void collect(BSTR name, VARIANT value, void *user)
{
    std::string line = narrow(name) + "=" + std::to_string(value.vt) + ":";
    switch (value.vt) {
      case VT_I4: line += std::to_string(value.lVal); break;
      case VT_R8: line += std::to_string(value.dblVal); break;
      case VT_BOOL: line += std::to_string(value.boolVal); break;
      case VT_BSTR: line += narrow(value.bstrVal); break;
      case VT_ERROR: line += std::to_string(value.scode); break;
      default: break;
    }
    static_cast<std::vector<std::string> *>(user)->push_back(line);
}

std::vector<std::string> entries(kitwin::WebSettings *settings)
{
    std::vector<std::string> result;
    EXPECT_EQ(S_OK, settings->forEach(&collect, &result));
    return result;
}

TEST(WebSettingsTest, StoresInNameOrderAndReplaces)
{
    kitwin::WebSettings *settings = new kitwin::WebSettings;
    settings->AddRef();
    EXPECT_EQ(S_OK, settings->setBool(u"b", true));
    EXPECT_EQ(S_OK, settings->setInt(u"B", 7));
    EXPECT_EQ(S_OK, settings->setDouble(u"a", 1.5));
    EXPECT_EQ(S_OK, settings->setString(u"c", u"text"));
    EXPECT_EQ(S_OK, settings->setBool(u"d", false));
    EXPECT_EQ(S_OK, settings->setValue(nullptr)) << "operation 3 does nothing";
    const std::vector<std::string> expected = {"a=5:1.500000", "b=11:-1", "B=3:7", "c=8:text",
                                               "d=11:0"};
    EXPECT_EQ(expected, entries(settings)) << "names differing in case are two entries";

    EXPECT_EQ(S_OK, settings->setString(u"b", u"again"));
    EXPECT_EQ(5, settings->size()) << "a second store replaces";
    EXPECT_EQ("b=8:again", entries(settings)[1]);
    settings->Release();
}

TEST(WebSettingsTest, AllocationFailuresRaiseTheComError)
{
    kitwin::WebSettings *settings = new kitwin::WebSettings;
    settings->AddRef();

    // The name.
    wincom::BstrTestHook::failAllocations(1);
    try {
        settings->setInt(u"n", 1);
        ADD_FAILURE() << "no error raised";
    }
    catch (const kitwin::ComError &error) {
        EXPECT_EQ(E_OUTOFMEMORY, error.result());
    }
    EXPECT_EQ(0, settings->size());

    // The string value.
    wincom::BstrTestHook::failAllocations(1, 1);
    EXPECT_THROW(settings->setString(u"s", u"v"), kitwin::ComError);
    EXPECT_EQ(0, settings->size());

    // The copy into the entry: the entry is left VT_ERROR.
    wincom::BstrTestHook::failAllocations(1, 2);
    try {
        settings->setString(u"s", u"v");
        ADD_FAILURE() << "no error raised";
    }
    catch (const kitwin::ComError &error) {
        EXPECT_EQ(E_OUTOFMEMORY, error.result());
    }
    wincom::BstrTestHook::failAllocations(0);
    EXPECT_EQ(std::vector<std::string>{"s=10:" + std::to_string(E_OUTOFMEMORY)}, entries(settings));
    EXPECT_STREQ("COM error 0x8007000E", kitwin::ComError(E_OUTOFMEMORY).what());
    settings->Release();
}

}  // close unnamed namespace
