/*
 * Captures the calling thread's stack, turns the addresses into frames and writes them as text.
 * `printFormatted` runs the whole chain: `captureAddresses` walks the stack under the resolver
 * lock, `loadFrames` stores the addresses and has the resolver fill in the rest, and `printFrames`
 * writes one line per frame through `printFrame`. The lock is released between capture and
 * resolution, because each step is a separate call. Formatting flags of the stream are saved and
 * put back around each numeric piece.
 */
#include <kofst_stacktraceutil.h>

#include <kofst_capturedstack.h>
#include <kofst_dbghelplibrary.h>
#include <kofst_stacktraceresolverimpl.h>

#include <kyrmt_lockguard.h>

#include <windbghelp_dbghelp.h>
#include <windbghelp_exception.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string_view>

namespace kofst {
namespace {

constexpr int         k_DEFAULT_MAX_FRAMES  = 1024;
constexpr std::size_t k_SHORTEN_MODULE_FROM = 40;
constexpr char        k_UNKNOWN[]           = "--unknown--";

// The part after the last '/' or '\'.
std::string_view baseName(std::string_view path)
{
    // A path without a separator comes back whole; one that ends in a separator gives an empty
    // view, which the source-name output replaces with the unknown text.
    const std::size_t separator = path.find_last_of("/\\");
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

void setFlat(ADDRESS64 *address, DWORD64 offset)
{
    address->Offset = offset;
    address->Mode   = AddrModeFlat;
}

}  // namespace

__attribute__((noinline)) std::ostream &
StackTraceUtil::printFormatted(std::ostream &stream, int maxFrames, bool demangle)
{
    // One extra slot, because the first captured address lies inside `captureAddresses` and is
    // dropped below. For `maxFrames` 3, four addresses are captured and three printed; for 0, one
    // is captured and nothing is printed, which is not an error.
    const int count = (maxFrames < 0 ? k_DEFAULT_MAX_FRAMES : maxFrames) + 1;
    CapturedStack stack;
    void        **addresses = static_cast<void **>(
        stack.allocator()->allocate(sizeof(void *) * static_cast<std::size_t>(count)));
    const int found = addresses ? captureAddresses(addresses, count) : 0;
    if (found <= 0 || found > count) {
        stream << "Stack Trace: Internal Error getting stack addresses\n";
        return stream;
    }
    if (loadFrames(&stack, addresses + 1, found - 1, demangle) != 0) {
        stream << "Stack Trace: Internal Error initializing frames\n";
        return stream;
    }
    printFrames(stream, stack);
    // Keeps this frame (and its return into the caller) out of tail calls.
    asm volatile("" ::: "memory");
    return stream;
}

// Must stay out of line: callers rely on the first address belonging to this function, and
// `printFormatted` skips exactly one entry.
__attribute__((noinline)) int StackTraceUtil::captureAddresses(void **addresses, int maxCount)
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&DbghelpLibrary::resolverLock());
    DbghelpLibrary::setOptions(DbghelpLibrary::k_SYMBOL_OPTIONS);
    CONTEXT context;
    RtlCaptureContext(&context);
    STACKFRAME64 frame;
    std::memset(&frame, 0, sizeof frame);
    // The walk starts from this function's own registers: instruction, frame and stack pointer.
    // The zeroed structure leaves no stray values in the fields not set here.
    setFlat(&frame.AddrPC, context.Rip);
    setFlat(&frame.AddrFrame, context.Rbp);
    setFlat(&frame.AddrStack, context.Rsp);
    int stored = 0;
    // The limit is tested before the walk, so a `maxCount` of 0 stores nothing. Each successful
    // step moves `frame` to the next caller.
    while (stored < maxCount && DbghelpLibrary::stackWalk64(&frame, &context)) {
        addresses[stored++] = reinterpret_cast<void *>(frame.AddrPC.Offset);
    }
    asm volatile("" ::: "memory");
    return stored;
}

int StackTraceUtil::loadFrames(CapturedStack *stack,
                               void *const   *addresses,
                               int            count,
                               bool           demangle)
{
    // Rejected before the stack is touched, so a negative count leaves the earlier frames in
    // place.
    if (count < 0) {
        return -1;
    }
    // Emptying first makes every frame a new one; resizing alone could keep names and lines from
    // an earlier trace.
    stack->removeAll();
    stack->resize(count);
    for (int i = 0; i < count; ++i) {
        (*stack)[i].setAddress(addresses[i]);
    }
    return StackTraceResolverImpl::resolve(stack, demangle);
}

std::ostream &StackTraceUtil::printFrames(std::ostream &stream, const CapturedStack &stack)
{
    for (int i = 0; i < stack.length(); ++i) {
        const std::ios_base::fmtflags saved = stream.flags();
        stream << '(' << std::dec << i << "): ";
        // Restored before the frame is printed, so the decimal setting for the index doesn't reach
        // `printFrame`.
        stream.flags(saved);
        printFrame(stream, stack[i]);
        stream << std::endl;
    }
    return stream;
}

std::ostream &StackTraceUtil::printFrame(std::ostream &stream, const StackFrame &frame)
{
    if (frame.isSymbolNameKnown()) {
        stream << frame.symbolName();
    }
    else if (frame.isRawSymbolNameKnown()) {
        stream << frame.rawSymbolName();
    }
    else {
        stream << k_UNKNOWN;
    }
    const std::ios_base::fmtflags saved = stream.flags();
    // Changes just the number base; other flags such as uppercase still apply, so an offset of
    // 0xab can print as `0xAB`.
    stream << std::hex;
    if (frame.isSymbolOffsetKnown()) {
        stream << "+0x" << frame.symbolOffset();
    }
    if (frame.isAddressKnown()) {
        stream << " at 0x" << reinterpret_cast<std::uintptr_t>(frame.address());
    }
    stream.flags(saved);
    if (frame.isSourceFileNameKnown()) {
        const std::string_view name = baseName(frame.sourceFileName());
        stream << " source:";
        if (name.empty()) {
            stream << k_UNKNOWN;
        }
        else {
            stream << name;
        }
        if (frame.isLineNumberKnown()) {
            // Decimal is set explicitly because the flags just restored may be the caller's
            // hexadecimal ones.
            stream << ':' << std::dec << frame.lineNumber();
            stream.flags(saved);
        }
    }
    if (frame.isModuleFileNameKnown()) {
        const std::string_view module = frame.moduleFileName();
        stream << " in " << (module.size() >= k_SHORTEN_MODULE_FROM ? baseName(module) : module);
    }
    return stream;
}

}  // namespace kofst
