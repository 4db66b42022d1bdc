/*
 * Tests the text of single frames, the frames and limits of whole traces, and the promise that
 * tracing allocates nothing through `operator new`. Hand-filled frames cover the formatting
 * without any stack walk. The trace tests call through small non-inlined helpers, so that known
 * functions sit at known positions in the output. For the allocation test the global `operator
 * new` is replaced by one that counts on the calling thread while a flag is set.
 */
#include <kofst_stacktraceutil.h>

#include <kofst_capturedstack.h>
#include <kofst_dbghelplibrary.h>
#include <kofst_stackframe.h>

#include <windbghelp_dbghelp.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

// Counts the calling thread's operator new calls while counting is on, to
// show that a trace takes nothing from the process heap.  The address
// sanitizer brings operator new variants of its own, which this pair would
// meet at deallocation: there the count is not taken.
#if defined(__SANITIZE_ADDRESS__)
#define KOFST_COUNT_NEW 0
#else
#define KOFST_COUNT_NEW 1
#endif

namespace {
// Per thread, so allocations made by other threads during the measured trace don't count.
thread_local bool t_counting    = false;
thread_local int  t_allocations = 0;
}  // namespace

#if KOFST_COUNT_NEW
void *operator new(std::size_t size)
{
    if (t_counting) {
        ++t_allocations;
    }
    // `malloc(0)` may return null, which would look like a failure here; `operator new` must give
    // a non-null pointer even for size 0.
    if (void *p = std::malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}

// The replacement pair is new over malloc and delete over free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void operator delete(void *p) noexcept
{
    std::free(p);
}

// The sized form is replaced as well, because the compiler may choose it for a delete expression;
// both forms must release what `malloc` gave.
void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}
#endif

namespace {

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> result;
    std::istringstream       in(text);
    // `getline` drops the line ends, and a final newline adds no empty entry, so the size of the
    // result equals the number of printed frames.
    for (std::string line; std::getline(in, line);) {
        result.push_back(line);
    }
    return result;
}

// Asks the library directly, without the resolver, so the capture test doesn't depend on frame
// resolution. Gives the raw name, or an empty string when no symbol is found.
std::string symbolOf(void *address)
{
    kofst::DbghelpLibrary::setOptions(kofst::DbghelpLibrary::k_SYMBOL_OPTIONS);
    // The name is written behind the fixed part of the structure, so the buffer has 512 extra
    // bytes. `MaxNameLen` tells the library about that room, and `SizeOfStruct` must be set before
    // the call.
    char symbolBuffer[sizeof(SYMBOL_INFO) + 512] = {};
    SYMBOL_INFO *symbol  = reinterpret_cast<SYMBOL_INFO *>(symbolBuffer);
    symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
    symbol->MaxNameLen   = 512;
    DWORD64 displacement = 0;
    if (!kofst::DbghelpLibrary::symFromAddr(reinterpret_cast<DWORD64>(address),
                                            &displacement, symbol)) {
        return std::string();
    }
    return symbol->Name;
}

std::string printed(const kofst::StackFrame &frame, std::ios_base::fmtflags flags = {})
{
    std::ostringstream out;
    // Without flags given, the stream keeps its defaults.
    if (flags) {
        out.flags(flags);
    }
    kofst::StackTraceUtil::printFrame(out, frame);
    // If the hexadecimal setting leaked out of `printFrame`, this would print `ff` and each
    // expected text ending in 255 would fail.
    out << ' ' << 255;  // the stream's own flags are back
    return out.str();
}

TEST(StackTraceUtilTest, PrintFramePieceByPiece)
{
    using Frame = kofst::StackFrame;
    // The setters capture nothing, so the lambdas convert to plain function pointers and each case
    // stays one table entry.
    struct Case {
        const char *what;
        void (*set)(Frame *);
        const char *expected;
    };
    const Case cases[] = {
        {"nothing known", [](Frame *) {}, "--unknown-- 255"},
        {"raw name only", [](Frame *f) { f->setRawSymbolName("_Z1fv"); }, "_Z1fv 255"},
        {"name before raw name",
         [](Frame *f) {
             f->setRawSymbolName("_Z1fv");
             f->setSymbolName("f()");
         },
         "f() 255"},
        {"offset and 64-bit address, no leading zeros",
         [](Frame *f) {
             f->setSymbolOffset(0x0a0);
             f->setAddress(reinterpret_cast<const void *>(0xfedcba9876543210ULL));
         },
         "--unknown--+0xa0 at 0xfedcba9876543210 255"},
        {"offset zero", [](Frame *f) { f->setSymbolOffset(0); }, "--unknown--+0x0 255"},
        {"source with line",
         [](Frame *f) {
             f->setSourceFileName("/src/dir/file.cpp");
             f->setLineNumber(42);
         },
         "--unknown-- source:file.cpp:42 255"},
        {"source with backslashes, line 0 not printed",
         [](Frame *f) {
             f->setSourceFileName("c:\\src\\file.cpp");
             f->setLineNumber(0);
         },
         "--unknown-- source:file.cpp 255"},
        {"source ending in a separator",
         [](Frame *f) {
             f->setSourceFileName("/src/dir/");
             f->setLineNumber(7);
         },
         "--unknown-- source:--unknown--:7 255"},
        {"module of 39 characters whole",
         [](Frame *f) { f->setModuleFileName("/usr/lib/x86_64-linux-gnu/libabcdefg.so"); },
         "--unknown-- in /usr/lib/x86_64-linux-gnu/libabcdefg.so 255"},
        {"module of 40 characters shortened",
         [](Frame *f) { f->setModuleFileName("/usr/lib/x86_64-linux-gnu/libabcdefgh.so"); },
         "--unknown-- in libabcdefgh.so 255"},
    };
    // Guards the boundary: the whole-path case must be exactly one character below the limit of
    // 40, and a miscounted literal would test nothing.
    ASSERT_EQ(39u, std::strlen("/usr/lib/x86_64-linux-gnu/libabcdefg.so"));
    for (const Case &c : cases) {
        Frame frame;
        c.set(&frame);
        EXPECT_EQ(c.expected, printed(frame)) << c.what;
    }

    // The stream's other flags apply to the hexadecimal pieces; the line
    // stays decimal and the flags come back.
    Frame frame;
    frame.setSymbolOffset(0xab);
    frame.setSourceFileName("f.cpp");
    frame.setLineNumber(31);
    // The digits turn uppercase but the `0x` does not, as it is fixed text rather than something
    // the stream makes.
    EXPECT_EQ("--unknown--+0xAB source:f.cpp:31 255",
              printed(frame, std::ios_base::uppercase | std::ios_base::dec));
}

// Work after the call keeps it from becoming a tail call, which would remove this function's frame
// from the trace.
__attribute__((noinline)) int printInto(std::ostream &out, int maxFrames)
{
    kofst::StackTraceUtil::printFormatted(out, maxFrames, true);
    asm volatile("" ::: "memory");
    return 1;
}

TEST(StackTraceUtilTest, PrintFormattedStartsWithItsOwnFrame)
{
    std::ostringstream out;
    // Three lines cover `printFormatted`, `printInto` and the test body, in that order.
    printInto(out, 3);
    const std::vector<std::string> text = lines(out.str());
    ASSERT_EQ(3u, text.size()) << out.str();
    EXPECT_EQ(0u, text[0].find("(0): kofst::StackTraceUtil::printFormatted(std::ostream&, int, "
                               "bool)+0x"))
        << text[0];
    EXPECT_NE(std::string::npos, text[0].find(" source:kofst_stacktraceutil.cpp:")) << text[0];
    // Matches the bare file name, so the program's path must be long enough (40 characters or
    // more) to be shortened; a shorter one is printed with its directories.
    EXPECT_NE(std::string::npos, text[0].find(" in kofst.t")) << text[0];
    EXPECT_EQ(0u, text[1].find("(1): ")) << text[1];
    EXPECT_NE(std::string::npos, text[1].find("printInto")) << text[1];
    EXPECT_NE(std::string::npos, text[1].find(" source:kofst_stacktraceutil.t.cpp:")) << text[1];
    EXPECT_NE(std::string::npos, text[2].find("PrintFormattedStartsWithItsOwnFrame"))
        << text[2];

    // A maximum of 0 prints nothing at all.
    std::ostringstream none;
    printInto(none, 0);
    EXPECT_EQ("", none.str());
}

// The addition after the recursive call means each level needs its own frame; as a tail call the
// recursion could collapse into a loop and leave too few frames.
__attribute__((noinline)) int recurseThenPrint(int depth, std::ostream &out, int maxFrames)
{
    if (depth > 0) {
        const int result = recurseThenPrint(depth - 1, out, maxFrames);
        asm volatile("" ::: "memory");
        return result + 1;
    }
    return printInto(out, maxFrames);
}

TEST(StackTraceUtilTest, NegativeMaximumMeans1024)
{
    std::ostringstream out;
    // Depth 1100 gives 1101 frames of the recursive function alone, more than the limit. The
    // output therefore ends at 1024 lines, numbered 0 to 1023, because of the limit and not
    // because the stack ran out.
    recurseThenPrint(1100, out, -1);
    const std::vector<std::string> text = lines(out.str());
    ASSERT_EQ(1024u, text.size());
    EXPECT_EQ(0u, text[0].find("(0): kofst::StackTraceUtil::printFormatted")) << text[0];
    EXPECT_EQ(0u, text[1023].find("(1023): ")) << text[1023];
}

// Gives the capture a caller with a known name, expected as the second address.
__attribute__((noinline)) int captureHere(void **addresses, int max)
{
    const int n = kofst::StackTraceUtil::captureAddresses(addresses, max);
    asm volatile("" ::: "memory");
    return n;
}

TEST(StackTraceUtilTest, CaptureAddressesFromInsideItself)
{
    void     *addresses[64];
    const int n = captureHere(addresses, 64);
    // At least `captureAddresses`, `captureHere` and the test body must be there.
    ASSERT_GE(n, 3);
    EXPECT_LE(n, 64);
    EXPECT_EQ("_ZN5kofst14StackTraceUtil16captureAddressesEPPvi", symbolOf(addresses[0]));
    EXPECT_NE(std::string::npos, symbolOf(addresses[1]).find("captureHere"));
    // Full 64-bit addresses: the program lies above 4 GiB here.
    EXPECT_GT(reinterpret_cast<std::uintptr_t>(addresses[1]), 0xffffffffULL);

    // The stack is deeper than two frames, so the count must equal the limit exactly.
    EXPECT_EQ(2, captureHere(addresses, 2));
    EXPECT_EQ(0, captureHere(addresses, 0));
}

// A stream over a fixed array: writing to it takes no heap memory.
class FixedBuffer : public std::streambuf {
  public:
    // `overflow` is not overridden, so a write past the end fails the stream instead of growing
    // the buffer.
    FixedBuffer() { setp(d_text, d_text + sizeof d_text - 1); }
    std::string text() const { return std::string(pbase(), pptr()); }

  private:
    char d_text[65536];
};

TEST(StackTraceUtilTest, TraceTakesNothingFromTheHeap)
{
    if (!KOFST_COUNT_NEW) {
        GTEST_SKIP() << "operator new is the address sanitizer's";
    }
    kofst::DbghelpLibrary::load();  // loading the library may allocate
    auto        *buffer = new FixedBuffer;
    std::ostream out(buffer);
    // The first trace may allocate for work done once; counting starts after it, so the test
    // measures a repeated trace.
    printInto(out, 10);  // warm up: the engine reads its modules once
    t_allocations = 0;
    t_counting    = true;
    printInto(out, 10);
    // Switched off before the checks, because the assertions and `text()` may allocate themselves.
    t_counting = false;
    EXPECT_EQ(0, t_allocations);
    EXPECT_NE(std::string::npos, buffer->text().find("printFormatted"));
    delete buffer;
}

}  // namespace
