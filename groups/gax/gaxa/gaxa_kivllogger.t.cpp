/*
 * Runs script snippets against a live logger manager and checks both what the script gets back and
 * what reaches an observer. FieldObserver turns each published record into plain strings and
 * numbers, so that tests can compare them after the record is gone. Fixture joins observer,
 * manager and script environment for most tests; the last one builds them by hand, because it
 * needs scripts to run before a manager exists. Many checks count records relative to a starting
 * size, since the calls that set up categories may publish too.
 */
#include <gaxa_kivllogger.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <kivl_category.h>
#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_observer.h>
#include <kivl_record.h>
#include <kivl_userfields.h>

#include <konm_elemref.h>
#include <konm_list.h>

#include <kemt_datetimetz.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace gaxa_kivllogger_test {
namespace {

// Keeps every published record's category, severity, file, line, message
// and user fields (as "type:value" texts).
class FieldObserver : public kivl_Observer {
  public:
    struct Entry {
        std::string              d_category;
        int                      d_severity;
        std::string              d_file;
        int                      d_line;
        std::string              d_message;
        std::vector<std::string> d_fields;
    };

    // The entry is built from the record before the lock is taken; the mutex guards just
    // d_entries. Each field's type decides the cast of its untyped data pointer, so the casts must
    // match the element types that the logging side appends.
    void publish(const kivl_RecordHandle &record,
                 const kivl_Context &) override
    {
        const kivl_RecordAttributes &fixed = record->fixedFields();
        Entry entry{std::string(fixed.category()), fixed.severity(),
                    std::string(fixed.fileName()), fixed.lineNumber(),
                    std::string(fixed.message()), {}};
        const kivl_UserFields &fields = record->userFields();
        for (int i = 0; i < fields.length(); ++i) {
            const kivl_UserFields::FieldRef &ref = fields.fieldRef(i);
            const void *data = ref.list->elemRef(ref.index).data();
            std::ostringstream text;
            switch (fields.type(i)) {
              case kivl_UserFields::e_INT64:
                text << "INT64:" << *static_cast<const std::int64_t *>(data);
                break;
              case kivl_UserFields::e_DOUBLE:
                // The stream's default precision is six digits, so 2 ** 40, which is
                // 1099511627776, is written as 1.09951e+12.
                text << "DOUBLE:" << *static_cast<const double *>(data);
                break;
              case kivl_UserFields::e_STRING:
                text << "STRING:"
                     << *static_cast<const std::pmr::string *>(data);
                break;
              case kivl_UserFields::e_DATETIMETZ: {
                const auto *value = static_cast<const kemt::DatetimeTz *>(data);
                text << "DATETIMETZ:" << value->localDatetime().year() << "+"
                     << value->offset();
              } break;
              case kivl_UserFields::e_CHAR_ARRAY: {
                const auto *value =
                    static_cast<const std::pmr::vector<char> *>(data);
                text << "CHAR_ARRAY:"
                     << std::string(value->begin(), value->end());
              } break;
              default:
                text << "NONE";
            }
            entry.d_fields.push_back(text.str());
        }
        std::lock_guard<std::mutex> lock(d_mutex);
        d_entries.push_back(entry);
    }

    // Returns a copy made under the lock, so callers can walk it without holding the mutex.
    std::vector<Entry> entries()
    {
        std::lock_guard<std::mutex> lock(d_mutex);
        return d_entries;
    }

  private:
    std::mutex         d_mutex;
    std::vector<Entry> d_entries;
};

// Member order matters: the manager is given the observer's address and must be destroyed before
// it, and the environment, declared last, starts with a manager in place and goes first.
struct Fixture {
    Fixture() : d_manager(&d_observer, kivl_LoggerManagerConfiguration()) {}

    // Keeps the first line of the result, so an error compares by its message alone. Without a
    // newline find() gives npos and the whole text is returned.
    std::string eval(const std::string &source)
    {
        const std::string text = d_env.evaluate(source);
        return text.substr(0, text.find('\n'));
    }

    // -1 stands for a category that does not exist, which keeps it apart from OFF, a real level of
    // 0.
    int passLevel(const char *name)
    {
        kivl_Category *c = d_manager.lookupCategory(name);
        return c ? c->passLevel() : -1;
    }

    FieldObserver                   d_observer;
    kivl_LoggerManager              d_manager;
    gaxm::ScriptEnvironmentTestUtil d_env;
};

const std::string k_ERROR = "error 1: Uncaught Error: ";

TEST(KivlLoggerTest, WriteLogRecordsWithUserFields)
{
    Fixture f;
    EXPECT_EQ("[nil]", f.eval("kernel.setLoggerVerbosityForCategories("
                              "'T.*', 'TRACE')"));
    EXPECT_EQ("[nil]", f.eval("kernel.Log.writeLog('T.A', 0, 'x', 0)"));
    f.eval("kernel.Log.writeLog('T.A', 0, 'x', 0)");  // creates T.A
    // Applied again now that the write above has made T.A, so that the pattern has a category to
    // match and INFO (128) passes TRACE (192).
    f.eval("kernel.setLoggerVerbosityForCategories('T.*', 'TRACE')");
    EXPECT_EQ("[nil]",
              f.eval("const b = kernel.Blob(); b.setFromText('raw');"
                     "kernel.Log.writeLog('T.A', kernel.Log.Severity.INFO, "
                     "'hello', {n: -5, s: 'text', d: 1.5, big: 2 ** 40, "
                     "b: b, f: false, o: {}})"));
    const std::vector<FieldObserver::Entry> entries = f.d_observer.entries();
    // back() on an empty vector is undefined, so the test must stop here when nothing was
    // published.
    ASSERT_FALSE(entries.empty());
    const FieldObserver::Entry &e = entries.back();
    EXPECT_EQ("T.A", e.d_category);
    EXPECT_EQ(128, e.d_severity);
    EXPECT_EQ("hello", e.d_message);
    EXPECT_NE(std::string::npos, e.d_file.find("gaxa_kivllogger.cpp"));
    EXPECT_EQ(120, e.d_line);
    // Seven properties give fourteen elements, name then value. 2 ** 40 does not fit a 32-bit
    // integer and arrives as a double; false and {} have no field type of their own and become
    // empty strings.
    const std::vector<std::string> expected = {
        "STRING:n",   "INT64:-5",        "STRING:s", "STRING:text",
        "STRING:d",   "DOUBLE:1.5",      "STRING:big",
        "DOUBLE:1.09951e+12",            "STRING:b", "CHAR_ARRAY:raw",
        "STRING:f",   "STRING:",         "STRING:o", "STRING:"};
    EXPECT_EQ(expected, e.d_fields);
}

TEST(KivlLoggerTest, AttributesAreReadOnlyWhenEnabled)
{
    Fixture f;
    f.eval("kernel.Log.writeLog('U.A', 0, 'x', 0)");
    f.eval("kernel.setLoggerVerbosityForCategories('U.A', 'WARN')");
    const std::size_t before = f.d_observer.entries().size();
    // The level is WARN (96). At 128 the call ends before the string is looked at, so there is no
    // error; at 96 the same string is read and fails, and no record is written. The other four
    // carry no properties and write one record each.
    const struct {
        int         d_line;
        std::string d_source;
        std::string d_expected;
        int         d_written;
    } cases[] = {
        {__LINE__, "kernel.Log.writeLog('U.A', 128, 'off', 'not a map')",
         "[nil]", 0},
        {__LINE__, "kernel.Log.writeLog('U.A', 96, 'on', 'not a map')",
         k_ERROR + "Expected: map but received: string from arguments[3]", 0},
        {__LINE__, "kernel.Log.writeLog('U.A', 96, 'on', '')", "[nil]", 1},
        {__LINE__, "kernel.Log.writeLog('U.A', 96, 'on', null)", "[nil]", 1},
        {__LINE__, "kernel.Log.writeLog('U.A', 96, 'on')", "[nil]", 1},
        {__LINE__, "kernel.Log.writeLog('U.A', 96, 'on', {})", "[nil]", 1},
    };
    // A running total over the cases: 0, 0, 1, 1, 1, 1 added in turn, ending at before + 4.
    std::size_t count = before;
    for (const auto &c : cases) {
        EXPECT_EQ(c.d_expected, f.eval(c.d_source)) << c.d_line;
        count += c.d_written;
        EXPECT_EQ(count, f.d_observer.entries().size()) << c.d_line;
    }
}

TEST(KivlLoggerTest, VerbosityByPatternAndName)
{
    Fixture f;
    f.eval("kernel.Log.writeLog('V.A', 0, 'x', 0);"
           "kernel.Log.writeLog('V.B', 0, 'x', 0);"
           "kernel.Log.writeLog('W.A', 0, 'x', 0)");
    // W.A lies outside the V.* pattern; its level is noted here to show that it does not move.
    const int other = f.passLevel("W.A");
    EXPECT_EQ("[nil]", f.eval("kernel.setLoggerVerbosityForCategories("
                              "'V.*', 'debug')"));
    EXPECT_EQ(160, f.passLevel("V.A"));
    EXPECT_EQ(160, f.passLevel("V.B"));
    EXPECT_EQ(other, f.passLevel("W.A"));
    EXPECT_EQ("[nil]", f.eval("kernel.Log.setVerbosityForCategories("
                              "'V.A', 'none')"));
    // The name NONE gives 224, a level above TRACE (192), while OFF gives 0.
    EXPECT_EQ(224, f.passLevel("V.A"));
    EXPECT_EQ("[nil]",
              f.eval("kernel.setLoggerVerbosityForCategories('V.B', 'OFF')"));
    EXPECT_EQ(0, f.passLevel("V.B"));
    // 300 is outside 0..255: the call succeeds and changes nothing, so V.B keeps the 0 from OFF.
    EXPECT_EQ("[nil]",
              f.eval("kernel.setLoggerVerbosityForCategories('*', 300)"));
    EXPECT_EQ(0, f.passLevel("V.B"));
    EXPECT_EQ("[nil]",
              f.eval("kernel.setLoggerVerbosityForCategories('V.B', 64)"));
    EXPECT_EQ(64, f.passLevel("V.B"));
    EXPECT_EQ(k_ERROR + "Invalid verbosity 'loud'. Expected one of [TRACE, "
                        "DEBUG, INFO, WARN, ERROR, FATAL].",
              f.eval("kernel.setLoggerVerbosityForCategories('V.B', 'loud')"));
    EXPECT_EQ(k_ERROR + "Expected: int but received: bool from arguments[1]",
              f.eval("kernel.setLoggerVerbosityForCategories('V.B', true)"));
    // Still the 64 set before the two failing calls: neither an unknown name nor a bool reaches
    // the manager.
    EXPECT_EQ(64, f.passLevel("V.B"));
}

TEST(KivlLoggerTest, BulkWriteStopsAtTheFirstBadElement)
{
    Fixture f;
    f.eval("kernel.Log.writeLog('X.A', 0, 'x', 0);"
           "kernel.setLoggerVerbosityForCategories('X.A', 'TRACE')");
    const std::size_t before = f.d_observer.entries().size();
    // The path in the message reads as argument 0, element 1, entry 1, which is the 'high' given
    // as severity. The first element is already written by then and the third is not reached.
    EXPECT_EQ(k_ERROR + "Expected: int but received: string from "
                        "arguments[0][1][1]",
              f.eval("kernel.Log.bulkWriteLogs([['X.A', 64, 'one', null],"
                     "['X.A', 'high', 'two', null],"
                     "['X.A', 64, 'three', null]])"));
    std::vector<FieldObserver::Entry> entries = f.d_observer.entries();
    ASSERT_EQ(before + 1, entries.size());
    EXPECT_EQ("one", entries.back().d_message);
    // The second element has no entry 3. That is found while the attributes are fetched, before
    // its record is started, so 'five' is not written.
    const std::string shortOne =
        f.eval("kernel.Log.bulkWriteLogs([['X.A', 64, 'four', null],"
               "['X.A', 64, 'five']])");
    EXPECT_NE(std::string::npos, shortOne.find("invalid index: 3"))
        << shortOne;
    entries = f.d_observer.entries();
    // One record from each batch: 'one' and 'four'.
    ASSERT_EQ(before + 2, entries.size());
    EXPECT_EQ("four", entries.back().d_message);
}

TEST(KivlLoggerTest, LoggerMethodsAndSeverityConstant)
{
    Fixture f;
    EXPECT_EQ("TRACE:192,DEBUG:160,INFO:128,WARN:96,ERROR:64,FATAL:32,OFF:0",
              f.eval("Object.entries(kernel.Log.Severity).map(e => e.join(':'))"
                     ".join()"));
    // globalThis keeps lg alive for the later eval() calls. The constructor creates the category
    // Y.L, so the level set next has something to apply to, and at TRACE all six methods write.
    f.eval("globalThis.lg = new kernel.Logger('Y.L');"
           "kernel.setLoggerVerbosityForCategories('Y.L', 'TRACE')");
    const struct {
        const char *d_method;
        int         d_severity;
    } methods[] = {{"trace", 192}, {"debug", 160}, {"info", 128},
                   {"warn", 96},   {"error", 64},  {"fatal", 32}};
    for (const auto &m : methods) {
        EXPECT_EQ("[nil]", f.eval(std::string("lg.") + m.d_method
                                  + "('m', {k: 1})"));
        // Held by value: entries() returns a temporary, and a reference to its last element would
        // dangle after this statement.
        const FieldObserver::Entry e = f.d_observer.entries().back();
        EXPECT_EQ("Y.L", e.d_category);
        EXPECT_EQ(m.d_severity, e.d_severity);
        EXPECT_EQ(120, e.d_line);
        EXPECT_NE(std::string::npos, e.d_file.find("gaxa_kivllogger.cpp"));
        EXPECT_EQ((std::vector<std::string>{"STRING:k", "INT64:1"}),
                  e.d_fields);
    }
    // Borrows warn from the logger's prototype and calls it on kernel.Log, an object of the other
    // class; the error must name the type it wanted.
    const std::string badThis =
        f.eval("Object.getPrototypeOf(lg).warn.call(kernel.Log, 'm', null)");
    EXPECT_NE(std::string::npos, badThis.find("gaxa::KivlLogger")) << badThis;
}

TEST(KivlLoggerTest, NamesSeenBeforeTheManagerResolveOnceItExists)
{
    gaxm::ScriptEnvironmentTestUtil env;
    // This test depends on no manager being alive. The fixtures of the other tests are locals, so
    // theirs end with them.
    ASSERT_EQ(nullptr, kivl_LoggerManager::singleton());
    // No manager: the no-manager path (standard error for WARN or worse).
    EXPECT_EQ("[nil]", env.evaluate("globalThis.early = new kernel.Logger("
                                    "'Z.L'); early.warn('w', {a: 1});"
                                    "kernel.Log.writeLog('Z.A', 96, 'early',"
                                    " {a: 1}); kernel.Log.writeLog('Z.A', "
                                    "160, 'dropped', 'not read')"));
    FieldObserver      observer;
    kivl_LoggerManager manager(&observer, kivl_LoggerManagerConfiguration());
    // The same environment is used, so both the logger early and the name Z.A, first met without a
    // manager, must be resolved at this second use.
    EXPECT_EQ("[nil]", env.evaluate("kernel.Log.writeLog('Z.A', 64, 'late', "
                                    "null); early.error('resolved', null)"));
    const std::vector<FieldObserver::Entry> entries = observer.entries();
    // Two records, not four: the early writes went out before this observer existed. The 160 call
    // was dropped above without its string attributes raising an error.
    ASSERT_EQ(2u, entries.size());
    EXPECT_EQ("Z.A", entries[0].d_category);
    EXPECT_EQ("late", entries[0].d_message);
    EXPECT_EQ("Z.L", entries[1].d_category);
    EXPECT_EQ("resolved", entries[1].d_message);
}

}  // namespace
}  // close namespace gaxa_kivllogger_test
