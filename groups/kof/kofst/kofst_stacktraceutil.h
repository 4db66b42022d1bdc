#ifndef INCLUDED_KOFST_STACKTRACEUTIL
#define INCLUDED_KOFST_STACKTRACEUTIL

// Stack traces of the calling thread: capture of return addresses,
// resolution into frames, and the one-line-per-frame text
//
//   (0): kofst::StackTraceUtil::printFormatted(...)+0x2f at 0x55d0c3a1b2c4 source:kofst_stacktraceutil.cpp:120 in sorvel
//
// Name (symbol name, else raw name, else "--unknown--"); "+0x" offset and
// " at 0x" address in the stream's hexadecimal form (its flags restored
// afterwards), each only when known; " source:" and the file name after
// its last '/' or '\' ("--unknown--" when nothing follows it) with ":" and
// the line when the line is known; " in " and the module file (cut after
// its last separator when it has 40 characters or more).  Unknown pieces
// are left out.
//
// Nothing on the capture, resolve and print path comes from the process
// heap (the stream, the debugging-help library and the log aside).
//
// Thread safety: any thread; the debugging-help library is used under its
// lock.
//
//   kofst::StackTraceUtil::printFormatted(std::cerr, -1, true);

#include <iosfwd>

namespace kofst {

class CapturedStack;
class StackFrame;

struct StackTraceUtil {
    // Writes the calling thread's stack, innermost first, starting with
    // the frame of this function, at most `maxFrames` lines (negative:
    // 1024).  A failed capture writes "Stack Trace: Internal Error getting
    // stack addresses\n" instead, a failed resolution "Stack Trace:
    // Internal Error initializing frames\n".
    static std::ostream &printFormatted(std::ostream &stream, int maxFrames, bool demangle);

    // Stores at most `maxCount` return addresses of the calling thread,
    // innermost first (the first lies inside this function), and returns
    // how many; 0 when the debugging-help library is missing.
    static int captureAddresses(void **addresses, int maxCount);

    // Makes `*stack` the `count` frames of `addresses` and resolves them.
    // 0 on success; non-zero for a negative count.
    static int loadFrames(CapturedStack *stack,
                          void *const   *addresses,
                          int            count,
                          bool           demangle);

    // One line per frame: "(" index "): ", the frame, an end of line and a
    // flush.
    static std::ostream &printFrames(std::ostream &stream, const CapturedStack &stack);

    // The frame's text as described above, without an end of line.
    static std::ostream &printFrame(std::ostream &stream, const StackFrame &frame);
};

}  // namespace kofst

#endif
