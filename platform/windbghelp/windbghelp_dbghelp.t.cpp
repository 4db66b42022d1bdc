/*
 * Checks a debugging-help library through entry points looked up at run time, by loading it as a
 * client program would. The fixture loads and initialises the library for its tests, whose
 * look-ups are compared with functions defined here at known names, addresses and lines. Stack
 * walks are compared by name with a fixed call chain, and register by register with libunwind's
 * own steps. Minidumps go to a temporary file, are read back as bytes and examined by offset, for
 * a forked child, for this process and for a fresh run of this program. That fresh run branches
 * off in a static initialiser, before the tests, and ends with `_exit`.
 */
#include <windbghelp_dbghelp.h>

#include <windbghelp_exception.h>
#include <winbase_lasterror.h>
#include <winbase_module.h>
#include <winbase_process.h>

#include <gtest/gtest.h>

#include <sys/mman.h>
#define UNW_LOCAL_ONLY
#include <libunwind.h>

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// Functions with known names and places for the look-ups; external, not
// inlined, and each doing work after its call so that no call becomes a
// jump.
constexpr unsigned k_PLAIN_FUNCTION_LINE = __LINE__ + 1;
extern "C" __attribute__((noinline)) int dbghelpTestPlainFunction(int n)
{
    return n * 3 + 1;
}

namespace dbghelptest {

// The tests spell this function's mangled name out: `_ZN11dbghelptest15mangledFunctionEi` holds
// the lengths 11 and 15 of the two names and `i` for the `int` parameter. Renaming it or changing
// its signature means changing those strings too.
__attribute__((noinline)) int mangledFunction(int n)
{
    return n * 5 + 2;
}

}  // namespace dbghelptest

namespace {

// The loaded module and its entry points. Only `module` has an initial value, so the function
// pointers mean nothing until `load` has filled them.
struct Library {
    HMODULE                    module = nullptr;
    SymSetOptionsFn            setOptions;
    SymInitializeFn            initialize;
    SymCleanupFn               cleanup;
    SymFromAddrFn              fromAddr;
    SymGetLineFromAddr64Fn     lineFromAddr;
    StackWalk64Fn              stackWalk;
    SymFunctionTableAccess64Fn functionTable;
    SymGetModuleBase64Fn       moduleBase;
    UnDecorateSymbolNameFn     undecorate;

    // The member's own pointer type is deduced as `FN`, so the cast follows the declaration. A
    // failed ASSERT returns from this function only, and `load` then goes on to the next name.
    template <class FN>
    void find(FN *fn, const char *name)
    {
        *fn = reinterpret_cast<FN>(GetProcAddress(module, name));
        ASSERT_NE(nullptr, *fn) << name;
    }

    // The module must be set before the first `find`, which reads it. This returns void because
    // the ASSERT macros need that; a failure shows in the test's result, not in a return value.
    void load()
    {
        module = LoadLibraryA("dbghelp.dll");
        ASSERT_NE(nullptr, module) << GetLastError();
        find(&setOptions, "SymSetOptions");
        find(&initialize, "SymInitialize");
        find(&cleanup, "SymCleanup");
        find(&fromAddr, "SymFromAddr");
        find(&lineFromAddr, "SymGetLineFromAddr64");
        find(&stackWalk, "StackWalk64");
        find(&functionTable, "SymFunctionTableAccess64");
        find(&moduleBase, "SymGetModuleBase64");
        find(&undecorate, "UnDecorateSymbolName");
    }
};

class DbghelpTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        d_lib.load();
        ASSERT_TRUE(d_lib.initialize(GetCurrentProcess(), nullptr, TRUE));
    }

    // The framework runs this even when `SetUp` failed, so the module may still be null here.
    // Clean-up comes before `FreeLibrary`, because `cleanup` points into the library's code.
    void TearDown() override
    {
        if (d_lib.module) {
            d_lib.cleanup(GetCurrentProcess());
            FreeLibrary(d_lib.module);
        }
    }

    // The name of the symbol at `address`, empty when none.
    std::string symbolAt(DWORD64 address, DWORD64 *displacement = nullptr)
    {
        // The name runs on past the end of the record, so the buffer is larger than the structure.
        // `Name` starts at byte 84 of 88, which leaves 4 + 512 = 516 bytes from there, enough for
        // the 512 promised in `MaxNameLen`. The alignment makes the cast below valid.
        alignas(SYMBOL_INFO) char buffer[sizeof(SYMBOL_INFO) + 512] = {};
        SYMBOL_INFO *info  = reinterpret_cast<SYMBOL_INFO *>(buffer);
        info->SizeOfStruct = sizeof(SYMBOL_INFO);
        info->MaxNameLen   = 512;
        DWORD64 disp       = 0;
        // A failed look-up gives an empty string and leaves the caller's `displacement` as it was.
        if (!d_lib.fromAddr(GetCurrentProcess(), address, &disp, info)) {
            return std::string();
        }
        if (displacement) {
            *displacement = disp;
        }
        // The conversion to `std::string` copies the name out before the local buffer goes away.
        return info->Name;
    }

    Library d_lib;
};

// The library takes addresses as 64-bit integers. The parameter type fits the two look-up
// functions above, which both take and return `int`.
DWORD64 addressOf(int (*function)(int))
{
    return reinterpret_cast<DWORD64>(function);
}

TEST_F(DbghelpTest, SymbolsByAddressWithDisplacementAndUndecoration)
{
    // Without `SYMOPT_UNDNAME` the library must return names as the symbol table has them, so the
    // mangled form is expected until the options change below.
    d_lib.setOptions(SYMOPT_DEFERRED_LOADS | SYMOPT_LOAD_LINES | SYMOPT_NO_PROMPTS);
    // A starting value other than 0 shows that the library really stored the 0 expected for an
    // address at the function's start.
    DWORD64 displacement = 99;
    EXPECT_EQ("dbghelpTestPlainFunction",
              symbolAt(addressOf(&dbghelpTestPlainFunction), &displacement));
    EXPECT_EQ(0u, displacement);
    // An address three bytes into the function must still find that function, with the distance
    // from its start as the displacement.
    EXPECT_EQ("_ZN11dbghelptest15mangledFunctionEi",
              symbolAt(addressOf(&dbghelptest::mangledFunction) + 3, &displacement));
    EXPECT_EQ(3u, displacement);

    // The same address now gives the readable form: the option takes effect for later look-ups
    // without another initialisation.
    d_lib.setOptions(SYMOPT_UNDNAME | SYMOPT_LOAD_LINES);
    EXPECT_EQ("dbghelptest::mangledFunction(int)",
              symbolAt(addressOf(&dbghelptest::mangledFunction)));

    // A name longer than the room is cut and terminated.
    alignas(SYMBOL_INFO) char buffer[sizeof(SYMBOL_INFO) + 8] = {};
    SYMBOL_INFO *info  = reinterpret_cast<SYMBOL_INFO *>(buffer);
    info->SizeOfStruct = sizeof(SYMBOL_INFO);
    // `MaxNameLen` counts the terminator: a room of 5 holds the four characters "dbgh" and the
    // closing zero. The buffer has more space than that, so the cut comes from the field and not
    // from the buffer's end.
    info->MaxNameLen   = 5;
    ASSERT_TRUE(d_lib.fromAddr(GetCurrentProcess(),
                               addressOf(&dbghelpTestPlainFunction), nullptr, info));
    EXPECT_STREQ("dbgh", info->Name);
    // A cut name does not spoil the rest of the record; the null displacement pointer in the call
    // above is accepted as well.
    EXPECT_EQ(addressOf(&dbghelpTestPlainFunction), info->Address);
}

TEST_F(DbghelpTest, FailuresSetTheCallersLastError)
{
    alignas(SYMBOL_INFO) char buffer[sizeof(SYMBOL_INFO) + 64] = {};
    SYMBOL_INFO *info  = reinterpret_cast<SYMBOL_INFO *>(buffer);
    info->SizeOfStruct = sizeof(SYMBOL_INFO);
    info->MaxNameLen   = 64;
    const DWORD64 address = addressOf(&dbghelpTestPlainFunction);

    // One refused look-up: the arguments that vary and the error expected. `what` labels the
    // failure message.
    struct Case {
        const char *what;
        HANDLE      process;
        DWORD64     address;
        ULONG       size;
        DWORD       error;
    };
    // Each row has one thing wrong and the rest valid, so the error can be traced to that one
    // cause. The last row uses a good address and a good handle with a size of 20, less than the
    // 88 bytes of the record.
    const Case cases[] = {
        {"unmapped address", GetCurrentProcess(), 16, sizeof(SYMBOL_INFO), ERROR_INVALID_ADDRESS},
        {"high address", GetCurrentProcess(), 0xffff800000000000ULL, sizeof(SYMBOL_INFO),
         ERROR_INVALID_ADDRESS},
        {"other process", reinterpret_cast<HANDLE>(0x40), address, sizeof(SYMBOL_INFO),
         ERROR_INVALID_HANDLE},
        {"short record", GetCurrentProcess(), address, 20, ERROR_INVALID_PARAMETER},
    };
    for (const Case &c : cases) {
        // The last error is cleared before each call, so that a value left by the previous row
        // cannot pass for this one's.
        SetLastError(0);
        info->SizeOfStruct = c.size;
        EXPECT_FALSE(d_lib.fromAddr(c.process, c.address, nullptr, info)) << c.what;
        EXPECT_EQ(c.error, GetLastError()) << c.what;
    }

    // The line look-up reports an address without data by the same error as the symbol look-up.
    IMAGEHLP_LINE64 line = {};
    line.SizeOfStruct    = sizeof line;
    SetLastError(0);
    EXPECT_FALSE(d_lib.lineFromAddr(GetCurrentProcess(), 16, nullptr, &line));
    EXPECT_EQ(ERROR_INVALID_ADDRESS, GetLastError());

    // After clean-up nothing is looked up until the next initialisation.
    ASSERT_TRUE(d_lib.cleanup(GetCurrentProcess()));
    // The loop's last row left 20 in the size field. It is put back so that the refusal below can
    // come only from the clean-up.
    info->SizeOfStruct = sizeof(SYMBOL_INFO);
    EXPECT_FALSE(d_lib.fromAddr(GetCurrentProcess(), address, nullptr, info));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    // A second clean-up without an initialisation between them fails too.
    EXPECT_FALSE(d_lib.cleanup(GetCurrentProcess()));
    // The same loaded library can be initialised again, and the look-up refused a moment ago then
    // succeeds. This also leaves the library initialised for `TearDown`.
    ASSERT_TRUE(d_lib.initialize(GetCurrentProcess(), nullptr, FALSE));
    EXPECT_TRUE(d_lib.fromAddr(GetCurrentProcess(), address, nullptr, info));
}

TEST_F(DbghelpTest, SourceLineOfAnAddress)
{
    const int firstLine = __LINE__ + 1;
    const int lineValue = dbghelpTestPlainFunction(2);
    EXPECT_EQ(7, lineValue);
    // The function's own line is near the top of this file.
    IMAGEHLP_LINE64 line = {};
    line.SizeOfStruct    = sizeof line;
    // Again a value that the library must overwrite; it is compared below with a distance computed
    // from the returned line address.
    DWORD displacement   = 77;
    ASSERT_TRUE(d_lib.lineFromAddr(GetCurrentProcess(),
                                   addressOf(&dbghelpTestPlainFunction),
                                   &displacement, &line));
    // The path is copied because the record's pointer is into the library's own storage, which
    // lasts only until clean-up.
    const std::string file = line.FileName;
    EXPECT_NE(std::string::npos, file.find("windbghelp_dbghelp.t.cpp")) << file;
    // The constant is `__LINE__ + 1` taken just above the function, so lines inserted between the
    // two use up part of this range. The four lines allowed, from the constant to 3 more, are the
    // signature, the opening brace, the body and the closing brace.
    EXPECT_GE(line.LineNumber, k_PLAIN_FUNCTION_LINE);
    EXPECT_LE(line.LineNumber, k_PLAIN_FUNCTION_LINE + 3);
    // The displacement is counted from the first address of the line's code, not from the start of
    // the function.
    EXPECT_EQ(addressOf(&dbghelpTestPlainFunction) - line.Address, displacement);
    EXPECT_LT(k_PLAIN_FUNCTION_LINE, static_cast<unsigned>(firstLine));
}

TEST_F(DbghelpTest, ModuleBaseIsTheLoadersModuleHandle)
{
    // A module handle and a module base are the same number here, so the library's answer can be
    // compared directly with the handle that winbase gives for the program.
    const DWORD64 program = reinterpret_cast<DWORD64>(GetModuleHandleA(nullptr));
    EXPECT_EQ(program,
              d_lib.moduleBase(GetCurrentProcess(), addressOf(&dbghelpTestPlainFunction)));
    // The library is asked about one of its own functions, so the answer must be the handle that
    // `LoadLibraryA` returned for it.
    const DWORD64 self = d_lib.moduleBase(
        GetCurrentProcess(), reinterpret_cast<DWORD64>(d_lib.moduleBase));
    EXPECT_EQ(reinterpret_cast<DWORD64>(d_lib.module), self);
    EXPECT_EQ(0u, d_lib.moduleBase(GetCurrentProcess(), 16));
    // The function-table look-up answers with the start of the function that holds the address:
    // four bytes in still gives the function's own address. An address in no function gives null.
    EXPECT_EQ(reinterpret_cast<PVOID>(&dbghelpTestPlainFunction),
              d_lib.functionTable(GetCurrentProcess(),
                                  addressOf(&dbghelpTestPlainFunction) + 4));
    EXPECT_EQ(nullptr, d_lib.functionTable(GetCurrentProcess(), 16));
}

TEST_F(DbghelpTest, UndecoratesMangledNamesAndKeepsOthers)
{
    char out[64];
    // The result is the length without the terminator: 5 for "foo()". A name that is not mangled
    // is copied unchanged.
    EXPECT_EQ(5u, d_lib.undecorate("_Z3foov", out, sizeof out, UNDNAME_COMPLETE));
    EXPECT_STREQ("foo()", out);
    EXPECT_EQ(4u, d_lib.undecorate("main", out, sizeof out, UNDNAME_COMPLETE));
    EXPECT_STREQ("main", out);
    // The room counts the terminator, so 3 characters of room hold "fo" and a zero, and the
    // returned length is 2, the part that was written.
    EXPECT_EQ(2u, d_lib.undecorate("_Z3foov", out, 3, UNDNAME_COMPLETE));
    EXPECT_STREQ("fo", out);
    EXPECT_EQ(0u, d_lib.undecorate(nullptr, out, sizeof out, UNDNAME_COMPLETE));
}

// The walk: the chain walkInner <- walkMiddle <- walkOuter, captured in the
// innermost.
Library             *g_walkLib = nullptr;
// The walking functions take no arguments, so the library and the result pass through globals. The
// test must set `g_walkLib` and clear this list before it calls them.
std::vector<DWORD64> g_walked;
// Volatile, so the compiler must keep each update. An update after a call keeps that call from
// becoming a jump, which would remove the caller's frame from the walk.
volatile int         g_sink    = 0;

extern "C" __attribute__((noinline)) void dbghelpWalkInner()
{
    CONTEXT context;
    // The context must be captured in this function itself: the first frame the walk reports is
    // the one the registers describe.
    RtlCaptureContext(&context);
    STACKFRAME64 frame;
    // The record carries the walk's state from one call to the next, so it is cleared once before
    // the loop and never inside it.
    std::memset(&frame, 0, sizeof frame);
    // The walk normally ends when the library returns FALSE. The limit of 64 frames ends the loop
    // even if that never happens.
    while (g_walked.size() < 64 &&
           g_walkLib->stackWalk(IMAGE_FILE_MACHINE_AMD64, GetCurrentProcess(),
                                GetCurrentThread(), &frame, &context, nullptr,
                                g_walkLib->functionTable, g_walkLib->moduleBase,
                                nullptr)) {
        g_walked.push_back(frame.AddrPC.Offset);
    }
    g_sink = g_sink + 1;
}

extern "C" __attribute__((noinline)) void dbghelpWalkMiddle()
{
    dbghelpWalkInner();
    g_sink = g_sink + 1;
}

extern "C" __attribute__((noinline)) void dbghelpWalkOuter()
{
    dbghelpWalkMiddle();
    g_sink = g_sink + 1;
}

TEST_F(DbghelpTest, StackWalkFromACapturedContext)
{
    g_walkLib = &d_lib;
    g_walked.clear();
    dbghelpWalkOuter();
    // Four frames are the least that the checks below index: the three chained functions and the
    // body of this test.
    ASSERT_GE(g_walked.size(), 4u);
    EXPECT_EQ("dbghelpWalkInner", symbolAt(g_walked[0]));
    EXPECT_EQ("dbghelpWalkMiddle", symbolAt(g_walked[1]));
    EXPECT_EQ("dbghelpWalkOuter", symbolAt(g_walked[2]));
    // The test's body is a member function of a generated class, so its symbol is longer than the
    // test's name and only a part of it is compared.
    EXPECT_NE(std::string::npos, symbolAt(g_walked[3]).find("StackWalkFromACapturedContext"))
        << symbolAt(g_walked[3]);

    // Wrong machine type or a missing record: refused.
    CONTEXT      context = {};
    STACKFRAME64 frame   = {};
    RtlCaptureContext(&context);
    SetLastError(0);
    // An I386 machine type is refused even though the frame and the context are valid; the second
    // call has the right machine type and a null frame.
    EXPECT_FALSE(d_lib.stackWalk(IMAGE_FILE_MACHINE_I386, GetCurrentProcess(), nullptr,
                                 &frame, &context, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    EXPECT_FALSE(d_lib.stackWalk(IMAGE_FILE_MACHINE_AMD64, GetCurrentProcess(), nullptr,
                                 nullptr, &context, nullptr, nullptr, nullptr, nullptr));
}

// libunwind's own stepping, the plain walk that StackWalk64 must give
// frame for frame.  Loaded privately, so that its unwinder names do not
// enter the program's scope.
struct PlainUnwinder {
    int (*getContext)(unw_context_t *);
    int (*initLocal)(unw_cursor_t *, unw_context_t *);
    int (*step)(unw_cursor_t *);
    int (*getReg)(unw_cursor_t *, unw_regnum_t, unw_word_t *);

    // Returns false when the library or one of its four functions is missing. The handle is not
    // closed, because the function pointers stay in use after the return.
    bool load()
    {
        void *library = dlopen("libunwind.so.8", RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            return false;
        }
        // These are the names that the `unw_` macros stand for on x86-64 when only local unwinding
        // is chosen. They are written out because the macros would refer to linked functions
        // instead of this private copy.
        getContext = reinterpret_cast<decltype(getContext)>(dlsym(library, "_Ux86_64_getcontext"));
        initLocal  = reinterpret_cast<decltype(initLocal)>(dlsym(library, "_ULx86_64_init_local"));
        step       = reinterpret_cast<decltype(step)>(dlsym(library, "_ULx86_64_step"));
        getReg     = reinterpret_cast<decltype(getReg)>(dlsym(library, "_ULx86_64_get_reg"));
        return getContext && initLocal && step && getReg;
    }
};

// The registers a step gives back, in one frame.
typedef std::array<DWORD64, 8> Registers;

// The input and the two results of one comparison. It owns neither the library nor the unwinder,
// which must outlive it. Both lists leave out the frame that did the walking, so equal indexes
// mean the same frame.
struct TwoWalks {
    Library               *lib;
    const PlainUnwinder   *plain;
    int                    bareFrameAt;  // the depth that passes through a bare frame
    std::vector<Registers> walked;       // through StackWalk64
    std::vector<Registers> stepped;      // through libunwind
};

// A frame without unwind tables, as hand-written or generated code has:
// calls `function(argument)` with a frame pointer and no call-frame notes.
extern "C" void dbghelpTestBareFrame(void (*function)(void *), void *argument);
// By the x86-64 calling convention the function arrives in rdi and the argument in rsi. The
// function moves to rax first, because rdi must then carry the argument. The push of rbp also
// brings the stack to the 16-byte alignment that a call needs. Without `.cfi` directives the
// assembler writes no unwind entry, which is the purpose of this frame; adding them would defeat
// the test.
asm(R"(
    .text
    .globl dbghelpTestBareFrame
    .type dbghelpTestBareFrame, @function
dbghelpTestBareFrame:
    push %rbp
    mov %rsp, %rbp
    mov %rdi, %rax
    mov %rsi, %rdi
    call *%rax
    pop %rbp
    ret
    .size dbghelpTestBareFrame, .-dbghelpTestBareFrame
)");

// Both walks from here: each lists the frames after this one.
__attribute__((noinline)) void walkBothWays(TwoWalks *walks)
{
    unw_context_t registers;
    unw_cursor_t  cursor;
    // The context is taken in this frame, so the first step of the cursor already leads to the
    // caller.
    walks->plain->getContext(&registers);
    walks->plain->initLocal(&cursor, &registers);
    // The order must match the list of context fields stored for `StackWalk64` below, since the
    // two arrays are compared element by element.
    const unw_regnum_t numbers[8] = {UNW_X86_64_RIP, UNW_X86_64_RSP, UNW_X86_64_RBP,
                                     UNW_X86_64_RBX, UNW_X86_64_R12, UNW_X86_64_R13,
                                     UNW_X86_64_R14, UNW_X86_64_R15};
    // A register that libunwind no longer knows (past a frame without unwind
    // tables) keeps its last value, as a step leaves the context's.
    Registers known = {};
    // A positive result means that there was another frame; 0 marks the end of the stack and a
    // negative value an error, and both end the loop.
    while (walks->plain->step(&cursor) > 0) {
        for (int i = 0; i < 8; ++i) {
            unw_word_t value = 0;
            if (walks->plain->getReg(&cursor, numbers[i], &value) == 0) {
                known[i] = value;
            }
        }
        // An instruction pointer of 0 is no frame, so the walk ends before it is recorded.
        if (known[0] == 0) {
            break;
        }
        walks->stepped.push_back(known);
    }

    CONTEXT context;
    // The second walk starts from its own capture in this same function. Every call of `stackWalk`
    // rewrites the context with the registers of the frame it reports, which is what gets
    // recorded.
    RtlCaptureContext(&context);
    STACKFRAME64 frame;
    std::memset(&frame, 0, sizeof frame);
    bool first = true;
    while (walks->lib->stackWalk(IMAGE_FILE_MACHINE_AMD64, GetCurrentProcess(),
                                 GetCurrentThread(), &frame, &context, nullptr,
                                 walks->lib->functionTable, walks->lib->moduleBase,
                                 nullptr)) {
        // `StackWalk64` reports the current frame first, while the cursor above began with the
        // caller. The first result is dropped so that both lists start at the same frame.
        if (!first) {
            walks->walked.push_back({context.Rip, context.Rsp, context.Rbp, context.Rbx,
                                     context.R12, context.R13, context.R14, context.R15});
        }
        first = false;
    }
    // Work after the last call, for the same reason as in the named call chain.
    g_sink = g_sink + 1;
}

// Frames of two shapes on the way down, chosen by the bits of `shape`: one
// addressed from a frame pointer (a variable-length array) and one that
// keeps values in callee-saved registers across its call.
__attribute__((noinline)) int descendMixed(int depth, unsigned shape, TwoWalks *walks);

// The array's length is known only at run time, so the compiler has to address this frame from a
// frame pointer. Only shapes with the lowest bit set come here: shape 5 gives 8 + 5 * 16 = 88
// bytes. The volatile read after the call keeps the array and the frame alive.
__attribute__((noinline)) int descendWithArray(int depth, unsigned shape, TwoWalks *walks)
{
    volatile char pad[8 + (shape & 7) * 16];
    pad[0] = char(depth);
    // The shape is rotated right by one bit, so each level is chosen by the next bit and the
    // pattern repeats after 32 levels. Shape 5 becomes 0x80000002, whose lowest bit is 0, and the
    // next level takes the other kind of frame.
    const int below = descendMixed(depth - 1, shape >> 1 | shape << 31, walks);
    return below + pad[0];
}

__attribute__((noinline)) int descendWithValues(int depth, unsigned shape, TwoWalks *walks)
{
    // Values of this depth's own in the callee-saved registers, which this
    // frame must save and its callers' frames get back by unwinding.
    const std::uint64_t mark = 0x1000u * std::uint64_t(depth);
    // At depth 3 the mark is 0x3000, so rbx gets 0x3000 and r12 to r15 get 0x3001 to 0x3004.
    // Naming the registers as changed makes the compiler save the caller's values in this frame,
    // and a wrong unwinding step shows as a value of the wrong depth.
    asm volatile("mov %0, %%rbx\n\tlea 1(%0), %%r12\n\tlea 2(%0), %%r13\n\t"
                 "lea 3(%0), %%r14\n\tlea 4(%0), %%r15"
                 :
                 : "r"(mark)
                 : "rbx", "r12", "r13", "r14", "r15");
    // These values are used again after the call, so the compiler has to keep them across it. The
    // arithmetic is unsigned, which wraps without undefined behaviour however deep the descent
    // goes.
    const unsigned a = unsigned(g_sink + depth), b = a * 3, c = b ^ unsigned(depth),
                   d = shape + c;
    const int below = descendMixed(depth - 1, shape >> 1 | shape << 31, walks);
    // The mask keeps 15 bits, so the sum converts to a non-negative `int` at every depth.
    return int((unsigned(below) + a + b + c + d) & 0x7FFF);
}

// Carries three arguments through the bare frame, which can pass only one pointer. It lives in the
// frame of `descendMixed`, which waits until the call returns.
struct Descent {
    int       depth;
    unsigned  shape;
    TwoWalks *walks;
};

// Picks the descent up again on the far side of the bare frame, with the depth already lowered by
// one.
void descendFromBareFrame(void *argument)
{
    const Descent &descent = *static_cast<const Descent *>(argument);
    descendMixed(descent.depth, descent.shape, descent.walks);
}

// Chooses the next frame and does both walks at the bottom. Depth 0 is tested first, so a
// `bareFrameAt` of 0 never matches and means no bare frame.
int descendMixed(int depth, unsigned shape, TwoWalks *walks)
{
    if (depth == 0) {
        walkBothWays(walks);
        return 0;
    }
    if (depth == walks->bareFrameAt) {
        // The bare frame takes the place of one level. With depth 10 and the bare frame at 5,
        // levels 10 to 6 are ordinary, level 5 goes through the bare frame and the descent
        // continues at 4, so the condition holds only once.
        Descent descent{depth - 1, shape, walks};
        dbghelpTestBareFrame(descendFromBareFrame, &descent);
        // The volatile read comes after the call and keeps this frame on the stack during it.
        return g_sink;
    }
    return (shape & 1) ? descendWithArray(depth, shape, walks)
                       : descendWithValues(depth, shape, walks);
}

// Every frame's registers, and the end of the stack, as libunwind's own
// steps give them: at depths on both sides of the walk's recorded
// stretches, on the main thread and on another, and through a frame
// without unwind tables (at the given depth; 0 for none).
TEST_F(DbghelpTest, StackWalkGivesLibunwindsFramesAtEveryDepth)
{
    PlainUnwinder plain;
    ASSERT_TRUE(plain.load()) << dlerror();
    // Pairs of total depth and depth of the bare frame. The bare frame is tried near the bottom,
    // as in {100, 2}, and further up, as in {100, 60}.
    const struct {
        int depth;
        int bareFrameAt;
    } cases[] = {{1, 0},   {58, 0},  {59, 0},  {60, 0},  {61, 0},   {62, 0},  {63, 0},
                 {64, 0},  {250, 0}, {254, 0}, {255, 0}, {256, 0},  {700, 0}, {10, 5},
                 {100, 2}, {100, 60}, {400, 100}};
    for (const bool otherThread : {false, true}) {
        for (const auto [depth, bareFrameAt] : cases) {
            TwoWalks walks{&d_lib, &plain, bareFrameAt, {}, {}};
            // Gives each depth its own mix of frames, the same in every run. The product wraps at
            // 32 bits: depth 1 gives 0x3c6ef372, whose lowest bit is 0, so that descent starts
            // with a frame of saved values.
            const unsigned shape = 0x9e3779b9u * unsigned(depth + 1);
            if (otherThread) {
                // The thread is joined at once, so the lambda may capture locals by reference and
                // the results are complete when they are read below.
                std::thread([&] { descendMixed(depth, shape, &walks); }).join();
            }
            else {
                descendMixed(depth, shape, &walks);
            }
            const std::string where = std::string(otherThread ? "other thread" : "main thread") +
                                      ", depth " + std::to_string(depth) + ", bare frame at " +
                                      std::to_string(bareFrameAt);
            // Guards against two walks that agree because both stopped early: each level of the
            // descent must have given at least one frame.
            ASSERT_GT(walks.stepped.size(), std::size_t(depth)) << where;
            // Equal lengths mean that both walks saw the same end of the stack, and they make the
            // common index below valid for both lists.
            ASSERT_EQ(walks.stepped.size(), walks.walked.size()) << where;
            for (std::size_t i = 0; i < walks.stepped.size(); ++i) {
                ASSERT_EQ(walks.stepped[i], walks.walked[i]) << where << ", frame " << i;
            }
        }
    }
}

// A plain test without the fixture, which would load the complete library. Finding `StackWalk64`
// first shows that the file did load, so the next look-up fails because of the missing function.
TEST(DbghelpIncompleteTest, LacksOneEntryPoint)
{
    HMODULE module = LoadLibraryA("dbghelpincomplete.dll");
    ASSERT_NE(nullptr, module) << GetLastError();
    EXPECT_NE(nullptr, GetProcAddress(module, "StackWalk64"));
    EXPECT_EQ(nullptr, GetProcAddress(module, "SymGetModuleBase64"));
    EXPECT_EQ(ERROR_PROC_NOT_FOUND, GetLastError());
    FreeLibrary(module);
}

}  // namespace

namespace {

// The build id of the loaded object from the file `path`, from its notes.
std::string buildIdOf(const char *path)
{
    // Takes the path into the callback and the build id out of it, through the single `void *`
    // that `dl_iterate_phdr` passes on.
    struct Search {
        const char *path;
        std::string id;
    } search = {path, std::string()};
    dl_iterate_phdr(
        [](dl_phdr_info *info, std::size_t, void *data) {
            Search *s = static_cast<Search *>(data);
            // The comparison is exact, so the path must be spelled as the loader has it, such as
            // the `dli_fname` of `dladdr`.
            if (!info->dlpi_name || std::strcmp(info->dlpi_name, s->path) != 0) {
                return 0;
            }
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr) &ph = info->dlpi_phdr[i];
                if (ph.p_type != PT_NOTE) {
                    continue;
                }
                // The segment is read in memory, where it lies at the object's load address plus
                // its virtual address.
                const char *p   = reinterpret_cast<const char *>(info->dlpi_addr + ph.p_vaddr);
                const char *end = p + ph.p_memsz;
                // A note header must fit completely before the segment's end to be read.
                while (p + sizeof(ElfW(Nhdr)) <= end) {
                    const ElfW(Nhdr) *note = reinterpret_cast<const ElfW(Nhdr) *>(p);
                    const char *name = p + sizeof *note;
                    // Name and description are each padded to 4 bytes: a length of 5 takes 8, a
                    // length of 4 stays 4. The same rounding leads to the next note below.
                    const char *desc = name + ((note->n_namesz + 3) & ~3u);
                    // The name length of 4 counts the zero after "GNU", so comparing 4 bytes
                    // includes the terminator.
                    if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 &&
                        std::memcmp(name, "GNU", 4) == 0) {
                        s->id.assign(desc, note->n_descsz);
                    }
                    p = desc + ((note->n_descsz + 3) & ~3u);
                }
            }
            // A value other than 0 ends the iteration, so the search stops at the first matching
            // object that has a build id.
            return s->id.empty() ? 0 : 1;
        },
        &search);
    return search.id;
}

TEST_F(DbghelpTest, OlderNamesLoadModuleAndFileIndex)
{
    HMODULE imagehlp = LoadLibraryA("imagehlp.dll");
    ASSERT_NE(nullptr, imagehlp);
    auto getSym = reinterpret_cast<SymGetSymFromAddrFn>(GetProcAddress(imagehlp, "SymGetSymFromAddr"));
    auto loadModule = reinterpret_cast<SymLoadModuleFn>(GetProcAddress(imagehlp, "SymLoadModule"));
    auto init = reinterpret_cast<SymInitializeFn>(GetProcAddress(imagehlp, "SymInitialize"));
    auto cleanup = reinterpret_cast<SymCleanupFn>(GetProcAddress(imagehlp, "SymCleanup"));
    ASSERT_TRUE(getSym && loadModule && init && cleanup);
    for (const char *name : {"StackWalk", "SymFunctionTableAccess", "SymGetModuleBase"}) {
        EXPECT_NE(nullptr, GetProcAddress(imagehlp, name)) << name;
    }
    // This library is initialised and cleaned up through its own functions; the fixture did so
    // only for "dbghelp.dll".
    ASSERT_TRUE(init(GetCurrentProcess(), nullptr, FALSE));

    // As with the newer record, the name continues past the end of the structure, so 64 more bytes
    // follow it and `MaxNameLength` states them.
    alignas(IMAGEHLP_SYMBOL64) char buffer[sizeof(IMAGEHLP_SYMBOL64) + 64] = {};
    IMAGEHLP_SYMBOL64 *symbol = reinterpret_cast<IMAGEHLP_SYMBOL64 *>(buffer);
    symbol->SizeOfStruct      = sizeof(IMAGEHLP_SYMBOL64);
    symbol->MaxNameLength     = 64;
    DWORD64 displacement      = 0;
    ASSERT_TRUE(getSym(GetCurrentProcess(), addressOf(&dbghelpTestPlainFunction) + 2,
                       &displacement, symbol));
    EXPECT_STREQ("dbghelpTestPlainFunction", symbol->Name);
    EXPECT_EQ(2u, displacement);
    EXPECT_EQ(addressOf(&dbghelpTestPlainFunction), symbol->Address);

    // Loading a module finds the loaded object by its file.
    Dl_info libc;
    // The address of a C library function leads to a loaded object other than the program, with
    // its path and base as the loader knows them.
    ASSERT_TRUE(dladdr(reinterpret_cast<void *>(&::getpid), &libc));
    EXPECT_EQ(reinterpret_cast<DWORD64>(libc.dli_fbase),
              loadModule(GetCurrentProcess(), nullptr, libc.dli_fname, nullptr, 0, 0));
    char program[4096];
    ASSERT_NE(0u, GetModuleFileNameA(nullptr, program, sizeof program));
    EXPECT_EQ(reinterpret_cast<DWORD64>(GetModuleHandleA(nullptr)),
              loadModule(GetCurrentProcess(), nullptr, program, nullptr, 0, 0));
    // A file that is not loaded gives base 0 and its own error; the last error is cleared so that
    // the value must come from this call.
    SetLastError(0);
    EXPECT_EQ(0u, loadModule(GetCurrentProcess(), nullptr, "/no/such/file.so", nullptr, 0, 0));
    EXPECT_EQ(ERROR_MOD_NOT_FOUND, GetLastError());

    // The file index is the build id.
    auto index = reinterpret_cast<SymSrvGetFileIndexInfoFn>(
        GetProcAddress(d_lib.module, "SymSrvGetFileIndexInfo"));
    ASSERT_NE(nullptr, index);
    SYMSRV_INDEX_INFO info;
    std::memset(&info, 0, sizeof info);
    info.sizeofstruct = sizeof info;
    ASSERT_TRUE(index(libc.dli_fname, &info, 0));
    const std::string id = buildIdOf(libc.dli_fname);
    // The GUID holds 16 bytes, so the build id must have at least that many for the comparison to
    // stay inside it.
    ASSERT_GE(id.size(), 16u);
    EXPECT_EQ(0, std::memcmp(&info.guid, id.data(), 16));
    EXPECT_EQ(0u, info.age);
    EXPECT_NE(nullptr, std::strstr(info.file, "libc")) << info.file;
    EXPECT_GT(info.size, 0u);

    struct Case {
        const char *file;
        DWORD       size;
        DWORD       error;
    };
    // A missing file, a file that exists but is not ELF, and a good file with a size field too
    // small for the record: each has its own error.
    const Case cases[] = {{"/no/such/file", sizeof info, ERROR_FILE_NOT_FOUND},
                          {"/proc/self/cmdline", sizeof info, ERROR_NOT_FOUND},
                          {libc.dli_fname, 8, ERROR_INVALID_PARAMETER}};
    for (const Case &c : cases) {
        info.sizeofstruct = c.size;
        SetLastError(0);
        EXPECT_FALSE(index(c.file, &info, 0)) << c.file;
        EXPECT_EQ(c.error, GetLastError()) << c.file;
    }
    // Cleaned up before it is unloaded, as in `TearDown`, because the function pointer leads into
    // the library.
    cleanup(GetCurrentProcess());
    FreeLibrary(imagehlp);
}

}  // namespace

// ---- minidumps

namespace {

// A written dump, read back: its streams by type.
struct Dump {
    // The whole file. The offsets inside a dump count from its first byte, so they index this
    // directly; it is empty when the dump could not be read back.
    std::vector<unsigned char> bytes;

    // Copies the value out, because offsets in a dump need not be aligned for `T`. A read past the
    // end gives zero, so a short dump fails an expectation instead of reading outside the buffer,
    // and a count read there makes its loop run zero times.
    template <class T>
    T at(std::size_t offset) const
    {
        T value{};
        if (offset + sizeof value <= bytes.size()) {
            std::memcpy(&value, &bytes[offset], sizeof value);
        }
        return value;
    }

    // The stream's location; {0, 0} when absent.
    std::pair<std::uint32_t, std::uint32_t> stream(std::uint32_t type) const
    {
        // The header has the number of streams at byte 8 and the directory's offset at 12. Each
        // entry has 12 bytes: type, size, offset. With the directory at 32, entry 2 starts at 56,
        // its size is at 60 and its offset at 64. The pair is returned with the offset first, the
        // reverse of the file's order.
        const std::uint32_t count     = at<std::uint32_t>(8);
        const std::uint32_t directory = at<std::uint32_t>(12);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::size_t entry = directory + 12 * i;
            if (at<std::uint32_t>(entry) == type) {
                return {at<std::uint32_t>(entry + 8), at<std::uint32_t>(entry + 4)};
            }
        }
        return {0, 0};
    }

    // A dump string is a 32-bit length in bytes followed by 16-bit characters. A length of 12
    // therefore means 6 characters from `rva + 4`. Each is narrowed to one byte, which is right
    // for ASCII only.
    std::string text(std::uint32_t rva) const  // an ASCII dump string
    {
        std::string result;
        const std::uint32_t length = at<std::uint32_t>(rva);
        for (std::uint32_t i = 0; i < length / 2; ++i) {
            result += static_cast<char>(at<std::uint16_t>(rva + 4 + 2 * i));
        }
        return result;
    }
};

// Writes a dump of process `pid` to a temporary file and returns its bytes. `ok` is set on every
// path; an early return leaves it FALSE with an empty dump.
Dump writeDump(DWORD pid, const MINIDUMP_EXCEPTION_INFORMATION *exception, BOOL *ok,
               MINIDUMP_TYPE type = MiniDumpNormal)
{
    HMODULE module = LoadLibraryA("dbghelp.dll");
    auto    write  = reinterpret_cast<MiniDumpWriteDumpFn>(
                                      GetProcAddress(module, "MiniDumpWriteDump"));
    Dump    dump;
    *ok = FALSE;
    if (!write) {
        ADD_FAILURE() << "no MiniDumpWriteDump";
        return dump;
    }
    FILE *file = std::tmpfile();
    // The library takes the file as a handle whose value is the descriptor number.
    const int fd = ::fileno(file);
    *ok = write(GetCurrentProcess(), pid, reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd)),
                type, exception, nullptr, nullptr);
    // The size comes from the end of the file, and `pread` then reads from offset 0 wherever the
    // position stands. A short read clears the bytes, so no test examines half a dump.
    const off_t size = ::lseek(fd, 0, SEEK_END);
    dump.bytes.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
    if (!dump.bytes.empty() && ::pread(fd, dump.bytes.data(), dump.bytes.size(), 0) != size) {
        dump.bytes.clear();
    }
    // Closing the temporary file also deletes it, so the bytes must have been read by now.
    std::fclose(file);
    return dump;
}

std::string selfPath()
{
    char          path[4096];
    // `readlink` writes no terminator, so the string is built from the returned length; a failure
    // gives an empty path.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return std::string(path, n > 0 ? static_cast<std::size_t>(n) : 0);
}

// The module row of `path`: its offset in the dump, or 0.
std::size_t moduleRow(const Dump &dump, const std::string &path)
{
    const auto          list  = dump.stream(MINIDUMP_STREAM_MODULE_LIST);
    const std::uint32_t count = dump.at<std::uint32_t>(list.first);
    for (std::uint32_t i = 0; i < count; ++i) {
        // The rows follow the 4-byte count and take 108 bytes each, so row 1 starts 112 bytes into
        // the stream. Byte 20 of a row has the offset of the module's name. A result of 0 can mean
        // "not found" because the dump's header lies there.
        const std::size_t row = list.first + 4 + 108 * i;
        if (dump.text(dump.at<std::uint32_t>(row + 20)) == path) {
            return row;
        }
    }
    return 0;
}

}  // namespace

TEST(MiniDumpTest, ChildDumpHoldsItsWaitingThreadsStackAndModules)
{
    // The child waits in a read with a marker on its stack.
    static const char k_MARKER[] = "minidump stack marker 7f3a";
    int pipes[2];
    ASSERT_EQ(0, ::pipe(pipes));
    const pid_t child = ::fork();
    if (child == 0) {
        // Volatile and filled byte by byte, so the marker really lies on the child's stack. It is
        // read again after the wait, which keeps it alive while the dump is made.
        volatile char marker[sizeof k_MARKER];
        for (std::size_t i = 0; i < sizeof k_MARKER; ++i) {
            marker[i] = k_MARKER[i];
        }
        char c;
        ssize_t ignored = ::read(pipes[0], &c, 1);
        (void)ignored;
        ::_exit(marker[0] == 'm' ? 0 : 1);
    }
    // Until it waits in its read (system call 0).
    const std::string syscall = "/proc/" + std::to_string(child) + "/syscall";
    // At most 500 tries with 10 ms between them, about 5 seconds. The dump is taken afterwards
    // even if the child was never seen waiting.
    for (int i = 0; i < 500; ++i) {
        char  text[16] = "";
        FILE *in       = std::fopen(syscall.c_str(), "r");
        // The kernel's file starts with the number of the call that the process is blocked in. The
        // space in "0 " belongs to the comparison, so only the number 0 itself matches.
        const bool waiting = in && std::fgets(text, sizeof text, in) &&
                             std::strncmp(text, "0 ", 2) == 0;
        if (in) {
            std::fclose(in);
        }
        if (waiting) {
            break;
        }
        ::usleep(10000);
    }
    BOOL       ok   = FALSE;
    const Dump dump = writeDump(static_cast<DWORD>(child), nullptr, &ok);
    // The byte ends the child's read. The child is released and reaped before the dump's result is
    // tested, so a failed dump leaves no process waiting.
    ASSERT_EQ(1, ::write(pipes[1], "x", 1));
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(pipes[0]);
    ::close(pipes[1]);
    ASSERT_TRUE(ok) << GetLastError();

    EXPECT_EQ(MINIDUMP_SIGNATURE, dump.at<std::uint32_t>(0));
    // Only the low 16 bits are the format's version; the high half is left to the writer.
    EXPECT_EQ(MINIDUMP_VERSION, dump.at<std::uint32_t>(4) & 0xFFFF);
    EXPECT_EQ(4u, dump.at<std::uint32_t>(8));  // no exception stream
    EXPECT_EQ(0u, dump.stream(MINIDUMP_STREAM_EXCEPTION).first);
    const auto system = dump.stream(MINIDUMP_STREAM_SYSTEM_INFO);
    ASSERT_NE(0u, system.first);
    EXPECT_EQ(MINIDUMP_PROCESSOR_AMD64, dump.at<std::uint16_t>(system.first));
    EXPECT_EQ(0u, dump.text(dump.at<std::uint32_t>(system.first + 24)).find("Linux "));

    // The child's thread (the only one but for a sanitizer's), with its
    // stack pointer and stack.
    const auto          threads = dump.stream(MINIDUMP_STREAM_THREAD_LIST);
    const std::uint32_t count   = dump.at<std::uint32_t>(threads.first);
    std::size_t         thread  = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        // The rows have 48 bytes and start with the thread id. The id of a process's main thread
        // equals the process id, so the child's pid finds it.
        if (dump.at<std::uint32_t>(threads.first + 4 + 48 * i) ==
            static_cast<std::uint32_t>(child)) {
            thread = threads.first + 4 + 48 * i;
        }
    }
    ASSERT_NE(0u, thread);
    const std::uint64_t stackStart = dump.at<std::uint64_t>(thread + 24);
    const std::uint32_t stackSize  = dump.at<std::uint32_t>(thread + 32);
    const std::uint32_t stackRva   = dump.at<std::uint32_t>(thread + 36);
    const std::uint32_t contextRva = dump.at<std::uint32_t>(thread + 44);
    ASSERT_EQ(MINIDUMP_CONTEXT_AMD64_SIZE, dump.at<std::uint32_t>(thread + 40));
    // With no exception given, the thread's record claims only the control registers as valid.
    EXPECT_EQ(MINIDUMP_CONTEXT_AMD64_CONTROL, dump.at<std::uint32_t>(contextRva + 48));
    // The saved stack begins exactly at the thread's stack pointer.
    EXPECT_EQ(stackStart, dump.at<std::uint64_t>(contextRva + 152));  // rsp
    ASSERT_GT(stackSize, 0u);
    // The sum is made in `size_t`, so two large 32-bit values cannot wrap and pass the check.
    ASSERT_LE(std::size_t(stackRva) + stackSize, dump.bytes.size());
    const std::string stack(dump.bytes.begin() + stackRva,
                            dump.bytes.begin() + stackRva + stackSize);
    EXPECT_NE(std::string::npos, stack.find(k_MARKER));

    // The memory list names the same stack.
    const auto          memory = dump.stream(MINIDUMP_STREAM_MEMORY_LIST);
    const std::uint32_t ranges = dump.at<std::uint32_t>(memory.first);
    bool                listed = false;
    for (std::uint32_t i = 0; i < ranges; ++i) {
        // The rows have 16 bytes: an 8-byte address, a 4-byte size and a 4-byte file offset. All
        // three must match the thread's, so the list points at the same bytes and not at a second
        // copy.
        const std::size_t range = memory.first + 4 + 16 * i;
        listed = listed || (stackStart == dump.at<std::uint64_t>(range) &&
                            stackSize == dump.at<std::uint32_t>(range + 8) &&
                            stackRva == dump.at<std::uint32_t>(range + 12));
    }
    EXPECT_TRUE(listed);

    // The program among the modules, at its base, with a debug record.
    const std::size_t row = moduleRow(dump, selfPath());
    ASSERT_NE(0u, row);
    Dl_info info;
    ASSERT_NE(0, ::dladdr(reinterpret_cast<void *>(&dbghelpTestPlainFunction), &info));
    EXPECT_EQ(reinterpret_cast<std::uint64_t>(info.dli_fbase), dump.at<std::uint64_t>(row));
    const std::uint32_t cvSize = dump.at<std::uint32_t>(row + 76);
    const std::uint32_t cvRva  = dump.at<std::uint32_t>(row + 80);
    // The debug record has a 4-byte signature, a 16-byte GUID and a 4-byte age, 24 bytes together,
    // and then the file name. More than 24 therefore means that a name field is present.
    ASSERT_GT(cvSize, 24u);
    EXPECT_EQ(MINIDUMP_CV_SIGNATURE, dump.at<std::uint32_t>(cvRva));
}

TEST(MiniDumpTest, OwnDumpWithAnExceptionHoldsItsContextAndRecord)
{
    CONTEXT context;
    std::memset(&context, 0, sizeof context);
    // These registers are a snapshot. The thread runs on afterwards, so the checks below can tell
    // whether the dump used the given context or the thread's later state.
    RtlCaptureContext(&context);
    EXCEPTION_RECORD record;
    std::memset(&record, 0, sizeof record);
    record.ExceptionCode    = EXCEPTION_ACCESS_VIOLATION;
    record.ExceptionAddress = reinterpret_cast<PVOID>(context.Rip);
    // For an access violation the two parameters are the kind of access, where 1 is a write, and
    // the address that was touched.
    record.NumberParameters = 2;
    record.ExceptionInformation[0] = 1;
    record.ExceptionInformation[1] = 0x10;
    EXCEPTION_POINTERS                   pointers = {&record, &context};
    // FALSE because `pointers` is an address in the process that calls the library, even though
    // that process is also the target here.
    const MINIDUMP_EXCEPTION_INFORMATION exception = {static_cast<DWORD>(::gettid()), &pointers,
                                                      FALSE};
    BOOL       ok   = FALSE;
    const Dump dump = writeDump(GetCurrentProcessId(), &exception, &ok);
    ASSERT_TRUE(ok) << GetLastError();
    // The four streams of a plain dump and the exception's.
    EXPECT_EQ(5u, dump.at<std::uint32_t>(8));

    const auto stream = dump.stream(MINIDUMP_STREAM_EXCEPTION);
    ASSERT_NE(0u, stream.first);
    EXPECT_EQ(static_cast<std::uint32_t>(::gettid()), dump.at<std::uint32_t>(stream.first));
    // The exception record starts 8 bytes into the stream. Its parameters start at byte 40 with 8
    // bytes each, so the second one, 0x10, is read at 48.
    EXPECT_EQ(EXCEPTION_ACCESS_VIOLATION, dump.at<std::uint32_t>(stream.first + 8));
    EXPECT_EQ(context.Rip, dump.at<std::uint64_t>(stream.first + 24));
    EXPECT_EQ(2u, dump.at<std::uint32_t>(stream.first + 32));
    EXPECT_EQ(0x10u, dump.at<std::uint64_t>(stream.first + 48));
    const std::uint32_t contextRva = dump.at<std::uint32_t>(stream.first + 164);
    ASSERT_EQ(MINIDUMP_CONTEXT_AMD64_SIZE, dump.at<std::uint32_t>(stream.first + 160));
    EXPECT_EQ(MINIDUMP_CONTEXT_AMD64_FULL, dump.at<std::uint32_t>(contextRva + 48));
    EXPECT_EQ(context.Rip, dump.at<std::uint64_t>(contextRva + 248));
    EXPECT_EQ(context.Rsp, dump.at<std::uint64_t>(contextRva + 152));
    EXPECT_EQ(context.Rbx, dump.at<std::uint64_t>(contextRva + 144));

    // The exception's thread in the list points at the same context.
    const auto    threads = dump.stream(MINIDUMP_STREAM_THREAD_LIST);
    const std::uint32_t count = dump.at<std::uint32_t>(threads.first);
    bool found = false;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t thread = threads.first + 4 + 48 * i;
        if (dump.at<std::uint32_t>(thread) == static_cast<std::uint32_t>(::gettid())) {
            found = true;
            // The thread's row and the exception stream share one stored context, and the thread's
            // saved stack starts at the stack pointer of that context.
            EXPECT_EQ(contextRva, dump.at<std::uint32_t>(thread + 44));
            EXPECT_EQ(context.Rsp, dump.at<std::uint64_t>(thread + 24));
        }
    }
    EXPECT_TRUE(found);
}

namespace {

// The full-memory target is a fresh run of this program, not the test
// process itself: a sanitizer's runtime grows this process's readable
// mappings by the test, and a copy of them all made the dump take minutes
// and gigabytes under load.  The fresh run, told by its environment, holds
// an exception in 32-bit layouts below 4 GiB and a marker, reports the
// page's address and waits for its release before the tests would start.
const char k_FULL_MEMORY_TARGET[] = "WINDBGHELP_TEST_FULL_MEMORY_TARGET";

// Returns at once in an ordinary run. When the environment names two descriptors, this process
// becomes the dump target and never returns: it ends in `_exit`, so no test runs in it.
void fullMemoryTargetIfAsked()
{
    const char *fds = std::getenv(k_FULL_MEMORY_TARGET);
    int         report = -1, release = -1;
    if (!fds || std::sscanf(fds, "%d,%d", &report, &release) != 2) {
        return;
    }
    // `MAP_32BIT` places the page in the low 2 GiB, so its address fits the 32-bit pointers
    // written below.
    unsigned char *low = static_cast<unsigned char *>(::mmap(nullptr, 4096, PROT_READ | PROT_WRITE,
                                                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0));
    if (low == MAP_FAILED) {
        ::_exit(2);
    }
    auto put = [low](std::size_t at, std::uint32_t value) { std::memcpy(low + at, &value, 4); };
    const std::uint32_t base = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(low));
    // The page starts with two 32-bit pointers, to a record at byte 16 and a context at byte 128.
    // The 80-byte record ends at 96 and the 716-byte context at 844, so they do not overlap and
    // stay inside the 4096 bytes.
    put(0, base + 16);           // record
    put(4, base + 128);          // context
    put(16, 0xC0000094);         // integer divide by zero
    put(16 + 12, 0x00401234);    // its address
    put(16 + 16, 1);
    put(16 + 20, 0x77);
    put(128 + 184, 0x00401234);  // eip
    put(128 + 196, 0x0012ff00);  // esp
    put(128 + 176, 0xaaaa5555);  // eax
    std::string marker = "full memory marker ";
    // The pid ties the marker to this one process. The test can form the same text, because
    // `execv` keeps the pid that `fork` returned to it.
    marker += std::to_string(::getpid());
    // The volatile read in the exit status below keeps the string in memory until the release.
    volatile const char *kept = marker.c_str();
    // A page the program asks to keep out of dumps, written in place.
    char *hidden = static_cast<char *>(::mmap(nullptr, 4096, PROT_READ | PROT_WRITE,
                                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (hidden == MAP_FAILED || ::madvise(hidden, 4096, MADV_DONTDUMP) != 0) {
        ::_exit(2);
    }
    std::snprintf(hidden, 4096, "kept out of dumps %d", static_cast<int>(::getpid()));
    // The address is reported last, when the page, the marker and the hidden page are all in
    // place, so the test may start its dump as soon as it has read it.
    const bool reported = ::write(report, &base, sizeof base) == ssize_t(sizeof base);
    char       c;
    // Waits here while dumps are taken. If the other end is closed without a byte, the read
    // returns 0 and the process still ends, with status 1.
    const bool released = reported && ::read(release, &c, 1) == 1;
    ::_exit(released && kept[0] == 'f' ? 0 : 1);
}

// The call runs while this variable is initialised, before the program's tests start. The comma
// expression is there only to give the variable a value.
const int k_FULL_MEMORY_TARGET_RUN = (fullMemoryTargetIfAsked(), 0);

// The fresh run of this program as a dump target: its process, and the
// address of its low page (0 when it did not start).
struct FullMemoryTarget {
    pid_t         pid     = -1;
    std::uint32_t low     = 0;
    int           release = -1;

    // Starts the target and waits for its report. On a failure it returns with `pid` at -1 or
    // `low` at 0, and the test checks both.
    FullMemoryTarget()
    {
        int report[2], hold[2];
        if (::pipe(report) != 0 || ::pipe(hold) != 0) {
            return;
        }
        // The descriptor numbers and the path are turned into strings before the fork, so the
        // child only has to set the variable and execute. Pipe ends made by `pipe` stay open
        // across `execv`, so the numbers remain valid in the new program.
        const std::string fds = std::to_string(report[1]) + "," + std::to_string(hold[0]);
        const std::string self = selfPath();
        pid = ::fork();
        if (pid == 0) {
            ::setenv(k_FULL_MEMORY_TARGET, fds.c_str(), 1);
            char *const argv[] = {const_cast<char *>(self.c_str()), nullptr};
            ::execv(self.c_str(), argv);
            ::_exit(3);
        }
        ::close(report[1]);
        ::close(hold[0]);
        release = hold[1];
        // The parent has closed its copy of the writing end, so a child that dies before its
        // report gives end of file here instead of an endless wait. A partial read is turned into
        // 0 as well.
        if (pid > 0 && ::read(report[0], &low, sizeof low) != ssize_t(sizeof low)) {
            low = 0;
        }
        ::close(report[0]);
    }

    // The byte goes out before `waitpid`, which would otherwise wait for a process that is itself
    // waiting.
    ~FullMemoryTarget()
    {
        if (release >= 0) {
            ssize_t ignored = ::write(release, "x", 1);
            (void)ignored;
            ::close(release);
        }
        if (pid > 0) {
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
    }

    // A copy would release, close and reap the same process a second time.
    FullMemoryTarget(const FullMemoryTarget &)            = delete;
    FullMemoryTarget &operator=(const FullMemoryTarget &) = delete;
};

}  // namespace

TEST(MiniDumpTest, TargetPointersInTheirShortLayoutAndFullMemory)
{
    // The exception as a 32-bit process holds it: pointers, an 80-byte
    // record and a 716-byte context, all below 4 GiB, in the target.
    (void)k_FULL_MEMORY_TARGET_RUN;
    const FullMemoryTarget target;
    ASSERT_GT(target.pid, 0);
    ASSERT_NE(0u, target.low);
    const std::string marker = "full memory marker " + std::to_string(target.pid);
    // The pointer is an address in the target and is never followed in this process. TRUE says so
    // and also chooses the 32-bit layouts.
    const MINIDUMP_EXCEPTION_INFORMATION exception = {
        static_cast<DWORD>(target.pid),
        reinterpret_cast<EXCEPTION_POINTERS *>(static_cast<std::uintptr_t>(target.low)), TRUE};
    BOOL       ok   = FALSE;
    const Dump dump = writeDump(static_cast<DWORD>(target.pid), &exception, &ok,
                                MiniDumpWithFullMemory);
    ASSERT_TRUE(ok) << GetLastError();
    // The four streams of a plain dump, the exception's and the 64-bit memory list.
    EXPECT_EQ(6u, dump.at<std::uint32_t>(8));
    EXPECT_EQ(std::uint64_t(MiniDumpWithFullMemory), dump.at<std::uint64_t>(24));
    const auto stream = dump.stream(MINIDUMP_STREAM_EXCEPTION);
    ASSERT_NE(0u, stream.first);
    // The dump stores the record in its 64-bit form whatever the source: the 32-bit address
    // 0x00401234 is read back here as an 8-byte value, and the parameter 0x77 moves from byte 20
    // of the source record to byte 40 of the stream.
    EXPECT_EQ(0xC0000094u, dump.at<std::uint32_t>(stream.first + 8));
    EXPECT_EQ(0x00401234u, dump.at<std::uint64_t>(stream.first + 24));
    EXPECT_EQ(1u, dump.at<std::uint32_t>(stream.first + 32));
    EXPECT_EQ(0x77u, dump.at<std::uint64_t>(stream.first + 40));
    const std::uint32_t contextRva = dump.at<std::uint32_t>(stream.first + 164);
    EXPECT_EQ(0x00401234u, dump.at<std::uint64_t>(contextRva + 248));
    // The 32-bit eax arrives in the slot of rax with its upper half zero, as eip did in that of
    // rip.
    EXPECT_EQ(0xaaaa5555u, dump.at<std::uint64_t>(contextRva + 120));

    // Every readable region: the marker's bytes are in the list's data.
    const auto memory = dump.stream(MINIDUMP_STREAM_MEMORY64_LIST);
    ASSERT_NE(0u, memory.first);
    // This list has an 8-byte count, one 8-byte data offset and then rows of 16 bytes, address and
    // size. The regions' data lie one after another from that offset: with sizes 4096 and 8192,
    // the second region starts 4096 bytes in and the total is 12288.
    const std::uint64_t ranges  = dump.at<std::uint64_t>(memory.first);
    const std::uint64_t dataRva = dump.at<std::uint64_t>(memory.first + 8);
    EXPECT_GT(ranges, 2u);
    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i < ranges; ++i) {
        total += dump.at<std::uint64_t>(memory.first + 16 + 16 * i + 8);
    }
    EXPECT_EQ(dump.bytes.size(), dataRva + total) << "the data run to the file's end";
    // Searched in place: a byte-wise copy of the data costs more than the dump.
    ASSERT_LE(dataRva, dump.bytes.size());
    const std::string_view bytes(reinterpret_cast<const char *>(dump.bytes.data()) + dataRva,
                                 dump.bytes.size() - dataRva);
    EXPECT_NE(std::string_view::npos, bytes.find(marker));
    // Memory the program marked to keep out of dumps stays out (as in the
    // kernel's core dumps: secrets, and the sanitizers' own large tables).
    EXPECT_EQ(std::string_view::npos,
              bytes.find("kept out of dumps " + std::to_string(target.pid)));

    // Without full memory there is no such list.
    const Dump normal = writeDump(static_cast<DWORD>(target.pid), &exception, &ok);
    EXPECT_EQ(0u, normal.stream(MINIDUMP_STREAM_MEMORY64_LIST).first);
}

// The two refusals are told apart by their errors: a process that cannot be found is a bad
// parameter, and a file that is not open is a bad handle.
TEST(MiniDumpTest, FailuresAreReported)
{
    HMODULE module = LoadLibraryA("dbghelp.dll");
    auto    write  = reinterpret_cast<MiniDumpWriteDumpFn>(
                                      GetProcAddress(module, "MiniDumpWriteDump"));
    ASSERT_NE(nullptr, write);
    FILE     *file = std::tmpfile();
    // A valid file is used with the missing process and a valid process with the missing file, so
    // each call has only one thing wrong. The process number lies above the largest pid that Linux
    // gives out.
    HANDLE    fd   = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(::fileno(file)));
    // No such process.
    EXPECT_FALSE(write(GetCurrentProcess(), 2147480000u, fd, MiniDumpNormal, nullptr, nullptr,
                       nullptr));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    // No file.
    EXPECT_FALSE(write(GetCurrentProcess(), GetCurrentProcessId(),
                       reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(987654)),
                       MiniDumpNormal, nullptr, nullptr, nullptr));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    std::fclose(file);
}
