/*
 * Checks the parsing of credentials names, the printing of one of them and the contract on a null
 * result.
 */
#include <meft_credentialstype.h>

#include <kyrs_violationrecorder.h>

#include <gtest/gtest.h>

namespace {

TEST(CredentialsTypeTest, FromStringComparesTheWholeTextIgnoringAsciiCase)
{
    // The refused texts cover both ways to fail: "server-api" has the right length but a wrong
    // character, while "desk" and "terminal " differ in length from each name they resemble.
    const struct {
        const char *text;
        int         rc;
        int         value;  // -1: unchanged
    } k_CASES[] = {
        {"desktop", 0, 0},      {"Desktop", 0, 0},     {"SERVER_API", 0, 1},
        {"server_app", 0, 2},   {"Terminal", 0, 3},    {"server-api", 1, -1},
        {"desk", 1, -1},         {"terminal ", 1, -1},   {"", 1, -1},
        {" desktop", 1, -1},     {"TERMINALS", 1, -1},
    };
    for (const auto &c : k_CASES) {
        SCOPED_TRACE(c.text);
        // Start from a value the text does not name, to see it change.
        const meft::CredentialsType::Enum initial =
            c.value == meft::CredentialsType::e_TERMINAL
                ? meft::CredentialsType::e_DESKTOP
                : meft::CredentialsType::e_TERMINAL;
        meft::CredentialsType::Enum result = initial;
        EXPECT_EQ(c.rc, meft::CredentialsType::fromString(&result, c.text));
        EXPECT_EQ(c.value < 0 ? int(initial) : c.value, int(result));
    }
    EXPECT_STREQ("server_api",
                 meft::CredentialsType::toString(
                     meft::CredentialsType::e_SERVER_API));
}

TEST(CredentialsTypeTest, ANullResultIsAContractViolation)
{
    kyrs::ViolationRecorder recorder;
    // "xyz" matches no name, so the call never reaches the store through the null pointer, even if
    // it goes on after the assertion.
    meft::CredentialsType::fromString(nullptr, "xyz");
    EXPECT_EQ(1, recorder.count());
}

}  // namespace
