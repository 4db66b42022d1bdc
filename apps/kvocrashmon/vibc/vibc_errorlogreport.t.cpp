#include <kvocrashmon/vibc/vibc_errorlogreport.h>

#include <winbase_handles.h>
#include <winbase_process.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

}  // namespace
