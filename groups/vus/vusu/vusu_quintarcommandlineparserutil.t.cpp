/*
 * Exercises the command-line utility through its public functions, from splitting the text to the
 * finished configuration map. Plain tests check the option table, the splitter and the executable
 * name on their own; fixture tests run a whole parse and then inspect the output texts, the
 * configuration and the log records. A fixture's configuration and observer are shared by
 * successive parses within a test, so they are cleared wherever leftover keys or records would
 * spoil a check. The bundle-override merger is shared by the whole process, so the test that
 * replaces it must put the default back before it ends.
 */
#include <vusu_quintarcommandlineparserutil.h>

#include <gaxi_loaderaugmentationutil.h>

#include <kemd_datum.h>
#include <kemd_datumjsonutil.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

typedef vusu::QuintarCommandLineParserUtil Util;
typedef Util::Configuration                Configuration;

// The outputs the terminal application supplies, with a logger that keeps
// every record.
class OptionsTest : public ::testing::Test {
  protected:
    // The manager receives the observer's address, which is why `d_observer` is declared before
    // `d_manager`: the observer is built first and destroyed after the manager that points at it.
    OptionsTest()
    : d_manager(&d_observer, kivl_LoggerManagerConfiguration())
    {
    }

    // The default log path is a fixed text, so a test can tell it from one given by an option or a
    // file. Options files are refused unless a test asks for them; with the default argument, "-O"
    // counts as an unknown option.
    int parse(const std::string &commandLine, bool allowOptionsFile = false)
    {
        return Util::parse(commandLine, allowOptionsFile, "/var/log/default",
                           &d_mode, &d_bundle, &d_version, &d_name,
                           &d_config, &d_appArgs, &d_allocator);
    }

    // Tells an absent key from one that holds null, which `value` cannot do. Tests that must prove
    // a key was not written use this.
    bool has(const char *key) const
    {
        return d_config.find(std::string_view(key)) != d_config.end();
    }

    // A missing key gives a null datum rather than a dereference of `end()`, so the typed helpers
    // built on this one report a mismatch instead of crashing the test.
    kemd::Datum value(const char *key) const
    {
        auto it = d_config.find(std::string_view(key));
        return it == d_config.end() ? kemd::Datum::createNull()
                                    : it->second.datum();
    }

    // An absent key or a value of another type gives a marker text, so a failed comparison prints
    // something readable and the text accessor is not called on the wrong type.
    std::string stringValue(const char *key) const
    {
        const kemd::Datum d = value(key);
        return d.type() == kemd::Datum::e_STRING ? std::string(d.theString())
                                                 : "<not a string>";
    }

    // An integer option, or a number from JSON (read as a double).
    int intValue(const char *key) const
    {
        return number(value(key));
    }

    // The conversion drops any fraction, so 3.0 from JSON and 3 from an option both compare equal
    // to 3. The fallback -999 is a value that no test here expects, so a missing or non-numeric
    // entry fails the comparison.
    static int number(const kemd::Datum &d)
    {
        return d.type() == kemd::Datum::e_INTEGER ? d.theInteger()
             : d.type() == kemd::Datum::e_DOUBLE  ? int(d.theDouble())
                                                  : -999;
    }

    // False covers three cases: the key is absent, its value is not a boolean, or it is a false
    // boolean. Use `has` to show that a flag wrote nothing.
    bool isTrue(const char *key) const
    {
        const kemd::Datum d = value(key);
        return d.type() == kemd::Datum::e_BOOLEAN && d.theBoolean();
    }

    // Compares whole messages, not parts of them: a search for "Arguments: " is not satisfied by
    // the record that starts with "Invalid arguments: ".
    bool logged(const std::string &message) const
    {
        for (const auto &m : d_observer.messages()) {
            if (m == message) {
                return true;
            }
        }
        return false;
    }

    // Declared first so that it is destroyed last: the strings, the map and the datum below return
    // their memory to it in their destructors.
    kyrma::TestAllocator d_allocator;
    kivl_TestObserver    d_observer;
    kivl_LoggerManager   d_manager;
    std::pmr::string     d_mode{&d_allocator};
    std::pmr::string     d_bundle{&d_allocator};
    std::pmr::string     d_version{&d_allocator};
    std::pmr::string     d_name{&d_allocator};
    Configuration        d_config{&d_allocator};
    kemd::ManagedDatum   d_appArgs{&d_allocator};
};

// A file removed at the end of the test.
struct TempFile {
    std::string path;
    explicit TempFile(const std::string &contents)
    {
        // `mkstemp` writes the unique name over the six X characters, so this must be a writable
        // array and not a pointer to a literal.
        char name[] = "/tmp/vusu_optionsXXXXXX";
        const int fd = ::mkstemp(name);
        path = name;
        if (fd >= 0) {
            ::close(fd);
        }
        // The stream is a temporary that ends with this statement, so the text is flushed and the
        // file closed before a test passes the path to a parse. The descriptor from `mkstemp` was
        // needed just to create the file.
        std::ofstream(path) << contents;
    }
    ~TempFile() { std::remove(path.c_str()); }
};

// Copies the texts into strings of their own, because the block behind `args` is released when
// this function returns.
std::vector<std::string> split(const std::string &text)
{
    const Util::Arguments args = Util::splitCommandLine(text);
    std::vector<std::string> result;
    for (int i = 0; i < args.argc; ++i) {
        result.push_back(args.argv()[i]);
    }
    return result;
}

// ---- Option table

TEST(QuintarCommandLineParserUtilTable, RowsInOrderVerbatim)
{
    // The codes are written out as numbers, so the comparison with `typeInfo().type()` notices
    // when an option is linked to a variable of another type.
    enum { INT = 2, STRING = 6, STRINGS = 16, FLAG = 22 };
    // `hasDefault` is about the table row alone. An option such as the bundle version also has a
    // starting value, "1", but that is set by the `ParsedOptions` constructor, so its row has no
    // default.
    struct Row {
        const char *tag;
        const char *name;
        const char *description;
        int         type;
        bool        hasDefault;
    };
    // Texts and order are compared exactly, so a change of wording or position in the option table
    // has to be repeated here. The row with the empty tag is the argument given without an option
    // letter: the bundle name.
    const Row rows[] = {
        {"B|bootstrapMode", "bootstrap mode",
         "mode to pass to the bootstrapper", STRING, true},
        {"C|priorityClass", "priority class",
         "Specifies the process priority class.  Valid values include "
         "'normal', 'aboveNormal', 'high', 'realtime', 'belowNormal', and "
         "'idle'", STRING, false},
        {"D|fullMemoryDump", "Full Memory Dump", "Full memory Dump", FLAG,
         false},
        {"F|offline", "offline (no ostrel)",
         "Will run without a connection to Halvorn", FLAG, false},
        {"I|idleNotifyPeriod",
         "Period of time between idle (GC) notification.",
         "Set the period of time between attempts to perform idle "
         "notification for V8, allowing garbage collection work to be "
         "performed.  If the value is 0, the idle work is disabled.", INT,
         false},
        {"G|ignoreDeprecations", "Ignore Deprecations",
         "Treat deprecations as non-fatal", FLAG, false},
        {"M|memoryProfiling", "Memory Profiling",
         "Enable memory profiling for native code.", FLAG, false},
        {"N|applicationName", "application name",
         "the name of the application to run", STRING, true},
        {"O|optionsFile", "system options config file",
         "JSON file containing arguments to system", STRING, true},
        {"P|wybLogging", "wyb logging", "Enables WYB logging", FLAG, false},
        {"S|standalone", "standalone",
         "run the requested bundle in standalone mode via app manager", FLAG,
         false},
        {"a|workerPrefix", "worker prefix",
         "HUD service prefix to contact to reach the worker (default: app)",
         STRING, false},
        {"b|bundleOverrides", "bundle overrides",
         "disk-based overrides to the bundle path", STRINGS, false},
        {"c|console", "console", "display the Console application", FLAG,
         false},
        {"d|debugger", "debugger", "url to open debugger service at", STRING,
         false},
        {"e|kivlStandardOutput", "kivl standard output",
         "enable Kivl output to the windows debugger and standard out", FLAG,
         false},
        {"f|focusDebugger", "focus debugger",
         "show the windows hwnd focus debugger", FLAG, false},
        {"j|js-flags", "jsFlags",
         "Set the flags to be passed to the underlying JavaScsript engine.",
         STRING, false},
        {"k|debugStackFrameLog", "debugStackFrameLog",
         "Enable verbose debug trace of JS stack frames", FLAG, false},
        {"l|logPath", "logging path",
         "The path to where log files will be stored", STRING, false},
        {"m|machineOverride", "machine override",
         "Machine to redirect HUD server messages to", STRING, false},
        {"n|doNotSpawn", "do not spawn",
         "Prevents the application manager from spawning new processes. "
         "Note, this mode is not entirely stable.", FLAG, false},
        {"o|options", "system options",
         "JSON string containing arguments to system", STRINGS, false},
        {"p|profilePath", "profile output path",
         "If given, enable profiling and output to this path", STRING,
         false},
        {"r|arguments", "application arguments",
         "JSON string containing arguments to application", STRING, false},
        {"s|verSion", "bundle version",
         "the version of the bundle to run for the main application", STRING,
         false},
        {"t|watchdogTimeout", "watchdog timeout",
         "time interval in milliseconds that this program is allowed to hang "
         "before it should forcibly terminate", INT, false},
        {"v|verbosity", "verbosity", "verbosity level in the range [0 .. 5]",
         INT, false},
        {"w|wait", "wait", "pause debugger on first statement", FLAG, false},
        {"", "application bundle name",
         "Name of the bundle for the main application bundle to run", STRING,
         false},
        {"datalayerProfiling", "DataLayer Profiling",
         "Enable DataLayer profiling for native code.", FLAG, false},
        {"v8MaxOldSpaceSizeMB", "Maximum V8 heap old-space size limit (in MB)",
         "Maximum size of the V8 heap's old-space, specified in MB.  The "
         "valid range is between 0 and approximately 2000. Note that setting "
         "this field to be too big (or too small) may have unintended "
         "performance consequences, such as OOM or  unacceptable levels of "
         "garbage-collection busyness.", INT, false},
    };
    // Guards the reference list itself. The loop below indexes the table in step with these rows,
    // so both must have the expected sizes for the index to stay in range.
    ASSERT_EQ(32u, std::size(rows));

    for (bool allow : {true, false}) {
        std::pmr::string a, b, c, d;
        Configuration      config;
        kemd::ManagedDatum args;
        Util::ParsedOptions options(&a, &b, &c, &d, &config, &args, "/logs");
        const auto table = Util::optionTable(&options, allow);
        ASSERT_EQ(allow ? 32u : 31u, table.size()) << "allow " << allow;
        // Advances just for rows that are compared, because the row left out leaves no gap. Index
        // 8 is "O|optionsFile" when options files are allowed and "P|wybLogging" when they are
        // not.
        std::size_t i = 0;
        for (const Row &row : rows) {
            if (!allow && std::string(row.tag) == "O|optionsFile") {
                continue;
            }
            const kiva_CommandLineOptionInfo &info = table[i++];
            SCOPED_TRACE(row.tag);
            EXPECT_EQ(row.tag, info.tag());
            EXPECT_EQ(row.name, info.name());
            EXPECT_EQ(row.description, info.description());
            EXPECT_EQ(row.type, info.typeInfo().type());
            EXPECT_EQ(row.hasDefault,
                      info.occurrenceInfo().hasDefaultValue());
            // This holds for the bundle name too. A command line without one therefore passes the
            // parser and is refused later, by `buildConfiguration`, with -4 instead of -1.
            EXPECT_FALSE(info.occurrenceInfo().isRequired());
            EXPECT_FALSE(info.occurrenceInfo().isHidden());
            // Without a linked variable the parser would accept the option but its value would not
            // reach `options`.
            EXPECT_NE(nullptr, info.typeInfo().linkedVariable());
        }
    }
}

TEST(QuintarCommandLineParserUtilTable, RecordStartsWithItsInitialValues)
{
    // The strings start with other contents, so the checks prove that the constructor assigns the
    // four texts, the empty bundle name included, rather than relying on fresh strings.
    std::pmr::string   mode("x"), bundle("y"), version("z"), name("w");
    Configuration      config;
    kemd::ManagedDatum args;
    Util::ParsedOptions o(&mode, &bundle, &version, &name, &config, &args,
                          "/default/logs");
    EXPECT_EQ("basic", mode);
    EXPECT_EQ("", bundle);
    EXPECT_EQ("1", version);
    EXPECT_EQ("default", name);
    EXPECT_EQ("/default/logs", o.logPath);
    // The value -1 marks these integers as not given, because 0 is meaningful for them. The
    // old-space size below uses 0 as its marker instead.
    EXPECT_EQ(-1, o.verbosity);
    EXPECT_EQ(-1, o.watchdogTimeout);
    EXPECT_EQ(-1, o.idleNotifyPeriod);
    EXPECT_EQ(0, o.v8MaxOldSpaceSizeMB);
    EXPECT_FALSE(o.standalone);
    EXPECT_TRUE(o.optionStrings.empty());
}

// ---- Splitting

TEST(QuintarCommandLineParserUtilSplit, Cases)
{
    struct Case {
        const char              *text;
        std::vector<std::string> expected;
    };
    // Quotes switch the quoted state wherever they occur. In `"{"a": 1}"` the first quote opens,
    // the second closes before `a`, the third opens again and the last closes, so the space after
    // the colon is quoted and the text stays whole. In `a"b c"d e` the space between `b` and `c`
    // is kept and the one after `d` splits. An unterminated quote runs to the end of the text.
    const Case cases[] = {
        {"C:/bin/sorvel.exe  -v 3   bundle",
         {"C:/bin/sorvel.exe", "-v", "3", "bundle"}},
        {"", {}},
        {" \t\n\v\f\r ", {}},
        {"one", {"one"}},
        {"  lead trail  ", {"lead", "trail"}},
        {"a\tb\nc\vd\fe\rf", {"a", "b", "c", "d", "e", "f"}},
        {"p -o \"{\"a\": 1}\" b", {"p", "-o", "\"{\"a\": 1}\"", "b"}},
        {"p -r \"x y\" b", {"p", "-r", "\"x y\"", "b"}},
        {"p \"\" q", {"p", "\"\"", "q"}},
        {"p \"unterminated text", {"p", "\"unterminated text"}},
        {"p a\"b c\"d e", {"p", "a\"b c\"d", "e"}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected, split(c.text)) << "text: '" << c.text << "'";
    }
}

TEST(QuintarCommandLineParserUtilSplit, OneBlockPointersThenTexts)
{
    kyrma::TestAllocator allocator;
    {
        // The inner scope ends the life of `args`, so the count after it shows that the block went
        // back to the allocator.
        const Util::Arguments args =
              Util::splitCommandLine("prog  -v 3   bundle", &allocator);
        ASSERT_EQ(4, args.argc);
        EXPECT_EQ(1, allocator.numBlocksInUse());
        char **argv = args.argv();
        // The texts follow the pointer array, each right after the last.
        const char *texts = reinterpret_cast<const char *>(argv + 5);
        // Five pointers come before the texts: four for the arguments and the null pointer that
        // ends the array.
        EXPECT_EQ(texts, argv[0]);
        // Each step is the length of the text plus its terminating NUL: 5 for `prog`, 3 for `-v`
        // and 2 for `3`. A gap or a missing terminator would shift these addresses.
        EXPECT_EQ(argv[0] + 5, argv[1]);
        EXPECT_EQ(argv[1] + 3, argv[2]);
        EXPECT_EQ(argv[2] + 2, argv[3]);
        EXPECT_EQ(nullptr, argv[4]);
        EXPECT_STREQ("bundle", argv[3]);
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

// ---- Executable name

TEST(QuintarCommandLineParserUtilName, Cases)
{
    // The cases fix the order of the steps. A trailing separator is ignored when the leaf is
    // found, so `bin/sorvel.exe/` gives `sorvel`; then one suffix at most is removed, so
    // `a.exe.exe` keeps its first `.exe`. The path `/` has no leaf and comes back as it is, and
    // `exe` without a dot is not a suffix.
    const std::pair<const char *, const char *> cases[] = {
        {"/opt/sorvel/bin/Sorvel.exe", "Sorvel"},
        {"Sorvel.exe", "Sorvel"},
        {"P.EXE", "P.EXE"},
        {"dir/P.Exe", "P.Exe"},
        {"a.exe.exe", "a.exe"},
        {"sorvel", "sorvel"},
        {"bin/sorvel.exe/", "sorvel"},
        {"/", "/"},
        {"", ""},
        {"exe", "exe"},
    };
    for (const auto &[argument, expected] : cases) {
        EXPECT_EQ(expected, Util::executableName(argument))
            << "argument '" << argument << "'";
    }
}

// ---- Parsing

TEST_F(OptionsTest, FourArgumentsGiveVerbosityBundleAndLogFileBase)
{
    ASSERT_EQ(0, parse("/opt/bin/sorvel.exe  -v 3   myBundle"));
    EXPECT_EQ(3, intValue("verbosity"));
    EXPECT_EQ("myBundle", d_bundle);
    EXPECT_EQ("sorvel", stringValue("logFileBase"));
    EXPECT_EQ("basic", d_mode);
    EXPECT_EQ("1", d_version);
    EXPECT_EQ("default", d_name);
    EXPECT_EQ("/var/log/default", stringValue("logPath"));
    // Without "-r" the application arguments are an empty map, not null, so `theMap()` may be
    // called on them after a successful parse.
    EXPECT_EQ(kemd::Datum::e_MAP, d_appArgs.datum().type());
    EXPECT_EQ(0, d_appArgs.datum().theMap().size());
}

TEST_F(OptionsTest, UpperCaseSuffixIsKept)
{
    ASSERT_EQ(0, parse("P.EXE b"));
    EXPECT_EQ("P.EXE", stringValue("logFileBase"));
}

TEST_F(OptionsTest, OutputsFromOptions)
{
    // The version is a text, so 2.5 arrives unchanged and is not read as a number. One option uses
    // its long form to cover both spellings.
    ASSERT_EQ(0, parse("p -B fancy -N myApp -s 2.5 --logPath /l bundle"));
    EXPECT_EQ("fancy", d_mode);
    EXPECT_EQ("myApp", d_name);
    EXPECT_EQ("2.5", d_version);
    EXPECT_EQ("bundle", d_bundle);
    EXPECT_EQ("/l", stringValue("logPath"));
}

TEST_F(OptionsTest, ParseFailureLogsEveryArgumentAndChangesNothing)
{
    // The entry put in beforehand must survive: a parser failure is reported before anything is
    // written to the configuration.
    d_config.emplace("kept", kemd::ManagedDatum());
    // Without an options file "-O" is no option of the table.
    EXPECT_EQ(-1, parse("prog -O file.json bundle", false));
    EXPECT_EQ(1u, d_config.size());
    EXPECT_FALSE(has("logFileBase"));

    const auto pubs = d_observer.publications();
    // Six records are one for the parser's messages, one heading, and one for each of the four
    // arguments, the program's path among them.
    ASSERT_EQ(6u, pubs.size());
    // A find position of 0 means that the record starts with this text. The rest is worded by the
    // parser, so the next check asks just that something follows.
    EXPECT_EQ(0u, pubs[0].message.find("Invalid arguments: "));
    EXPECT_LT(std::string("Invalid arguments: ").size(),
              pubs[0].message.size());  // the parser's messages follow
    EXPECT_EQ("Arguments: ", pubs[1].message);
    EXPECT_EQ("  argv[0]: 'prog'", pubs[2].message);
    EXPECT_EQ("  argv[1]: '-O'", pubs[3].message);
    EXPECT_EQ("  argv[2]: 'file.json'", pubs[4].message);
    EXPECT_EQ("  argv[3]: 'bundle'", pubs[5].message);
    for (const auto &p : pubs) {
        EXPECT_EQ(kivl_Severity::e_ERROR, p.severity);
        EXPECT_EQ("VUSU.QUINTARCOMMANDLINEPARSERUTIL", p.category);
    }
}

TEST_F(OptionsTest, BadCommandLines)
{
    const char *lines[] = {
        "",                       // no program path at all
        "p -v notANumber b",      // int option with text
        "p -t",                   // option missing its value
        "p --noSuchOption b",
        "p b1 b2",                // a second non-option
        "p -x b",
    };
    for (const char *line : lines) {
        // Forgets the records of the previous line, which would otherwise satisfy the check for
        // "Arguments: ". The configuration needs no clearing, since each of these lines must leave
        // it empty.
        d_observer.clear();
        EXPECT_EQ(-1, parse(line)) << "'" << line << "'";
        EXPECT_TRUE(logged("Arguments: ")) << "'" << line << "'";
        EXPECT_TRUE(d_config.empty()) << "'" << line << "'";
    }
}

TEST_F(OptionsTest, NoBundleNameParsesThenFails)
{
    EXPECT_EQ(-4, parse("prog -v 2"));
    EXPECT_TRUE(logged("No application bundle name specified"));
    // The arguments themselves parsed, so the log file base was stored before `buildConfiguration`
    // found no bundle name, and it remains after the failure.
    EXPECT_EQ("prog", stringValue("logFileBase"));
}

TEST_F(OptionsTest, QuotedJsonKeepsItsQuotes)
{
    // The quotes stay in the value, so the text is no JSON object.
    EXPECT_EQ(-2, parse("p -o \"{\"a\":1}\" b"));
    EXPECT_TRUE(logged("Failed to parse options string: \"{\"a\":1}\""));
    d_config.clear();
    // The object has no white space outside quotes, so it needs no enclosing quotes to stay one
    // argument. Its inner quotes are kept, which leaves valid JSON.
    ASSERT_EQ(0, parse("p -o {\"a\":1} b"));
    EXPECT_EQ(1, intValue("a"));
}

TEST_F(OptionsTest, EachOptionWritesItsKey)
{
    struct Case {
        const char *args;
        const char *key;
    };
    // The key often differs from the option's own name: "-w" writes `debuggerWait`, "-c" writes
    // `enableConsole` and "-f" writes `focusTest`. Code that reads the configuration depends on
    // the keys, so neither side can be renamed alone.
    const Case flags[] = {
        {"-e", "kivlStandardOutput"},  {"--datalayerProfiling",
                                         "datalayerProfiling"},
        {"-k", "debugStackFrameLog"},  {"-w", "debuggerWait"},
        {"-n", "doNotSpawn"},          {"-c", "enableConsole"},
        {"-f", "focusTest"},           {"-D", "fullMemoryDump"},
        {"-G", "ignoreDeprecations"},  {"-M", "memoryProfiling"},
        {"-F", "offline"},             {"-P", "wybLogging"},
    };
    // A flag that is not given must write no key at all, not a false value. Writing false would
    // overwrite a true value that came from an options file or a "-o" string.
    const char *allFlags[] = {"kivlStandardOutput", "datalayerProfiling",
                              "debugStackFrameLog", "debuggerWait",
                              "doNotSpawn", "enableConsole", "focusTest",
                              "fullMemoryDump", "ignoreDeprecations",
                              "memoryProfiling", "offline", "wybLogging"};
    for (const Case &c : flags) {
        // Needed for the inner loop: the key of the previous flag would still be there and would
        // look as if the current flag had written it.
        d_config.clear();
        ASSERT_EQ(0, parse(std::string("p ") + c.args + " b")) << c.args;
        EXPECT_TRUE(isTrue(c.key)) << c.args;
        for (const char *other : allFlags) {
            if (std::string(other) != c.key) {
                EXPECT_FALSE(has(other)) << c.args << " wrote " << other;
            }
        }
    }
    const Case strings[] = {
        {"-d", "debuggerServiceUrl"}, {"-m", "machineOverride"},
        {"-O", "optionsFile"},        {"-C", "priorityClass"},
        {"-p", "profilePath"},        {"-a", "workerPrefix"},
        {"-j", "jsFlags"},
    };
    for (const Case &c : strings) {
        d_config.clear();
        // Options files are allowed because "-O" is one of the cases. Its `VALUE` names no
        // existing file, which is skipped while the name is still recorded.
        ASSERT_EQ(0, parse(std::string("p ") + c.args + " VALUE b", true))
            << c.args;
        EXPECT_EQ("VALUE", stringValue(c.key)) << c.args;
    }
    const Case ints[] = {
        {"--v8MaxOldSpaceSizeMB", "v8MaxOldSpaceSizeMB"},
        {"-I", "idleNotifyPeriod"},
        {"-t", "watchdogTimeout"},
    };
    for (const Case &c : ints) {
        d_config.clear();
        ASSERT_EQ(0, parse(std::string("p ") + c.args + " 42 b")) << c.args;
        EXPECT_EQ(42, intValue(c.key)) << c.args;
    }
}

TEST_F(OptionsTest, IntegerConditions)
{
    ASSERT_EQ(0, parse("p b"));
    EXPECT_FALSE(has("idleNotifyPeriod"));
    EXPECT_FALSE(has("watchdogTimeout"));
    EXPECT_FALSE(has("v8MaxOldSpaceSizeMB"));
    EXPECT_FALSE(has("optionsFile"));  // the row is absent

    d_config.clear();
    // Zero is a real value for the first two options, whose marker for not given is -1, so their
    // keys are written. For the old-space size zero is itself the marker, so that key stays
    // absent.
    ASSERT_EQ(0, parse("p -I 0 -t 0 --v8MaxOldSpaceSizeMB 0 b"));
    EXPECT_EQ(0, intValue("idleNotifyPeriod"));
    EXPECT_EQ(0, intValue("watchdogTimeout"));
    EXPECT_FALSE(has("v8MaxOldSpaceSizeMB"));

    d_config.clear();
    // Zero alone suppresses this key; a negative size is passed on unchanged.
    ASSERT_EQ(0, parse("p --v8MaxOldSpaceSizeMB -5 b"));
    EXPECT_EQ(-5, intValue("v8MaxOldSpaceSizeMB"));
}

TEST_F(OptionsTest, OptionsFileDefaultWhenAllowed)
{
    // "default.config" is the row's default; missing here, so skipped.
    ASSERT_EQ(0, parse("p b", true));
    // The key records which file name was in effect, whether or not the file could be read.
    EXPECT_EQ("default.config", stringValue("optionsFile"));
    // The default is a relative path, so the test counts on the working directory holding no file
    // of that name.
    EXPECT_TRUE(d_observer.messages().empty());
}

TEST_F(OptionsTest, Verbosity)
{
    // Values from 0 to 6 are kept and others become 1 without an error: 6 stays 6, while 7 and -1
    // both give 1. Giving no option ends at 1 as well. The cases with a minus sign also show that
    // the parser takes `-1` as the value of "-v" and not as another option.
    const std::pair<const char *, int> cases[] = {
        {"", 1}, {"-v 0", 0}, {"-v 5", 5}, {"-v 6", 6}, {"-v 7", 1},
        {"-v -1", 1}, {"-v -2", 1}, {"-v 100", 1},
    };
    for (const auto &[option, expected] : cases) {
        d_config.clear();
        ASSERT_EQ(0, parse(std::string("p ") + option + " b")) << option;
        EXPECT_EQ(expected, intValue("verbosity")) << "'" << option << "'";
    }
}

// ---- Configuration sources

TEST_F(OptionsTest, OptionsFileVerbosityWinsOverCommandLine)
{
    TempFile file("{\"verbosity\": 3, \"offline\": true, \"logPath\": \"/f\"}");
    ASSERT_EQ(0, parse("p -O " + file.path + " -v 5 b", true));
    // Verbosity departs from the usual precedence: a value already in the configuration is kept,
    // so the file's 3 beats the 5 of "-v".
    EXPECT_EQ(3, intValue("verbosity"));
    EXPECT_TRUE(isTrue("offline"));  // no flag given: the file's value stays
    // No "-l" is given here, and the default log path does not displace the one read from the
    // file.
    EXPECT_EQ("/f", stringValue("logPath"));
    EXPECT_EQ(file.path, stringValue("optionsFile"));
}

TEST_F(OptionsTest, SourcesInRisingPrecedence)
{
    // Each key is set by a different number of sources, so the final values show the order: `a`
    // comes from the file alone, `b` is replaced once, `c` twice, and `jsFlags` is replaced by the
    // command line.
    TempFile file("{\"a\": \"file\", \"b\": \"file\", \"c\": \"file\","
                  " \"jsFlags\": \"file\"}");
    ASSERT_EQ(0, parse("p -O " + file.path +
                       " -o {\"b\":\"o1\",\"c\":\"o1\"} -o {\"c\":\"o2\"}"
                       " -j cmd b", true));
    EXPECT_EQ("file", stringValue("a"));
    EXPECT_EQ("o1", stringValue("b"));
    EXPECT_EQ("o2", stringValue("c"));  // the later string wins
    EXPECT_EQ("cmd", stringValue("jsFlags"));
}

TEST_F(OptionsTest, SourceCombinations)
{
    struct Case {
        const char *line;        // "FILE" stands for the options file
        const char *fileText;    // null: no file at that path
        int         rc;
        const char *logMessage;  // null: no record
    };
    // The stages run in a fixed order and stop at the first failure: file (-1), option strings
    // (-2), application arguments (-3), bundle name (-4). So a bad file together with a bad "-o"
    // string gives -1. JSON that is not an object is accepted and ignored, and a missing file is
    // skipped, but an existing empty file is not JSON and gives -1.
    const Case cases[] = {
        {"p -O FILE b", "[1, 2, 3]", 0, nullptr},  // not an object: ignored
        {"p -O FILE b", "\"text\"", 0, nullptr},
        {"p -O FILE b", nullptr, 0, nullptr},      // missing: skipped
        {"p -O FILE b", "{\"a\":", -1,
         "Failed to parse options string: {\"a\":"},
        {"p -O FILE b", "", -1, "Failed to parse options string: "},
        {"p -o {bad b", nullptr, -2, "Failed to parse options string: {bad"},
        {"p -o {} -o [1 b", nullptr, -2,
         "Failed to parse options string: [1"},
        {"p -o 7 b", nullptr, 0, nullptr},
        {"p -r {x b", nullptr, -3, "Failed to parse arguments string: {x"},
        {"p -O FILE -o {bad b", "{bad", -1,
         "Failed to parse options string: {bad"},
        {"p -O FILE -o {} -r [ b", "{}", -3,
         "Failed to parse arguments string: ["},
        {"p -O FILE -o {} -r {}", "{}", -4,
         "No application bundle name specified"},
    };
    for (const Case &c : cases) {
        d_config.clear();
        d_observer.clear();
        std::string line = c.line;
        // Owned by the loop body, so the file exists during the parse and is removed before the
        // next case.
        std::unique_ptr<TempFile> file;
        std::string path = "/tmp/vusu_no_such_options_file.json";
        if (c.fileText) {
            file = std::make_unique<TempFile>(c.fileText);
            path = file->path;
        }
        const auto at = line.find("FILE");
        if (at != std::string::npos) {
            line.replace(at, 4, path);
        }
        SCOPED_TRACE(c.line);
        EXPECT_EQ(c.rc, parse(line, true));
        if (c.logMessage) {
            // Comparing the whole list proves that there is exactly one record: later stages did
            // not run and add their own.
            EXPECT_EQ(std::vector<std::string>{c.logMessage},
                      d_observer.messages());
        }
        else {
            EXPECT_TRUE(d_observer.messages().empty());
        }
    }
}

TEST_F(OptionsTest, KeysBeforeAFailureStay)
{
    TempFile file("{\"fromFile\": 1}");
    // The first string is merged before the second one is found to be malformed. Nothing is rolled
    // back, so both the file's key and `s` remain.
    EXPECT_EQ(-2, parse("p -O " + file.path + " -o {\"s\":2} -o x b", true));
    EXPECT_EQ(1, intValue("fromFile"));
    EXPECT_EQ(2, intValue("s"));
    EXPECT_FALSE(has("verbosity"));  // the table's keys come later
}

TEST_F(OptionsTest, UnopenableOptionsFileIsSkippedSilently)
{
    // A directory exists but does not open as a file.
    ASSERT_EQ(0, parse("p -O /tmp b", true));
    // A path that cannot be opened is treated like a missing file: the parse succeeds and leaves
    // no trace in the log.
    EXPECT_TRUE(d_observer.messages().empty());
}

TEST_F(OptionsTest, ApplicationArguments)
{
    ASSERT_EQ(0, parse("p -r {\"k\":\"v\"} b"));
    const kemd::Datum *k = d_appArgs.datum().theMap().find("k");
    ASSERT_NE(nullptr, k);
    EXPECT_EQ("v", k->theString());

    // There is no clearing in between: the second parse must replace the earlier map, or the size
    // check below would still count `k`.
    ASSERT_EQ(0, parse("p -r 12 b"));  // a number becomes an empty map
    EXPECT_EQ(kemd::Datum::e_MAP, d_appArgs.datum().type());
    EXPECT_EQ(0, d_appArgs.datum().theMap().size());
}

TEST_F(OptionsTest, Standalone)
{
    // In standalone mode the requested bundle does not become the output bundle. The outputs name
    // a start-up bundle instead, and the request moves into its arguments: `B` as `app`, 2.1 as
    // `appVersion`, `N` as `appName` and the parsed "-r" object, nested, as `appArgs`.
    ASSERT_EQ(0, parse("p -S -s 2.1 -N N -r {\"x\":1} B"));
    EXPECT_EQ("basic", d_mode);
    EXPECT_EQ("inf-startup", d_bundle);
    EXPECT_EQ("1", d_version);
    EXPECT_EQ("standalone", d_name);
    const auto map = d_appArgs.datum().theMap();
    ASSERT_EQ(4, map.size());
    EXPECT_EQ("B", map.find("app")->theString());
    EXPECT_EQ("2.1", map.find("appVersion")->theString());
    EXPECT_EQ("N", map.find("appName")->theString());
    const kemd::Datum *appArgs = map.find("appArgs");
    ASSERT_NE(nullptr, appArgs);
    ASSERT_EQ(kemd::Datum::e_MAP, appArgs->type());
    // Read through `number` because a JSON number may arrive as a double.
    EXPECT_EQ(1, number(*appArgs->theMap().find("x")));
}

TEST_F(OptionsTest, BundleOverridesGoToTheMerger)
{
    // No merger: the overrides are refused, not dropped.
    Util::setBundleOverrideMerger(nullptr);
    EXPECT_EQ(-5, parse("p -b one b"));
    EXPECT_TRUE(logged("Failed to parse -b flag"));

    std::vector<std::string> seen;
    // The function captures `seen` by reference and stays installed after this statement, so it
    // must be replaced before `seen` goes out of scope.
    Util::setBundleOverrideMerger(
        [&](Configuration *config, const Util::StringList &list) {
            for (const auto &s : list) {
                seen.emplace_back(s);
            }
            config->emplace("loaderAugmentation", kemd::ManagedDatum());
            // The count runs across both parses. The first adds `one` and `two` and returns 0; the
            // second adds `three`, reaches 3 and returns 1, which the parse reports as -5.
            return seen.size() == 3 ? 1 : 0;
        });
    d_config.clear();
    EXPECT_EQ(0, parse("p -b one -b two b"));
    EXPECT_EQ((std::vector<std::string>{"one", "two"}), seen);
    EXPECT_TRUE(has("loaderAugmentation"));
    EXPECT_TRUE(has("verbosity"));

    d_config.clear();
    d_observer.clear();
    EXPECT_EQ(-5, parse("p -o {\"early\":1} -b three b"));
    EXPECT_EQ(std::vector<std::string>{"Failed to parse -b flag"},
              d_observer.messages());
    // The "-o" strings are merged before the overrides and the verbosity is written after them, so
    // a refusal leaves the first and not the second.
    EXPECT_EQ(1, intValue("early"));
    EXPECT_FALSE(has("verbosity"));
    // Restores the default for later tests and drops the reference to `seen`. The checks above use
    // EXPECT, which does not return early on failure, so this line is reached even when one of
    // them fails.
    Util::setBundleOverrideMerger(&gaxi::LoaderAugmentationUtil::merge);
}

// A plain path becomes a disk search; `trade-1.2=/t.btar` becomes a redirect of name `trade`,
// version 1.2, to that archive. One loader stands alone, while several are wrapped in `sequential`
// in the order they are tried out, overrides before the augmentation that was already configured.
// When the existing augmentation is not a known loader the parse gives -5 and leaves it as it was.
TEST_F(OptionsTest, BundleOverridesBecomeTheLoaderAugmentation)
{
    // The merge installed from the start puts the overrides in front of an
    // augmentation the options already hold.
    static const struct {
        int         line;
        const char *commandLine;
        int         rc;
        const char *augmentation;
    } DATA[] = {
        {__LINE__, "p -b /dev/trade b", 0,
         R"({"searching":{"disk":{"path":"/dev/trade"}}})"},
        {__LINE__, "p -b trade-1.2=/t.btar -b /lib b", 0,
         R"({"sequential":{"loaders":[{"redirect":{"redirects":[)"
         R"({"name":"trade","version":"1.2","underlyingName":null,)"
         R"("underlyingVersion":null,)"
         R"("loader":{"direct":{"archive":{"path":"/t.btar"}}}}]}},)"
         R"({"searching":{"disk":{"path":"/lib"}}}]}})"},
        {__LINE__,
         R"(p -o {"loaderAugmentation":{"downloading":{}}} -b /lib b)", 0,
         R"({"sequential":{"loaders":[{"searching":{"disk":{"path":"/lib"}}},)"
         R"({"downloading":{}}]}})"},
        {__LINE__, R"(p -o {"loaderAugmentation":{"nonsense":{}}} -b /lib b)",
         -5, R"({"nonsense":{}})"},
    };
    for (const auto &row : DATA) {
        d_config.clear();
        EXPECT_EQ(row.rc, parse(row.commandLine)) << "line " << row.line;
        std::string json;
        // Comparing the encoded text checks the nesting, the order of the loaders and the explicit
        // nulls in one step.
        kemd::DatumJsonUtil::encodeToString(&json,
                                            value("loaderAugmentation"));
        EXPECT_EQ(row.augmentation, json) << "line " << row.line;
        EXPECT_EQ(row.rc == 0, has("verbosity")) << "line " << row.line;
    }
}

TEST_F(OptionsTest, MergeOptionsString)
{
    Configuration config;
    EXPECT_EQ(0, Util::mergeOptionsString(&config, "{\"a\":1,\"b\":[1,2]}"));
    // Merging replaces the whole value of a key, even with another type: `a` changes from a number
    // to a text while `b` is untouched. The `null` that follows is valid JSON but no object, so it
    // succeeds without effect.
    EXPECT_EQ(0, Util::mergeOptionsString(&config, "{\"a\":\"two\"}"));
    EXPECT_EQ(0, Util::mergeOptionsString(&config, "null"));
    ASSERT_EQ(2u, config.size());
    EXPECT_EQ("two", config.find(std::string_view("a"))->second.datum()
                                                               .theString());
    // The text breaks off after a readable entry. It is refused with a record, and the map does
    // not grow.
    EXPECT_EQ(-1, Util::mergeOptionsString(&config, "{\"a\":3"));
    EXPECT_TRUE(logged("Failed to parse options string: {\"a\":3"));
    EXPECT_EQ(2u, config.size());
}

// Random command lines and JSON texts: outside input never crashes or
// leaks (run under the address sanitizer too).
TEST_F(OptionsTest, RandomInput)
{
    // The fixed seed gives the same texts on each run, so a failing round can be repeated.
    std::mt19937 random(35);
    // Weighted towards characters with a meaning to the splitter, the option parser or the JSON
    // reader, so that short random texts reach more than the first error check.
    const std::string alphabet = " \t\"{}[]:,-vbOorSsNt0123456789ax.\\";
    for (int round = 0; round < 2000; ++round) {
        std::string text = "p ";
        const int length = int(random() % 40);
        for (int i = 0; i < length; ++i) {
            text += alphabet[random() % alphabet.size()];
        }
        const std::vector<std::string> args = split(text);
        for (const auto &arg : args) {
            EXPECT_FALSE(arg.empty());
        }
        d_config.clear();
        // Options files are not allowed in this call, so a random "-O" cannot make the test open a
        // file.
        const int rc = parse(text);
        EXPECT_TRUE(rc >= -5 && rc <= 0) << text;
        Configuration config;
        // Drops the leading "p " so that the JSON reader sees just the random part, which may be
        // empty.
        const int merged = Util::mergeOptionsString(&config, text.substr(2));
        EXPECT_TRUE(merged == 0 || merged == -1) << text;
    }
    d_config.clear();
    d_appArgs.clear();
    d_observer.clear();
}

TEST_F(OptionsTest, OutputsUseTheCallersAllocator)
{
    TempFile file("{\"fileKey\": \"a value long enough to need a block\"}");
    // "-S" makes the parse build the nested application arguments as well, so the allocator check
    // at the end covers that path too.
    ASSERT_EQ(0, parse("p -O " + file.path + " -j some-flags-text -S b",
                       true));
    // Every slot the parse created lives in the caller's allocator.
    for (const auto &[key, value] : d_config) {
        if (key != "fileKey") {
            EXPECT_EQ(&d_allocator, value.allocator()) << key;
        }
    }
    EXPECT_EQ(&d_allocator, d_appArgs.allocator());
}

}  // close unnamed namespace
