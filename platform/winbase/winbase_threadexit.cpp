#include <winbase_threadexit.h>

#include <utility>
#include <vector>

namespace winbase {
namespace {

// A thread-local list whose destructor runs at thread exit (through the C++
// run time's per-thread destructors, which every thread runs).
class ExitList {
  public:
    ExitList() = default;
    ExitList(const ExitList&) = delete;
    ExitList& operator=(const ExitList&) = delete;

    ~ExitList()
    {
        while (!d_entries.empty()) {
            std::pair<void (*)(void *), void *> entry = d_entries.back();
            d_entries.pop_back();
            entry.first(entry.second);
        }
    }

    void add(void (*function)(void *), void *argument)
    {
        d_entries.emplace_back(function, argument);
    }

  private:
    std::vector<std::pair<void (*)(void *), void *>> d_entries;
};

thread_local ExitList t_exitList;

}  // close unnamed namespace

void ThreadExit::atThreadExit(void (*function)(void *), void *argument)
{
    t_exitList.add(function, argument);
}

}  // namespace winbase
