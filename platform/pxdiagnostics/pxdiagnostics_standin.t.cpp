// The stand-in library as its callers see it: each call appends the text it
// got as one line, and the result comes from the environment.

#include <pxdiagnostics.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

// Gives each test a fresh folder and points the output variable at a file in it. Both variables
// are process-wide, so they are cleared again afterwards.
class PxDiagnosticsStandinTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        const char *tmp = std::getenv("TMPDIR");
        d_dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/pxdiagnostics.XXXXXX";
        // `mkdtemp` replaces the XXXXXX inside the string itself, so `d_output` can be built only
        // after this call.
        ASSERT_NE(nullptr, ::mkdtemp(d_dir.data()));
        // The file is not created here; it appears with the first recorded call.
        d_output = d_dir + "/calls.txt";
        ::setenv("PXDIAGNOSTICS_TEST_OUTPUT", d_output.c_str(), 1);
        ::unsetenv("PXDIAGNOSTICS_TEST_RESULT");
    }

    void TearDown() override
    {
        ::unsetenv("PXDIAGNOSTICS_TEST_OUTPUT");
        ::unsetenv("PXDIAGNOSTICS_TEST_RESULT");
        ::unlink(d_output.c_str());
        ::rmdir(d_dir.c_str());
    }

    std::string output() const
    {
        // A file that does not exist reads as an empty string.
        std::ifstream      in(d_output);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string d_dir;
    std::string d_output;
};

TEST_F(PxDiagnosticsStandinTest, AppendsOneLinePerCall)
{
    EXPECT_EQ(0, PxDiagnosticsMain("PxDiagnostics.exe -u"));
    EXPECT_EQ(0, PxDiagnosticsMain(""));
    EXPECT_EQ(0, PxDiagnosticsMain("PxDiagnostics.exe \"a b\""));
    // The empty command line still produces a line, seen as two newlines in a row.
    EXPECT_EQ("PxDiagnostics.exe -u\n\nPxDiagnostics.exe \"a b\"\n", output());
}

TEST_F(PxDiagnosticsStandinTest, ResultComesFromTheEnvironment)
{
    // "7x" gives 0 because the whole text must be a number, and "99999999999" because it does not
    // fit an `int`.
    const struct {
        const char *value;
        int         result;
    } cases[] = {
        {"7", 7}, {"-3", -3}, {"100", 100}, {"", 0}, {"x", 0}, {"7x", 0},
        {"99999999999", 0},
    };
    for (const auto &c : cases) {
        ::setenv("PXDIAGNOSTICS_TEST_RESULT", c.value, 1);
        EXPECT_EQ(c.result, PxDiagnosticsMain("line")) << "'" << c.value << "'";
    }
}

TEST_F(PxDiagnosticsStandinTest, WritesNothingWithoutAnOutputFile)
{
    ::unsetenv("PXDIAGNOSTICS_TEST_OUTPUT");
    ::setenv("PXDIAGNOSTICS_TEST_RESULT", "5", 1);
    // The result does not depend on whether anything was recorded.
    EXPECT_EQ(5, PxDiagnosticsMain("PxDiagnostics.exe -u"));
    EXPECT_NE(0, ::access(d_output.c_str(), F_OK));
}

}  // close unnamed namespace
