/*
 * Tests a machine list database against real files in a private temporary directory.
 * HvHostDatabase parses a machine file and an alias file into entries keyed by number, and HvHost
 * searches them by the kinds of key its option bits select. load() returns 1 after a fresh load, 0
 * when the data is current and -1 on failure; a lookup loads on demand, so several tests never
 * call load() themselves. The fixture writes files with chosen modification times, offers a clock
 * that tests move by hand, and captures the log for comparison.
 */
#include <kypc_hvhost.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

using kypc::HvHost;
using kypc::HvHostDatabase;
using kypc::HvHostEntry;

kivl_LoggerManagerConfiguration passEverything()
{
    kivl_LoggerManagerConfiguration c;
    // logged() matches messages without regard to severity, so records of every level have to
    // reach the observer.
    c.setDefaultThresholdLevels(0, 255, 0, 0);
    return c;
}

// gtest builds a new fixture object for every test, so the directory, the clock and the captured
// log start fresh each time.
class HvHostTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // An unset and an empty TMPDIR both fall back to /tmp.
        const char *tmp = std::getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp")
                          + "/kypc_hvhost.XXXXXX";
        // mkdtemp replaces the XXXXXX in place, so it needs the string's writable buffer. d_dir is
        // assigned only after success: TearDown also runs when this assertion fails, and then
        // finds an empty path, for which remove_all does nothing.
        ASSERT_NE(nullptr, ::mkdtemp(templ.data())) << std::strerror(errno);
        d_dir = templ;
    }
    void TearDown() override
    {
        // The error_code overload keeps a failed cleanup from throwing a filesystem_error out of
        // TearDown.
        std::error_code ignored;
        std::filesystem::remove_all(d_dir, ignored);
    }
    std::string path(const std::string &name) const
    {
        return d_dir + "/" + name;
    }
    // Writes `text` with the modification time `stamp` (seconds), so that
    // rewrites within one millisecond still count as changes.
    void write(const std::string &name, const std::string &text,
               long stamp = 1600000000) const
    {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement. That has to happen before utimensat, or the late write would replace the
        // chosen stamp with the current time.
        std::ofstream(path(name), std::ios::binary) << text;
        struct timespec times[2] = {{stamp, 0}, {stamp, 0}};
        ASSERT_EQ(0, ::utimensat(AT_FDCWD, path(name).c_str(), times, 0));
    }
    // Returns the ERROR messages in the order they were published, so a test can compare the whole
    // list and notice an extra or a missing one.
    std::vector<std::string> errors() const
    {
        std::vector<std::string> result;
        for (const auto &p : d_observer.publications()) {
            if (p.severity == kivl_Severity::e_ERROR) {
                result.push_back(p.message);
            }
        }
        return result;
    }
    // Looks for a record whose entire text equals `message`; a partial match does not count.
    bool logged(const std::string &message) const
    {
        for (const std::string &m : d_observer.messages()) {
            if (m == message) {
                return true;
            }
        }
        return false;
    }

    std::string        d_dir;
    // The time in seconds for a database whose setClock is given a lambda returning this member.
    // It moves only when a test changes it, so the once-a-second check can be tested without
    // sleeping.
    double             d_now = 0;
    // Declared before d_manager, which is handed its address: members are destroyed in reverse
    // order, so the manager goes first and never outlives its observer.
    kivl_TestObserver  d_observer;
    kivl_LoggerManager d_manager{&d_observer, passEverything()};
};

// Mixes the line shapes the parser must accept: leading blanks, a tab, CR LF, an empty line, a
// repeated number and a line with just a name and a number. It yields the machines 1, 2, 3 and 7,
// and none of its lines is reported as an error.
const char k_MACHINES[] =
    "alpha 1 x86 web db\n"
    "  beta\t2 arm\r\n"
    "gamma 3 x86 web\n"
    "\n"
    "1dup 1 other\n"
    "7 7\n"
    "delta 4";   // no LF: not read
// The number is the third field here, not the second as in the machine list. Number 9 has no
// machine line, so its entry comes from the alias file alone; number 2 gets two aliases.
const char k_ALIASES[] =
    "al-a x 1\n"
    "only-alias x 9\n"
    "al-b x 2\n"
    "al-b2 x 2\n";

TEST_F(HvHostTest, LoadsEntriesWithAliasesAndAttributes)
{
    write("hvcpu.lst", k_MACHINES);
    write("hvcpu.alias", k_ALIASES);
    HvHostDatabase db(path("hvcpu.lst"), path("hvcpu.alias"));
    // Asking for an entry by number does not trigger a load, unlike a lookup through HvHost.
    EXPECT_EQ(nullptr, db.entryByNumber(1)) << "not loaded yet";
    ASSERT_EQ(1, db.load());
    EXPECT_EQ(0, db.load()) << "current";
    EXPECT_EQ(1, db.generation());
    EXPECT_EQ(5u, db.entries().size());   // 1, 2, 3, 7, 9
    EXPECT_TRUE(errors().empty());
    // sizeof counts the terminating NUL, which is not in the file. The size does include the
    // unread last line.
    EXPECT_TRUE(logged("Loading '" + path("hvcpu.lst") + "' of size: "
                       + std::to_string(sizeof k_MACHINES - 1) + " bytes."));

    HvHost host(&db, HvHost::e_NAME | HvHost::e_ALIAS);
    auto alpha = host.lookup("alpha");
    ASSERT_NE(nullptr, alpha);
    EXPECT_EQ(1, alpha->number());
    EXPECT_EQ("alpha", alpha->name());
    EXPECT_EQ("al-a", alpha->alias());
    // Fields count from 1: the name, the number, then x86 as field 3. Attributes start at field 4,
    // so five fields leave the two attributes "web" and "db".
    EXPECT_EQ(5, alpha->fieldCount());
    EXPECT_EQ((std::vector<std::string>{"web", "db"}), alpha->attributes());
    EXPECT_EQ("x86", alpha->field(3));
    // Compares the pointers: the name and the alias lead to the same entry object.
    EXPECT_EQ(alpha, host.lookup("al-a"));

    auto beta = host.lookup("beta");
    ASSERT_NE(nullptr, beta);
    EXPECT_EQ("arm", beta->field(3));
    EXPECT_TRUE(beta->attributes().empty());
    EXPECT_EQ("al-b2", beta->alias()) << "a later alias replaces";
    EXPECT_EQ(nullptr, host.lookup("al-b"));

    EXPECT_EQ(nullptr, host.lookup("delta")) << "the last line has no LF";
    EXPECT_EQ(nullptr, host.lookup("1dup")) << "the first line of 1 wins";

    // An entry made by the alias file has no machine line behind it, so it has no name, fields or
    // attributes, yet it still matches its complete alias.
    auto only = host.lookup("only-alias");
    ASSERT_NE(nullptr, only);
    EXPECT_EQ(9, only->number());
    EXPECT_FALSE(only->hasName());
    EXPECT_EQ("", only->name());
    EXPECT_EQ(0, only->fieldCount());
    EXPECT_TRUE(only->attributes().empty());
    EXPECT_TRUE(only->matches("only-alias"));
    EXPECT_FALSE(only->matches("only"));
}

TEST_F(HvHostTest, FieldsAreIndexedInPlace)
{
    write("m.lst", "a 1\n  bb\t22 c\r\n");
    HvHostDatabase db(path("m.lst"), "");
    ASSERT_EQ(1, db.load());
    const unsigned char *image = db.machineList().image().get();
    // The image is one byte longer than the file, with the text shifted by one. Each field's
    // length replaces the separator before it: in "a 1\n" the extra first byte becomes 1 for "a",
    // the blank becomes 1 for "1", and the LF becomes 0xFF. With two leading blanks only the
    // second is overwritten, and CR and LF each turn into 0xFF.
    const unsigned char  expected[] = {
        1, 'a', 1, '1', 0xFF,                       // "a 1\n"
        ' ', 2, 'b', 'b', 2, '2', '2', 1, 'c', 0xFF, 0xFF};
    // The file has 4 + 11 = 15 bytes and the image 16; size() reports the file's count.
    ASSERT_EQ(int(sizeof expected) - 1, db.machineList().size());
    for (std::size_t i = 0; i < sizeof expected; ++i) {
        EXPECT_EQ(expected[i], image[i]) << "byte " << i;
    }
}

TEST_F(HvHostTest, IndexOptions)
{
    write("hvcpu.lst", k_MACHINES);
    write("hvcpu.alias", k_ALIASES);
    HvHostDatabase db(path("hvcpu.lst"), path("hvcpu.alias"));

    // `numbers` lists every machine the key finds, while `found` is what lookup returns, which
    // also requires the entry's own name or alias to equal the key. So "3" finds number 3 but
    // gives no entry, because that machine is called "gamma", whereas "7" gives one. Numeric keys
    // may have leading blanks and trailing text, but a sign or a value too large for the number
    // finds nothing.
    struct Case {
        int           line;
        int           options;
        const char   *name;
        int           rc;
        std::set<int> numbers;
        int           found;   // lookup's entry number, 0 for null
    } cases[] = {
        {__LINE__, HvHost::e_NAME | HvHost::e_ATTRIBUTES, "web", 0, {1, 3}, 0},
        {__LINE__, HvHost::e_ATTRIBUTES, "db", 0, {1}, 0},   // not its name
        {__LINE__, HvHost::e_NAME, "web", -1, {}, 0},
        {__LINE__, HvHost::e_THIRD_FIELD, "x86", 0, {1, 3}, 0},
        {__LINE__, HvHost::e_THIRD_FIELD, "arm", 0, {2}, 0},
        {__LINE__, HvHost::e_THIRD_FIELD | HvHost::e_NAME, "gamma", 0, {3},
         3},
        {__LINE__, HvHost::e_NUMERIC, "3", 0, {3}, 0},   // name is "gamma"
        {__LINE__, HvHost::e_NUMERIC, " \t3xyz", 0, {3}, 0},
        {__LINE__, HvHost::e_NUMERIC, "7", 0, {7}, 7},   // name is "7"
        {__LINE__, HvHost::e_NUMERIC, "-3", -1, {}, 0},
        {__LINE__, HvHost::e_NUMERIC, "99999999999", -1, {}, 0},
        {__LINE__, HvHost::e_NUMERIC, "web", -1, {}, 0},
        {__LINE__, HvHost::e_ALIAS, "alpha", -1, {}, 0},
        {__LINE__, HvHost::e_ALIAS, "al-a", 0, {1}, 1},
    };
    for (const Case &c : cases) {
        // There is no load() before this loop; the first lookup reads the files.
        HvHost        host(&db, c.options);
        std::set<int> numbers = {};
        EXPECT_EQ(c.rc, host.lookupNumbers(&numbers, c.name))
            << "line " << c.line;
        EXPECT_EQ(c.numbers, numbers) << "line " << c.line;
        auto entry = host.lookup(c.name);
        EXPECT_EQ(c.found, entry ? entry->number() : 0) << "line " << c.line;
    }
}

TEST_F(HvHostTest, BadLinesAreSkippedWithAnError)
{
    // 127 bytes is the longest field accepted, so the two names sit on either side of the limit.
    const std::string longest(127, 'L');
    const std::string tooLong(128, 'T');
    // A bad line costs only itself: the load still succeeds and the lines after it are read.
    // 2147483647 is the largest 32-bit signed value and is kept, while 2147483648 is refused with
    // the same message as "1x".
    write("m.lst", "ok 1\n"
                   "lonely\n"
                   "bad 1x a\n"
                   "huge 2147483648 a\n"
                   + tooLong + " 5\n"
                   + longest + " 6 a b\n"
                   "last 2147483647\n");
    // "short 3" has a number, but as its second field; an alias line needs it third, hence the "no
    // machine number" error.
    write("a.alias", "short 3\nfine x 1\n");
    HvHostDatabase db(path("m.lst"), path("a.alias"));
    ASSERT_EQ(1, db.load());
    const std::string m = path("m.lst"), a = path("a.alias");
    // The machine file is reported before the alias file, and line numbers start again at 1 for
    // each.
    EXPECT_EQ((std::vector<std::string>{
                  "Skipping line 2 of '" + m + "': no machine number.",
                  "Skipping line 3 of '" + m + "': the machine number is "
                  "not a decimal number.",
                  "Skipping line 4 of '" + m + "': the machine number is "
                  "not a decimal number.",
                  "Skipping line 5 of '" + m + "': a field is longer than "
                  "127 bytes.",
                  "Skipping line 1 of '" + a + "': no machine number."}),
              errors());
    ASSERT_EQ(3u, db.entries().size());
    EXPECT_EQ(longest, db.entryByNumber(6)->name());
    // Field 3, "a", is not an attribute, so only "b" remains.
    EXPECT_EQ((std::vector<std::string>{"b"}),
              db.entryByNumber(6)->attributes());
    EXPECT_EQ("fine", db.entryByNumber(1)->alias());
    EXPECT_NE(nullptr, db.entryByNumber(2147483647));
}

TEST_F(HvHostTest, EntriesOutliveReloadsAndUnloads)
{
    write("m.lst", "alpha 1 a b c\n");
    HvHostDatabase db(path("m.lst"), "");
    // The lambda reads d_now at each call, so later changes to the member are seen without setting
    // the clock again.
    db.setClock([this] { return d_now; });
    HvHost host(&db, HvHost::e_NAME);
    auto alpha = host.lookup("alpha");
    ASSERT_NE(nullptr, alpha);
    EXPECT_EQ(alpha, host.lookup("alpha")) << "the first check: unchanged";

    // Same number, new name and a stamp 100 seconds later. The clock still stands at 0, so the old
    // data is served until a full second has passed: 0.999 is too early, 1.0 is enough.
    write("m.lst", "beta 1 x\n", 1600000100);
    EXPECT_NE(nullptr, host.lookup("alpha")) << "checked once a second";
    d_now += 0.999;
    EXPECT_NE(nullptr, host.lookup("alpha"));
    d_now += 0.001;
    EXPECT_EQ(nullptr, host.lookup("alpha")) << "the change is noticed";
    EXPECT_NE(nullptr, host.lookup("beta"));
    EXPECT_EQ(2, db.generation());

    // Unloading drops the database's own references only. `alpha` came from the first generation
    // and still reads its name and attributes from that image.
    db.unload();
    EXPECT_EQ(nullptr, db.entryByNumber(1));
    EXPECT_EQ("alpha", alpha->name()) << "the old image is still shared";
    EXPECT_EQ((std::vector<std::string>{"b", "c"}), alpha->attributes());
}

TEST_F(HvHostTest, EverythingComesFromTheGivenAllocator)
{
    write("m.lst", k_MACHINES);
    write("a.alias", k_ALIASES);
    // Declared before `kept`, so that the entry is destroyed first if an assertion leaves the test
    // early; its memory must go back to this allocator.
    kyrma::TestAllocator ta;
    std::shared_ptr<const HvHostEntry> kept;
    {
        HvHostDatabase db(path("m.lst"), path("a.alias"), &ta);
        HvHost host(&db, HvHost::e_NAME | HvHost::e_ALIAS, &ta);
        kept = host.lookup("alpha");
        ASSERT_NE(nullptr, kept);
        // Nonzero use shows that the allocator really was passed on; otherwise the zero expected
        // at the end would prove nothing.
        EXPECT_LT(0, ta.numBlocksInUse());
    }
    EXPECT_LT(0, ta.numBlocksInUse()) << "the entry keeps its images";
    EXPECT_EQ("al-a", kept->alias());
    // The last reference releases the images, after the database and the host are already gone.
    kept.reset();
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
}

TEST_F(HvHostTest, MissingFilesAndTheSavVariant)
{
    write("m.lst", "alpha 1\n");
    HvHostDatabase db(path("m.lst"), "");
    db.setClock([this] { return d_now; });
    HvHost host(&db, HvHost::e_NAME);
    ASSERT_NE(nullptr, host.lookup("alpha"));

    std::filesystem::remove(path("m.lst"));
    // Moves past the one-second limit, so that the next lookup checks the file and finds it gone.
    d_now += 1;
    std::set<int> numbers;
    EXPECT_EQ(-1, host.lookupNumbers(&numbers, "alpha"));
    EXPECT_TRUE(logged("Failed to open file: '" + path("m.lst") + "'."));
    EXPECT_EQ(-1, host.lookupNumbers(&numbers, "alpha")) << "still missing";

    write("m.lst.sav", "alpha 1\n");
    // The clock has not moved since the failed lookups: after a failure the next lookup tries
    // again at once, and now finds the .sav file.
    EXPECT_NE(nullptr, host.lookup("alpha"));
    const int generation = db.generation();
    EXPECT_NE(nullptr, host.lookup("alpha"));
    EXPECT_EQ(generation, db.generation()) << "within the second";
    d_now += 1;
    EXPECT_NE(nullptr, host.lookup("alpha"));
    EXPECT_EQ(generation + 1, db.generation())
        << "the configured name stays missing: reloaded at each check";
}

TEST_F(HvHostTest, FailuresOfTheFiles)
{
    write("m.lst", "alpha 1\n");
    write("empty", "");
    std::filesystem::create_directory(path("folder"));
    // Each case must fail as a whole. In the last two the machine file is readable, but the
    // failing alias file leaves no entries behind either.
    struct Case {
        int         line;
        std::string machines;
        std::string aliases;
    } cases[] = {
        {__LINE__, path("missing"), ""},
        {__LINE__, path("empty"), ""},
        {__LINE__, path("folder"), ""},
        {__LINE__, path("m.lst"), path("missing")},   // unloads everything
        {__LINE__, path("m.lst"), path("empty")},
    };
    for (const Case &c : cases) {
        HvHostDatabase db(c.machines, c.aliases);
        EXPECT_EQ(-1, db.load()) << "line " << c.line;
        EXPECT_TRUE(db.entries().empty()) << "line " << c.line;
        EXPECT_EQ(nullptr, db.entryByNumber(1)) << "line " << c.line;
    }

    kypc::HvHostFile unnamed;
    // Discards the records of the cases above, so the message looked for next can only come from
    // the unnamed file.
    d_observer.clear();
    EXPECT_EQ(-1, unnamed.read());
    EXPECT_TRUE(logged("File name is not set."));
    EXPECT_FALSE(unnamed.isModified());
}

}  // close unnamed namespace
