#ifndef INCLUDED_VUSAPP_DEVELOPERCOMMANDS
#define INCLUDED_VUSAPP_DEVELOPERCOMMANDS

// The developer commands that the performance-tools library delivers, and
// the native memory report one of them writes.  Commands (names compared
// exactly; anything else, and a null name, does nothing):
//   "v8option"     the argument goes to V8 as flags, whole;
//   "dump-memory"  the native memory report, the context its maximum level;
//   "memory-tree"  the memory-tree window opens;
//   "force-gc"     a forced garbage collection, once the web toolkit exists.
// The library may deliver on a thread of its own, while V8, the statistics
// snapshot and the window belong to the script thread: every command is
// handed to the script thread through the host's dispatcher (dropped once
// the terminal application is gone).  Without a host (no terminal
// application) nothing happens.
//
// The report, "sorvel-memory-<application>.log" in the current directory
// (every character of the name but A-Z, a-z, 0-9, "." and "-" becomes
// "-"), holds in order: the library's memory statistics at level 0, the
// tagged-allocator detail (memory profiling only: level 0 one line for the
// root context, -1 the whole tree, n that many levels), the performance
// text, the memory tracker's report, the library's statistics at level 1.
// Logs to "VUSAPP.TERMINALAPPLICATION".
//
//   vusapp::DeveloperCommands::Host host = ...;   // from the application
//   vusapp::DeveloperCommands::handleCommand(&host, "dump-memory", "", 0);

#include <functional>
#include <string>
#include <string_view>

namespace mefp {
class EventDispatcher;
}
namespace moxst {
class StatContext;
}

namespace vusapp {

struct DeveloperCommands {
    // What the commands act on.
    struct Host {
        // Runs functors on the script thread.
        mefp::EventDispatcher *scriptThread = nullptr;

        // Whether the web toolkit has been loaded (asked on the script
        // thread).
        std::function<bool()> toolkitLoaded;

        // The name of the current application (the last one listed).
        std::function<std::string()> applicationName;

        // The memory-profile context, null while memory profiling is off
        // (read on the script thread).
        std::function<moxst::StatContext *()> memoryProfile;
    };

    // The actions of the commands, replaceable by tests.
    struct Actions {
        std::function<void(std::string_view)> setFlags;        // to V8
        std::function<void()>                  forceCollection;
        std::function<void()>                  openMemoryTree;
    };
    static Actions &actions();

    // Hands the command to the host's script thread (see above).
    static void handleCommand(const Host *host, const char *name, const char *argument,
                              int context);

    // Writes the report (script thread); 0, or -1 when the file cannot be
    // created (one ERROR record).
    static int reportNativeMemory(const Host &host, int maxLevel);

    // "sorvel-memory-<name>.log" with the disallowed characters replaced.
    static std::string reportFileName(std::string_view applicationName);
};

}  // namespace vusapp

#endif
