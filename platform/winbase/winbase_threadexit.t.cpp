#include <winbase_threadexit.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>

#include <pthread.h>

namespace {

std::mutex  s_mutex;
std::string s_trace;

void record(void *text)
{
    std::lock_guard<std::mutex> guard(s_mutex);
    s_trace += static_cast<const char *>(text);
}

void *registerHooks(void *)
{
    winbase::ThreadExit::atThreadExit(&record, const_cast<char *>("a"));
    winbase::ThreadExit::atThreadExit(&record, const_cast<char *>("b"));
    {
        std::lock_guard<std::mutex> guard(s_mutex);
        s_trace += "|";
    }
    return nullptr;
}

TEST(WinbaseThreadExit, RunsInReverseOrderForEveryKindOfThread)
{
    s_trace.clear();
    std::thread(&registerHooks, nullptr).join();
    EXPECT_EQ("|ba", s_trace) << "std::thread";

    s_trace.clear();
    pthread_t thread;
    ASSERT_EQ(0, pthread_create(&thread, nullptr, &registerHooks, nullptr));
    ASSERT_EQ(0, pthread_join(thread, nullptr));
    EXPECT_EQ("|ba", s_trace) << "pthread_create";
}

}  // close unnamed namespace
