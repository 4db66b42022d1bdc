#include <vusa_filedialoghelper.h>

#include <wincom_filedialog.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

typedef std::vector<std::string> Paths;

TEST(FileDialogHelperTest, ParseResult)
{
    const struct {
        std::u16string buffer;
        std::size_t    used;  // npos: the whole buffer
        Paths          paths;
    } cases[] = {
        {std::u16string(u"/d/one.txt\0", 11), std::u16string::npos, {"/d/one.txt"}},
        {std::u16string(u"/d\0a\0b\0c\0\0", 10), std::u16string::npos, {"/d/a", "/d/b", "/d/c"}},
        {std::u16string(u"/d/\0a\0\0", 7), std::u16string::npos, {"/d/a"}},
        {std::u16string(u"/d\0a\0/abs\0c\0\0", 13), std::u16string::npos, {"/d/a", "/d/c"}},
        {std::u16string(u"/d\0a\0\0stale\0", 12), std::u16string::npos, {"/d/a"}},
        {std::u16string(u"/d\0a\0b\0\0", 8), 5, {"/d/a"}},       // cut after "a"
        {std::u16string(u"/d\0a\0b\0\0", 8), 4, {"/d"}},         // "a" has no zero unit
        {std::u16string(u"/d\0a", 4), std::u16string::npos, {"/d"}},
        {std::u16string(u"\0/d\0", 4), std::u16string::npos, {}},
        {std::u16string(u"/d\0\u00e9\0\0", 6), std::u16string::npos, {"/d/\xc3\xa9"}},
        {std::u16string(u"/d\0\xd800\0\0", 6), std::u16string::npos, {"/d/?"}},
        {u"", std::u16string::npos, {}},
        {std::u16string(u"x\0", 2), 0, {}},
    };
    for (const auto &c : cases) {
        Paths paths;
        vusa::FileDialogHelper::parseResult(
            &paths, c.buffer.data(), c.used == std::u16string::npos ? c.buffer.size() : c.used);
        EXPECT_EQ(c.paths, paths);
    }
}

// Runs a helper on its own thread and gives what its completion got.
class Runner {
  public:
    std::shared_ptr<vusa::FileDialogHelper> make(std::u16string_view path, bool multiSelect,
                                                 bool saveDialog)
    {
        return std::make_shared<vusa::FileDialogHelper>(
            path, u"Title", multiSelect, saveDialog, nullptr, u"",
            [this](vusa::DialogHelper *, const Paths &paths) {
                std::lock_guard<std::mutex> guard(d_mutex);
                d_paths = paths;
                d_done  = true;
                d_changed.notify_all();
            });
    }

    Paths finish(std::thread *thread)
    {
        {
            std::unique_lock<std::mutex> guard(d_mutex);
            EXPECT_TRUE(d_changed.wait_for(guard, std::chrono::seconds(10), [this] { return d_done; }));
        }
        thread->join();
        return d_paths;
    }

  private:
    std::mutex              d_mutex;
    std::condition_variable d_changed;
    bool                    d_done = false;
    Paths                   d_paths;
};

TEST(FileDialogHelperTest, ASingleChoiceIgnoresTheRestOfTheProposedName)
{
    wincom::FileDialogTestHook::reset();
    Runner      runner;
    auto        helper = runner.make(u"/no/such/folder/a-rather-long-proposed-name.txt", false, false);
    std::thread thread([helper] { helper->run(); });
    ASSERT_TRUE(wincom::FileDialogTestHook::waitForOpen(1, std::chrono::seconds(10)));
    EXPECT_EQ(u"/no/such/folder/a-rather-long-proposed-name.txt",
              wincom::FileDialogTestHook::calls().at(0).proposedName);
    ASSERT_TRUE(wincom::FileDialogTestHook::chooseFile(u"/b.txt"));
    EXPECT_EQ(Paths{"/b.txt"}, runner.finish(&thread));
}

TEST(FileDialogHelperTest, AProposedNameTooLongForTheBufferIsNotProposed)
{
    const std::size_t units = vusa::FileDialogHelper::k_FILE_BUFFER_UNITS;
    for (std::size_t length : {units - 1, units, units + 100}) {
        wincom::FileDialogTestHook::reset();
        Runner      runner;
        auto        helper = runner.make(u"/" + std::u16string(length - 1, u'n'), false, true);
        std::thread thread([helper] { helper->run(); });
        ASSERT_TRUE(wincom::FileDialogTestHook::waitForOpen(1, std::chrono::seconds(10)));
        EXPECT_EQ(length < units ? length : 0u,
                  wincom::FileDialogTestHook::calls().at(0).proposedName.size());
        ASSERT_TRUE(wincom::FileDialogTestHook::cancel());
        EXPECT_EQ(Paths{}, runner.finish(&thread));
    }
}

}  // close unnamed namespace
