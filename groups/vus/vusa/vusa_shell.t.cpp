#include <vusa_shell.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <zuki_factoryutil.h>
#include <zukp_scriptobject.h>

#include <kyrma_managedptr.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Sets an environment variable for the test's length.
class ScopedVariable {
  public:
    ScopedVariable(const char *name, const std::string &value)
    : d_name(name)
    {
        if (const char *old = std::getenv(name)) {
            d_old = old;
        }
        setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable()
    {
        if (d_old) {
            setenv(d_name, d_old->c_str(), 1);
        }
        else {
            unsetenv(d_name);
        }
    }

  private:
    const char                *d_name;
    std::optional<std::string> d_old;
};

// A shell object as the script global "shell".
class ShellTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        kyrma::ManagedPtr<vusa::Shell> shell =
            kyrma::ManagedPtrUtil::make<vusa::Shell>(nullptr, &d_env.engine());
        d_shell = zuki::FactoryUtil::create(&d_env.engine(), std::move(shell));
        ASSERT_TRUE(d_shell);
        d_env.setGlobal("shell", d_shell.get());
    }

    void TearDown() override
    {
        d_env.setGlobal("shell", nullptr);
        d_shell.reset();
        d_env.collectGarbage();
    }

    std::string run(const std::string &source) { return d_env.evaluate(source); }

    gaxm::ScriptEnvironmentTestUtil       d_env;
    kyrma::ManagedPtr<zukp::ScriptObject> d_shell;
};

const char *const k_APPDATA = "0x1a";  // the application-data folder

TEST_F(ShellTest, ReturnsTheFolderPathWholeAndAsUtf8)
{
    {
        ScopedVariable config("XDG_CONFIG_HOME", "/tmp/caf\xc3\xa9/config");
        EXPECT_EQ("/tmp/caf\xc3\xa9/config",
                  run(std::string("shell.getFolderPath(0, ") + k_APPDATA + ", 0)"));
    }
    {
        // MAX_PATH - 1 units: the longest path the buffer holds.
        const std::string longest = "/" + std::string(258, 'p');
        ScopedVariable    config("XDG_CONFIG_HOME", longest);
        EXPECT_EQ(std::to_string(longest.size()),
                  run(std::string("shell.getFolderPath(0, ") + k_APPDATA + ", 0).length"));
    }
    EXPECT_EQ("Native$Shell", run("shell.constructor.name"));
}

TEST_F(ShellTest, FailuresAreErrorsWithTheResultInDecimal)
{
    // 0x7f is no folder the shell knows: E_INVALIDARG, 0x80070057.
    const std::string answer = run("shell.getFolderPath(0, 0x7f, 0)");
    EXPECT_NE(std::string::npos,
              answer.find("SHGetFolderPath failed with error -2147024809"))
        << answer;
    EXPECT_NE(std::string::npos, run("shell.getFolderPath(0, 'x', 0)").find("rror"))
        << "a folder number that is not a number fails the conversion";
}

}  // close unnamed namespace
