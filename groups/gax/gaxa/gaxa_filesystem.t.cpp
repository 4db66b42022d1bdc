/*
 * Exercises a file-system class mostly through JavaScript: a test builds a fixture that joins a
 * fresh temporary directory to a script environment, evaluates a snippet, and compares the
 * resulting text with an exact string. The effects are then checked from outside the script, by
 * reading the bytes on disk and by searching /proc/self for descriptors and mappings still held on
 * a path. Two tests bypass the script and call the static C++ functions with a call context of
 * their own. Tests that count descriptors or mappings depend on order: references are dropped, the
 * collector or a registry runs, and only then is the count taken.
 */
#include <gaxa_filesystem.h>

#include <gaxa_applicationadapter.h>

#include <gaxm_scriptenvironmenttestutil.h>
#include <gaxp_application.h>

#include <zuki_factoryutil.h>
#include <zuki_simpledisposablesregistry.h>
#include <zukp_scriptobject.h>
#include <zukt_callcontext.h>

#include <kemma_localsequentialallocator.h>
#include <kems_filesystemutil.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_newdeleteallocator.h>
#include <kyrma_managedptr.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace gaxa_filesystem_test {
namespace {

typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;
typedef kems::FilesystemUtil                  Fs;

// A fresh directory under the system's temporary directory, removed with
// everything in it at the end of the test.
class TempDir {
  public:
    // A failed mkdtemp leaves d_path empty. That is the only sign of failure, so users check
    // path() before relying on the directory; a leaf joined to an empty path would point at the
    // file-system root.
    TempDir()
    {
        // An unset TMPDIR and one set to nothing both fall back to /tmp; without the second check
        // an empty value would give "/gaxafs.XXXXXX", directly under the root.
        const char *base = std::getenv("TMPDIR");
        std::string pattern =
            std::string(base && *base ? base : "/tmp") + "/gaxafs.XXXXXX";
        // mkdtemp overwrites the six X characters in place, so it needs the string's own writable
        // buffer, and `pattern` holds the real name only after the call succeeds.
        if (::mkdtemp(pattern.data())) {
            d_path = pattern;
        }
    }
    ~TempDir()
    {
        // With an empty path there is nothing of ours to delete. The chmod comes first because a
        // directory without owner write and search permission cannot be emptied; it covers the top
        // directory alone.
        if (!d_path.empty()) {
            ::chmod(d_path.c_str(), 0700);
            Fs::remove(d_path, true);
        }
    }
    // Two copies would hold the same path, and the first one destroyed would delete the directory
    // under the other.
    TempDir(const TempDir &)            = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return d_path; }
    // Plain concatenation with one slash and no normalising, so a leaf may have several components
    // ("a/b/c") or hold bytes that are not valid UTF-8, as some tests need.
    std::string        operator/(const std::string &leaf) const
    {
        return d_path + "/" + leaf;
    }

  private:
    std::string d_path;
};

// The stream closes on return, so the bytes are written out before a script opens the file. Binary
// mode keeps CR, LF and NUL as given, and existing content is replaced.
void putFile(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The bytes of the file, or "<missing>".
std::string fileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    // "<missing>" really means "could not be opened", so a file without read permission gives it
    // too. An existing empty file gives "" instead, which lets tests tell an emptied file from one
    // that was never created.
    if (!in) {
        return "<missing>";
    }
    std::ostringstream bytes;
    // For an empty file this inserts no characters and sets the fail bit on `bytes`; str() still
    // returns "", the wanted result.
    bytes << in.rdbuf();
    return bytes.str();
}

// How many of this process's descriptors are open on `path`.
int openDescriptors(const std::string &path)
{
    int  count = 0;
    // Entries of /proc/self/fd are symbolic links to what each descriptor has open. The kernel
    // reports the resolved absolute path, so a file opened through a link is counted under its
    // target, and `path` must be given in that form.
    DIR *fds   = ::opendir("/proc/self/fd");
    if (!fds) {
        // A negative count differs from the numbers the tests expect, so an unreadable /proc fails
        // an expectation of 0 instead of appearing to meet it.
        return -1;
    }
    while (dirent *entry = ::readdir(fds)) {
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        char              target[PATH_MAX];
        // readlink adds no terminating NUL, hence the string built from `n`. It fails with -1 on
        // "." and "..", which are directories, and the `n > 0` test drops them.
        const ssize_t     n = ::readlink(link.c_str(), target, sizeof target);
        if (n > 0 && std::string(target, std::size_t(n)) == path) {
            ++count;
        }
    }
    ::closedir(fds);
    return count;
}

// Whether the process maps `path`.
bool isMapped(const std::string &path)
{
    std::ifstream maps("/proc/self/maps");
    std::string   line;
    while (std::getline(maps, line)) {
        // A line of the maps file ends with the mapped file's path, so only its tail is compared.
        // The size test must come first: for a line shorter than `path` the unsigned subtraction
        // would wrap and compare() would throw.
        if (line.size() >= path.size()
            && line.compare(line.size() - path.size(), path.size(), path)
                   == 0) {
            return true;
        }
    }
    return false;
}

// A script environment with "fs" (the kernel's FileSystem) and "dir" (the
// temporary directory) as globals.
struct Fixture {
    Fixture()
    {
        // EXPECT rather than ASSERT, because gtest's fatal assertions return from the enclosing
        // function and cannot be used in a constructor.
        EXPECT_FALSE(d_dir.path().empty());
        // The directory is pasted between single quotes in the script source, so its path must
        // hold no quote or backslash. The trailing 'ok' gives the snippet a known result, which
        // shows that both assignments ran.
        EXPECT_EQ("ok", eval("var fs = kernel.FileSystem; var dir = '"
                             + d_dir.path() + "'; 'ok'"));
    }

    // The outcome's first line (an error's stack left out).
    std::string eval(const std::string &source)
    {
        const std::string text = d_env.evaluate(source);
        // A single-line outcome has no newline; find() then returns npos and substr() keeps the
        // whole text. A script result with a line break in it would be cut here, and such tests
        // use text().
        return text.substr(0, text.find('\n'));
    }

    // The whole outcome, for texts of several lines.
    std::string text(const std::string &source)
    {
        return d_env.evaluate(source);
    }

    // Members are destroyed in reverse order, so the script environment goes first and the
    // directory after it. Swapping the two would delete the files while script objects could still
    // hold them open or mapped.
    TempDir                         d_dir;
    gaxm::ScriptEnvironmentTestUtil d_env;
};

// What the outcome starts with when a script throws an Error. The exception's message follows
// directly, so tests append the full expected message and compare the complete first line.
const char k_ERROR[] = "error 1: Uncaught Error: ";

// An application whose module registry the test holds.
class RegistryApplication : public gaxp::Application {
  public:
    // The registry is borrowed, not owned, and has to outlive this object.
    explicit RegistryApplication(zukp::DisposablesRegistry *registry)
    : d_registry(registry)
    {
    }
    // This and most of the other overrides only satisfy the interface with fixed, inert answers;
    // disposablesRegistry() is the one the tests are interested in.
    int run(std::string_view, const kemd::Datum &, std::string_view,
            std::string_view, std::string_view, const kemd::Datum &) override
    {
        return 0;
    }
    int terminate(std::int64_t, std::string_view) override { return 0; }
    int registerObserver(const Observer &) override { return 1; }
    void unregisterObserver(int) override {}
    int  status() const override { return e_CREATED; }
    std::int64_t exitCode() const override { return 0; }
    void exitMessage(std::pmr::string *result) const override
    {
        result->clear();
    }
    gaxt::AppMetadata *metadata() override { return nullptr; }
    const std::pmr::string &bundleName() const override { return d_empty; }
    const std::pmr::string &bundleVersion() const override { return d_empty; }
    const std::pmr::string &entryPoint() const override { return d_empty; }
    // Streams opened with this application as their owner are recorded in the registry returned
    // here, which is how StreamOwners can close them without touching the others.
    zukp::DisposablesRegistry *disposablesRegistry() override
    {
        return d_registry;
    }
    gaxp::ErrorReporter *errorReporter() override { return nullptr; }
    zukp::ScriptObject  *scriptObject() override { return nullptr; }
    std::weak_ptr<Application> weakSelf() const override { return {}; }

  private:
    zukp::DisposablesRegistry *d_registry;
    // The three name getters return references, so they need a string that lives as long as the
    // object.
    std::pmr::string           d_empty;
};

// A global, because the sleep hook is a plain function pointer and can carry no state. A test has
// to zero it before counting.
int g_sleeps = 0;
// Returns at once, so a removal that retries costs no waiting time while its retries are still
// counted.
void countSleep(int) { ++g_sleeps; }

// ---- path arithmetic

TEST(FileSystemTest, PathTable)
{
    Fixture f;
    // Trailing separators are ignored when a path is taken apart: 'a/b//' has basename "b". join
    // drops them only where another part follows or came before, so ['a/'] stays "a/" but ['a',
    // 'b/'] gives "a/b"; a leading root is kept and empty parts vanish. A backslash is an ordinary
    // character. It is escaped twice here: four in C++ are two in the script and one in the path,
    // and JSON.stringify doubles it again in the expected text.
    const struct {
        const char *d_expression;
        const char *d_expected;
    } cases[] = {
        {"fs.getBasename('/var/log/app.log')", "app.log"},
        {"fs.getBasename('a/b//')", "b"},
        {"fs.getBasename('/')", ""},
        {"fs.getBasename('')", ""},
        {"fs.getDirname('/a')", "/"},
        {"fs.getDirname('/a/b/c')", "/a/b"},
        {"fs.getDirname('file')", ""},
        {"fs.getDirname('//')", ""},
        {"fs.getDirname('a/b/')", "a"},
        {"JSON.stringify(fs.split(''))", "[]"},
        {"JSON.stringify(fs.split('dir/file/'))", "[\"dir\",\"file\"]"},
        {"JSON.stringify(fs.split('/dir/file'))", "[\"/\",\"dir\",\"file\"]"},
        {"JSON.stringify(fs.split('//'))", "[\"//\"]"},
        {"JSON.stringify(fs.split('a//b///c'))", "[\"a\",\"b\",\"c\"]"},
        {"JSON.stringify(fs.split('C:\\\\x\\\\y'))", "[\"C:\\\\x\\\\y\"]"},
        {"fs.join([])", ""},
        {"fs.join(['a/'])", "a/"},
        {"fs.join(['a', 'b/'])", "a/b"},
        {"fs.join(['a', ''])", "a"},
        {"fs.join(['', 'a'])", "a"},
        {"fs.join(['a//', 'b', 'c'])", "a/b/c"},
        {"fs.join(['/', 'a'])", "/a"},
        {"fs.join(['//', 'a'])", "//a"},
        {"fs.join(['a', '\\\\b'])", "a/\\b"},
        {"fs.join(['C:', 'a'])", "C:/a"},
        {"fs.isAbsPath('/x')", "true"},
        {"fs.isAbsPath('\\\\x')", "false"},
        {"fs.isAbsPath('C:x')", "false"},
        {"fs.isAbsPath('')", "false"},
        {"fs.isHidden('.')", "true"},
        {"fs.isHidden('..')", "true"},
        {"fs.isHidden('conf/.cfg')", "true"},
        {"fs.isHidden('conf/.cfg/')", "true"},
        {"fs.isHidden('/')", "false"},
        {"fs.isHidden('a.b')", "false"},
    };
    // The expression is attached to the expectation, since all rows share this one line and a
    // failure would not otherwise say which row it was.
    for (const auto &c : cases) {
        EXPECT_EQ(c.d_expected, f.eval(c.d_expression)) << c.d_expression;
    }
}

// A root is accepted as the first part only; later on it would discard what was already joined, so
// join throws. Wrongly typed arguments are refused too, with a message naming the expected type.
TEST(FileSystemTest, JoinStopsAtARootAndArgumentsAreTyped)
{
    Fixture f;
    EXPECT_EQ(std::string(k_ERROR) + "Could not append '/b' onto 'a'.",
              f.eval("fs.join(['a', '/b'])"));
    // The message quotes the path built so far, not the previous part: 'a' and 'b/' have already
    // become 'a/b', with the slash trimmed, when '//c' is met. 'd' is never reached.
    EXPECT_EQ(std::string(k_ERROR) + "Could not append '//c' onto 'a/b'.",
              f.eval("fs.join(['a', 'b/', '//c', 'd'])"));
    const struct {
        const char *d_expression;
        const char *d_inError;
    } failures[] = {
        {"fs.join(['a', 1])", "'string', but received 'integer' from arguments[0][1]"},
        {"fs.join('a')", "'array'"},
        {"fs.getBasename(5)", "'string'"},
        {"fs.exists()", "'string', but received 'undefined'"},
        {"fs.isFileFollowLink(dir, 5)", "'bool'"},
        {"fs.readFromOffset(dir, 'x')", "int64"},
        {"fs.writeFromBlob({}, dir + '/x')", "gaxa::Blob"},
    };
    for (const auto &c : failures) {
        const std::string text = f.eval(c.d_expression);
        // Only the start and a fragment are compared, so the rows pin the expected type and, for
        // the array element, its position [0][1], but not the full wording.
        EXPECT_EQ(0u, text.find("error ")) << c.d_expression << ": " << text;
        EXPECT_NE(std::string::npos, text.find(c.d_inError))
            << c.d_expression << ": " << text;
    }
    // The last row passed a plain object in place of a Blob. The argument check comes before the
    // open, so no file was created.
    EXPECT_EQ("<missing>", fileBytes(f.d_dir / "x"));
}

TEST(FileSystemTest, FreeFunctionsWorkTakenOffTheObject)
{
    Fixture f;
    putFile(f.d_dir / "t.txt", "x\r\ny");
    // The functions run here without their object as receiver, even with null as `this`. read
    // turns the stored CR LF into LF, and the replace then makes it "x|y" so that the outcome
    // stays on one line.
    EXPECT_EQ("b true x|y a/b",
              f.eval("var base = fs.getBasename, ex = fs.exists, rd = fs.read;"
                     "base('a/b') + ' ' + ex(dir) + ' '"
                     " + rd(dir + '/t.txt').replace('\\n', '|')"
                     " + ' ' + fs.join.call(null, ['a', 'b'])"));
}

// ---- attributes

TEST(FileSystemTest, Attributes)
{
    Fixture f;
    putFile(f.d_dir / "file", "12345");
    ASSERT_EQ(0, ::mkdir((f.d_dir / "sub").c_str(), 0700));
    // Both links are followed: in the table below, the link to the directory gives the same row as
    // the directory, and the link to the file the same row as the file, size 5 included.
    ASSERT_EQ(0, ::symlink((f.d_dir / "sub").c_str(),
                           (f.d_dir / "linkToSub").c_str()));
    ASSERT_EQ(0, ::symlink((f.d_dir / "file").c_str(),
                           (f.d_dir / "linkToFile").c_str()));
    // exists, isFile, isFileFollowLink (3 forms), isDir, getFileSize.
    const char k_ROW[] =
        "[fs.exists(p), fs.isFile(p), fs.isFileFollowLink(p),"
        " fs.isFileFollowLink(p, true), fs.isFileFollowLink(p, null),"
        " fs.isDir(p), String(fs.getFileSize(p))].join()";
    // Size -1 means there is nothing at the path, while a directory reports 0. Going below a
    // regular file ("file/under") counts as missing, not as an error. The doubled backslash in the
    // "fi...le" row leaves the escape for the script to turn into a NUL inside the path.
    const struct {
        std::string d_path;
        const char *d_expected;
    } cases[] = {
        {f.d_dir / "file", "true,true,true,true,true,false,5"},
        {f.d_dir / "sub", "true,false,false,false,false,true,0"},
        {f.d_dir / "linkToSub", "true,false,false,false,false,true,0"},
        {f.d_dir / "linkToFile", "true,true,true,true,true,false,5"},
        {f.d_dir / "missing", "false,false,false,false,false,false,-1"},
        {f.d_dir / "file/under", "false,false,false,false,false,false,-1"},
        {"", "false,false,false,false,false,false,-1"},
        {f.d_dir / "fi\\u0000le", "false,false,false,false,false,false,-1"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.d_expected,
                  f.eval("var p = '" + c.d_path + "'; " + k_ROW))
            << c.d_path;
    }
}

TEST(FileSystemTest, ModificationTime)
{
    Fixture f;
    const std::string path = f.d_dir / "dated";
    putFile(path, "x");
    struct stat status;
    ASSERT_EQ(0, ::stat(path.c_str(), &status));
    // Milliseconds since the epoch, as getTime() counts them, with the rest of the nanoseconds cut
    // off, not rounded: 5 s and 123999999 ns give 5123. The cast widens before the multiplication.
    const long long expected =
        (long long)status.st_mtim.tv_sec * 1000 + status.st_mtim.tv_nsec / 1000000;
    EXPECT_EQ(std::to_string(expected),
              f.eval("String(fs.mTime(dir + '/dated').getTime())"));
    // mTime also takes a pattern; 'dat*' matches the single file "dated", so the same time is
    // expected.
    EXPECT_EQ(std::to_string(expected),
              f.eval("String(fs.mTime(dir + '/dat*').getTime())"));
    EXPECT_EQ(std::string(k_ERROR) + "Could not get mtime for '" + f.d_dir.path()
                  + "/none'.",
              f.eval("fs.mTime(dir + '/none')"));
}

TEST(FileSystemTest, PathsThatAreNotUtf8DoNotExist)
{
    // No script environment is needed: the static functions are called directly with raw bytes.
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    // The byte 0xFF occurs nowhere in UTF-8, and C0 80 below is an overlong form that the encoding
    // forbids. Linux itself would accept both as file names, so the refusal has to come from the
    // class.
    const std::string bad = dir / "bad\xFF\xFE";
    gaxa::FileSystem::write(bad, "text");
    gaxa::FileSystem::createDirs(dir / "sub\xC0\x80");
    // Lists what the two calls above left in the directory. Any name but "." and ".." would appear
    // between the brackets, so "[]" shows that neither the file nor the subdirectory was made.
    EXPECT_EQ("[]", [&] {
        std::string names = "[";
        DIR        *d      = ::opendir(dir.path().c_str());
        while (dirent *entry = d ? ::readdir(d) : nullptr) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names += name;
            }
        }
        if (d) {
            ::closedir(d);
        }
        return names + "]";
    }());
    // The control case: a valid name in the same directory is found, so the refusals below are due
    // to the bytes and not to the directory.
    putFile(dir / "ok", "ok");
    EXPECT_TRUE(gaxa::FileSystem::exists(dir / "ok"));
    EXPECT_FALSE(gaxa::FileSystem::exists(bad));
    EXPECT_FALSE(gaxa::FileSystem::isFile(bad));
    // Resolving ".." would lead back to the existing directory, yet the bad component alone makes
    // the path refused.
    EXPECT_FALSE(gaxa::FileSystem::isDir(dir / "o\xFF/.."));

    // Results and errors of the calls below take their memory from this arena, so it is declared
    // before the context and outlives both.
    kemma::LocalSequentialAllocator<4096> arena;
    zukt::CallContext                     context(&arena);
    const kemd::Datum size = gaxa::FileSystem::getFileSize(&context, bad);
    EXPECT_EQ(-1, size.theInteger64());
    const kemd::Datum text = gaxa::FileSystem::read(&context, bad);
    EXPECT_EQ("", text.theString());
    const kemd::Datum found = gaxa::FileSystem::glob(&context, dir / "\xFF*");
    EXPECT_EQ(0, found.theArray().length());
    // Size, read and glob report a bad path by value: -1, "" and an empty array. mTime reports an
    // error instead. The order matters because one context serves the four calls and would keep
    // the error.
    EXPECT_FALSE(context.hasError());
    gaxa::FileSystem::mTime(&context, bad);
    EXPECT_TRUE(context.hasError());
}

// ---- whole-file text

TEST(FileSystemTest, TextReads)
{
    Fixture f;
    // Text mode turns CR LF into LF, leaves a lone CR alone and stops at byte 0x1A. Offsets count
    // stored bytes, before any conversion: in "a\r\nbc" offset 3 is 'b', and '2', converted from a
    // string, lands on the LF and gives "\nbc" since its CR lies before the start. An offset at
    // the end, past it or below zero reads as "".
    const struct {
        const char *d_bytes;
        // Given explicitly because one row contains a NUL, where a length taken from the C string
        // would stop: "a\0b" is 3 bytes, not 1.
        std::size_t d_size;
        const char *d_expression;  // over "p"
        const char *d_expected;
    } cases[] = {
        {"a\r\nb", 4, "fs.read(p)", "a\nb"},
        {"a\rb\r", 4, "fs.read(p)", "a\rb\r"},
        {"ab\x1A" "cd", 5, "fs.read(p)", "ab"},
        {"a\0b", 3, "fs.read(p).length", "3"},
        {"\xC3\xA9t\xC3\xA9", 5, "fs.read(p)", "\xC3\xA9t\xC3\xA9"},
        {"", 0, "fs.read(p)", ""},
        {"a\r\nbc", 5, "fs.readFromOffset(p, 3)", "bc"},
        {"a\r\nbc", 5, "fs.readFromOffset(p, 0)", "a\nbc"},
        {"a\r\nbc", 5, "fs.readFromOffset(p, 5)", ""},
        {"a\r\nbc", 5, "fs.readFromOffset(p, 99)", ""},
        {"a\r\nbc", 5, "fs.readFromOffset(p, -1)", ""},
        {"a\r\nbc", 5, "fs.readFromOffset(p, '2')", "\nbc"},
    };
    for (const auto &c : cases) {
        putFile(f.d_dir / "in", std::string(c.d_bytes, c.d_size));
        // text() and not eval(), as several expected results contain a line break that eval()
        // would cut at.
        EXPECT_EQ(c.d_expected,
                  f.text(std::string("var p = dir + '/in'; ") + c.d_expression))
            << c.d_expression << " over " << c.d_bytes;
    }
    // Missing files, directories and refused paths read as empty, silently.
    for (const char *expression :
         {"fs.read(dir + '/missing')", "fs.read(dir)",
          "fs.read(dir + '/in\\u0000')", "fs.read('')",
          "fs.readFromOffset(dir + '/missing', 0)"}) {
        // The file "in" still holds "a\r\nbc" from the last row, so a path cut short at its NUL
        // would return text here instead of "".
        EXPECT_EQ("", f.eval(expression)) << expression;
    }
    EXPECT_EQ(0, openDescriptors(f.d_dir / "in"));
}

TEST(FileSystemTest, TextWritesAndAppends)
{
    Fixture f;
    const std::string path = f.d_dir / "out.txt";
    // Stringifying makes the return value visible, so "null" shows that write gives nothing back.
    // The same wrapper is used below to show that failing calls do not throw.
    EXPECT_EQ("null", f.eval("JSON.stringify(fs.write(dir + '/out.txt',"
                             " 'one\\ntwo\\n\\u00e9'))"));
    // Each LF is stored as CR LF, and the accented letter as its two UTF-8 bytes. The read on the
    // next line undoes the line ends, so text survives the round trip.
    EXPECT_EQ("one\r\ntwo\r\n\xC3\xA9", fileBytes(path));
    EXPECT_EQ("one\ntwo\n\xC3\xA9", f.text("fs.read(dir + '/out.txt')"));

    // write empties an existing file; append keeps it and adds at the end.
    f.eval("fs.write(dir + '/out.txt', 'x\\n')");
    f.eval("fs.append(dir + '/out.txt', 'y\\nz')");
    // Nothing is left of the longer first text, so the second write truncated. append converts its
    // own LF as well and adds no line break at the end.
    EXPECT_EQ("x\r\ny\r\nz", fileBytes(path));

    // append never creates; failures are silent and touch nothing.
    for (const char *expression :
         {"fs.append(dir + '/new.txt', 'a')",
          "fs.write(dir + '/no/such/dir.txt', 'a')",
          "fs.write(dir + '/new.txt\\u0000', 'a')", "fs.write(dir, 'a')",
          "fs.write('', 'a')"}) {
        EXPECT_EQ("null", f.eval(std::string("JSON.stringify(") + expression
                                 + ")"))
            << expression;
    }
    // One check covers two of the calls: append must not create a missing file, and write must not
    // cut the path at its NUL and create "new.txt".
    EXPECT_EQ("<missing>", fileBytes(f.d_dir / "new.txt"));
    EXPECT_TRUE(Fs::isDirectory(f.d_dir.path()));
    EXPECT_EQ(0, openDescriptors(path));

    // Mode 0444 stops both kinds of writing but still allows reading. Mode 0000 then stops reading
    // too, which gives "" like a missing file.
    if (::geteuid() != 0) {  // permissions do not bind the superuser
        ASSERT_EQ(0, ::chmod(path.c_str(), 0444));
        f.eval("fs.write(dir + '/out.txt', 'lost')");
        f.eval("fs.append(dir + '/out.txt', 'lost')");
        EXPECT_EQ("x\r\ny\r\nz", fileBytes(path));
        EXPECT_EQ("x\ny\nz", f.text("fs.read(dir + '/out.txt')"));
        ASSERT_EQ(0, ::chmod(path.c_str(), 0000));
        EXPECT_EQ("", f.eval("fs.read(dir + '/out.txt')"));
    }
}

// ---- blobs

TEST(FileSystemTest, WriteFromBlob)
{
    Fixture f;
    // The text is five bytes: x, LF, y, 0x1A and CR. Unlike write, this stores them unchanged,
    // with no CR added before the LF and no special meaning for 0x1A.
    EXPECT_EQ("null",
              f.eval("var b = kernel.Blob(); b.setFromText('x\\ny\\u001a\\r');"
                     "JSON.stringify(fs.writeFromBlob(b, dir + '/b.bin'))"));
    EXPECT_EQ("x\ny\x1A\r", fileBytes(f.d_dir / "b.bin"));
    EXPECT_EQ("5", f.eval("b.numBytes()"));  // the Blob keeps its bytes

    putFile(f.d_dir / "e.bin", "old");
    // A Blob without bytes still opens and truncates the target, so "old" is gone.
    f.eval("fs.writeFromBlob(kernel.Blob(), dir + '/e.bin')");
    EXPECT_EQ("", fileBytes(f.d_dir / "e.bin"));

    // Where write fails silently, writeFromBlob throws. The empty target makes the path the
    // temporary directory itself, which cannot be opened for writing.
    for (const char *target : {"/no/such/b.bin", "", "/b\\u0000"}) {
        EXPECT_EQ(std::string(k_ERROR) + "couldn't open for write",
                  f.eval(std::string("fs.writeFromBlob(b, dir + '") + target
                         + "')"))
            << target;
    }
}

TEST(FileSystemTest, ReadToBlob)
{
    Fixture f;
    // The length is explicit because the first byte is a NUL. The ten bytes cover what text mode
    // would change or stop at: CR LF, 0x1A, and 0xFF, which is not valid UTF-8.
    putFile(f.d_dir / "r.bin", std::string("\0\r\n\x1A\xFF tail", 10));
    EXPECT_EQ("0,13,10,26,255,32,116,97,105,108",
              f.eval("fs.readToBlob(dir + '/r.bin').peekAllBytes().join()"));
    // An empty file gives an empty Blob here, whereas mapToBlob refuses one.
    putFile(f.d_dir / "empty.bin", "");
    EXPECT_EQ("0", f.eval("fs.readToBlob(dir + '/empty.bin').numBytes()"));
    // Larger than one blob buffer and one read window.
    std::string big(3 * 1048576 + 17, 'x');
    for (std::size_t i = 0; i < big.size(); i += 4093) {
        big[i] = char('a' + i % 26);
    }
    putFile(f.d_dir / "big.bin", big);
    // 3 * 1048576 + 17 is 3145745 bytes. The total and the last five bytes are compared, so a tail
    // lost after the last full megabyte would show.
    EXPECT_EQ(std::to_string(big.size()) + " " + big.substr(big.size() - 5),
              f.eval("var g = fs.readToBlob(dir + '/big.bin');"
                     "g.numBytes() + ' ' + g.slice(g.numBytes() - 5)"
                     ".peekAllText()"));
    // As in the writing test, "" stands for the directory itself, and "/r.bin" with a NUL would
    // find an existing file if the path were cut there.
    for (const char *path : {"/missing.bin", "", "/r.bin\\u0000"}) {
        EXPECT_EQ(std::string(k_ERROR) + "file not found",
                  f.eval(std::string("fs.readToBlob(dir + '") + path + "')"))
            << path;
    }
    EXPECT_EQ(std::string(k_ERROR) + "file not found",
              f.eval("fs.readToBlob(dir)"));
    // Neither the finished reads nor the refused ones may leave a descriptor behind.
    EXPECT_EQ(0, openDescriptors(f.d_dir / "r.bin"));
    EXPECT_EQ(0, openDescriptors(f.d_dir / "big.bin"));
}

TEST(FileSystemTest, MapToBlobKeepsTheViewWhileABufferLives)
{
    Fixture f;
    const std::string path = f.d_dir / "m.bin";
    putFile(path, std::string("map\0me\r\n", 8));
    // Mapping is binary: the NUL and the CR LF come through as 0 and 13,10. `part` covers offsets
    // 1 up to but not including 3, the bytes "ap".
    EXPECT_EQ("109,97,112,0,109,101,13,10",
              f.eval("var m = fs.mapToBlob(dir + '/m.bin');"
                     "var part = m.slice(1, 3);"
                     "m.peekAllBytes().join()"));
    EXPECT_TRUE(isMapped(path));
    // The descriptor stays open for as long as the view exists, so a live mapping counts as
    // exactly one.
    EXPECT_EQ(1, openDescriptors(path));

    // The slice shares the one buffer: the view stays after m goes.
    f.eval("m = null");
    // Clearing the variable only makes the Blob unreachable. The collection has to run before the
    // next checks can show whether the slice alone keeps the mapping.
    f.d_env.collectGarbage();
    EXPECT_TRUE(isMapped(path));
    EXPECT_EQ("ap", f.eval("part.peekAllText()"));

    f.eval("part = null");
    f.d_env.collectGarbage();
    // With the slice collected as well, no buffer refers to the view, and both the mapping and its
    // descriptor are released.
    EXPECT_FALSE(isMapped(path));
    EXPECT_EQ(0, openDescriptors(path));
}

// On POSIX systems, touching a mapped page that lies beyond the new end of a truncated file raises
// SIGBUS. Operations that would empty a file are therefore refused while this process has it
// mapped through a Blob.
TEST(FileSystemTest, MappedFilesAreNotTruncated)
{
    Fixture f;
    const std::string path = f.d_dir / "kept.bin";
    putFile(path, "mapped bytes");
    ASSERT_EQ("12", f.eval("var m = fs.mapToBlob(dir + '/kept.bin');"
                           "m.numBytes()"));
    // Through a link too: the file is what counts.
    ASSERT_EQ(0, ::symlink(path.c_str(), (f.d_dir / "link").c_str()));
    // These two are refused silently, as write's other failures are, while writeFromBlob and
    // openStream below throw. The unchanged content checked afterwards is the evidence for the
    // silent ones.
    f.eval("fs.write(dir + '/kept.bin', 'x')");
    f.eval("fs.write(dir + '/link', 'x')");
    EXPECT_EQ(std::string(k_ERROR) + "couldn't open for write",
              f.eval("fs.writeFromBlob(m, dir + '/kept.bin')"));
    EXPECT_EQ(std::string(k_ERROR) + "Failed to open file: '" + path + "'",
              f.eval("fs.openStream(dir + '/kept.bin', 'open', 'read_write',"
                     " 'truncate', true)"));
    EXPECT_EQ("mapped bytes", fileBytes(path));
    EXPECT_EQ("mapped bytes", f.eval("m.peekAllText()"));
    // Opening without truncation and appending stay allowed.
    f.eval("fs.append(dir + '/kept.bin', '!')");
    // Appending only makes the file longer, so the pages already mapped stay valid.
    EXPECT_EQ("mapped bytes!", fileBytes(path));

    f.eval("m = null");
    f.d_env.collectGarbage();
    // An ASSERT, since the write below is expected to succeed only once the mapping is gone.
    ASSERT_FALSE(isMapped(path));
    // The same call that was refused above now replaces the content, so the refusal lasts no
    // longer than the mapping.
    f.eval("fs.write(dir + '/kept.bin', 'x')");
    EXPECT_EQ("x", fileBytes(path));
}

TEST(FileSystemTest, MapToBlobRefusals)
{
    Fixture f;
    const std::string size = "Failed to get size of file at '";
    putFile(f.d_dir / "empty", "");
    ASSERT_EQ(0, ::mkdir((f.d_dir / "sub").c_str(), 0700));
    // Sparse files beyond what a blob buffer counts: 2^31 bytes, and one
    // whose low 32 bits would read as a single byte.
    for (const char *name : {"two-gib", "four-gib-and-one"}) {
        putFile(f.d_dir / name, "");
        // truncate extends the empty file without writing data, so these sizes take next to no
        // disk space. The second letter of the name picks the size. 2^31 is one more than a signed
        // 32-bit int can hold, and (1LL << 32) + 1 would become 1 if cut to 32 bits.
        ASSERT_EQ(0, ::truncate((f.d_dir / name).c_str(),
                                name[1] == 'w' ? 1LL << 31 : (1LL << 32) + 1));
    }
    for (const char *name : {"empty", "missing", "sub", "two-gib",
                             "four-gib-and-one", "m\\u0000"}) {
        const std::string text =
            f.eval(std::string("fs.mapToBlob(dir + '/") + name + "')");
        EXPECT_EQ(0u, text.find(std::string(k_ERROR) + size)) << text;
        // The name with the NUL is spelt here as an escape sequence, which is not what the script
        // passes on, so for that row only the start of the message is compared.
        if (name[1] != '\\') {
            EXPECT_EQ(std::string(k_ERROR) + size + f.d_dir.path() + "/"
                          + name + "'",
                      text);
        }
    }
    EXPECT_FALSE(isMapped(f.d_dir / "two-gib"));
    EXPECT_FALSE(isMapped(f.d_dir / "four-gib-and-one"));

    // A file of positive size that cannot be mapped.
    if (Fs::getFileSize("/sys/kernel/profiling") > 0) {
        // Runs only on kernels that offer this file with a positive size. The size step then
        // succeeds and the mapping itself fails, an error path that ordinary files do not reach;
        // the descriptor opened for it must still be closed.
        EXPECT_EQ(std::string(k_ERROR)
                      + "Failed to map file at '/sys/kernel/profiling'; "
                        "error -1",
                  f.eval("fs.mapToBlob('/sys/kernel/profiling')"));
        EXPECT_EQ(0, openDescriptors("/sys/kernel/profiling"));
    }
    if (::geteuid() != 0) {
        // The size can be had without read permission on the file, so the failure moves on from
        // the size step to the open step and has its own message.
        putFile(f.d_dir / "locked", "secret");
        ASSERT_EQ(0, ::chmod((f.d_dir / "locked").c_str(), 0000));
        EXPECT_EQ(std::string(k_ERROR) + "Failed to open file at '"
                      + f.d_dir.path() + "/locked'",
                  f.eval("fs.mapToBlob(dir + '/locked')"));
    }
}

TEST(FileSystemTest, BlobMethodsWithoutABlobCreator)
{
    Fixture f;
    const std::string path = f.d_dir / "m.bin";
    putFile(path, "bytes");
    // Created by hand with null for the last two arguments, so that this object has nothing to
    // make Blobs with. `bare` keeps ownership while the script uses the global of the same name.
    ObjectPtr bare = gaxa::FileSystem::create(
        &f.d_env.engine(), kyrma::DefaultAllocator::singleton(), nullptr,
        nullptr);
    f.d_env.setGlobal("bare", bare.get());
    for (const char *method : {"mapToBlob", "readToBlob"}) {
        EXPECT_EQ(std::string(k_ERROR)
                      + "Failed to construct object of type 'gaxa::Blob'",
                  f.eval(std::string("bare.") + method + "(dir + '/m.bin')"))
            << method;
    }
    // The file exists and is readable, so only the missing creator can make the calls fail. They
    // must not leave a mapping or a descriptor behind.
    EXPECT_FALSE(isMapped(path));
    EXPECT_EQ(0, openDescriptors(path));
    // The rest of the object works without one.
    EXPECT_EQ("bytes", f.eval("bare.read(dir + '/m.bin')"));
}

// ---- directories and search

TEST(FileSystemTest, DirectoriesAndSearch)
{
    Fixture f;
    // The hook belongs to the utility class, not to this fixture, so the previous function is kept
    // and put back at the end for later tests.
    const Fs::SleepFunction previous = Fs::setRetrySleepFunction(&countSleep);
    g_sleeps = 0;

    EXPECT_EQ("null", f.eval("JSON.stringify(fs.createDirs(dir + '/a/b/c'))"));
    EXPECT_TRUE(Fs::isDirectory(f.d_dir / "a/b/c"));
    putFile(f.d_dir / "a/one.txt", "1");
    putFile(f.d_dir / "a/two.txt", "2");
    putFile(f.d_dir / "a/b/three.txt", "3");

    // glob's order is not relied on, hence the sort. map also passes an index and the array to
    // getBasename, which shows that extra arguments do no harm.
    EXPECT_EQ("one.txt,two.txt",
              f.eval("fs.glob(dir + '/a/*.txt').map(fs.getBasename).sort()"
                     ".join()"));
    // '?' matches the one-letter directory "b", so wildcards work in the middle of a path.
    // Skipping dir.length + 3 characters removes the directory and "/a/", which leaves
    // "b/three.txt".
    EXPECT_EQ("b/three.txt",
              f.eval("fs.findMatchingPaths(dir + '/a/?/*.txt')"
                     ".map(function (p) { return p.substr(dir.length + 3); })"
                     ".join()"));
    EXPECT_EQ("[]", f.eval("JSON.stringify(fs.glob(dir + '/none*'))"));
    EXPECT_EQ("[]", f.eval("JSON.stringify(fs.glob(''))"));

    // removeFile: files, and empty directories only (after the retries).
    f.eval("fs.removeFile(dir + '/a/one.txt')");
    EXPECT_FALSE(Fs::exists(f.d_dir / "a/one.txt"));
    // The directory still holds "c" and "three.txt", so the removal cannot succeed and is tried
    // again until the retries run out.
    f.eval("fs.removeFile(dir + '/a/b')");
    EXPECT_TRUE(Fs::isDirectory(f.d_dir / "a/b"));
    // The count started at zero before the first removal, so it also shows that deleting one.txt
    // succeeded without a pause: the four sleeps belong to the refused directory.
    EXPECT_EQ(4, g_sleeps);
    f.eval("fs.removeFile(dir + '/a/b/c')");
    EXPECT_FALSE(Fs::exists(f.d_dir / "a/b/c"));

    // removeDir takes the directory with its content; missing is silent.
    EXPECT_EQ("null", f.eval("JSON.stringify(fs.removeDir(dir + '/a'))"));
    EXPECT_FALSE(Fs::exists(f.d_dir / "a"));
    EXPECT_EQ("null", f.eval("JSON.stringify(fs.removeDir(dir + '/a'))"));
    EXPECT_EQ("null", f.eval("JSON.stringify(fs.createDirs(''))"));

    char cwd[PATH_MAX];
    ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
    EXPECT_EQ(cwd, f.eval("fs.getWorkingDirectory()"));
    Fs::setRetrySleepFunction(previous);
}

// ---- openStream

TEST(FileSystemTest, OpenPoliciesTable)
{
    Fixture f;
    const std::string path = f.d_dir / "p.txt";
    // Also serves as a marker: rows store this very array as d_error, and the loop compares the
    // pointer, not the text. Such a row expects the message to be completed with the path and a
    // closing quote, while other errors are complete as written.
    const char        k_FAILED[] = "Failed to open file: '";
    // Policy names ignore case but not blanks, so 'open ' is refused. They are checked in the
    // order open, IO, truncate: with 'x', 'y', 'z' the message is about 'x'. Valid names can still
    // clash: 'truncate' is refused with 'read_only' and 'read_append', 'create' is refused when
    // the file exists, and 'open' when it does not.
    const struct {
        // The row's own source line, printed on failure to lead to the row and not to the shared
        // loop.
        int         d_line;
        const char *d_before;     // content before, null: no file
        const char *d_policies;   // open, IO, truncate
        const char *d_error;      // null: opens
        const char *d_after;      // content after, null: no file
    } cases[] = {
        {__LINE__, "keep", "'open', 'read_only', 'keep'", 0, "keep"},
        {__LINE__, "keep", "'OPEN', 'Read_Write', 'KEEP'", 0, "keep"},
        {__LINE__, "keep", "'open ', 'read_only', 'keep'",
         "Unexpected FileOpenPolicy 'open '.  Expected one of: 'OPEN', "
         "'CREATE', 'OPEN_OR_CREATE'.",
         "keep"},
        {__LINE__, 0, "'open', 'readonly', 'keep'",
         "Unexpected FileIOPolicy 'readonly'.  Expected one of: "
         "'READ_ONLY', 'WRITE_ONLY', 'APPEND_ONLY', 'READ_WRITE', "
         "'READ_APPEND'.",
         0},
        {__LINE__, 0, "'x', 'y', 'z'",
         "Unexpected FileOpenPolicy 'x'.  Expected one of: 'OPEN', "
         "'CREATE', 'OPEN_OR_CREATE'.",
         0},
        {__LINE__, "keep", "'open_or_create', 'write_only', ''",
         "Unexpected FileTruncatePolicy ''.  Expected one of: 'TRUNCATE', "
         "'KEEP'.",
         "keep"},
        {__LINE__, "keep", "'open', 'read_only', 'truncate'", k_FAILED,
         "keep"},
        {__LINE__, "keep", "'open', 'read_append', 'truncate'", k_FAILED,
         "keep"},
        {__LINE__, "keep", "'open', 'read_write', 'truncate'", 0, ""},
        {__LINE__, 0, "'open', 'read_write', 'keep'", k_FAILED, 0},
        {__LINE__, "keep", "'create', 'write_only', 'keep'", k_FAILED,
         "keep"},
        {__LINE__, 0, "'create', 'write_only', 'truncate'", 0, ""},
        {__LINE__, 0, "'open_or_create', 'append_only', 'truncate'", 0, ""},
        {__LINE__, "keep", "'open_or_create', 'write_only', 'truncate'", 0,
         ""},
        {__LINE__, "keep", "'open_or_create', 'write_only', 'keep'", 0,
         "keep"},
    };
    for (const auto &c : cases) {
        ::unlink(path.c_str());
        // Every row starts from a deleted file, so what an earlier row left behind cannot affect
        // it; a null leaves the file absent.
        if (c.d_before) {
            putFile(path, c.d_before);
        }
        // The stream is disposed in the same snippet, so the descriptor count below is about the
        // call itself. If openStream throws, the rest of the snippet is skipped and the outcome is
        // the error.
        const std::string text = f.eval(
            std::string("var s = fs.openStream(dir + '/p.txt', ")
            + c.d_policies + ", false); s.dispose(); 'opened'");
        if (!c.d_error) {
            EXPECT_EQ("opened", text) << "line " << c.d_line;
        }
        else if (c.d_error == k_FAILED) {
            EXPECT_EQ(std::string(k_ERROR) + k_FAILED + path + "'", text)
                << "line " << c.d_line;
        }
        else {
            EXPECT_EQ(std::string(k_ERROR) + c.d_error, text)
                << "line " << c.d_line;
        }
        // The content is checked for refused rows too: a refused 'truncate' must leave "keep" in
        // place, and a refused policy must not create the file.
        EXPECT_EQ(c.d_after ? c.d_after : "<missing>", fileBytes(path))
            << "line " << c.d_line;
        EXPECT_EQ(0, openDescriptors(path)) << "line " << c.d_line;
    }
    // Refused paths and directories.
    for (const char *target : {"", "/p.txt\\u0000", "/no/such/p.txt"}) {
        // Only the beginning is compared, as one target holds a NUL. 'open_or_create' makes a
        // missing file but not its missing parent directories.
        EXPECT_EQ(0u, f.eval(std::string("fs.openStream(dir + '") + target
                             + "', 'open_or_create', 'read_write', 'keep',"
                               " true)")
                          .find(std::string(k_ERROR) + k_FAILED)) << target;
    }
    EXPECT_EQ(std::string(k_ERROR) + k_FAILED + f.d_dir.path() + "'",
              f.eval("fs.openStream(dir, 'open', 'read_only', 'keep', true)"));
}

TEST(FileSystemTest, StreamsReadWriteSeekAndClose)
{
    Fixture f;
    const std::string path = f.d_dir / "s.txt";

    // Text mode: LF stored as CR LF, read back as LF.
    EXPECT_EQ("6", f.eval("var s = fs.openStream(dir + '/s.txt',"
                          " 'create', 'read_write', 'keep', false);"
                          "s.writeString('ab\\ncd\\n')"));
    EXPECT_EQ(1, openDescriptors(path));
    // The written text is synced before the seek, and the two readLine calls then return the lines
    // without their line ends.
    EXPECT_EQ("ab|cd", f.eval("s.sync(); s.seekForRead(0, 'Beginning');"
                              "s.readLine() + '|' + s.readLine()"));
    // Positions count stored bytes: both lines with their CR LF make 8. peekByte answers -1 at the
    // end of the file.
    EXPECT_EQ("8 -1", f.eval("s.getReadPosition() + ' ' + s.peekByte()"));
    // `disposed` has to be read before dispose(), because afterwards even that property throws, as
    // the next check shows.
    EXPECT_EQ("false", f.eval("var d0 = s.disposed; s.dispose(); d0"));
    EXPECT_EQ(std::string(k_ERROR)
                  + "The object has already been garbage collected.",
              f.eval("s.disposed"));
    EXPECT_EQ("ab\r\ncd\r\n", fileBytes(path));
    EXPECT_EQ(0, openDescriptors(path));

    // Binary mode: bytes unchanged; a Blob read out of the stream.
    EXPECT_EQ("3 120,10,121", f.eval(
        "s = fs.openStream(dir + '/s.txt', 'open', 'read_write', 'truncate',"
        " true); s.writeString('x\\ny'); s.seekForRead(0, 'beginning');"
        "var b = s.readBytes(); b.numBytes() + ' ' + b.peekAllBytes().join()"));
    // The '-' overwrites the LF at offset 1, which leaves the write position at 2; the end is
    // still 3, so nothing was inserted. The file becomes "x-y".
    EXPECT_EQ("2 3", f.eval("s.seekForWrite(1, 'BEGINNING'); s.writeString('-');"
                            "s.getWritePosition() + ' '"
                            " + (s.seekForWrite(0, 'end'), s.getWritePosition())"));
    EXPECT_EQ(std::string(k_ERROR)
                  + "Unexpected seekdir 'up'.  Expected one of: 'beginning',"
                    " 'current', 'end'.",
              f.eval("s.seekForWrite(0, 'up')"));
    f.eval("s.dispose()");
    EXPECT_EQ("x-y", fileBytes(path));

    // Read-only refuses output; append-only writes at the end, reads none.
    EXPECT_EQ(std::string(k_ERROR) + "Failed to write to the stream buffer",
              f.eval("s = fs.openStream(dir + '/s.txt', 'open', 'read_only',"
                     " 'keep', true); s.writeString('no')"));
    // The refused write did not break the stream: reading still starts at the beginning of the
    // file.
    EXPECT_EQ("x-", f.eval("s.readString(2)"));
    f.eval("s.dispose()");
    // The empty text after "-1 " is readString's result: an append-only stream has nothing to
    // read, even though the file has content.
    EXPECT_EQ("-1 ", f.eval("s = fs.openStream(dir + '/s.txt', 'open',"
                            " 'append_only', 'keep', true);"
                            "s.writeString('!'); s.sync();"
                            "s.peekByte() + ' ' + s.readString()"));
    f.eval("s.dispose()");
    // No seek was made before writing, yet the '!' came after the existing bytes.
    EXPECT_EQ("x-y!", fileBytes(path));

    // Dropped without dispose: the collector closes the file.
    f.eval("s = fs.openStream(dir + '/s.txt', 'open', 'read_only', 'keep',"
           " false); s = null");
    // The stream is unreachable but not yet collected, so its descriptor is still open; only the
    // collection closes it.
    EXPECT_EQ(1, openDescriptors(path));
    f.d_env.collectGarbage();
    EXPECT_EQ(0, openDescriptors(path));
}

TEST(FileSystemTest, StreamOwners)
{
    // Before the environment: the adapter over the application is
    // disposed with the environment, and calls it then.
    zuki::SimpleDisposablesRegistry registry;
    RegistryApplication             application(&registry);
    Fixture                         f;
    const std::string path = f.d_dir / "o.txt";
    putFile(path, "o");

    // The application argument: undefined is the FileSystem's registry,
    // anything but an application the reader's type error (nothing opened).
    const struct {
        const char *d_argument;
        const char *d_received;
    } refused[] = {{"null", "null"}, {"5", "int"}, {"{}", "Map"},
                   {"fs", ""}};
    // Each row asks for a file that does not exist, with 'create'. Its absence afterwards shows
    // that the argument was refused before the open. For "fs" the received type is left open,
    // since only the start of the message is compared.
    for (const auto &c : refused) {
        const std::string text = f.eval(
            std::string("fs.openStream(dir + '/new.txt', 'create',"
                        " 'write_only', 'keep', false, ")
            + c.d_argument + ")");
        EXPECT_EQ(0u, text.find(std::string(k_ERROR)
                                + "Expected: gaxa::ApplicationAdapter but "
                                  "received: " + c.d_received))
            << c.d_argument << ": " << text;
        EXPECT_EQ("<missing>", fileBytes(f.d_dir / "new.txt")) << c.d_argument;
    }
    // The fifth argument must be a real boolean; 1 is not converted, and again nothing is created.
    const std::string text =
        f.eval("fs.openStream(dir + '/new.txt', 'create', 'write_only',"
               " 'keep', 1)");
    EXPECT_EQ(0u, text.find("error ")) << text;
    EXPECT_NE(std::string::npos, text.find("'bool'")) << text;
    EXPECT_EQ("<missing>", fileBytes(f.d_dir / "new.txt"));

    // An application's streams go with its module's registry.
    ObjectPtr app = zuki::FactoryUtil::create(
        &f.d_env.engine(),
        kyrma::ManagedPtrUtil::make<gaxa::ApplicationAdapter>(
            kyrma::DefaultAllocator::singleton(), &f.d_env.engine(),
            static_cast<zukp::DisposablesRegistry *>(nullptr),
            static_cast<gaxp::Application *>(&application),
            kyrma::DefaultAllocator::singleton()));
    f.d_env.setGlobal("app", app.get());
    // Two streams on one file with different owners: `mine` belongs to the application's registry,
    // and `kernels`, opened with undefined, to the FileSystem's own.
    EXPECT_EQ("o", f.eval("var mine = fs.openStream(dir + '/o.txt', 'open',"
                          " 'read_only', 'keep', false, app);"
                          "var kernels = fs.openStream(dir + '/o.txt', 'open',"
                          " 'read_only', 'keep', false, undefined);"
                          "mine.readString()"));
    // Only `mine` was recorded here, although two descriptors are open.
    EXPECT_EQ(1, registry.numRegistered());
    EXPECT_EQ(2, openDescriptors(path));
    // Disposing the registry closes `mine` and leaves `kernels` usable, so the descriptor count
    // goes from 2 to 1.
    registry.dispose();
    EXPECT_EQ(std::string(k_ERROR)
                  + "The object has already been garbage collected.",
              f.eval("mine.disposed"));
    EXPECT_EQ("false", f.eval("kernels.disposed"));
    EXPECT_EQ(1, openDescriptors(path));
    // The remaining stream goes with the kernel, with no garbage collection needed.
    f.d_env.kernel().dispose();
    EXPECT_EQ(0, openDescriptors(path));
}

TEST(FileSystemTest, ReceiversOfAnotherClass)
{
    Fixture f;
    putFile(f.d_dir / "r.txt", "r");
    // `s` stays open on purpose: it serves as a receiver of the wrong class below and accounts for
    // the one descriptor expected at the end.
    EXPECT_EQ("ok", f.eval("var s = fs.openStream(dir + '/r.txt', 'open',"
                           " 'read_only', 'keep', false); 'ok'"));
    // Unlike the functions that work when taken off the object, these methods need a receiver of
    // their own class. It is checked in both directions, a stream given to a FileSystem method and
    // the reverse, and also for a method called with no receiver.
    const struct {
        const char *d_expression;
        const char *d_class;
    } cases[] = {
        {"fs.mapToBlob.call(s, dir + '/r.txt')", "gaxa::FileSystem"},
        {"fs.readToBlob.call({}, dir + '/r.txt')", "gaxa::FileSystem"},
        {"fs.openStream.call(kernel.Capabilities, dir + '/n.txt', 'create',"
         " 'write_only', 'keep', false)",
         "gaxa::FileSystem"},
        {"var m = fs.mapToBlob; m(dir + '/r.txt')", "gaxa::FileSystem"},
        {"s.readLine.call(fs)", "gaxa::StreamBuffer"},
    };
    for (const auto &c : cases) {
        const std::string text = f.eval(c.d_expression);
        EXPECT_EQ(std::string(k_ERROR) + "Type Error: expected '" + c.d_class
                      + "', but received 'bad 'this' argument' from "
                        "thisArgument",
                  text)
            << c.d_expression;
    }
    EXPECT_FALSE(isMapped(f.d_dir / "r.txt"));
    // 'create' was requested on the wrong receiver, so the missing file shows that the receiver is
    // checked before anything is opened.
    EXPECT_EQ("<missing>", fileBytes(f.d_dir / "n.txt"));
    EXPECT_EQ(1, openDescriptors(f.d_dir / "r.txt"));  // s alone
}

// ---- policy parsers

TEST(FileSystemTest, PolicyParsers)
{
    // Each text goes to all three parsers, and -1 marks those that must refuse it, so a row also
    // shows that a name of one policy is not taken for another's. Names must match in full:
    // 'create_private' is not 'create'. In the last row the 'e' is written as \x65, because a
    // plain 'e' after \xA9 would be read as another hex digit.
    const struct {
        const char *d_text;
        int         d_open;      // -1: refused
        int         d_io;
        int         d_truncate;
    } cases[] = {
        {"open", Fs::e_OPEN, -1, -1},
        {"CREATE", Fs::e_CREATE, -1, -1},
        {"Open_Or_Create", Fs::e_OPEN_OR_CREATE, -1, -1},
        {"read_only", -1, Fs::e_READ_ONLY, -1},
        {"WRITE_ONLY", -1, Fs::e_WRITE_ONLY, -1},
        {"append_only", -1, Fs::e_APPEND_ONLY, -1},
        {"rEaD_wRiTe", -1, Fs::e_READ_WRITE, -1},
        {"read_append", -1, Fs::e_READ_APPEND, -1},
        {"truncate", -1, -1, Fs::e_TRUNCATE},
        {"KEEP", -1, -1, Fs::e_KEEP},
        {"create_private", -1, -1, -1},
        {"keep ", -1, -1, -1},
        {"", -1, -1, -1},
        {"k\xC3\xA9\x65p", -1, -1, -1},
    };
    for (const auto &c : cases) {
        // Contexts leave their errors to an arena.
        kemma::LocalSequentialAllocator<2048> arena;
        // One context for each parser, so that an error set by one cannot be mistaken for
        // another's.
        zukt::CallContext open(&arena), io(&arena), truncate(&arena);
        gaxa::FileSystem::FileOpenPolicy     o{};
        gaxa::FileSystem::FileIOPolicy       i{};
        gaxa::FileSystem::FileTruncatePolicy t{};
        // A parser returns nonzero when it refuses the text, and zero after storing the value. For
        // the open policy the context's error flag must agree with that result.
        EXPECT_EQ(c.d_open < 0,
                  0 != gaxa::FileSystem::parseOpenPolicy(&open, &o, c.d_text))
            << c.d_text;
        EXPECT_EQ(c.d_open < 0, open.hasError()) << c.d_text;
        if (c.d_open >= 0) {
            // The value is looked at only after an accepted text. Both sides are compared as int
            // because the table mixes enumerators with -1.
            EXPECT_EQ(c.d_open, int(o)) << c.d_text;
        }
        EXPECT_EQ(c.d_io < 0,
                  0 != gaxa::FileSystem::parseIOPolicy(&io, &i, c.d_text))
            << c.d_text;
        if (c.d_io >= 0) {
            EXPECT_EQ(c.d_io, int(i)) << c.d_text;
        }
        EXPECT_EQ(c.d_truncate < 0,
                  0 != gaxa::FileSystem::parseTruncatePolicy(&truncate, &t,
                                                             c.d_text))
            << c.d_text;
        if (c.d_truncate >= 0) {
            EXPECT_EQ(c.d_truncate, int(t)) << c.d_text;
        }
    }
}

}  // namespace
}  // close namespace gaxa_filesystem_test
