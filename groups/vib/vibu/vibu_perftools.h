#ifndef INCLUDED_VIBU_PERFTOOLS
#define INCLUDED_VIBU_PERFTOOLS

// The process-wide entry points of the optional performance-tools library.
// Each stays null while the library or its export is missing, and every
// caller tests its entry point before the call, so the program runs the
// same without the library.  Loading the library fills them; until that is
// built, nothing sets them but tests.
//
// Thread safety: written during start-up and shutdown (and by tests) while
// no other thread uses them; read without a lock.  The main loop and the
// garbage-collection observer call theirs on the script thread.
//
//   if (vibu::PerfTools::SetCurrentState) {
//       vibu::PerfTools::SetCurrentState(1);
//   }

#include <cstddef>

struct MSG;

namespace vibu {

struct PerfTools {
    // A phase of the script thread (1, 2, 3 the main loop; 4-7 a
    // collection).
    typedef void (*SetCurrentStateFunction)(int state);

    // Around each dispatched message of the main loop.
    typedef void (*HandleMessageFunction)(const MSG *message);

    // The engine's heap figures in bytes, after each collection step.
    typedef void (*UpdateHeapStatisticsFunction)(std::size_t used,
                                                 std::size_t total,
                                                 std::size_t limit,
                                                 std::size_t executable,
                                                 std::size_t physical);

    // What asked for the running collection (the GC trigger kind).
    typedef void (*SetGCTriggerStateFunction)(int state);

    // Around the handling of one message by a window procedure of the
    // desktop windows: the message's window, number and parameters.
    typedef void (*HandleWndProcFunction)(const MSG *message);

    static inline SetCurrentStateFunction      SetCurrentState = nullptr;
    static inline HandleMessageFunction        PreHandleMessage = nullptr;
    static inline HandleMessageFunction        PostHandleMessage = nullptr;
    static inline UpdateHeapStatisticsFunction UpdateHeapStatistics = nullptr;
    static inline SetGCTriggerStateFunction    SetGCTriggerState = nullptr;
    static inline HandleWndProcFunction        PreHandleWndProc = nullptr;
    static inline HandleWndProcFunction        PostHandleWndProc = nullptr;

    // Clears every entry point.
    static void clear();
};

}  // namespace vibu

#endif
