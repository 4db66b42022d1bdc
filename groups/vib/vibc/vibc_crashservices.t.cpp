#include <vibc_crashservices.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using vibc::CrashServices;

void writeName(char *buffer, int size, void *userData)
{
    std::snprintf(buffer, static_cast<std::size_t>(size), "name=%s", static_cast<const char *>(userData));
}

void writeNothing(char *buffer, int, void *)
{
    EXPECT_EQ('\0', buffer[0]) << "the buffer is cleared before each call";
}

std::string readAll(FILE *file)
{
    std::rewind(file);
    std::string text;
    char        chunk[256];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
        text.append(chunk, n);
    }
    return text;
}

TEST(CrashServicesTest, CallbacksRunInOrderEachAnnouncedAndEnded)
{
    FILE *file = std::tmpfile();
    ASSERT_NE(nullptr, file);
    char                              first[] = "one", second[] = "two";
    const CrashServices::Callback     callbacks[] = {
        {&writeName, first}, {&writeNothing, nullptr}, {&writeName, second}};
    std::vector<char> buffer(CrashServices::k_CALLBACK_BUFFER_SIZE, 'x');
    CrashServices::runCallbacks(::fileno(file), callbacks, 3, "version", buffer.data());
    const std::string text = readAll(file);
    char              expected[512];
    std::snprintf(expected, sizeof expected,
                  "Calling version callback 0x%016lx\nname=one\n"
                  "Calling version callback 0x%016lx\n\n"
                  "Calling version callback 0x%016lx\nname=two\n",
                  reinterpret_cast<unsigned long>(&writeName), reinterpret_cast<unsigned long>(&writeNothing),
                  reinterpret_cast<unsigned long>(&writeName));
    EXPECT_EQ(expected, text);
    std::fclose(file);
}

TEST(CrashServicesTest, NoCallbacksWriteNothing)
{
    FILE *file = std::tmpfile();
    ASSERT_NE(nullptr, file);
    std::vector<char> buffer(CrashServices::k_CALLBACK_BUFFER_SIZE);
    CrashServices::runCallbacks(::fileno(file), nullptr, 0, "extra data", buffer.data());
    EXPECT_EQ("", readAll(file));
    std::fclose(file);
}

}  // namespace
