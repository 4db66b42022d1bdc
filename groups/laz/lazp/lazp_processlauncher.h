#ifndef INCLUDED_LAZP_PROCESSLAUNCHER
#define INCLUDED_LAZP_PROCESSLAUNCHER

// The protocol of having the host launch a process: the callback gets the
// process's handle after every report on it.
//
// Thread safety: as each implementation states.
//
//   launcher->launch("tool", "--flag",
//                    [](const std::shared_ptr<mefp::ProcessHandle> &h) {});

#include <functional>
#include <memory>
#include <string_view>

namespace mefp {
class ProcessHandle;
}

namespace lazp {

class ProcessLauncher {
  public:
    typedef std::function<void(const std::shared_ptr<mefp::ProcessHandle> &)>
        Callback;

    ProcessLauncher() = default;
    ProcessLauncher(const ProcessLauncher &) = delete;
    ProcessLauncher &operator=(const ProcessLauncher &) = delete;

    virtual ~ProcessLauncher();

    // Launches `process` with `arguments`; never calls back from inside.
    virtual int launch(std::string_view process,
                       std::string_view arguments,
                       const Callback  &callback) = 0;
};

}  // namespace lazp

#endif
