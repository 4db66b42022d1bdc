#include <kvocrashmon/vibc/vibc_errorlogreport.h>

#include <winbase_handles.h>
#include <winbase_process.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using kvocrashmon::vibc::ClientException;
using kvocrashmon::vibc::ErrorLogReport;

void putWord(std::vector<unsigned char> *bytes, std::size_t at, std::uint32_t value)
{
    std::memcpy(bytes->data() + at, &value, sizeof value);
}

struct ClientCopy {
    std::vector<unsigned char> record  = std::vector<unsigned char>(ClientException::k_RECORD_SIZE);
    std::vector<unsigned char> context = std::vector<unsigned char>(ClientException::k_CONTEXT_SIZE);
    ClientCopy(std::uint32_t code, std::uint32_t address, std::uint32_t segment)
    {
        putWord(&record, 0, code);
        putWord(&record, 12, address);
        putWord(&context, 188, segment);
    }
    ClientException exception() const { return {record.data(), context.data()}; }
};

std::string preamble(HANDLE process, const ClientException &exception)
{
    std::vector<char> buffer(ErrorLogReport::k_CLIENT_BUFFER_SIZE);
    const int n = ErrorLogReport::writeErrorLogPreamble(buffer.data(), int(buffer.size()), process, exception);
    return std::string(buffer.data(), std::size_t(n));
}

std::string lineStarting(const std::string &text, const std::string &prefix)
{
    const std::size_t at = text.find(prefix);
    return std::string::npos == at ? std::string() : text.substr(at, text.find('\n', at) - at);
}

// The host version is read once per process: this suite sets it first.
class ErrorLogReportTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ::setenv("HALVORN_OSTREL_VERSION", std::string(40, 'v').c_str(), 1); }
    void SetUp() override { d_process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, ::getpid()); }
    void TearDown() override { CloseHandle(d_process); }
    HANDLE d_process = nullptr;
};

TEST_F(ErrorLogReportTest, ClientPreambleLines)
{
    const ClientCopy  copy(0xC0000005, 0x00401234, 0x23);
    const std::string text = preamble(d_process, copy.exception());
    EXPECT_EQ(0u, text.find("Application exception occurred at: 0023:00401234.\n"
                            "Exception number: C0000005 (access_violation).\n"
                            "When:        "));
    for (const char *label : {"Version:     ", "Package:     ", "Build:       ", "System up:   ", "GMT:         "}) {
        EXPECT_NE(std::string::npos, text.find(std::string("\n") + label)) << label;
    }
    EXPECT_NE(std::string::npos, text.find(" day(s) ")) << text;
    EXPECT_NE(std::string::npos, text.find("GMT:         ") );
    EXPECT_EQ(".0", lineStarting(text, "GMT:").substr(lineStarting(text, "GMT:").size() - 2));
    EXPECT_EQ("vemt_version:overflow", lineStarting(text, "vemt_version:"));
    EXPECT_EQ("process_name: kvocrashmon_vibc.t", lineStarting(text, "process_name:"));
    EXPECT_NE(std::string::npos, lineStarting(text, "module_path: /").find("/apps/kvocrashmon/vibc"));
    char pid[32];
    std::snprintf(pid, sizeof pid, "PID:         0x%8.8x\n", unsigned(::getpid()));
    EXPECT_EQ(text.size() - std::strlen(pid), text.rfind(pid)) << "the last line";

    // The version read first stays.
    ::setenv("HALVORN_OSTREL_VERSION", "7.1", 1);
    EXPECT_EQ("vemt_version:overflow", lineStarting(preamble(d_process, copy.exception()), "vemt_version:"));
    EXPECT_STREQ("overflow", ErrorLogReport::hostVersion());
}

TEST_F(ErrorLogReportTest, ExceptionNames)
{
    const struct {
        std::uint32_t code;
        const char   *line;
    } cases[] = {
        {0x80000002, "Exception number: 80000002 (datatype_misaligment)."},
        {0xC00000FD, "Exception number: C00000FD (stack overflow)."},
        {0xC0000094, "Exception number: C0000094 (integer divide by zero)."},
        {0x12345678, "Exception number: 12345678 (invalid exception)."},
    };
    for (const auto &c : cases) {
        const ClientCopy copy(c.code, 0, 0);
        EXPECT_EQ(c.line, lineStarting(preamble(d_process, copy.exception()), "Exception number:"));
    }
}

TEST_F(ErrorLogReportTest, OwnPreambleUsesTheOwnContext)
{
    CONTEXT          context{};
    EXCEPTION_RECORD record{};
    context.SegCs           = 0x33;
    record.ExceptionCode    = 0xC0000005;
    record.ExceptionAddress = reinterpret_cast<PVOID>(0x7F0012345678ull);
    EXCEPTION_POINTERS pointers{&record, &context};
    std::vector<char>  buffer(ErrorLogReport::k_OWN_BUFFER_SIZE);
    const int n = ErrorLogReport::writeErrorLogPreamble(buffer.data(), int(buffer.size()), GetCurrentProcess(), &pointers);
    const std::string text(buffer.data(), std::size_t(n));
    char expected[96];
    std::snprintf(expected, sizeof expected, "Application exception occurred at: 0033:%p.\n", record.ExceptionAddress);
    EXPECT_EQ(0u, text.find(expected));
    EXPECT_EQ("process_name: kvocrashmon_vibc.t", lineStarting(text, "process_name:"));
}

TEST_F(ErrorLogReportTest, NeverWritesPastTheBuffer)
{
    const ClientCopy copy(0xC0000005, 1, 2);
    for (int size : {0, 1, 40, 200}) {
        std::vector<char> buffer(256, 'Z');
        const int n = ErrorLogReport::writeErrorLogPreamble(buffer.data(), size, d_process, copy.exception());
        EXPECT_LE(n, size < 1 ? 0 : size - 1) << size;
        for (int i = size; i < 256; ++i) {
            ASSERT_EQ('Z', buffer[std::size_t(i)]) << size << " at " << i;
        }
    }
}

std::string details(HANDLE process, const ClientException &exception)
{
    std::vector<char> buffer(ErrorLogReport::k_CLIENT_BUFFER_SIZE);
    const int n = ErrorLogReport::writeErrorLogDetails(buffer.data(), int(buffer.size()), process, exception);
    return std::string(buffer.data(), std::size_t(n));
}

TEST_F(ErrorLogReportTest, ClientDetailsInOrder)
{
    ClientCopy copy(0xC0000005, 0x00401234, 0x23);
    putWord(&copy.context, 176, 0x11111111);  // eax
    putWord(&copy.context, 184, 0x00401234);  // eip
    putWord(&copy.context, 196, 0x0012ff00);  // esp
    putWord(&copy.context, 192, 0x00000246);  // zero, parity, interrupts
    const std::string text = details(d_process, copy.exception());
    const std::vector<std::string> order = {
        "Private Bytes:     ", "Working Set:       ", "Virtual Used:      ", "Virtual Reserved:  ",
        "Virtual Committed: ", "Virtual Free:      ", "Virtual Total:     ", "Largest Virtual Free Block: ",
        "Total Free Block Count:     ", "\nModule       Version", "\neax=11111111 ",
        "\neip=00401234 esp=0012ff00 ", "\ncs=0023  ", "Unable to initialize symbol engine\n"};
    std::size_t at = 0;
    for (const std::string &piece : order) {
        const std::size_t found = text.find(piece, at);
        ASSERT_NE(std::string::npos, found) << piece << "\n" << text;
        at = found;
    }
    EXPECT_EQ(text.size(), at + std::strlen("Unable to initialize symbol engine\n")) << "the last line";
    EXPECT_NE(std::string::npos, text.find("kvocrashmon_vibc.t")) << "the module report names the program";
}

TEST_F(ErrorLogReportTest, ShortRegistersAndRawStack)
{
    ClientCopy copy(0, 0, 0x1b);
    const std::uint32_t words[] = {0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};  // edi esi ebx edx ecx eax
    for (int i = 0; i < 6; ++i) {
        putWord(&copy.context, 156 + 4 * std::size_t(i), words[i]);
    }
    putWord(&copy.context, 180, 0xbbbb);               // ebp
    putWord(&copy.context, 192, (1u << 11) | (1u << 0) | (3u << 12));
    putWord(&copy.context, 200, 0x2b);                 // ss
    char      buffer[1024];
    const int n = ErrorLogReport::formatRegisters32(buffer, sizeof buffer, copy.context.data());
    EXPECT_EQ("eax=0000000f ebx=0000000c ecx=0000000e edx=0000000d esi=0000000b edi=0000000a\n"
              "eip=00000000 esp=00000000 ebp=0000bbbb iopl=3         ov up di pl nz na pe cy\n"
              "cs=001b  ss=002b  ds=0000  es=0000  fs=0000  gs=0000             efl=00003801\n",
              std::string(buffer, std::size_t(n)));

    // A stack pointer nothing is mapped at.
    const int m = ErrorLogReport::formatRawStack32(buffer, sizeof buffer, d_process, copy.context.data());
    EXPECT_EQ("\nFailed to read stack: 299\n", std::string(buffer, std::size_t(m)));
}

TEST_F(ErrorLogReportTest, OwnDetailsCarryTheBackTrace)
{
    CONTEXT context;
    std::memset(&context, 0, sizeof context);
    RtlCaptureContext(&context);
    EXCEPTION_RECORD record{};
    record.ExceptionCode = 0xC0000005;
    EXCEPTION_POINTERS pointers{&record, &context};
    std::vector<char>  buffer(ErrorLogReport::k_OWN_BUFFER_SIZE);
    const int n = ErrorLogReport::writeErrorLogDetails(buffer.data(), int(buffer.size()), GetCurrentProcess(), &pointers);
    const std::string text(buffer.data(), std::size_t(n));
    EXPECT_NE(std::string::npos, text.find("Virtual Used:"));
    EXPECT_NE(std::string::npos, text.find("*----> Stack Back Trace <----*\n")) << text.substr(0, 4000);
    EXPECT_NE(std::string::npos, text.find("*----> Raw Stack Dump <----*"));
}

// A child that has ended but is not reaped yet: its process is still
// there, with no module left to list.
struct EndedChild {
    pid_t pid = ::fork();
    EndedChild()
    {
        if (pid == 0) {
            ::_exit(0);
        }
        siginfo_t info{};
        ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT);
    }
    ~EndedChild() { ::waitpid(pid, nullptr, 0); }
};

TEST_F(ErrorLogReportTest, AnUnreadableFirstModuleEndsItsOwnLine)
{
    EndedChild        child;
    ASSERT_GT(child.pid, 0);
    std::vector<char> buffer(ErrorLogReport::k_CLIENT_BUFFER_SIZE);
    const int n = ErrorLogReport::generateModuleReport(buffer.data(), int(buffer.size()),
                                                       static_cast<unsigned long>(child.pid));
    EXPECT_EQ("generateModuleReport: Module32First() failed, err=18\n\n",
              std::string(buffer.data(), std::size_t(n)));
}

}  // namespace
