#include <kithelp_toolkitresource.h>

#include <kvovyt_control.h>

#include <winbase_module.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ToolkitResourceTest, ReadsResourcesOfTheOpenToolkit)
{
    std::vector<char> bytes = {'x'};
    EXPECT_EQ(-1, kithelp::readToolkitResource(kvovyt::k_RESOURCE_STYLE, &bytes))
        << "not open";
    EXPECT_EQ(std::vector<char>{'x'}, bytes);

    ASSERT_TRUE(kithelp::ToolkitResource::open());
    EXPECT_TRUE(kithelp::ToolkitResource::isOpen());
    EXPECT_EQ(0, kithelp::readToolkitResource(kvovyt::k_RESOURCE_STYLE, &bytes));
    EXPECT_EQ("body { margin: 0; }", std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(0, kithelp::readToolkitResource(kvovyt::k_RESOURCE_BINARY, &bytes));
    EXPECT_EQ((std::vector<char>{0, char(0xFF), 0x10, char(0x80), 0x7F}), bytes);
    EXPECT_EQ(0, kithelp::readToolkitResource("INSPECTOR/Inspector.HTML", &bytes))
        << "names compare without case";

    bytes = {'y'};
    EXPECT_EQ(-1, kithelp::readToolkitResource("no/such.html", &bytes));
    EXPECT_EQ(-1, kithelp::readToolkitResource(nullptr, &bytes));
    EXPECT_EQ(std::vector<char>{'y'}, bytes) << "untouched on failure";

    kithelp::ToolkitResource::close();
    EXPECT_FALSE(kithelp::ToolkitResource::isOpen());
    EXPECT_EQ(-1, kithelp::readToolkitResource(kvovyt::k_RESOURCE_STYLE, &bytes));
    kithelp::ToolkitResource::close();  // nothing to close
}

TEST(ToolkitResourceTest, OpenTakesOneMoreReferenceOnTheLoadedLibrary)
{
    HMODULE mine = LoadLibraryA("kvovyt.dll");
    ASSERT_NE(nullptr, mine);
    ASSERT_TRUE(kithelp::ToolkitResource::open());
    kithelp::ToolkitResource::close();
    EXPECT_EQ(mine, GetModuleHandleA("kvovyt.dll")) << "still loaded: our own reference remains";
    FreeLibrary(mine);
}

}  // close unnamed namespace
