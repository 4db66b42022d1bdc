#include <vibu_fileinfoutil.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace vibu {
namespace {

const int k_DOS_HEADER_SIZE = 64;
const int k_NT_HEADER_OFFSET_FIELD = 60;  // 32-bit offset of the NT headers
const int k_NT_HEADERS_SIZE = 248;
const int k_TIME_STAMP_FIELD = 8;  // in the NT headers: after signature,
                                   // machine and section count

const char *const k_MONTHS[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Closes the file on every path out of `readLinkTime`.
class FileCloser {
  public:
    explicit FileCloser(int fd) : d_fd(fd) {}
    FileCloser(const FileCloser &) = delete;
    FileCloser &operator=(const FileCloser &) = delete;
    ~FileCloser() { ::close(d_fd); }

  private:
    int d_fd;
};

// Reads exactly `size` bytes; false on an error or an early end of file.
bool readFully(int fd, unsigned char *buffer, int size)
{
    int done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, buffer + done, size - done);
        if (n < 0 && EINTR == errno) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<int>(n);
    }
    return true;
}

std::uint32_t littleEndian32(const unsigned char *bytes)
{
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

}  // close unnamed namespace

int FileInfoUtil::fileVersion(char *, const char *)
{
    // Version resources are a property of the other platform's executable
    // format; an ELF file has none, and a file without one gives -1.
    return -1;
}

int FileInfoUtil::readLinkTime(char *date, char *time, const char *fileName)
{
    const int fd = ::open(fileName, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 1;
    }
    FileCloser    closer(fd);
    unsigned char dosHeader[k_DOS_HEADER_SIZE];
    if (!readFully(fd, dosHeader, k_DOS_HEADER_SIZE)) {
        return 2;
    }
    // The field is a signed 32-bit offset from the start of the file.
    const std::int32_t ntOffset =
        static_cast<std::int32_t>(littleEndian32(dosHeader + k_NT_HEADER_OFFSET_FIELD));
    if (ntOffset < 0 || ::lseek(fd, ntOffset, SEEK_SET) < 0) {
        return 3;
    }
    unsigned char ntHeaders[k_NT_HEADERS_SIZE];
    if (!readFully(fd, ntHeaders, k_NT_HEADERS_SIZE)) {
        return 4;
    }
    formatLinkTime(date, time, littleEndian32(ntHeaders + k_TIME_STAMP_FIELD));
    return 0;
}

void FileInfoUtil::formatLinkTime(char *date, char *time, std::uint32_t timeStamp)
{
    // Every 32-bit time stamp falls in the years 1970 to 2106: the texts
    // always fit.
    const std::time_t seconds = static_cast<std::time_t>(timeStamp);
    std::tm           fields = {};
    ::gmtime_r(&seconds, &fields);
    // Unsigned and bounded, so that the compiler sees the texts fit too.
    const unsigned day = static_cast<unsigned>(fields.tm_mday) % 100u;
    const unsigned year = static_cast<unsigned>(fields.tm_year + 1900) % 10000u;
    const unsigned hour = static_cast<unsigned>(fields.tm_hour) % 100u;
    const unsigned minute = static_cast<unsigned>(fields.tm_min) % 100u;
    const unsigned second = static_cast<unsigned>(fields.tm_sec) % 100u;
    std::snprintf(date, k_DATE_SIZE, "%s %02u %u", k_MONTHS[fields.tm_mon % 12], day, year);
    std::snprintf(time, k_TIME_SIZE, "%02u:%02u:%02u", hour, minute, second);
}

int FileInfoUtil::tempPath(std::string *path)
{
    const char *variable = std::getenv("TMPDIR");
    std::string candidate = variable && *variable ? variable : "/tmp/";
    if (candidate.back() != '/') {
        candidate += '/';
    }
    if (candidate.size() < 2 || candidate.size() > static_cast<std::size_t>(k_MAX_TEMP_PATH)) {
        return 1;
    }
    *path = std::move(candidate);
    return 0;
}

}  // namespace vibu
