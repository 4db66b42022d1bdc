#ifndef INCLUDED_WINBASE_DEBUGOUTPUT
#define INCLUDED_WINBASE_DEBUGOUTPUT

// The debugger output channel.  There is no debugger here: by default the
// text goes nowhere.  The environment variable SORVEL_DEBUG_OUTPUT, read on
// first use, redirects it: "stderr" sends it to standard error, any other
// non-empty value names a file that the text is appended to.  Each call is
// one unit: its whole text reaches the target in one write, never mixed
// with another call's text.  Tests replace the target with a sink.
//
// Thread safety: any thread may write; units are delivered one at a time.
//
//   OutputDebugStringA("queue drained\n");
//   auto previous = winbase::DebugOutput::setSink(
//                       [&](std::string_view unit) { units.emplace_back(unit); });

#include <winbase_types.h>

#include <functional>
#include <string_view>

void OutputDebugStringA(LPCSTR lpOutputString);
void OutputDebugStringW(LPCWSTR lpOutputString);

// TRUE while a tracer (a debugger) is attached to the process: the
// TracerPid of /proc/self/status is not 0.  FALSE when that cannot be read.
BOOL IsDebuggerPresent();

namespace winbase {

struct DebugOutput {
    typedef std::function<void(std::string_view)> Sink;

    // The name of the environment variable that chooses the target.
    static constexpr const char *k_VARIABLE = "SORVEL_DEBUG_OUTPUT";

    // Sends every later unit (UTF-8) to `sink`, called one unit at a time
    // (it must not write debugger output itself); an empty sink restores the
    // variable's target.  Either way the variable is read again on the next
    // unit.  Returns the previous sink.
    static Sink setSink(Sink sink);
};

}  // namespace winbase

#endif
