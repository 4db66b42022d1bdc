/*
 * Checks the logging set-up at two levels. The record formats, the file names and the pruning are
 * pure enough to be called directly on string streams and temporary directories. The configurer
 * scenarios instead go through `runScenario`, each in a process of its own, where a record enters
 * by `logAt`, crosses the asynchronous queue and is read back from the log files. Because the
 * writing happens on another thread, a scenario must pass through `drainThrough`, `finishForExit`
 * or `shutdown` before it reads. Failed scenario checks add up in `g_failures`, which becomes the
 * exit status that the parent process tests.
 */
#include <vusm_loggerconfigurer.h>

#include <gaxi_appmetadatamanager.h>
#include <gaxt_appmetadata.h>

#include <kemd_datum.h>

#include <vust_loggerconfiguration.h>

#include <mefs_obfuscationutil.h>

#include <ephu_streamutil.h>

#include <kivl_category.h>
#include <kivl_log.h>
#include <kivl_loggermanager.h>
#include <kivl_record.h>
#include <kivl_severity.h>
#include <kivl_userfields.h>

#include <konm_descriptor.h>
#include <konm_elemtype.h>
#include <konm_list.h>

#include <kems_filesystemutil.h>

#include <kemt_currenttime.h>
#include <kemt_datetime.h>
#include <kemt_epochutil.h>

#include <kyrmt_threadutil.h>

#include <winbase_debugoutput.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using vusm::LogFileNames;
using vusm::LoggerConfigurer;
using Imp = vusm::LoggerConfigurerImp;

// ---------------------------------------------------------------------------
// Helpers

// A locale that groups thousands with ',' (what a user's locale may do).
struct Grouping : std::numpunct<char> {
    char        do_thousands_sep() const override { return ','; }
    // The string holds the byte value 3, not the digit '3': groups of three digits. A stream with
    // this locale prints 1234567 as 1,234,567, which makes a formatter that forgets its own locale
    // easy to spot.
    std::string do_grouping() const override { return "\3"; }
};
std::locale groupingLocale()
{
    // The locale takes over the facet made with `new` and deletes it with the last copy of the
    // locale. `Grouping` has no `id` of its own, so it takes the place of the standard
    // `numpunct<char>`.
    return std::locale(std::locale::classic(), new Grouping);
}

// Appends one string to the record. A user field has no name of its own: a name and its value are
// two strings in a row, so a named value takes two calls in that order. `refresh` follows each
// append, before the record is handed to a formatter.
void addString(kivl_Record *record, const std::string &text)
{
    const std::pmr::string value(text);
    record->userFieldValues().appendElement(
                       &value, konm_Descriptor::forType(konm_ElemType::STRING));
    record->userFields().refresh();
}

struct RecordSpec {
    int                      severity;
    int                      pid;
    std::uint64_t            tid;
    const char              *category;
    std::string              message;
    // Names and values by turns, as in {"appConsoleData", "d"}; an odd number of strings would
    // leave a name without its value.
    std::vector<std::string> fields;
};

// Builds a record without any logger manager, so that the formatters can be tested in this
// process.
std::shared_ptr<kivl_Record> makeRecord(const RecordSpec &spec)
{
    auto record = std::make_shared<kivl_Record>();
    kivl_RecordAttributes &f = record->fixedFields();
    // The same time for all records made here, down to the microsecond: 65 milliseconds and 432
    // microseconds. The plain format prints this as 09:08:07.065432, while the two console formats
    // stop at .065, so both the zero padding and the cut are covered.
    f.setTimestamp(kemt::Datetime(2017, 12, 15, 9, 8, 7, 65, 432));
    f.setProcessID(spec.pid);
    f.setThreadID(spec.tid);
    f.setSeverity(spec.severity);
    f.setCategory(spec.category);
    f.setMessage(spec.message.c_str());
    for (const std::string &field : spec.fields) {
        addString(record.get(), field);
    }
    return record;
}

// Returns the whole file byte for byte. A file that is missing or can't be opened gives an empty
// string and no error, which lets `drainThrough` poll a path before anything has been written
// there.
std::string readFile(const std::string &path)
{
    std::ifstream     in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool fileExists(const std::string &path)
{
    // `stat` succeeds for directories as well as for files, so true means that something exists at
    // this path.
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

// Returns the entry names without the directory in front; a directory that can't be opened gives
// an empty list.
std::vector<std::string> listDirectory(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = ::opendir(dir.c_str())) {
        while (dirent *e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        ::closedir(d);
    }
    // `readdir` promises no order, and the tests compare the result with lists written out in
    // ascending byte order.
    std::sort(names.begin(), names.end());
    return names;
}

void touch(const std::string &path)
{
    // The temporary stream is closed at the end of the statement, so the file is on disk when the
    // next line runs. An existing file is cut back to this one byte.
    std::ofstream(path) << "x";
}

std::string makeTempDir()
{
    // `mkdtemp` overwrites the six X characters in place, so the pattern must be a writable array
    // and not a pointer to a literal. On failure the function returns an empty string, which
    // `PruneTest` checks for.
    char pattern[] = "/tmp/vusmlog.XXXXXX";
    return ::mkdtemp(pattern) ? pattern : "";
}

void removeTree(const std::string &dir)
{
    kems::FilesystemUtil::remove(dir, true);
}

// The test clock: 15 December 2017, 10:20:30 UTC.
kyrs::TimeInterval fixedNow()
{
    return kyrs::TimeInterval(
        kemt::EpochUtil::convertToSeconds(kemt::Datetime(2017, 12, 15, 10, 20, 30)),
        0);
}

// Holds the process-wide clock at `fixedNow` for the length of a scope. The destructor puts the
// previous callback back on whatever way the scope is left, so that later tests don't see a clock
// that stands still.
class FixedClock {
  public:
    FixedClock() : d_previous(kemt::CurrentTime::setCurrentTimeCallback(&fixedNow)) {}
    ~FixedClock() { kemt::CurrentTime::setCurrentTimeCallback(d_previous); }

  private:
    kemt::CurrentTime::CurrentTimeCallback d_previous;
};

// ---------------------------------------------------------------------------
// Record formats

TEST(LogRecordFormatsTest, SeverityLettersAndVerbosities)
{
    // Only the six exact values have a letter. The 100 lies between WARN (96) and INFO (128) and
    // still gives X, so there is no rounding to the nearest level; 0, negative values and 224 are
    // X too.
    const struct { int severity; char letter; } letters[] = {
        {32, 'F'}, {64, 'E'}, {96, 'W'}, {128, 'I'}, {160, 'D'}, {192, 'T'},
        {0, 'X'}, {100, 'X'}, {224, 'X'}, {-1, 'X'}};
    for (const auto &c : letters) {
        EXPECT_EQ(c.letter, Imp::severityLetter(c.severity)) << c.severity;
    }
    // From -1 to 5 the level is 32 * (verbosity + 1): verbosity 3 gives 128 and -1 gives 0.
    // Outside that range the result is FATAL (32) and not the nearest end, so 6 does not become
    // TRACE.
    const struct { int verbosity; int level; } levels[] = {
        {-1, 0}, {0, 32}, {1, 64}, {2, 96}, {3, 128}, {4, 160}, {5, 192},
        {6, 32}, {-2, 32}, {1000, 32}};
    for (const auto &c : levels) {
        EXPECT_EQ(c.level, Imp::verbosityToSeverity(c.verbosity)) << c.verbosity;
    }
}

// One table of records through every formatter, under a process locale
// that groups digits.
TEST(LogRecordFormatsTest, EveryFormatOfATableOfRecords)
{
    // Streams take the global locale when they are constructed, so the streams made below would
    // group digits unless a formatter or the test gives them another locale. `makeLocale` is
    // called after the switch on purpose: its result must not depend on the global locale.
    const std::locale previous = std::locale::global(groupingLocale());
    const std::locale locale   = Imp::makeLocale();
    const std::string k_TIME   = "15DEC2017_09:08:07.065432";
    struct Case {
        // The `__LINE__` of the table row, printed with a failure, since the checks themselves all
        // sit in one loop.
        int         line;
        RecordSpec  spec;
        std::string standard;  // also the plain log
        std::string wyb;
        std::string debugger;
        std::string console;
    };
    // The rows show where the formats differ. The console format pads the ids to five characters
    // but never cuts them: 1 becomes "    1", while 1234567 stays whole. The debugger format
    // repeats its prefix for each line of the message, so "end\n" gives a second line with nothing
    // after the prefix, whereas the other text formats copy the message and add one line feed. The
    // largest 64-bit thread id must not turn negative.
    const Case cases[] = {
        {__LINE__, {128, 1234, 5678, "APP.X", "hello", {}},
         k_TIME + " 1234:5678 I:APP.X hello\n",
         k_TIME + " 1234:5678 I:hello\n",
         "quintar 1234:5678 I:APP.X hello\n",
         "2017/12/15 09:08:07.065  1234  5678 [ INFO] (legacy) APP.X: NATIVE hello\n"},
        {__LINE__, {96, 1234567, 18446744073709551615ull, "APP.Y", "a\nb", {}},
         k_TIME + " 1234567:18446744073709551615 W:APP.Y a\nb\n",
         k_TIME + " 1234567:18446744073709551615 W:a\nb\n",
         "quintar 1234567:18446744073709551615 W:APP.Y a\n"
         "quintar 1234567:18446744073709551615 W:APP.Y b\n",
         "2017/12/15 09:08:07.065 1234567 18446744073709551615 [ WARN] (legacy) "
         "APP.Y: NATIVE a\nb\n"},
        // A message that ends in a line feed.
        {__LINE__, {64, 1, 2, "APP.Z", "end\n", {}},
         k_TIME + " 1:2 E:APP.Z end\n\n",
         k_TIME + " 1:2 E:end\n\n",
         "quintar 1:2 E:APP.Z end\nquintar 1:2 E:APP.Z \n",
         "2017/12/15 09:08:07.065     1     2 [ERROR] (legacy) APP.Z: NATIVE end\n\n"},
        // A script record: descriptor and console data replace the message.
        {__LINE__, {192, 10, 20, "QUINTAR.S", "unused",
                    {"appConsoleData", "console text", "appDescriptor", "app/1"}},
         k_TIME + " 10:20 T:QUINTAR.S unused\n",
         k_TIME + " 10:20 T:unused\n",
         "quintar 10:20 T:QUINTAR.S unused\n",
         "2017/12/15 09:08:07.065    10    20 [TRACE] (legacy) app/1/QUINTAR.S: "
         "FROM_SCRIPT console text\n"},
        // Console data alone; an unknown severity.
        {__LINE__, {7, 10, 20, "S", "m", {"appConsoleData", "d"}},
         k_TIME + " 10:20 X:S m\n",
         k_TIME + " 10:20 X:m\n",
         "quintar 10:20 X:S m\n",
         "2017/12/15 09:08:07.065    10    20 [(* UNKNOWN *)] (legacy) S: "
         "FROM_SCRIPT d\n"},
    };
    for (const Case &c : cases) {
        const auto record = makeRecord(c.spec);
        std::ostringstream standard;
        // `formatStandardOutput` has no locale parameter, and neither have the routing and
        // debugger formatters, so the caller must prepare those streams. The plain and console
        // formatters get the locale as an argument and are handed streams that still group digits.
        standard.imbue(locale);  // standard output is given the locale once
        Imp::formatStandardOutput(standard, *record);
        EXPECT_EQ(c.standard, standard.str()) << "line " << c.line;

        std::ostringstream plain;  // the process's grouping locale
        Imp::formatPlainRecord(plain, locale, *record);
        EXPECT_EQ(c.standard, plain.str()) << "line " << c.line;

        std::ostringstream wyb;
        wyb.imbue(locale);
        Imp::formatWybRecord(wyb, *record);
        EXPECT_EQ(c.wyb, wyb.str()) << "line " << c.line;

        std::ostringstream debugger;
        debugger.imbue(locale);
        Imp::formatDebuggerOutput(debugger, *record);
        EXPECT_EQ(c.debugger, debugger.str()) << "line " << c.line;

        std::ostringstream console;
        Imp::formatConsoleRecord(console, locale, *record);
        EXPECT_EQ(c.console, console.str()) << "line " << c.line;

        std::ostringstream console2;
        // An empty application callback is valid input for the console-2 format.
        Imp::formatConsole2Record(Imp::ApplicationListCallback(), console2,
                                  locale, *record);
        const std::string json = console2.str();
        // The first line feed must be the last character. The rows with "a\nb" and "end\n" give
        // this its point: a line feed in the message has to be escaped, or one record would take
        // up several lines.
        EXPECT_EQ(json.size() - 1, json.find('\n')) << "one line per record";
        const std::string pidText = "{\"processID\":" + std::to_string(c.spec.pid) + ",";
        // The process id comes first and without separators: 1234567 must be followed directly by
        // the comma that ends the field.
        EXPECT_EQ(0u, json.find(pidText)) << "line " << c.line << ": " << json;
        // The expected tail is 39 characters long with its final line feed, so this checks that
        // the timestamp is the last field of the object as well as its text.
        EXPECT_EQ("\"timestamp\":\"2017-12-15T09:08:07.065\"}\n",
                  json.substr(json.size() - 39)) << "line " << c.line;
    }
    // The global locale belongs to the whole process and must be put back for the tests that
    // follow. The loop above uses only `EXPECT` checks, which carry on after a failure; an
    // `ASSERT` there would return early and skip this line.
    std::locale::global(previous);
}

// `std::ostream::imbue` also hands the locale to the stream's buffer. A formatter that used it
// would replace the buffer's locale, which governs character conversion and may belong to someone
// else. The test gives stream and buffer the same grouping locale and then checks that the
// formatter changed the stream's alone.
TEST(LogRecordFormatsTest, TheLocaleGoesToTheStreamNotItsBuffer)
{
    const std::locale locale = Imp::makeLocale();
    std::stringbuf buffer;
    buffer.pubimbue(groupingLocale());
    std::ostream stream(&buffer);
    stream.imbue(groupingLocale());
    const auto record = makeRecord({128, 1234567, 7654321, "C", "m", {}});
    Imp::formatPlainRecord(stream, locale, *record);
    EXPECT_TRUE(stream.good());
    // The stream is left with the `num_put` facet that prints plain digits; the formatter does not
    // restore the earlier locale.
    EXPECT_NE(nullptr, dynamic_cast<const ephu::StreamUtil::SimpleNumPut *>(
                           &std::use_facet<std::num_put<char>>(stream.getloc())))
        << "the stream keeps the locale";
    EXPECT_TRUE(std::has_facet<Grouping>(buffer.getloc()))
        << "the buffer keeps its own";
    // Plain digits in the text show that the new locale was in force before the ids were written,
    // not just set at some point.
    EXPECT_NE(std::string::npos, buffer.str().find(" 1234567:7654321 I:C m\n"));
}

TEST(LogRecordFormatsTest, PopulatorStampsMetadataOfThreadsThatHaveIt)
{
    kivl_Record record;
    Imp::populateUserFields(&record.userFields());
    // With no manager installed the default source gives null, and the populator then adds nothing
    // at all rather than a name with an empty value.
    EXPECT_EQ(0, record.userFields().length()) << "no metadata source";

    // The source is a plain function pointer, so the lambda below can't capture anything. Its
    // state has to live in static variables, and the flag is `thread_local` because having
    // metadata is a property of the calling thread.
    static std::pmr::string s_json = "{\"app\":\"a1\"}";
    static thread_local bool t_hasMetadata = false;
    const auto previous = Imp::setAppMetadataJsonFunction(
        []() -> const std::pmr::string * { return t_hasMetadata ? &s_json : nullptr; });
    Imp::populateUserFields(&record.userFields());
    EXPECT_EQ(0, record.userFields().length()) << "this thread has none";
    t_hasMetadata = true;
    Imp::populateUserFields(&record.userFields());
    // The name and the value arrive together as two fields. This is an `ASSERT` because the lines
    // below read fields 0 and 1, which must exist.
    ASSERT_EQ(2, record.userFields().length());
    std::ostringstream out;
    kivl_Record::printUserField(out, record.userFields().fieldRef(0)) << '=';
    kivl_Record::printUserField(out, record.userFields().fieldRef(1));
    EXPECT_EQ("appMetadata={\"app\":\"a1\"}", out.str());
    t_hasMetadata = false;
    Imp::setAppMetadataJsonFunction(previous);
    // `previous` is what the first replacement returned, so it is the source that was in place
    // when this test began. The check holds as long as every test that replaces the source puts it
    // back.
    EXPECT_EQ(&gaxi::AppMetadataManager::currentJson, previous)
        << "the default source is the metadata manager";
}

TEST(LogRecordFormatsTest, PopulatorReadsTheInstalledMetadataManager)
{
    gaxi::AppMetadataManager manager;
    // Installing a manager changes state that the whole process shares; the earlier one is kept so
    // that it can be put back at the end.
    gaxi::AppMetadataManager *previous = manager.install();
    gaxt::AppMetadata         metadata;
    metadata.set("appBundleName", kemd::Datum::copyString("b", nullptr));

    kivl_Record record;
    Imp::populateUserFields(&record.userFields());
    EXPECT_EQ(0, record.userFields().length()) << "no current metadata here";

    manager.setCurrent(&metadata);
    Imp::populateUserFields(&record.userFields());
    ASSERT_EQ(2, record.userFields().length());
    std::ostringstream out;
    kivl_Record::printUserField(out, record.userFields().fieldRef(0)) << '=';
    kivl_Record::printUserField(out, record.userFields().fieldRef(1));
    EXPECT_EQ("appMetadata={\"appBundleName\":\"b\"}", out.str());

    // The metadata is still current on the main thread while this thread runs, and yet the
    // populator finds none here. The lambda refers to local variables, so the thread is joined
    // before they change or go out of scope.
    std::thread other([&] {
        kivl_Record elsewhere;
        Imp::populateUserFields(&elsewhere.userFields());
        EXPECT_EQ(0, elsewhere.userFields().length()) << "per thread";
    });
    other.join();

    // Both the manager and the metadata are local to this test. The current metadata is cleared
    // and the previous manager installed before they are destroyed, so that no later test reaches
    // them through the process-wide pointer.
    manager.clearCurrent();
    gaxi::AppMetadataManager::installManager(previous);
}

// ---------------------------------------------------------------------------
// File names and pruning

TEST(LogFileNamesTest, DatedNamesAndPatterns)
{
    // The names hold the current UTC date, so without a fixed clock the expected texts would be
    // right on one day only.
    FixedClock clock;
    std::string suffix = "x";
    Imp::appendDateSuffix(&suffix);
    EXPECT_EQ("x.20171215.log", suffix);

    // A directory with or without its final slash must give the same stem, with neither a doubled
    // nor a missing separator.
    for (const char *dir : {"/logs", "/logs/"}) {
        LogFileNames n;
        Imp::computeFileNames(&n, dir, "sorvel");
        EXPECT_EQ("/logs/sorvel.20171215.log", n.plainName) << dir;
        EXPECT_EQ("/logs/sorvel.20171215.e.log", n.obfuscatedName);
        EXPECT_EQ("/logs/sorvel.wyb.20171215.log", n.wybName);
        EXPECT_EQ("/logs/sorvel.console.20171215.log", n.consoleName);
        EXPECT_EQ("/logs/sorvel.console2.20171215.log", n.console2Name);
        EXPECT_EQ("/logs/sorvel.%Y%M%D.log", n.plainPattern);
        EXPECT_EQ("/logs/sorvel.%Y%M%D.e.log", n.obfuscatedPattern);
        EXPECT_EQ("/logs/sorvel.wyb.%Y%M%D.log", n.wybPattern);
        EXPECT_EQ("/logs/sorvel.console.%Y%M%D.log", n.consolePattern);
        EXPECT_EQ("/logs/sorvel.console2.%Y%M%D.log", n.console2Pattern);
    }

    LogFileNames rooted;  // a rooted base name is refused
    Imp::computeFileNames(&rooted, "/logs", "/etc/x");
    // With the base name refused, the stem is "/logs" itself. The suffixes are added straight to
    // it, so these files lie beside the directory and not in it.
    EXPECT_EQ("/logs.console.%Y%M%D.log", rooted.consolePattern);
    EXPECT_EQ("/logs.20171215.log", rooted.plainName);
}

TEST(LogFileNamesTest, UndatedNamesFromAPath)
{
    LogFileNames n;
    Imp::computeFileNames(&n, "/d", "b");
    // A copy taken before the call, to compare the patterns with afterwards: the names change and
    // the patterns keep describing directory "/d" and base "b".
    const LogFileNames before = n;
    Imp::setUndatedFileNames(&n, "/x/my.log");
    EXPECT_EQ("/x/my.log", n.plainName);
    EXPECT_EQ("/x/my.e.log", n.obfuscatedName);
    EXPECT_EQ("/x/my.log.console", n.consoleName);
    EXPECT_EQ("/x/my.log.console2", n.console2Name);
    EXPECT_EQ("/x/my.log.wyb", n.wybName);
    EXPECT_EQ(before.consolePattern, n.consolePattern) << "patterns unchanged";
    EXPECT_EQ(before.plainPattern, n.plainPattern);

    Imp::setUndatedFileNames(&n, "/x/my.txt");
    EXPECT_EQ("/x/my.txt", n.obfuscatedName) << "no final .log: unchanged";
}

TEST(LogFileNamesTest, ComparisonPutsPrefixesFirstThenDescendingBytes)
{
    // The equal pair must give false, since a sort needs a strict order. For "s.\xff" against
    // "s.a" the first different bytes are 255 and 97, and the larger comes first. Compared as
    // signed characters the first would be -1 and the answer would turn round.
    const struct { const char *a; const char *b; bool before; } cases[] = {
        {"s.20171215.log", "s.20171214.log", true},
        {"s.20171214.log", "s.20171215.log", false},
        {"s.20171215.log", "s.20171215.log", false},
        {"s.20171215.log", "s.20171215.log.1", true},   // a proper prefix
        {"s.20171215.log.1", "s.20171215.log", false},
        {"s.\xff", "s.a", true},                         // unsigned bytes
        {"", "a", true},
        {"a", "", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.before, Imp::compareLogFileNames(c.a, c.b))
            << c.a << " vs " << c.b;
    }
}

// Gives each pruning test an empty directory of its own, since these tests compare complete
// listings and delete real files.
class PruneTest : public testing::Test {
  protected:
    void SetUp() override { d_dir = makeTempDir(); ASSERT_FALSE(d_dir.empty()); }
    void TearDown() override { removeTree(d_dir); }
    std::string d_dir;
};

TEST_F(PruneTest, KeepsTheMostRecentOfOneKindOnly)
{
    // Six dates with five to keep, so exactly the oldest, 20171210, has to go.
    const char *days[] = {"20171210", "20171211", "20171212", "20171213",
                          "20171214", "20171215"};
    for (const char *day : days) {
        touch(d_dir + "/s.console." + day + ".log");
    }
    touch(d_dir + "/s.console2.20171201.log");
    touch(d_dir + "/s.20171201.log");
    touch(d_dir + "/s.20171201.e.log");
    touch(d_dir + "/s.wyb.20171201.log");
    Imp::pruneLogFiles(d_dir + "/s.console.%Y%M%D.log", 5);
    EXPECT_EQ(std::vector<std::string>({
                  "s.20171201.e.log", "s.20171201.log",
                  "s.console.20171211.log", "s.console.20171212.log",
                  "s.console.20171213.log", "s.console.20171214.log",
                  "s.console.20171215.log", "s.console2.20171201.log",
                  "s.wyb.20171201.log"}),
              listDirectory(d_dir));

    // The plain kind is not the obfuscated one, and the reverse.
    touch(d_dir + "/s.20171202.log");
    touch(d_dir + "/s.20171202.e.log");
    Imp::pruneLogFiles(d_dir + "/s.%Y%M%D.log", 1);
    // `onFileRotation` depends on this form, because it passes on the name of the file that was
    // opened and not the pattern. The date in the name must therefore stand for any date, or
    // 20171201 would not be found and deleted.
    Imp::pruneLogFiles(d_dir + "/s.20171202.e.log", 1);  // a name works too
    const std::vector<std::string> left = listDirectory(d_dir);
    EXPECT_EQ(0, std::count(left.begin(), left.end(), "s.20171201.log"));
    EXPECT_EQ(0, std::count(left.begin(), left.end(), "s.20171201.e.log"));
    EXPECT_EQ(1, std::count(left.begin(), left.end(), "s.20171202.log"));
    EXPECT_EQ(1, std::count(left.begin(), left.end(), "s.20171202.e.log"));
    EXPECT_EQ(1, std::count(left.begin(), left.end(), "s.console2.20171201.log"));
}

TEST_F(PruneTest, ZeroDeletesEveryMatchAndDirectoriesOnlyWhenEmpty)
{
    touch(d_dir + "/s.wyb.20171215.log");
    touch(d_dir + "/s.wyb.20171215.log.old");  // anything after the extension
    ASSERT_EQ(0, ::mkdir((d_dir + "/s.wyb.20171101.log").c_str(), 0755));
    ASSERT_EQ(0, ::mkdir((d_dir + "/s.wyb.20171102.log").c_str(), 0755));
    touch(d_dir + "/s.wyb.20171102.log/inside");
    // With nothing to keep, both files go, including the one with ".old" after its extension. The
    // directory 20171101 is empty and goes too, while 20171102 holds a file and stays.
    Imp::pruneLogFiles(d_dir + "/s.wyb.%Y%M%D.log", 0);
    EXPECT_EQ(std::vector<std::string>({"s.wyb.20171102.log"}),
              listDirectory(d_dir));

    // A negative count keeps five.
    for (int day = 10; day < 17; ++day) {
        touch(d_dir + "/s.201712" + std::to_string(day) + ".log");
    }
    Imp::pruneLogFiles(d_dir + "/s.%Y%M%D.log", -3);
    // Seven plain files, days 10 to 16, come down to five. The sixth entry is the routing
    // directory left from above, which is not of the plain kind.
    EXPECT_EQ(6u, listDirectory(d_dir).size());  // 5 + the directory
}

TEST_F(PruneTest, OnlyASuccessfulRotationPrunes)
{
    for (int day = 10; day < 14; ++day) {
        touch(d_dir + "/s.console.201712" + std::to_string(day) + ".log");
    }
    const std::string opened = d_dir + "/s.console.20171213.log";
    // Any status other than 0 has to leave the directory alone, positive or negative, even though
    // four files exist and the count is 1.
    Imp::onFileRotation(1, opened, 1);
    Imp::onFileRotation(-1, opened, 1);
    EXPECT_EQ(4u, listDirectory(d_dir).size());
    // The newest of the four is the file just opened, so keeping one keeps that file and removes
    // the three before it.
    Imp::onFileRotation(0, opened, 1);
    EXPECT_EQ(std::vector<std::string>({"s.console.20171213.log"}),
              listDirectory(d_dir));
}

TEST_F(PruneTest, WildcardsInTheDirectoryAreRefused)
{
    const std::string other = d_dir + "/other";
    ASSERT_EQ(0, ::mkdir(other.c_str(), 0755));
    touch(other + "/s.20171201.log");
    // Taken as a wildcard, the '*' would match "other", and a count of 0 would then delete the
    // file in there. The refusal protects directories that the caller did not name.
    Imp::pruneLogFiles(d_dir + "/*/s.%Y%M%D.log", 0);
    EXPECT_TRUE(fileExists(other + "/s.20171201.log"));
    // Names without a usable stem are accepted and lead to no work; these two calls need only
    // return.
    Imp::pruneLogFiles("nothing", 0);          // no extension: nothing
    Imp::pruneLogFiles(".log", 0);
}


// ---------------------------------------------------------------------------
// The configurer: the logger manager is made once per process, so each
// scenario runs in a process of its own and is checked through its files.

int g_failures = 0;

// Notes a failure and carries on, so one run reports everything that went wrong. googletest's own
// `EXPECT` would not do here, since a failure recorded in the child process does not reach the
// parent. `WHAT` may be a literal or a string and is evaluated only on failure, so a message that
// reads a file costs nothing otherwise.
#define SCENARIO_CHECK(CONDITION, WHAT)                                      \
    do {                                                                     \
        if (!(CONDITION)) {                                                  \
            ++g_failures;                                                    \
            std::fprintf(stderr, "line %d: %s\n", __LINE__,                  \
                         std::string(WHAT).c_str());                         \
        }                                                                    \
    } while (false)

// Logs `text` at `severity` in the category `name`, as a statement does.
void logAt(const char *name, int severity, const std::string &text)
{
    // There is no manager before `init` or after `shutdown`; logging is then quietly skipped.
    kivl_LoggerManager *manager = kivl_LoggerManager::singleton();
    if (!manager) {
        return;
    }
    // Makes the category on first use, which the verbosity scenario relies on when it looks
    // categories up by name. No threshold is tested in this function: each call goes on to
    // `logMessage`, so whether a record is dropped is decided by the settings under test.
    const kivl_Category *category = manager->setCategory(nullptr, name);
    kivl_Record *record = kivl_Log::getRecord(&category, manager, "t.cpp", 1);
    record->fixedFields().setMessage(text.c_str());
    kivl_Log::logMessage(category, severity, record);
}

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// The text of an obfuscated file, line by line restored.
std::string readObfuscated(const std::string &path)
{
    // Each record is masked as one line, so the lines can be restored one at a time. A line that
    // does not decode is left out. No line feed is added here: the restored text brings the
    // record's own with it.
    std::istringstream lines(readFile(path));
    std::string        line, text;
    while (std::getline(lines, line)) {
        std::ostringstream out;
        if (0 == mefs::ObfuscationUtil::deobfuscate(out, line)) {
            text += out.str();
        }
    }
    return text;
}

// Waits until the publication thread has written the marker `text`
// (logged at ERROR in "SYNC.") to `path`: everything logged before it has
// been handled.
void drainThrough(const std::string &path, const std::string &text)
{
    // ERROR passes at the verbosities used in these scenarios, and "SYNC." is not a routing
    // category, so the marker reaches the files read here. The text must be new to the file: one
    // already there would end the wait at once, hence the numbered markers in the callers.
    logAt("SYNC.T", kivl_Severity::e_ERROR, text);
    // The count bounds the wait, so a marker that never arrives, for instance because the sink is
    // closed, ends as a failed check and not as a hang.
    for (long i = 0; i < 20000000 && !contains(readFile(path), text); ++i) {
        kyrmt::ThreadUtil::yield();
    }
    SCENARIO_CHECK(contains(readFile(path), text), "drained through " + text);
}

// Runs `body` in a process of its own with a fresh log directory; the
// process reports its failures on standard error.
void runScenario(const std::function<void(const std::string &dir)> &body)
{
    // In this style googletest starts the test program afresh for the child instead of only
    // forking, so the child has no threads, logger manager or failure count left from other tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child leaves through `std::exit` with the number of failed checks, so it never returns
    // into the rest of the test, and 0 means that all of them held. The directory is removed
    // before that, since nothing after the exit would do it.
    EXPECT_EXIT(
        {
            const std::string dir = makeTempDir();
            body(dir);
            removeTree(dir);
            std::exit(g_failures);
        },
        testing::ExitedWithCode(0), "");
}

TEST(LoggerConfigurerTest, DefaultConfiguration)
{
    runScenario([](const std::string &dir) {
        std::vector<std::string> units;
        winbase::DebugOutput::setSink(
                        [&](std::string_view u) { units.emplace_back(u); });
        // Six older console-2 files: with today's, five are kept.
        for (int day = 1; day <= 6; ++day) {
            touch(dir + "/b.console2.2017010" + std::to_string(day) + ".log");
        }
        touch(dir + "/b.console.20170101.log");
        LoggerConfigurer::configure(vust::LoggerConfiguration(dir, "b"));  // before init: nothing
        // Six console-2 files and one console file were put there by hand; an eighth entry would
        // mean that `configure` had acted before `init`.
        SCENARIO_CHECK(listDirectory(dir).size() == 7, "nothing before init");
        LoggerConfigurer::init(nullptr);
        LoggerConfigurer::init(nullptr);  // once
        // The capture starts before `configure`, so that anything written while the sinks are set
        // up would be seen as well.
        testing::internal::CaptureStdout();
        LoggerConfigurer::configure(vust::LoggerConfiguration(dir, "b"));

        std::string console2;
        LoggerConfigurer::console2LogFileName(&console2);
        std::string obfuscated;
        LoggerConfigurer::obfuscatedLogFileName(&obfuscated);
        std::string directory;
        LoggerConfigurer::logDirectory(&directory);
        SCENARIO_CHECK(directory == dir, directory);
        SCENARIO_CHECK(fileExists(console2), console2);
        SCENARIO_CHECK(fileExists(obfuscated), obfuscated);
        std::string consoleName;
        LoggerConfigurer::consoleLogFileName(&consoleName);
        // The name is worked out even for a kind that is switched off, so having a name does not
        // mean that the file exists.
        SCENARIO_CHECK(!fileExists(consoleName), "no console file");
        SCENARIO_CHECK(!LoggerConfigurer::console2LogFailed
                           && !LoggerConfigurer::obfuscatedLogFailed
                           && !LoggerConfigurer::consoleLogFailed,
                       "no failure flags");

        logAt("APP.X", kivl_Severity::e_INFO, "info passes");
        logAt("APP.X", kivl_Severity::e_DEBUG, "debug does not");
        // By default the "JAT." family is off altogether, FATAL included, while "SQE." passes INFO
        // like the rest.
        logAt("JAT.X", kivl_Severity::e_FATAL, "jat passes nothing");
        logAt("SQE.X", kivl_Severity::e_INFO, "sqe info passes");
        logAt("WYB.X", kivl_Severity::e_ERROR, "routing only");

        // The same directory and base name again: nothing closes or prunes.
        touch(dir + "/b.console2.20000101.log");
        // The file dated 2000 is the oldest of its kind, so any new pruning would delete it first.
        // Its survival is the evidence that an unchanged directory and base name are recognised.
        LoggerConfigurer::configure(vust::LoggerConfiguration(dir, "b"));
        logAt("APP.X", kivl_Severity::e_INFO, "after the second configure");
        drainThrough(console2, "sync 1");
        // No drain follows this record, so it may still be in the queue when `shutdown` begins; it
        // must appear in the file all the same.
        logAt("APP.X", kivl_Severity::e_INFO, "queued at shutdown");
        LoggerConfigurer::shutdown();  // writes what is queued first
        LoggerConfigurer::configure(vust::LoggerConfiguration(dir, "c"));  // after: nothing

        // Taken after `shutdown`, when nothing is left in the queue that could still be printed.
        const std::string out = testing::internal::GetCapturedStdout();
        SCENARIO_CHECK(out.empty(), "standard output got: " + out);
        SCENARIO_CHECK(units.empty(), "the debugger got something");

        const std::string json = readFile(console2);
        SCENARIO_CHECK(contains(json, "\"message\":\"info passes\""), json);
        SCENARIO_CHECK(contains(json, "\"message\":\"sqe info passes\""), json);
        SCENARIO_CHECK(contains(json, "\"message\":\"after the second configure\""), json);
        SCENARIO_CHECK(contains(json, "\"message\":\"queued at shutdown\""), json);
        SCENARIO_CHECK(!contains(json, "debug does not"), json);
        SCENARIO_CHECK(!contains(json, "jat passes nothing"), json);
        SCENARIO_CHECK(!contains(json, "routing only"), json);

        const std::string plain = readObfuscated(obfuscated);
        SCENARIO_CHECK(contains(plain, " I:APP.X info passes\n"), plain);
        SCENARIO_CHECK(!contains(plain, "routing only"), plain);

        const std::vector<std::string> files = listDirectory(dir);
        const auto count = [&](const std::string &part) {
            return std::count_if(files.begin(), files.end(),
                                 [&](const std::string &f) { return contains(f, part); });
        };
        // Six old files and today's make seven; pruning to five removes 20170101 and 20170102, and
        // the file dated 2000 was added after that. So today's file counts towards the number
        // kept.
        SCENARIO_CHECK(count("b.console2.") == 6, "five kept + the later one");
        SCENARIO_CHECK(count("b.console2.20170101") == 0, "oldest pruned");
        SCENARIO_CHECK(count("b.console2.20170102") == 0, "second oldest pruned");
        SCENARIO_CHECK(count("b.console2.20000101") == 1, "not pruned again");
        SCENARIO_CHECK(count(".wyb.") == 0, "no routing file");
        SCENARIO_CHECK(count("b.console.20170101") == 1, "one console file kept");
    });
}

TEST(LoggerConfigurerTest, VerbositiesAndQuietFamilies)
{
    runScenario([](const std::string &dir) {
        LoggerConfigurer::init(nullptr);
        vust::LoggerConfiguration config(dir, "v");
        LoggerConfigurer::configure(config);
        kivl_LoggerManager *manager = kivl_LoggerManager::singleton();
        // The records themselves don't matter. They bring the categories into being, so that the
        // later lookups return something and show how levels change for categories that already
        // exist.
        logAt("APP.OLD", kivl_Severity::e_INFO, "make the category");
        logAt("SQE.OLD", kivl_Severity::e_INFO, "make the category");

        config.verbosity = 5;
        LoggerConfigurer::configure(config);
        SCENARIO_CHECK(manager->lookupCategory("APP.OLD")->passLevel() == 192,
                       "existing categories pass TRACE");
        // `sqeVerbosity` was not changed, so raising the general verbosity to 5 must pass this
        // family by: 128 stays 128.
        SCENARIO_CHECK(manager->lookupCategory("SQE.OLD")->passLevel() == 128,
                       "SQE keeps its level");
        SCENARIO_CHECK(manager->defaultPassLevel() == 192, "new default");

        // Categories made later.
        config.verbosity = 1;
        LoggerConfigurer::configure(config);
        // The general verbosity is now 1, which is level 64 for new categories, but one that
        // begins with "QUINTAR." still starts at 192.
        logAt("QUINTAR.NEW", kivl_Severity::e_TRACE, "quintar trace passes");
        logAt("APP.NEW", kivl_Severity::e_WARN, "app warn does not");
        logAt("SQE.NEW", kivl_Severity::e_INFO, "sqe info passes");
        SCENARIO_CHECK(manager->lookupCategory("QUINTAR.NEW")->passLevel() == 192,
                       "QUINTAR. passes TRACE");
        SCENARIO_CHECK(manager->lookupCategory("SQE.NEW")->passLevel() == 128,
                       "SQE. gets the quiet level");
        SCENARIO_CHECK(manager->lookupCategory("APP.NEW")->passLevel() == 64,
                       "others get the verbosity's level");

        // The quiet families follow their own verbosities.
        config.jatVerbosity = 4;
        config.sqeVerbosity = 0;
        LoggerConfigurer::configure(config);
        logAt("JAT.NEW", kivl_Severity::e_DEBUG, "jat debug passes");
        // Verbosity 0 is level 32. "SQE.OLD" already exists, so the new level has to be applied to
        // present categories and not just to later ones.
        SCENARIO_CHECK(manager->lookupCategory("SQE.OLD")->passLevel() == 32,
                       "SQE. categories follow sqeVerbosity");
        SCENARIO_CHECK(manager->lookupCategory("APP.OLD")->passLevel() == 64,
                       "others unchanged");

        // An unchanged verbosity leaves a hand-set level alone.
        manager->lookupCategory("APP.OLD")->setLevels(0, 160, 0, 0);
        // The configuration is the same as in the last call. It is compared with the one applied
        // before and not with the levels the categories have now, so 160 stays although verbosity
        // 1 would give 64.
        LoggerConfigurer::configure(config);
        SCENARIO_CHECK(manager->lookupCategory("APP.OLD")->passLevel() == 160,
                       "applied only when it changes");

        std::string console2;
        LoggerConfigurer::console2LogFileName(&console2);
        drainThrough(console2, "sync");
        LoggerConfigurer::shutdown();
        const std::string json = readFile(console2);
        SCENARIO_CHECK(contains(json, "quintar trace passes"), json);
        SCENARIO_CHECK(contains(json, "sqe info passes"), json);
        SCENARIO_CHECK(contains(json, "jat debug passes"), json);
        SCENARIO_CHECK(!contains(json, "app warn does not"), json);
    });
}

TEST(LoggerConfigurerTest, RoutingFileTakesWybCategoriesOnly)
{
    runScenario([](const std::string &dir) {
        LoggerConfigurer::init(nullptr);
        vust::LoggerConfiguration config(dir, "r");
        config.wybLogging = true;
        config.consoleLog = true;
        // Calling this without any file names must do no harm. The plain file is looked for after
        // the second call below, when `configure` has supplied the names.
        LoggerConfigurer::enablePlainLog();  // before configure: no names yet
        LoggerConfigurer::configure(config);
        std::string wyb, console, console2, plain;
        LoggerConfigurer::wybLogFileName(&wyb);
        LoggerConfigurer::consoleLogFileName(&console);
        LoggerConfigurer::console2LogFileName(&console2);
        LoggerConfigurer::plainLogFileName(&plain);
        SCENARIO_CHECK(!LoggerConfigurer::wybLogFailed, "routing file opened");
        LoggerConfigurer::enablePlainLog();
        SCENARIO_CHECK(fileExists(plain), "plain file opened: " + plain);

        logAt("WYB.ROUTE", kivl_Severity::e_ERROR, "routed\nline");
        logAt("APP.X", kivl_Severity::e_ERROR, "native");
        // The marker goes through the console-2 file because it would not reach the routing file;
        // `shutdown` then completes the others.
        drainThrough(console2, "sync");
        LoggerConfigurer::shutdown();

        const std::string routing = readFile(wyb);
        SCENARIO_CHECK(contains(routing, " E:routed\nline\n"), routing);
        SCENARIO_CHECK(!contains(routing, "native"), routing);
        SCENARIO_CHECK(!contains(routing, "WYB.ROUTE"), "no category: " + routing);
        // Each file is also checked for the ordinary record, so that an empty or missing file
        // can't pass as one that kept the routing record out. The search is case-sensitive: it
        // finds the message "native" and not the NATIVE tag.
        for (const std::string &path : {console, console2, plain}) {
            const std::string text = readFile(path);
            SCENARIO_CHECK(!contains(text, "routed"), path + ": " + text);
            SCENARIO_CHECK(contains(text, "native"), path + ": " + text);
        }
        SCENARIO_CHECK(contains(readFile(console),
                                "] (legacy) APP.X: NATIVE native\n"),
                       readFile(console));
    });
}

TEST(LoggerConfigurerTest, StandardOutputAndDebuggerSwitchTogether)
{
    runScenario([](const std::string &dir) {
        std::vector<std::string> units;
        winbase::DebugOutput::setSink(
                        [&](std::string_view u) { units.emplace_back(u); });
        LoggerConfigurer::init(nullptr);
        vust::LoggerConfiguration config(dir, "s");
        config.kivlStandardOutput = true;
        testing::internal::CaptureStdout();
        LoggerConfigurer::configure(config);
        std::string console2;
        LoggerConfigurer::console2LogFileName(&console2);
        logAt("APP.X", kivl_Severity::e_ERROR, "both 1234567");
        logAt("WYB.X", kivl_Severity::e_ERROR, "never here");
        // The record must be through the queue before the switch is turned off. Otherwise the
        // sinks could be gone by the time it is handled, and the check for "both" would depend on
        // timing.
        drainThrough(console2, "sync 1");
        config.kivlStandardOutput = false;
        LoggerConfigurer::configure(config);
        logAt("APP.X", kivl_Severity::e_ERROR, "neither");
        drainThrough(console2, "sync 2");
        LoggerConfigurer::shutdown();
        const std::string out = testing::internal::GetCapturedStdout();

        SCENARIO_CHECK(contains(out, " E:APP.X both 1234567\n"), out);
        SCENARIO_CHECK(!contains(out, "never here") && !contains(out, "neither"), out);
        std::string debug;
        // The pieces are joined first, so the checks don't depend on how the output was split into
        // calls.
        for (const std::string &u : units) {
            debug += u;
        }
        SCENARIO_CHECK(contains(debug, " E:APP.X both 1234567\n"), debug);
        // Searching backwards from position 0 can match only at the very start, so this tests for
        // a prefix.
        SCENARIO_CHECK(debug.rfind("quintar ", 0) == 0, debug);
        SCENARIO_CHECK(!contains(debug, "never here") && !contains(debug, "neither"),
                       debug);
    });
}

TEST(LoggerConfigurerTest, SetLogFileAndDisableLogging)
{
    runScenario([](const std::string &dir) {
        LoggerConfigurer::init(nullptr);
        vust::LoggerConfiguration config(dir, "a");
        config.kivlStandardOutput = true;
        testing::internal::CaptureStdout();
        LoggerConfigurer::configure(config);
        std::string console2;
        LoggerConfigurer::console2LogFileName(&console2);

        // Files open: they stay open, and the flags of the kinds tried rise.
        LoggerConfigurer::setLogFile(dir + "/my.log");
        SCENARIO_CHECK(LoggerConfigurer::console2LogFailed, "console-2 was open");
        SCENARIO_CHECK(LoggerConfigurer::obfuscatedLogFailed, "obfuscated was open");
        SCENARIO_CHECK(!LoggerConfigurer::consoleLogFailed, "console opened");
        SCENARIO_CHECK(!LoggerConfigurer::wybLogFailed, "routing not tried");
        SCENARIO_CHECK(fileExists(dir + "/my.log.console"), "undated console");
        std::string name;
        LoggerConfigurer::console2LogFileName(&name);
        // The names change even for a kind whose old file stays open. From here on the reported
        // name and the file being written differ, which is why the scenario keeps the dated path
        // in `console2`.
        SCENARIO_CHECK(name == dir + "/my.log.console2", name);
        logAt("APP.X", kivl_Severity::e_ERROR, "still in the dated file");
        // Makes sure the record is in the dated file before `disableLogging` closes it.
        drainThrough(console2, "sync 1");
        SCENARIO_CHECK(!fileExists(dir + "/my.log.console2"), "not opened");

        LoggerConfigurer::disableLogging();
        SCENARIO_CHECK(!LoggerConfigurer::console2LogFailed
                           && !LoggerConfigurer::obfuscatedLogFailed,
                       "flags cleared");
        logAt("APP.X", kivl_Severity::e_ERROR, "nowhere");

        // A new directory opens the files again; standard output stays off
        // (its switch is still on, so it is not registered again).
        const std::string second = dir + "/second";
        ::mkdir(second.c_str(), 0755);
        config.logPath = second;
        // This second directory differs from the one last applied, and that difference makes
        // `configure` open files; with the same directory it would have left them closed.
        LoggerConfigurer::configure(config);
        std::string console2b;
        LoggerConfigurer::console2LogFileName(&console2b);
        SCENARIO_CHECK(fileExists(console2b), console2b);
        logAt("APP.X", kivl_Severity::e_ERROR, "in the second directory");
        drainThrough(console2b, "sync 2");
        LoggerConfigurer::shutdown();
        const std::string out = testing::internal::GetCapturedStdout();

        const std::string first = readFile(console2);
        SCENARIO_CHECK(contains(first, "still in the dated file"), first);
        SCENARIO_CHECK(!contains(first, "nowhere"), first);
        SCENARIO_CHECK(contains(readFile(console2b), "in the second directory"),
                       readFile(console2b));
        // Seeing the earlier record shows that standard output did work, so the two absences below
        // are due to `disableLogging`.
        SCENARIO_CHECK(contains(out, "still in the dated file"), out);
        SCENARIO_CHECK(!contains(out, "nowhere"), out);
        SCENARIO_CHECK(!contains(out, "in the second directory"), out);
    });
}

TEST(LoggerConfigurerTest, MaxLogFilesAndApplicationList)
{
    runScenario([](const std::string &dir) {
        for (int day = 1; day <= 4; ++day) {
            const std::string d = "2017010" + std::to_string(day);
            touch(dir + "/m.console2." + d + ".log");
            touch(dir + "/m." + d + ".e.log");
        }
        for (int day = 1; day <= 7; ++day) {
            // Seven older files for a base name that is used only later; opening today's makes
            // eight, of which five stay.
            touch(dir + "/n.console2.2017010" + std::to_string(day) + ".log");
        }
        LoggerConfigurer::init(nullptr);
        vust::LoggerConfiguration config(dir, "m");
        config.maxLogFiles = 2;
        LoggerConfigurer::configure(config);
        LoggerConfigurer::setApplicationListCallback([] {
            using List = mefs::LogRecordUtil::ApplicationList;
            // Each call returns a new list together with the function that deletes it; the null is
            // the second argument passed to that function, which ignores it. Whoever holds the
            // pointer can let it go without knowing how the list was made.
            return kyrma::ManagedPtr<List>(new List({"app-1"}), nullptr,
                                           [](void *p, void *) {
                                               delete static_cast<List *>(p);
                                           });
        });
        std::string console2;
        LoggerConfigurer::console2LogFileName(&console2);
        logAt("APP.X", kivl_Severity::e_ERROR, "with applications");

        // A negative count is taken as 5, with a warning; the callback
        // survives the configuration.
        config.maxLogFiles = -1;
        LoggerConfigurer::configure(config);
        logAt("APP.X", kivl_Severity::e_ERROR, "after the negative count");
        // The first file must hold the warning and the second record before the change of base
        // name closes it.
        drainThrough(console2, "sync 1");

        config.logFileBase = "n";
        LoggerConfigurer::configure(config);
        std::string console2n;
        LoggerConfigurer::console2LogFileName(&console2n);
        drainThrough(console2n, "sync 2");
        LoggerConfigurer::shutdown();

        const std::vector<std::string> files = listDirectory(dir);
        const auto count = [&](const std::string &part) {
            return std::count_if(files.begin(), files.end(),
                                 [&](const std::string &f) { return contains(f, part); });
        };
        // Four older files and today's make five; a limit of 2 leaves today's and 20170104.
        SCENARIO_CHECK(count("m.console2.") == 2, "two console-2 files kept");
        SCENARIO_CHECK(count("n.console2.") == 5, "five kept for a negative count");
        const std::string m = readFile(console2);
        SCENARIO_CHECK(contains(m, "\"message\":\"with applications\",\"source\":"
                                   "\"NATIVE\",\"applications\":[\"app-1\"]"),
                       m);
        // The warning is an ordinary record sent through the same sinks, so `configure` can log
        // only once they are in place. It names the refused value and the count used in its stead.
        SCENARIO_CHECK(contains(m, "\"level\":\"WARN\",\"category\":"
                                   "\"VUSM.LOGGERCONFIGURER\",\"message\":"
                                   "\"maxLogFiles -1 is negative: keeping 5 "
                                   "files of each kind\""),
                       m);
        SCENARIO_CHECK(contains(m, "\"message\":\"after the negative count\","
                                   "\"source\":\"NATIVE\",\"applications\":"
                                   "[\"app-1\"]"),
                       m);
    });
}

TEST(LoggerConfigurerTest, FinishingForExitWritesWhatCameBeforeAndLeavesTheLoggerToThreadsStillLogging)
{
    runScenario([](const std::string &dir) {
        LoggerConfigurer::init(nullptr);
        LoggerConfigurer::configure(vust::LoggerConfiguration(dir, "f"));
        std::string console2;
        LoggerConfigurer::console2LogFileName(&console2);
        std::atomic<bool> stop(false);
        std::atomic<int>  logged(0);
        // The other thread logs at a pace the writer keeps up with: a full
        // queue drops records by design, and the record before the end
        // must not be one of them.
        std::thread       other([&] {
            while (!stop.load()) {
                logAt("APP.X", kivl_Severity::e_INFO, "from a thread that goes on");
                logged.fetch_add(1);
                std::this_thread::sleep_for(std::chrono::microseconds(10));
            }
        });
        // Waits until the other thread is well under way, so that `finishForExit` really does run
        // while records are still coming in.
        while (logged.load() < 100) {
            std::this_thread::yield();
        }
        logAt("APP.X", kivl_Severity::e_INFO, "the last record before the end");
        LoggerConfigurer::finishForExit();
        // Read straight after `finishForExit` with no drain, because that call has to write what
        // was queued before it returns.
        const std::string written = readFile(console2);
        SCENARIO_CHECK(contains(written, "\"message\":\"the last record before the end\""),
                       written);
        // The other thread goes on logging into the manager left in place;
        // nothing more reaches the file.
        const int before = logged.load();
        // A thousand more completed calls show that logging neither blocks nor fails when nothing
        // empties the queue any longer. Comparing the whole text then shows that not one of them
        // reached the file.
        while (logged.load() < before + 1000) {
            std::this_thread::yield();
        }
        SCENARIO_CHECK(readFile(console2) == written, "written after the finish");
        // The order matters: `shutdown` destroys the manager that the other thread is logging
        // into, so that thread must be stopped and joined first.
        stop.store(true);
        other.join();
        LoggerConfigurer::shutdown();
    });
}

}  // close unnamed namespace
