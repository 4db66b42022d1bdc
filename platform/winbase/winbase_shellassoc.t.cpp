/*
 * Checks the name query and the sound recorder through the public functions, with the test hook
 * supplying names and reading back calls. The query test walks one name through the size request,
 * the full copy, the refusal and the truncation. Later steps reuse the size variables that earlier
 * calls wrote.
 */
#include <winbase_shellassoc.h>

#include <gtest/gtest.h>

#include <string>

namespace {

class ShellAssocTest : public ::testing::Test {
  protected:
    // The state is shared by the whole process, so it is cleared on both sides of a test.
    void SetUp() override { winbase::ShellAssocTestHook::reset(); }
    void TearDown() override { winbase::ShellAssocTestHook::reset(); }
};

TEST_F(ShellAssocTest, FriendlyNamesComeFromTheTable)
{
    winbase::ShellAssocTestHook::setFriendlyName(u".txt", u"Text Document");
    const DWORD flags = ASSOCF_NOTRUNCATE | ASSOCF_INIT_DEFAULTTOSTAR;
    DWORD       size  = 0;
    EXPECT_EQ(1, AssocQueryStringW(flags, ASSOCSTR_FRIENDLYDOCNAME, u".TXT", nullptr, nullptr, &size));
    // "Text Document" has 13 characters, plus the NUL.
    EXPECT_EQ(14u, size);
    WCHAR buffer[14];
    EXPECT_EQ(0, AssocQueryStringW(flags, ASSOCSTR_FRIENDLYDOCNAME, u".txt", nullptr, buffer, &size));
    EXPECT_EQ(std::u16string(u"Text Document"), std::u16string(buffer));
    DWORD small = 5;
    EXPECT_EQ(HRESULT(0x80004003u),
              AssocQueryStringW(flags, ASSOCSTR_FRIENDLYDOCNAME, u".txt", nullptr, buffer, &small));
    EXPECT_EQ(14u, small);
    // The refused call stored 14 here, so the short size must be set again.
    small = 5;
    EXPECT_EQ(0, AssocQueryStringW(0, ASSOCSTR_FRIENDLYDOCNAME, u".txt", nullptr, buffer, &small));
    EXPECT_EQ(std::u16string(u"Text"), std::u16string(buffer));
    EXPECT_EQ(HRESULT(0x80070483u),
              AssocQueryStringW(flags, ASSOCSTR_FRIENDLYDOCNAME, u".none", nullptr, nullptr, &size));
    EXPECT_EQ(E_INVALIDARG, AssocQueryStringW(flags, 1, u".txt", nullptr, nullptr, &size));
}

TEST_F(ShellAssocTest, SoundsAreRecorded)
{
    EXPECT_TRUE(PlaySoundW(u"/tmp/ding.wav", nullptr, SND_FILENAME | SND_ASYNC));
    EXPECT_TRUE(PlaySoundW(nullptr, nullptr, 0));
    const auto sounds = winbase::ShellAssocTestHook::sounds();
    // Fatal on a mismatch, because the checks below index both entries.
    ASSERT_EQ(2u, sounds.size());
    EXPECT_EQ(std::u16string(u"/tmp/ding.wav"), sounds[0].name);
    EXPECT_EQ(SND_FILENAME | SND_ASYNC, sounds[0].flags);
    EXPECT_EQ(std::u16string(), sounds[1].name);
}

}  // close unnamed namespace
