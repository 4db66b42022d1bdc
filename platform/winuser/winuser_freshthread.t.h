#ifndef INCLUDED_WINUSER_FRESHTHREAD_T
#define INCLUDED_WINUSER_FRESHTHREAD_T

// Test support shared by the tests of this package (not part of the
// library).

#include <functional>
#include <thread>

namespace winuser_test {

// Runs `body` on a thread of its own and waits for it: queues, focus and
// windows belong to a thread, so each case starts with none of them.
inline void onFreshThread(const std::function<void()>& body)
{
    std::thread(body).join();
}

}  // namespace winuser_test

#endif
