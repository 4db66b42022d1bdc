/*
 * Checks FilesystemUtil against a real directory tree, using raw system calls and the standard
 * library to set up state and judge results, so the code under test does not vouch for itself.
 * Each test gets its own temporary directory from the fixture, and a derived fixture fills it with
 * a fixed tree for the pattern tests. Many tests walk a table whose rows carry their source line,
 * which the failure messages print. Retry sleeps are replaced by a recorder, so waiting paths run
 * at once and can be counted. Working directory, umask, sleep function and log handler are
 * process-wide, so a test that changes one puts it back.
 */
#include <kems_filesystemutil.h>

#include <kemt_datetime.h>
#include <kyrma_testallocator.h>
#include <kyrs_log.h>
#include <kyrs_violationrecorder.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

typedef kems::FilesystemUtil Fs;

// A fresh directory for each test, removed afterwards (by the standard
// library, so that a fault in the code under test cannot hide).
class FilesystemUtilTest : public ::testing::Test {
  protected:
    // Makes the directory with mkdtemp, which replaces the six X characters inside the string's
    // own buffer. The member is assigned after success, so when creation fails TearDown gets an
    // empty path and not the raw template.
    void SetUp() override
    {
        const char *tmp = std::getenv("TMPDIR");
        // An empty TMPDIR counts as unset; without the second test the template would start at the
        // root directory.
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp")
                          + "/kems_fsutil.XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(templ.data())) << std::strerror(errno);
        d_dir = templ;
    }

    void TearDown() override
    {
        // The error_code overload keeps a failed cleanup from throwing out of TearDown. remove_all
        // deletes links themselves, so links made by a test do not lead it out of the directory.
        std::error_code ignored;
        std::filesystem::remove_all(d_dir, ignored);
    }

    // Joins by plain concatenation with no normalizing, so trailing slashes, doubled slashes,
    // wildcards and invalid bytes reach the code under test exactly as the test wrote them.
    std::string path(const std::string &relative) const
    {
        return d_dir + "/" + relative;
    }

    // Replaces any earlier content. The stream is a temporary, so it is flushed and closed at the
    // end of the statement and the next line of a test already sees the whole file.
    static void write(const std::string &file, const std::string &content)
    {
        std::ofstream(file, std::ios::binary) << content;
    }

    // Gives an empty string for a missing file as well as for an empty one, so a test that must
    // tell them apart also asks present.
    static std::string read(const std::string &file)
    {
        std::ifstream      in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Uses lstat so that a link is judged by itself: a dangling link is present, and a removed
    // link is absent even though its target remains.
    static bool present(const std::string &file)
    {
        struct stat status;
        return 0 == ::lstat(file.c_str(), &status);
    }

    std::string d_dir;
};

// Counts the retry sleeps instead of sleeping; an optional action runs at
// each sleep.
class SleepRecorder {
  public:
    // Installs the recorder and keeps the function it replaces for the destructor. Counts and
    // action are shared by all instances, so they are reset here; a second recorder alive at the
    // same time would wipe the first one's record.
    SleepRecorder()
    : d_previous(Fs::setRetrySleepFunction(&record))
    {
        s_sleeps.clear();
        s_action = nullptr;
    }
    ~SleepRecorder()
    {
        // Puts the earlier function back, then drops the action, whose captures might otherwise
        // outlive the test that set them.
        Fs::setRetrySleepFunction(d_previous);
        s_action = nullptr;
    }

    static const std::vector<int> &sleeps() { return s_sleeps; }
    static void onSleep(std::function<void()> action) { s_action = action; }

  private:
    // Records the sleep before running the action, so the action sees the current sleep already
    // counted: during the second sleep the size is 2.
    static void record(int milliseconds)
    {
        s_sleeps.push_back(milliseconds);
        if (s_action) {
            s_action();
        }
    }

    Fs::SleepFunction                            d_previous;
    // Static because the sleep hook is a plain function pointer and carries no object with it.
    static inline std::vector<int>               s_sleeps;
    static inline std::function<void()>          s_action;
};

// Matches arrive in directory order, which the file system chooses, so lists are sorted before
// they are compared.
std::vector<std::string> sorted(std::vector<std::string> paths)
{
    std::sort(paths.begin(), paths.end());
    return paths;
}

                                // ----------
                                // open
                                // ----------

TEST_F(FilesystemUtilTest, OpenPoliciesCreateTruncateAndGrantAccess)
{
    const bool E = true, M = false;   // the file exists before, or not
    const char *GONE = nullptr;       // the file does not exist after
    struct Case {
        // Serves twice: it names the row in a failure message and makes the row's file name
        // unique, so no row sees what another left behind.
        int                    line;
        bool                   existing;
        Fs::FileOpenPolicy     open;
        Fs::FileIOPolicy       io;
        Fs::FileTruncatePolicy truncate;
        bool                   opens;
        // Null means no file, an empty string means an empty file. For example, the row that opens
        // an existing file with e_OPEN_OR_CREATE, e_WRITE_ONLY and e_KEEP expects success, content
        // still "old", no read access and write access.
        const char            *after;
        bool                   canRead;
        bool                   canWrite;
    } cases[] = {
        // Truncating an existing file needs write access: refused up front.
        {__LINE__, E, Fs::e_OPEN, Fs::e_READ_ONLY,   Fs::e_TRUNCATE, 0, "old", 0, 0},
        {__LINE__, E, Fs::e_OPEN, Fs::e_APPEND_ONLY, Fs::e_TRUNCATE, 0, "old", 0, 0},
        {__LINE__, E, Fs::e_OPEN, Fs::e_READ_APPEND, Fs::e_TRUNCATE, 0, "old", 0, 0},
        {__LINE__, M, Fs::e_OPEN, Fs::e_READ_ONLY,   Fs::e_TRUNCATE, 0, GONE,  0, 0},
        {__LINE__, E, Fs::e_OPEN, Fs::e_READ_ONLY,   Fs::e_KEEP,     1, "old", 1, 0},
        {__LINE__, E, Fs::e_OPEN, Fs::e_WRITE_ONLY,  Fs::e_TRUNCATE, 1, "",    0, 1},
        {__LINE__, E, Fs::e_OPEN, Fs::e_READ_WRITE,  Fs::e_TRUNCATE, 1, "",    1, 1},
        {__LINE__, E, Fs::e_OPEN, Fs::e_READ_WRITE,  Fs::e_KEEP,     1, "old", 1, 1},
        {__LINE__, M, Fs::e_OPEN, Fs::e_WRITE_ONLY,  Fs::e_KEEP,     0, GONE,  0, 0},
        {__LINE__, E, Fs::e_CREATE, Fs::e_WRITE_ONLY, Fs::e_KEEP,    0, "old", 0, 0},
        {__LINE__, E, Fs::e_CREATE, Fs::e_WRITE_ONLY, Fs::e_TRUNCATE, 0, "old", 0, 0},
        {__LINE__, E, Fs::e_CREATE_PRIVATE, Fs::e_READ_WRITE, Fs::e_KEEP, 0, "old", 0, 0},
        {__LINE__, M, Fs::e_CREATE, Fs::e_WRITE_ONLY, Fs::e_TRUNCATE, 1, "",   0, 1},
        {__LINE__, M, Fs::e_CREATE_PRIVATE, Fs::e_READ_WRITE, Fs::e_KEEP, 1, "", 1, 1},
        {__LINE__, M, Fs::e_OPEN_OR_CREATE, Fs::e_WRITE_ONLY, Fs::e_KEEP, 1, "", 0, 1},
        {__LINE__, E, Fs::e_OPEN_OR_CREATE, Fs::e_WRITE_ONLY, Fs::e_KEEP, 1, "old", 0, 1},
        {__LINE__, E, Fs::e_OPEN_OR_CREATE, Fs::e_READ_WRITE, Fs::e_TRUNCATE, 1, "", 1, 1},
        {__LINE__, M, Fs::e_OPEN_OR_CREATE, Fs::e_READ_ONLY, Fs::e_KEEP,  1, "", 1, 0},
    };
    for (const Case &c : cases) {
        const std::string file = path("f" + std::to_string(c.line));
        if (c.existing) {
            write(file, "old");
        }
        const Fs::FileDescriptor fd = Fs::open(file, c.open, c.io, c.truncate);
        EXPECT_EQ(c.opens, fd != Fs::k_INVALID_FD) << "line " << c.line;
        if (!c.opens) {
            EXPECT_EQ(Fs::k_INVALID_FD, fd) << "line " << c.line;
        }
        // Looks at the file while the descriptor is still open and before anything is written, so
        // the content shows what open alone did to it.
        EXPECT_EQ(c.after != nullptr, present(file)) << "line " << c.line;
        if (c.after) {
            EXPECT_EQ(c.after, read(file)) << "line " << c.line;
        }
        if (fd != Fs::k_INVALID_FD) {
            char byte;
            // Tests the access, not the content: at the end of an empty file pread returns 0,
            // which passes, while a descriptor without read access gives -1.
            EXPECT_EQ(c.canRead, ::pread(fd, &byte, 1, 0) >= 0)
                << "line " << c.line;
            // A write of zero bytes leaves the file as it is, yet still fails on a descriptor that
            // is not open for writing.
            EXPECT_EQ(c.canWrite, ::write(fd, "", 0) == 0)
                << "line " << c.line;
            EXPECT_EQ(0, Fs::close(fd)) << "line " << c.line;
        }
    }
}

TEST_F(FilesystemUtilTest, AppendPoliciesWriteAtTheEnd)
{
    const std::string file = path("log");
    write(file, "old");

    Fs::FileDescriptor fd = Fs::open(file, Fs::e_OPEN, Fs::e_APPEND_ONLY);
    ASSERT_NE(Fs::k_INVALID_FD, fd);
    // The seek succeeds and reports 0, but append mode moves to the end before each write, so the
    // three bytes land at offset 3 and not over "old".
    EXPECT_EQ(0, Fs::seek(fd, 0, Fs::e_SEEK_FROM_BEGINNING));
    EXPECT_EQ(3, ::write(fd, "new", 3));
    Fs::close(fd);
    EXPECT_EQ("oldnew", read(file));

    fd = Fs::open(file, Fs::e_OPEN, Fs::e_READ_APPEND);
    ASSERT_NE(Fs::k_INVALID_FD, fd);
    char text[3];
    // Appending governs writes alone: a fresh descriptor reads from position 0 and gets "old". The
    // later write of one byte still goes to the end, growing the file from 6 to 7 bytes.
    EXPECT_EQ(3, ::read(fd, text, 3));
    EXPECT_EQ("old", std::string(text, 3));
    EXPECT_EQ(0, Fs::seek(fd, 0, Fs::e_SEEK_FROM_BEGINNING));
    EXPECT_EQ(1, ::write(fd, "!", 1));
    Fs::close(fd);
    EXPECT_EQ("oldnew!", read(file));
}

TEST_F(FilesystemUtilTest, PrivateFilesAreForTheOwnerOnly)
{
    // With the umask cleared the permission bits on disk are exactly those that open asked for; a
    // common umask of 022 would turn 0666 into 0644. It is restored before the first assertion,
    // which could leave the test early.
    const mode_t previous = ::umask(0);
    const Fs::FileDescriptor plain =
        Fs::open(path("plain"), Fs::e_CREATE, Fs::e_WRITE_ONLY);
    const Fs::FileDescriptor secret =
        Fs::open(path("secret"), Fs::e_CREATE_PRIVATE, Fs::e_WRITE_ONLY);
    const Fs::FileDescriptor either =
        Fs::open(path("either"), Fs::e_OPEN_OR_CREATE, Fs::e_READ_WRITE);
    ::umask(previous);
    ASSERT_NE(Fs::k_INVALID_FD, plain);
    ASSERT_NE(Fs::k_INVALID_FD, secret);
    ASSERT_NE(Fs::k_INVALID_FD, either);

    struct stat status;
    ASSERT_EQ(0, ::fstat(secret, &status));
    // The mask strips the file-type bits that st_mode holds beside the permissions.
    EXPECT_EQ(0600u, status.st_mode & 0777);
    ASSERT_EQ(0, ::fstat(plain, &status));
    EXPECT_EQ(0666u, status.st_mode & 0777);
    ASSERT_EQ(0, ::fstat(either, &status));
    EXPECT_EQ(0666u, status.st_mode & 0777);
    Fs::close(plain);
    Fs::close(secret);
    Fs::close(either);
}

TEST_F(FilesystemUtilTest, DescriptorsAreCloseOnExecAndNeverDirectories)
{
    const Fs::FileDescriptor fd =
        Fs::open(path("f"), Fs::e_OPEN_OR_CREATE, Fs::e_READ_WRITE);
    ASSERT_NE(Fs::k_INVALID_FD, fd);
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    Fs::close(fd);

    // The system itself lets a directory be opened for reading, so this refusal has to come from
    // open's own check.
    EXPECT_EQ(Fs::k_INVALID_FD, Fs::open(d_dir, Fs::e_OPEN, Fs::e_READ_ONLY));
    EXPECT_EQ(Fs::k_INVALID_FD,
              Fs::open(d_dir, Fs::e_OPEN_OR_CREATE, Fs::e_READ_ONLY));
}

TEST_F(FilesystemUtilTest, UnknownPoliciesAreContractViolationsAndFail)
{
    kyrs::ViolationRecorder recorder;
    EXPECT_EQ(Fs::k_INVALID_FD,
              Fs::open(path("a"), Fs::e_OPEN_OR_CREATE,
                       Fs::FileIOPolicy(5), Fs::e_KEEP));
    EXPECT_EQ(Fs::k_INVALID_FD,
              Fs::open(path("b"), Fs::FileOpenPolicy(4), Fs::e_READ_WRITE,
                       Fs::e_KEEP));
    // The first call asks for creation, so the missing file shows that the bad I/O policy was
    // refused before the file system was touched.
    EXPECT_FALSE(present(path("a")));
    EXPECT_FALSE(present(path("b")));
    // One violation per call, in the order of the calls: the I/O policy of the first, then the
    // open policy of the second.
    ASSERT_EQ(2u, recorder.texts().size());
    EXPECT_EQ("!\"Unknown IO policy\"", recorder.texts()[0]);
    EXPECT_EQ("!\"Unknown open policy\"", recorder.texts()[1]);
}

TEST_F(FilesystemUtilTest, PathsThatDoNotConvertFailEverywhere)
{
    // "a" exists: a path holding a NUL must not act on it through its
    // first part.
    write(path("a"), "keep");
    ASSERT_EQ(0, ::mkdir(path("d").c_str(), 0777));
    // The NUL is appended as a one-character string because a string built from a literal would
    // end at the NUL and the bad path would turn into a good one.
    const std::string bad[] = {
        path("\xff"),
        path("caf\xc3"),                          // cut short
        path("\xc0\xaf"),                         // overlong '/'
        path("a") + std::string(1, '\0') + "x",   // NUL inside
        path("d") + std::string(1, '\0') + "/*",
        path("\xed\xa0\x80"),                     // surrogate
    };
    for (const std::string &p : bad) {
        // Leaves out the random directory prefix, so a failure message shows just the part that
        // matters.
        const std::string shown = p.substr(d_dir.size());
        // Creating and truncating is the most telling combination: if the path were cut at its
        // NUL, this call would empty the existing file "a", which the check after the loop would
        // notice.
        EXPECT_EQ(Fs::k_INVALID_FD,
                  Fs::open(p, Fs::e_OPEN_OR_CREATE, Fs::e_READ_WRITE,
                           Fs::e_TRUNCATE)) << shown;
        EXPECT_FALSE(Fs::exists(p)) << shown;
        EXPECT_FALSE(Fs::isRegularFile(p)) << shown;
        EXPECT_FALSE(Fs::isDirectory(p)) << shown;
        EXPECT_EQ(-1, Fs::getFileSize(p)) << shown;
        kemt::Datetime when;
        EXPECT_EQ(-1, Fs::getLastModificationTime(&when, p)) << shown;
        EXPECT_EQ(-1, Fs::createDirectory(p)) << shown;
        EXPECT_EQ(-1, Fs::createDirectories(p, true)) << shown;
        EXPECT_EQ(-1, Fs::removeFile(p)) << shown;
        EXPECT_EQ(-1, Fs::removeEmptyDirectory(p)) << shown;
        EXPECT_EQ(-1, Fs::remove(p, true)) << shown;
        // The old element shows that the result is cleared even when the pattern does not convert
        // and -1 is returned.
        std::vector<std::string> found{"stale"};
        EXPECT_EQ(-1, Fs::findMatchingPaths(&found, p)) << shown;
        EXPECT_TRUE(found.empty()) << shown;
        EXPECT_EQ(-1, Fs::visitPaths(p, [](const char *) {})) << shown;
    }
    EXPECT_EQ("keep", read(path("a")));
    EXPECT_TRUE(present(path("d")));
    std::vector<std::string> all;
    // The two matches are "a" and "d". A call that had acted on a shortened path, such as "caf",
    // would have left a third entry here.
    EXPECT_EQ(2, Fs::findMatchingPaths(&all, path("*")));
}

                                // ----------
                                // seek, map, tryLock
                                // ----------

TEST_F(FilesystemUtilTest, SeekFromEachOrigin)
{
    write(path("f"), "0123456789");
    const Fs::FileDescriptor fd =
        Fs::open(path("f"), Fs::e_OPEN, Fs::e_READ_ONLY);
    ASSERT_NE(Fs::k_INVALID_FD, fd);
    // The rows share one descriptor and depend on their order, as each starts where the last one
    // ended. In a file of 10 bytes the position runs 4, 4+3=7, 7-2=5, 10-1=9, 10+5=15, then stays
    // at 15 through the three failing rows. The last offset has its low 32 bits all zero, so
    // narrowing it to 32 bits would give 0 and be noticed.
    struct Case {
        int        line;
        Fs::Offset offset;
        int        whence;
        Fs::Offset result;   // the new position, or -1
        Fs::Offset after;    // the position afterwards
    } cases[] = {
        {__LINE__,  4, Fs::e_SEEK_FROM_BEGINNING,  4,  4},
        {__LINE__,  3, Fs::e_SEEK_FROM_CURRENT,    7,  7},
        {__LINE__, -2, Fs::e_SEEK_FROM_CURRENT,    5,  5},
        {__LINE__, -1, Fs::e_SEEK_FROM_END,        9,  9},
        {__LINE__,  5, Fs::e_SEEK_FROM_END,       15, 15},   // past the end
        {__LINE__, -1, Fs::e_SEEK_FROM_BEGINNING, -1, 15},
        {__LINE__, -11, Fs::e_SEEK_FROM_END,      -1, 15},
        {__LINE__,  0, 3,                         -1, 15},
        {__LINE__, Fs::Offset(6) << 32, Fs::e_SEEK_FROM_BEGINNING,
                   Fs::Offset(6) << 32, Fs::Offset(6) << 32},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.result, Fs::seek(fd, c.offset, c.whence))
            << "line " << c.line;
        // A seek by 0 from the current position reads the position without moving it, which shows
        // that a failed seek left it alone.
        EXPECT_EQ(c.after, Fs::seek(fd, 0, Fs::e_SEEK_FROM_CURRENT))
            << "line " << c.line;
    }
    Fs::close(fd);
    // The number in fd still names the descriptor just closed, as nothing was opened since, so
    // this tries a stale descriptor and the next line the invalid one.
    EXPECT_EQ(-1, Fs::seek(fd, 0, Fs::e_SEEK_FROM_BEGINNING));
    EXPECT_EQ(-1, Fs::seek(Fs::k_INVALID_FD, 0, Fs::e_SEEK_FROM_CURRENT));
}

TEST_F(FilesystemUtilTest, MapReadsAndWritesTheFile)
{
    std::string content(3 * 65536, 'a');
    for (std::size_t i = 0; i < content.size(); ++i) {
        // The 26-letter cycle does not divide 65536: the remainder is 16, so the second block
        // starts with 'q' where the first starts with 'a'. A mapping at the wrong block would
        // therefore not compare equal.
        content[i] = char('a' + i % 26);
    }
    write(path("f"), content);
    Fs::FileDescriptor fd = Fs::open(path("f"), Fs::e_OPEN, Fs::e_READ_WRITE);
    ASSERT_NE(Fs::k_INVALID_FD, fd);

    // Starts as a non-null address so that a map call which forgets to store its result cannot
    // pass for one that did.
    void *view = &fd;
    ASSERT_EQ(0, Fs::map(fd, &view, 65536, 65536, Fs::e_MAP_READ));
    ASSERT_NE(nullptr, view);
    EXPECT_EQ(0, std::memcmp(view, content.data() + 65536, 65536));
    EXPECT_EQ(0, Fs::unmap(view, 65536));

    // A writable mapping changes the file and grows it to its end; the
    // mapping outlives the descriptor.
    ASSERT_EQ(0, Fs::map(fd, &view, 3 * 65536, 100, Fs::e_MAP_WRITE));
    // Closing before the write proves that the mapping holds the file by itself. The mapped range
    // began exactly at the old end, 196608, so map had to grow the file to 196708 bytes before the
    // memory could be used.
    Fs::close(fd);
    std::memcpy(view, "written", 7);
    EXPECT_EQ(0, Fs::unmap(view, 100));
    const std::string after = read(path("f"));
    ASSERT_EQ(3u * 65536 + 100, after.size());
    EXPECT_EQ("written", after.substr(3 * 65536, 7));
    EXPECT_EQ(content, after.substr(0, content.size()));

    // Failures leave a null address.
    fd = Fs::open(path("f"), Fs::e_OPEN, Fs::e_READ_ONLY);
    // The file now has 196708 bytes, so offset 262144 lies past its end and a length of 262144
    // from 0 does not fit. Offset 4096 would satisfy mmap on a system with 4 KiB pages, so its
    // refusal comes from the 65536 rule. In the write row the range fits, which leaves the
    // read-only descriptor as the cause.
    struct Case {
        int         line;
        Fs::Offset  offset;
        std::size_t length;
        int         mode;
    } failures[] = {
        {__LINE__, 4096,       100,    Fs::e_MAP_READ},   // not 64K-aligned
        {__LINE__, -65536,     100,    Fs::e_MAP_READ},
        {__LINE__, 0,          0,      Fs::e_MAP_READ},
        {__LINE__, 4 * 65536,  100,    Fs::e_MAP_READ},   // past the end
        {__LINE__, 0,          4 * 65536, Fs::e_MAP_READ},
        {__LINE__, 0,          100,    Fs::e_MAP_WRITE},  // read-only file
    };
    for (const Case &c : failures) {
        // Reset for each row, since the previous failure left it null and would hide a call that
        // does not clear it.
        view = &fd;
        EXPECT_EQ(-1, Fs::map(fd, &view, c.offset, c.length, c.mode))
            << "line " << c.line;
        EXPECT_EQ(nullptr, view) << "line " << c.line;
    }
    Fs::close(fd);
    view = &fd;
    EXPECT_EQ(-1, Fs::map(fd, &view, 0, 100, Fs::e_MAP_READ));
    EXPECT_EQ(nullptr, view);
}

TEST_F(FilesystemUtilTest, TryLockTakesASharedLockOfItsOpen)
{
    write(path("f"), "x");
    const std::string file = path("f");
    const Fs::FileDescriptor a = Fs::open(file, Fs::e_OPEN, Fs::e_READ_ONLY);
    // A second open of the same file in the same process. Locks tied to an open file description
    // treat the two as separate holders, which lets one process test sharing and conflict.
    const Fs::FileDescriptor b = Fs::open(file, Fs::e_OPEN, Fs::e_READ_WRITE);
    ASSERT_NE(Fs::k_INVALID_FD, a);
    ASSERT_NE(Fs::k_INVALID_FD, b);

    EXPECT_EQ(0, Fs::tryLock(a));
    EXPECT_EQ(0, Fs::tryLock(b));   // shared locks go together

    // An exclusive lock of another open conflicts with the shared one, also
    // after some other descriptor of the file was closed.
    Fs::close(b);
    // Opened for writing too, because an exclusive lock needs write access. Closing b has given up
    // b's lock but must not drop a's; with traditional process-owned locks that close would have
    // released both.
    const Fs::FileDescriptor c = Fs::open(file, Fs::e_OPEN, Fs::e_READ_WRITE);
    struct flock exclusive;
    // Zeroing sets the start of the range to 0 and also l_pid, which the F_OFD commands require to
    // be 0. With length 1 the range is the first byte, the same one that tryLock takes.
    std::memset(&exclusive, 0, sizeof exclusive);
    exclusive.l_type   = F_WRLCK;
    exclusive.l_whence = SEEK_SET;
    exclusive.l_len    = 1;
    EXPECT_EQ(-1, ::fcntl(c, F_OFD_SETLK, &exclusive));

    // Once `a` is closed, `c` can lock exclusively, and `d` is refused.
    Fs::close(a);
    ASSERT_EQ(0, ::fcntl(c, F_OFD_SETLK, &exclusive));
    const Fs::FileDescriptor d = Fs::open(file, Fs::e_OPEN, Fs::e_READ_ONLY);
    // A conflict gives 1, unlike the -1 of real errors, so a caller can tell a busy file from a
    // bad descriptor.
    EXPECT_EQ(1, Fs::tryLock(d));
    Fs::close(c);
    // The refusal did no harm to d: the same descriptor gets its lock once closing c has released
    // the exclusive one.
    EXPECT_EQ(0, Fs::tryLock(d));
    Fs::close(d);

    EXPECT_EQ(-1, Fs::tryLock(Fs::k_INVALID_FD));
    const Fs::FileDescriptor w = Fs::open(file, Fs::e_OPEN, Fs::e_WRITE_ONLY);
    EXPECT_EQ(-1, Fs::tryLock(w));   // a shared lock needs read access
    Fs::close(w);
}

                                // ----------
                                // Queries
                                // ----------

TEST_F(FilesystemUtilTest, KindsOfPaths)
{
    write(path("file"), "x");
    ASSERT_EQ(0, ::mkdir(path("dir").c_str(), 0777));
    ASSERT_EQ(0, ::symlink(path("file").c_str(), path("toFile").c_str()));
    ASSERT_EQ(0, ::symlink(path("dir").c_str(), path("toDir").c_str()));
    ASSERT_EQ(0, ::symlink(path("nothing").c_str(), path("dangling").c_str()));
    // Opening a FIFO for reading normally waits for a writer, so a query that opened its path to
    // inspect it could hang here.
    ASSERT_EQ(0, ::mkfifo(path("fifo").c_str(), 0600));
    // The regular column follows the rule "exists and is not a directory", hence the 1 for the
    // FIFO and for the dangling link, whose missing target cannot make it a directory. In "file/x"
    // a file stands where a directory is needed, which counts as not existing.
    struct Case {
        int         line;
        std::string path;
        bool        exists;
        bool        regular;
        bool        directory;
    } cases[] = {
        {__LINE__, path("file"),     1, 1, 0},
        {__LINE__, path("dir"),      1, 0, 1},
        {__LINE__, path("dir/"),     1, 0, 1},
        {__LINE__, path("toFile"),   1, 1, 0},
        {__LINE__, path("toDir"),    1, 0, 1},
        {__LINE__, path("dangling"), 1, 1, 0},
        {__LINE__, path("fifo"),     1, 1, 0},
        {__LINE__, path("missing"),  0, 0, 0},
        {__LINE__, path("file/x"),   0, 0, 0},
        {__LINE__, "",               0, 0, 0},
        {__LINE__, "/",              1, 0, 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.exists, Fs::exists(c.path)) << "line " << c.line;
        EXPECT_EQ(c.regular, Fs::isRegularFile(c.path)) << "line " << c.line;
        EXPECT_EQ(c.directory, Fs::isDirectory(c.path)) << "line " << c.line;
    }
}

TEST_F(FilesystemUtilTest, FileSizes)
{
    write(path("empty"), "");
    write(path("five"), "12345");
    ASSERT_EQ(0, ::mkdir(path("dir").c_str(), 0777));
    EXPECT_EQ(-1, Fs::getFileSize(path("missing")));
    EXPECT_EQ(0, Fs::getFileSize(path("empty")));
    EXPECT_EQ(5, Fs::getFileSize(path("five")));
    // The size is 0 by definition, although stat may well report some bytes for a directory.
    EXPECT_EQ(0, Fs::getFileSize(path("dir")));

    // Over 4 GiB: the full 64-bit size (a sparse file).
    const Fs::Offset big = (Fs::Offset(5) << 30) + 7;
    const int fd = ::open(path("big").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_LE(0, fd);
    // Extends the file to 5368709127 bytes without writing data. Cut to 32 bits that size would
    // read 1073741831, so the comparison notices any narrowing.
    ASSERT_EQ(0, ::ftruncate(fd, big));
    ::close(fd);
    EXPECT_EQ(big, Fs::getFileSize(path("big")));
}

TEST_F(FilesystemUtilTest, LastModificationTime)
{
    write(path("f.log"), "x");
    struct timespec times[2];
    times[0].tv_sec  = 0;
    // The first entry is the access time, which is left as it is; the second is the modification
    // time under test.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec  = 1614834367;   // 2021-03-04 05:06:07 UTC
    // One nanosecond short of 891 ms, so the expected 890 shows that the fraction is cut off and
    // not rounded.
    times[1].tv_nsec = 890999999;
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, path("f.log").c_str(), times, 0));

    kemt::Datetime when;
    ASSERT_EQ(0, Fs::getLastModificationTime(&when, path("f.log")));
    EXPECT_EQ(kemt::Datetime(2021, 3, 4, 5, 6, 7, 890), when);

    // A wildcard leaf takes the first match.
    kemt::Datetime matched;
    ASSERT_EQ(0, Fs::getLastModificationTime(&matched, path("*.l?g")));
    EXPECT_EQ(when, matched);

    const kemt::Datetime unchanged(1999, 12, 31);
    kemt::Datetime       result = unchanged;
    EXPECT_EQ(-1, Fs::getLastModificationTime(&result, path("missing")));
    EXPECT_EQ(-1, Fs::getLastModificationTime(&result, path("*.txt")));
    EXPECT_EQ(unchanged, result);

    // Before 1970.
    times[1].tv_sec  = -315619200;   // 1960-01-01 00:00:00 UTC
    // Nanoseconds count forward from the second even when the seconds are negative, so 5000000
    // means 5 ms after midnight and not before it.
    times[1].tv_nsec = 5000000;
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, path("f.log").c_str(), times, 0));
    ASSERT_EQ(0, Fs::getLastModificationTime(&result, path("f.log")));
    EXPECT_EQ(kemt::Datetime(1960, 1, 1, 0, 0, 0, 5), result);

}

TEST_F(FilesystemUtilTest, LastModificationTimeBeyondTheDatetimeRange)
{
    // Year 10000; ext4 cannot keep it, tmpfs can.
    struct timespec times[2];
    times[0].tv_sec  = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec  = 253402300800;   // 10000-01-01 00:00:00 UTC
    times[1].tv_nsec = 0;
    for (std::string file :
         {path("f.XXXXXX"), std::string("/dev/shm/kems_fsutil.XXXXXX")}) {
        // mkstemp writes the final name into the string, so the loop variable has to be a copy
        // that can be changed.
        const int fd = ::mkstemp(file.data());
        if (fd < 0) {
            continue;
        }
        ::close(fd);
        struct stat status;
        // Reads the time back because a file system may accept the call and store a different
        // time. The result is judged where the exact second survived; otherwise the next location
        // is tried.
        const bool kept = 0 == ::utimensat(AT_FDCWD, file.c_str(), times, 0)
                       && 0 == ::stat(file.c_str(), &status)
                       && status.st_mtim.tv_sec == times[1].tv_sec;
        const kemt::Datetime unchanged(1999, 12, 31);
        kemt::Datetime       result = unchanged;
        const int            rc = Fs::getLastModificationTime(&result, file);
        ::unlink(file.c_str());
        if (kept) {
            // The time still breaks into calendar fields, but the year 10000 is more than a
            // Datetime holds, hence -3 and not -2.
            EXPECT_EQ(-3, rc);
            EXPECT_EQ(unchanged, result);
            return;
        }
    }
    GTEST_SKIP() << "no file system here keeps the year 10000";
}

TEST_F(FilesystemUtilTest, WorkingDirectory)
{
    char expected[PATH_MAX];
    ASSERT_NE(nullptr, ::getcwd(expected, sizeof expected));
    std::string cwd = "unchanged";
    EXPECT_EQ(0, Fs::getWorkingDirectory(&cwd));
    EXPECT_EQ(expected, cwd);

    ASSERT_EQ(0, ::chdir(d_dir.c_str()));
    kyrma::TestAllocator ta;
    {
        // The inner scope destroys the string before the allocator's blocks are counted, so a
        // block still in use would be a leak.
        std::pmr::string inside(&ta);
        EXPECT_EQ(0, Fs::getWorkingDirectory(&inside));
        char real[PATH_MAX];
        // The system reports the working directory with links resolved, and the temporary
        // directory may lie behind a link, so the expected path is resolved as well.
        ASSERT_NE(nullptr, ::realpath(d_dir.c_str(), real));
        EXPECT_EQ(real, std::string_view(inside));
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
    ASSERT_EQ(0, ::chdir(expected));
}

                                // ----------
                                // Creating and removing
                                // ----------

TEST_F(FilesystemUtilTest, CreateAndRemoveSingleEntries)
{
    EXPECT_EQ(0, Fs::createDirectory(path("d")));
    EXPECT_TRUE(Fs::isDirectory(path("d")));
    // Here an existing directory is a failure, unlike in createDirectories, which accepts one.
    EXPECT_EQ(-1, Fs::createDirectory(path("d")));
    EXPECT_EQ(-1, Fs::createDirectory(path("missing/d")));

    write(path("d/f"), "x");
    EXPECT_EQ(-1, Fs::removeFile(path("d")));
    EXPECT_EQ(0, Fs::removeFile(path("d/f")));
    EXPECT_EQ(-1, Fs::removeFile(path("d/f")));
    EXPECT_EQ(0, Fs::removeEmptyDirectory(path("d")));
    EXPECT_FALSE(present(path("d")));

    write(path("f"), "x");
    SleepRecorder sleeps;
    EXPECT_EQ(-1, Fs::removeEmptyDirectory(path("f")));
    EXPECT_EQ(-1, Fs::removeEmptyDirectory(path("missing")));
    EXPECT_TRUE(sleeps.sleeps().empty());   // only "not empty" retries
}

TEST_F(FilesystemUtilTest, RemoveEmptyDirectoryRetriesWhileNotEmpty)
{
    ASSERT_EQ(0, ::mkdir(path("d").c_str(), 0777));
    write(path("d/f"), "x");
    {
        SleepRecorder sleeps;
        EXPECT_EQ(-1, Fs::removeEmptyDirectory(path("d")));
        // Five tries have four gaps between them, so four sleeps of 500 ms, 2 seconds in all, and
        // none after the last try.
        EXPECT_EQ(std::vector<int>(4, 500), sleeps.sleeps());   // 5 tries
        EXPECT_TRUE(present(path("d/f")));
    }
    {
        // Another remover empties it meanwhile.
        SleepRecorder sleeps;
        const std::string entry = path("d/f");
        SleepRecorder::onSleep([entry] {
            // Acts during the second sleep: tries one and two find the file, the third finds the
            // directory empty and removes it, so exactly two sleeps are recorded.
            if (SleepRecorder::sleeps().size() == 2) {
                ::unlink(entry.c_str());
            }
        });
        EXPECT_EQ(0, Fs::removeEmptyDirectory(path("d")));
        EXPECT_EQ(2u, sleeps.sleeps().size());
        EXPECT_FALSE(present(path("d")));
    }
}

TEST_F(FilesystemUtilTest, RemoveTrees)
{
    ASSERT_EQ(0, ::mkdir(path("t").c_str(), 0777));
    ASSERT_EQ(0, ::mkdir(path("t/sub").c_str(), 0777));
    ASSERT_EQ(0, ::mkdir(path("t/sub/deeper").c_str(), 0777));
    write(path("t/a"), "1");
    write(path("t/.hidden"), "2");
    write(path("t/sub/deeper/b"), "3");
    // Names with wildcard characters, and one that is not UTF-8.
    write(path("t/*"), "4");
    // Taken as a pattern this name would also match "sub", and the "*" above would match
    // everything, so removal has to use entry names literally.
    write(path("t/s?b"), "5");
    write(path("t/[x]"), "6");
    // Pattern visiting skips such a name, but recursive removal must not: an entry left behind
    // would keep the directory from becoming empty and the whole removal would fail.
    write(path("t/\xff\xfe"), "7");
    // A sibling the wildcard characters would match.
    ASSERT_EQ(0, ::mkdir(path("tx").c_str(), 0777));
    write(path("tx/keep"), "8");

    SleepRecorder sleeps;
    EXPECT_EQ(-1, Fs::remove(path("t"), false));   // not empty
    EXPECT_EQ(4u, sleeps.sleeps().size());
    EXPECT_TRUE(present(path("t/a")));

    EXPECT_EQ(0, Fs::remove(path("t/a")));
    EXPECT_FALSE(present(path("t/a")));
    EXPECT_EQ(-1, Fs::remove(path("t/a")));

    EXPECT_EQ(0, Fs::remove(path("t"), true));
    EXPECT_FALSE(present(path("t")));
    EXPECT_EQ("8", read(path("tx/keep")));
    // The count is still 4 from the refused call, so every directory of the tree was already empty
    // at the first attempt to remove it.
    EXPECT_EQ(4u, sleeps.sleeps().size());   // no further retries

    // Through a wildcard-looking path of a real directory.
    ASSERT_EQ(0, ::mkdir(path("w*").c_str(), 0777));
    write(path("w*/f"), "x");
    ASSERT_EQ(0, ::mkdir(path("wz").c_str(), 0777));
    write(path("wz/keep"), "y");
    EXPECT_EQ(0, Fs::remove(path("w*"), true));
    EXPECT_FALSE(present(path("w*")));
    EXPECT_EQ("y", read(path("wz/keep")));
}

TEST_F(FilesystemUtilTest, RemoveTakesLinksNotTheirTargets)
{
    ASSERT_EQ(0, ::mkdir(path("target").c_str(), 0777));
    write(path("target/precious"), "keep");
    write(path("file"), "keep too");
    ASSERT_EQ(0, ::mkdir(path("tree").c_str(), 0777));
    // A link to a directory also answers true to isDirectory, so remove has to recognize the link
    // first; descending through it would delete the file in the target.
    ASSERT_EQ(0, ::symlink(path("target").c_str(), path("tree/dirLink").c_str()));
    ASSERT_EQ(0, ::symlink(path("file").c_str(), path("tree/fileLink").c_str()));
    ASSERT_EQ(0, ::symlink(path("target").c_str(), path("topLink").c_str()));

    EXPECT_EQ(0, Fs::remove(path("tree"), true));
    EXPECT_FALSE(present(path("tree")));
    EXPECT_EQ(0, Fs::remove(path("topLink"), true));
    EXPECT_FALSE(present(path("topLink")));

    EXPECT_EQ("keep", read(path("target/precious")));
    EXPECT_EQ("keep too", read(path("file")));
}

TEST_F(FilesystemUtilTest, CreateDirectoriesMakesTheMissingLevels)
{
    const std::string file = path("a/b/c/file.txt");
    EXPECT_EQ(0, Fs::createDirectories(file));
    EXPECT_TRUE(Fs::isDirectory(path("a/b/c")));
    EXPECT_FALSE(present(file));
    // All parents exist by now, so a repeated call succeeds without doing anything.
    EXPECT_EQ(0, Fs::createDirectories(file));

    EXPECT_EQ(0, Fs::createDirectories(path("x/y//z//"), true));
    EXPECT_TRUE(Fs::isDirectory(path("x/y/z")));
    EXPECT_EQ(0, Fs::createDirectories(path("x/y/z"), true));

    // An existing file needs nothing; a file in the way fails.
    write(path("x/plain"), "p");
    EXPECT_EQ(0, Fs::createDirectories(path("x/plain")));
    EXPECT_EQ(-1, Fs::createDirectories(path("x/plain/sub"), true));
    EXPECT_EQ(-1, Fs::createDirectories(path("x/plain/sub/f")));
    // The same path succeeded above as a file; asked for as a directory it fails, because what
    // exists there is not one.
    EXPECT_EQ(-1, Fs::createDirectories(path("x/plain"), true));

    // Relative paths start from the working directory.
    char previous[PATH_MAX];
    ASSERT_NE(nullptr, ::getcwd(previous, sizeof previous));
    ASSERT_EQ(0, ::chdir(d_dir.c_str()));
    EXPECT_EQ(0, Fs::createDirectories("r/s/leaf"));
    // A bare name has no directory part, so there is nothing to create and the call succeeds.
    EXPECT_EQ(0, Fs::createDirectories("lone"));
    ASSERT_EQ(0, ::chdir(previous));
    EXPECT_TRUE(Fs::isDirectory(path("r/s")));
    EXPECT_FALSE(present(path("r/s/leaf")));
    EXPECT_FALSE(present(path("lone")));
}

TEST_F(FilesystemUtilTest, ConcurrentCreatorsOfOneTreeAllSucceed)
{
    // Each level is made by whichever thread comes first; the others find
    // it there.
    const int         k_THREADS = 6;
    const std::string deep      = path("p/q/r/s/t/u");
    std::latch        start(k_THREADS);
    // Starts at -2, which createDirectories does not return, so a slot that was never written
    // would show. Each thread writes its own element, and the joins come before the vector is
    // read.
    std::vector<int>  results(k_THREADS, -2);
    std::vector<std::thread> threads;
    for (int i = 0; i < k_THREADS; ++i) {
        threads.emplace_back([&, i] {
            // Holds every thread until the last has arrived, so that they race for the same
            // levels. A thread that loses a level finds it existing and must carry on as if it had
            // made it.
            start.arrive_and_wait();
            results[i] = Fs::createDirectories(deep, true);
        });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    EXPECT_EQ(std::vector<int>(k_THREADS, 0), results);
    EXPECT_TRUE(Fs::isDirectory(deep));
}

                                // ----------
                                // Patterns
                                // ----------

class VisitPathsTest : public FilesystemUtilTest {
  protected:
    void SetUp() override
    {
        // Has to run first, since path needs the temporary directory.
        FilesystemUtilTest::SetUp();
        // The tree is uneven on purpose: d1/sub and d2/sub are directories, e/sub is a file and d3
        // has no sub. Parents come before their children. The nine top-level entries appear in
        // full in the expected lists for a lone "*", so adding one means extending those lists.
        for (const char *dir : {"d1", "d1/sub", "d2", "d2/sub", "e", "d3"}) {
            ASSERT_EQ(0, ::mkdir(path(dir).c_str(), 0777));
        }
        for (const char *file : {"a.txt", "b.txt", "c.log", ".h.txt",
                                 "[ab].txt", "d1/sub/x.log", "d1/sub/y.txt",
                                 "d2/sub/z.log", "e/sub", "d3/other"}) {
            write(path(file), "x");
        }
    }

    // Copies each path while the visitor runs, so the result does not depend on how long the
    // pointer stays valid. The returned count is handed back separately, to be compared with the
    // number of paths seen.
    std::vector<std::string> visit(const std::string &pattern, int *count)
    {
        std::vector<std::string> seen;
        *count = Fs::visitPaths(pattern, [&seen](const char *p) {
            seen.emplace_back(p);
        });
        return sorted(seen);
    }
};

TEST_F(VisitPathsTest, LeafPatterns)
{
    // A leading dot is nothing special, so "*.txt" finds ".h.txt" as well. "?.txt" does not,
    // because two characters stand before ".txt" there. A trailing slash is dropped before the
    // leaf is taken, so "d1/" yields d1 itself.
    struct Case {
        int                      line;
        std::string              pattern;
        std::vector<std::string> expected;
    } cases[] = {
        {__LINE__, path("*.txt"),
         {path(".h.txt"), path("[ab].txt"), path("a.txt"), path("b.txt")}},
        {__LINE__, path("?.txt"), {path("a.txt"), path("b.txt")}},
        {__LINE__, path("[ab].txt"), {path("[ab].txt")}},   // no brackets
        {__LINE__, path("c.log"), {path("c.log")}},
        {__LINE__, path("C.LOG"), {}},                      // case counts
        {__LINE__, path("*.none"), {}},
        {__LINE__, path("missing/*"), {}},
        {__LINE__, path("*"),
         {path(".h.txt"), path("[ab].txt"), path("a.txt"), path("b.txt"),
          path("c.log"), path("d1"), path("d2"), path("d3"), path("e")}},
        {__LINE__, path("d1/"), {path("d1")}},
        {__LINE__, "/", {}},              // no leaf
        {__LINE__, "", {}},
    };
    for (const Case &c : cases) {
        int count = -2;
        const std::vector<std::string> seen = visit(c.pattern, &count);
        EXPECT_EQ(c.expected, seen) << "line " << c.line;
        EXPECT_EQ(int(c.expected.size()), count) << "line " << c.line;
    }
}

TEST_F(VisitPathsTest, WildcardDirectoriesExpandLevelByLevel)
{
    // In the first row "d*" gives d1, d2 and d3, and "sub" is appended to each untested. Searching
    // d3/sub then finds nothing, d1/sub gives x.log but not y.txt, and d2/sub gives z.log: two
    // calls. In the last row "none*" matches nothing, so there is no path left to append "x" to.
    struct Case {
        int                      line;
        std::string              pattern;
        std::vector<std::string> expected;
    } cases[] = {
        {__LINE__, path("d*/sub/*.log"),
         {path("d1/sub/x.log"), path("d2/sub/z.log")}},
        {__LINE__, path("d?/s*/*"),
         {path("d1/sub/x.log"), path("d1/sub/y.txt"), path("d2/sub/z.log")}},
        // A literal leaf after a wildcard is appended without a test.
        {__LINE__, path("d*/sub"),
         {path("d1/sub"), path("d2/sub"), path("d3/sub")}},
        // ... to every match, files included.
        {__LINE__, path("*/sub/q"),
         {path(".h.txt/sub/q"), path("[ab].txt/sub/q"), path("a.txt/sub/q"),
          path("b.txt/sub/q"), path("c.log/sub/q"), path("d1/sub/q"),
          path("d2/sub/q"), path("d3/sub/q"), path("e/sub/q")}},
        {__LINE__, path("z*/sub/*"), {}},
        {__LINE__, path("d*/none*/x"), {}},
    };
    for (const Case &c : cases) {
        int count = -2;
        const std::vector<std::string> seen = visit(c.pattern, &count);
        EXPECT_EQ(c.expected, seen) << "line " << c.line;
        EXPECT_EQ(int(c.expected.size()), count) << "line " << c.line;
    }
}

TEST_F(VisitPathsTest, RelativePatternsAndVisitors)
{
    char previous[PATH_MAX];
    ASSERT_NE(nullptr, ::getcwd(previous, sizeof previous));
    ASSERT_EQ(0, ::chdir(d_dir.c_str()));
    int count = 0;
    const std::vector<std::string> leaves = visit("?.txt", &count);
    const std::vector<std::string> deep   = visit("d*/sub/x*", &count);
    // Goes back before the results are checked. The expected paths are relative like their
    // patterns, with neither "./" nor the working directory put in front.
    ASSERT_EQ(0, ::chdir(previous));
    EXPECT_EQ((std::vector<std::string>{"a.txt", "b.txt"}), leaves);
    EXPECT_EQ((std::vector<std::string>{"d1/sub/x.log"}), deep);

    // An empty visitor throws at its first call.
    EXPECT_THROW(Fs::visitPaths(path("*.txt"), Fs::Visitor()),
                 std::bad_function_call);
    // Without a match the visitor is not called, so even an empty one passes and the count is 0.
    EXPECT_EQ(0, Fs::visitPaths(path("*.none"), Fs::Visitor()));
}

TEST_F(VisitPathsTest, NamesThatAreNotUtf8AreSkippedAndLogged)
{
    write(path("e/\xff.txt"), "x");
    write(path("e/ok.txt"), "x");
    // Static so that the handler, a lambda without captures, can reach it. It is set to 0
    // separately because a static keeps its value if the test runs again in the same process.
    static int logged;
    logged = 0;
    const kyrs::Log::MessageHandler previous = kyrs::Log::setMessageHandler(
        [](int, const char *, int, const char *) { ++logged; });
    int count = 0;
    const std::vector<std::string> seen = visit(path("e/*.txt"), &count);
    kyrs::Log::setMessageHandler(previous);
    EXPECT_EQ(std::vector<std::string>{path("e/ok.txt")}, seen);
    EXPECT_EQ(1, count);
    // Both names in e end in ".txt", so the one message belongs to the entry that was skipped, and
    // the count of 1 shows that a skipped entry is not counted as a visit.
    EXPECT_EQ(1, logged);
}

TEST_F(VisitPathsTest, FindMatchingPathsClearsAndCollects)
{
    std::vector<std::string> found{"stale"};
    EXPECT_EQ(2, Fs::findMatchingPaths(&found, path("d*/sub/*.log")));
    EXPECT_EQ((std::vector<std::string>{path("d1/sub/x.log"),
                                        path("d2/sub/z.log")}),
              sorted(found));
    // Reuses the filled vector: a search without matches must leave it empty and not keep the two
    // earlier paths.
    EXPECT_EQ(0, Fs::findMatchingPaths(&found, path("*.none")));
    EXPECT_TRUE(found.empty());

    kyrma::TestAllocator ta;
    {
        std::pmr::vector<std::pmr::string> pmrFound(&ta);
        EXPECT_EQ(4, Fs::findMatchingPaths(&pmrFound, path("*.txt")));
        ASSERT_EQ(4u, pmrFound.size());
        for (const std::pmr::string &p : pmrFound) {
            // Strings built inside a pmr vector take over its memory resource; one that used the
            // default resource would escape the leak count below.
            EXPECT_EQ(&ta, p.get_allocator().resource());
        }
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

}  // close unnamed namespace
