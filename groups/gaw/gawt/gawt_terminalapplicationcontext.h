#ifndef INCLUDED_GAWT_TERMINALAPPLICATIONCONTEXT
#define INCLUDED_GAWT_TERMINALAPPLICATIONCONTEXT

// The record from which the shell builds the terminal application
// (`gawm::TerminalApplication`): the script-application configuration
// that every application receives (the shell fills the services it owns;
// the terminal application completes the rest), the maker of the one
// script engine, the executable's name, the shell's callbacks (a further
// observer of the main application, the exit function, the receiver of
// the live-application list, the number formatter it carries for the data
// layer) and the host environment.
//
// A default record has empty functions and texts, no number formatter, a
// null host environment and the default allocator.  A copy copies every
// member into the copy's allocator (each member from the allocator tagged
// with its name while tagged allocation is on); the number formatter is
// copied only when present.  The host environment and the services of the
// configuration are not owned.
//
// Thread safety: a value; one thread at a time.
//
//   gawt::TerminalApplicationContext context(allocator);
//   context.d_engineMaker = [](kyrma::Allocator *a) { return makeEngine(a); };
//   context.d_exitFunction = [](std::int64_t code) { postQuit(code); };
//   context.d_appListUpdateFunction = [](const auto &apps) { show(apps); };
//   context.d_hostEnvironment_p = &host;
//   gawm::TerminalApplication terminal(context, allocator);

#include <gawt_applicationinfo.h>

#include <gaxp_application.h>
#include <gaxt_applicationcontext.h>

#include <kyrma_managedptr.h>

#include <cstdint>
#include <functional>
#include <memory_resource>
#include <optional>
#include <string>
#include <vector>

namespace kyrma {
class Allocator;
}
namespace lazp {
class KvoEnv;
}
namespace zukp {
class Engine;
}

namespace gawt {

class TerminalApplicationContext {
  public:
    // The live applications, in the terminal's order.
    typedef std::pmr::vector<ApplicationInfo> ApplicationList;

    // Makes the one script engine, from the allocator given.
    typedef std::function<kyrma::ManagedPtr<zukp::Engine>(kyrma::Allocator *)>
        EngineMaker;

    // (application, new status) of the main application.
    typedef gaxp::Application::Observer MainAppObserver;

    // Ends the process with the exit code.
    typedef std::function<void(std::int64_t)> ExitFunction;

    // Receives the list of live applications after every change.
    typedef std::function<void(const ApplicationList &)> AppListUpdateFunction;

    // Formats `value` by `format` into `buffer` of `size` bytes; whether
    // it did (the form of `gaxt::formatNumberInto`).
    typedef std::function<bool(char *buffer, const char *format, double value,
                               int size)>
        NumFormatCallback;

    // A default record (see the class comment).
    explicit TerminalApplicationContext(kyrma::Allocator *allocator = nullptr);

    // A copy of every member of `original` in `allocator` (null: the
    // default).
    TerminalApplicationContext(const TerminalApplicationContext &original,
                               kyrma::Allocator *allocator = nullptr);

    TerminalApplicationContext &operator=(
                                       const TerminalApplicationContext &rhs);

    kyrma::Allocator *allocator() const { return d_allocator_p; }

  private:
    kyrma::Allocator *d_allocator_p;

  public:
    // Members in their fixed order.
    gaxt::ApplicationContext         d_applicationContext;
    EngineMaker                      d_engineMaker;
    std::pmr::string                 d_executable;
    MainAppObserver                  d_mainAppObserver;       // optional
    ExitFunction                     d_exitFunction;
    AppListUpdateFunction            d_appListUpdateFunction;  // required
    std::optional<NumFormatCallback> d_numFormatCallback;
    lazp::KvoEnv                    *d_hostEnvironment_p = nullptr;
};

}  // namespace gawt

#endif
