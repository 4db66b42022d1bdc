/*
 * Runs the orvs functions as a script calls them and compares what they leave behind: dump files
 * on disk, files removed by age, and the fields of a request message. The fixture binds the
 * functions as script globals and builds one small statistics table, and most tests then evaluate
 * short script texts against the provider `p`. The table's expected text is fixed in `k_CSV`, so a
 * change to the script in `k_HELPERS` has to be matched there and in the expected reports. Request
 * tests build their schema in C++, optionally broken at one field, and read the filled message
 * back as text.
 */
#include <gaxst_orvsutil.h>

#include <gaxst_statcontextadapter.h>
#include <gaxst_statcontextmanager.h>
#include <gaxst_statcontexttableinfoprovider.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <kezm_aggregate.h>
#include <konm_elemtype.h>
#include <konm_fielddesc.h>
#include <konm_recorddef.h>
#include <konm_schema.h>

#include <zuki_factoryutil.h>
#include <zuki_objectfactory.h>
#include <zuki_objectwrapper.h>
#include <zukp_scriptobject.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zuku_callutil.h>
#include <zuku_reader.h>
#include <zuku_typenameutil.h>
#include <zu3u_v8testenvironment.h>

#include <kemd_manageddatum.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using gaxst::OrvsUtil;
using gaxst::StatContextAdapter;
typedef gaxst::StatContextTableInfoProvider Provider;
typedef konm_ElemType                       T;
typedef konm_RecordDef                      R;
namespace fs = std::filesystem;

// Cut to whole seconds, as the stamps under test are, so a stamp taken between two calls lies
// between their results, both ends included. The tests therefore compare with less-or-equal and
// not with equality, which would fail when a second passes during the call.
std::int64_t now()
{
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A fresh directory under the temporary directory, removed at the end.
struct TempDir {
    // The name must be a writable array and not a pointer to a literal, because `mkdtemp` replaces
    // the six X characters in place before it creates the directory.
    TempDir()
    {
        char name[] = "/tmp/gaxst_orvsutil_XXXXXX";
        d_path = ::mkdtemp(name);
    }
    // Removal is recursive, so a test may leave its files behind, also when an ASSERT ends it
    // early.
    ~TempDir() { fs::remove_all(d_path); }
    // Has no trailing '/'; the tests add their own, and vary it where the slash handling is what
    // they check.
    std::string d_path;
};

// Makes a file that looks `secondsAgo` seconds old, by setting its times back instead of waiting.
void touch(const std::string &path, std::int64_t secondsAgo)
{
    // The stream is a temporary, so the file is written and closed at the end of this statement.
    // Were it still open, the later flush would set the modification time to the present and undo
    // the call below.
    std::ofstream(path) << "x";
    // Access time first, then modification time, in the order `utimensat` takes them; the age
    // check goes by the second.
    const struct timespec times[2] = {{std::time_t(now() - secondsAgo), 0},
                                      {std::time_t(now() - secondsAgo), 0}};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, 0)) << path;
}

// Reads the whole file in one go. A file that cannot be opened gives an empty text, so a
// comparison with `k_CSV` fails instead of passing unnoticed.
std::string contents(const std::string &path)
{
    std::ifstream     in(path);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// The files in `directory`, by name.
std::vector<std::string> files(const std::string &directory)
{
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    // A directory iterator promises no order, so the names are sorted to be comparable with a
    // fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// The script state the fixture's tests start from. `a` gets its value 12 between two snapshots, so
// the latest snapshot holds it, and "Half" shows 12 / 2 = 6. The last `p.update()` matters: the
// orvs functions show the table as of that call. `err` turns a thrown error into its message, so
// that a test can compare it as an ordinary result. The pieces join into one line, so a "//"
// comment inside would swallow the rest.
const char k_HELPERS[] =
    "function err(f) { try { f(); return 'no error'; }"
    "  catch (e) { return e.message; } }"
    "var t = StatContext({ name: 'sessions', isTable: true, values: ["
    "  { name: 'open', historySize: 2 } ] });"
    "var a = t.addSubcontext({ name: 'a' }); t.snapshot();"
    "a.setValue(0, 12); t.snapshot();"
    "var p = StatContextTableInfoProvider(t);"
    "p.addDefaultIdColumn('Name', 0);"
    "p.addIntColumn('Open', 0, 0, function (r) {"
    "  return r.levels[0].snapshots[0].value; });"
    "p.addDoubleColumn('Half', 0, 0, function (r) {"
    "  return r.levels[0].snapshots[0].value / 2; });"
    "p.update();";

// What `p` gives after `k_HELPERS`: the heading, the table's total, the part set on the table
// directly (nothing, so 0), and `a`. Int columns print plainly, the double column with two
// decimals.
const char k_CSV[] = "Name,Open,Half\n"
                     "sessions,12,6.00\n"
                     "*direct*,0,0.00\n"
                     "a,12,6.00\n";

// The three orvs functions as globals, over a table "sessions" with one
// row "a" shown by the provider "p".
struct OrvsUtilTest : ::testing::Test {
    // Order matters here: the factory and the globals must be in place before `k_HELPERS` runs, as
    // that script already calls `StatContext` and `StatContextTableInfoProvider`.
    OrvsUtilTest()
    {
        zuki::ObjectFactory *factory = &d_env.objectFactory();
        zukp::Engine        *engine  = &d_env.engine();
        factory->registerFactory(
            zuku::TypeNameUtil::name<StatContextAdapter>(),
            [engine, factory](zukt::CallContext *) {
                return zuki::FactoryUtil::create(
                    engine, kyrma::ManagedPtrUtil::make<StatContextAdapter>(
                                nullptr, engine, factory, nullptr, nullptr));
            });
        // The lambda supplies the manager, the factory and the null allocator, which a script
        // cannot pass, and leaves just the configuration as a script argument. The provider's
        // lambda below does the same with the engine.
        define("StatContext", [this, factory](kemd::ManagedDatum *result,
                                              const kemd::Datum  &config) {
            return StatContextAdapter::create(result, &d_manager, factory,
                                              nullptr, config);
        });
        define("StatContextTableInfoProvider",
               [engine, factory](kemd::ManagedDatum *result,
                                 const zuku::Reader &context) {
                   return Provider::create(result, engine, nullptr, factory,
                                           nullptr, context);
               });
        // These three need nothing from the fixture, so they are bound directly and their C++
        // parameter lists decide which script arguments are accepted.
        define("cleanupOldFiles", &OrvsUtil::cleanupOldFiles);
        define("printStats", &OrvsUtil::printStats);
        define("loadUlvaroStatsRequest", &OrvsUtil::loadUlvaroStatsRequest);
        EXPECT_EQ("[nil]", d_env.evaluate(k_HELPERS));
    }

    // Drops the function objects while the environment and the remaining members still exist.
    ~OrvsUtilTest() override { d_functions.clear(); }

    // Wraps a C++ callable as a script function and makes it the global `name`. `function` is
    // captured by value, so a lambda passed as a temporary stays usable for later calls. The
    // wrapper is kept in `d_functions`, since `setGlobal` is handed just a plain pointer to it.
    template <class FUNCTION>
    void define(const char *name, FUNCTION function)
    {
        d_functions.push_back(d_env.engine().anonymousFunction(
            [function](zukp::ScriptObject *, zukt::CallContext *context,
                       const zukt::CallArgs &arguments) {
                return zuku::CallUtil::invokeFunction(function, context,
                                                      arguments);
            }));
        d_env.setGlobal(name, d_functions.back().get());
    }

    // Makes `message` the script global "m".
    void setMessage(const kezm_Aggregate &message)
    {
        // The wrapper holds its own `kezm_Aggregate`, copied from `message`. The tests read the
        // outcome through their `message`, so they count on both handles referring to the same
        // data.
        d_message = zuki::FactoryUtil::create(
            &d_env.engine(),
            kyrma::ManagedPtrUtil::make<zuki::ObjectWrapper<kezm_Aggregate>>(
                nullptr,
                kyrma::ManagedPtrUtil::make<kezm_Aggregate>(nullptr, message)));
        d_env.setGlobal("m", d_message.get());
    }

    std::string eval(const std::string &source) { return d_env.evaluate(source); }

    // Members are destroyed in reverse order, so the script objects below go before `d_env`, and
    // the manager, whose address the `StatContext` lambda holds, goes last.
    gaxst::StatContextManager                          d_manager;
    gaxm::ScriptEnvironmentTestUtil                    d_env;
    std::vector<kyrma::ManagedPtr<zukp::ScriptObject>> d_functions;
    kyrma::ManagedPtr<zukp::ScriptObject>              d_message;
};

// Calls the path helper directly, without a script. Any run of trailing slashes becomes one, so
// "///" gives "/". The empty directory must stay empty: with a slash added, the dump would go to
// the root directory instead of the current one.
TEST(OrvsUtilPathTest, DirectoriesEndInOneSlash)
{
    const struct {
        int         line;
        const char *directory;
        const char *path;
    } k_CASES[] = {
        {__LINE__, "/var/dumps", "/var/dumps/"},
        {__LINE__, "/var/dumps/", "/var/dumps/"},
        {__LINE__, "/var/dumps//", "/var/dumps/"},
        {__LINE__, "dumps", "dumps/"},
        {__LINE__, "", ""},
        {__LINE__, "/", "/"},
        {__LINE__, "///", "/"},
    };
    for (const auto &c : k_CASES) {
        EXPECT_EQ(c.path, OrvsUtil::dumpDirectory(c.directory)) << "line " << c.line;
    }
}

TEST_F(OrvsUtilTest, PrintStatsWritesTheTableAsItStands)
{
    TempDir dir;
    const char *forms[] = {"", "/", "//"};
    for (const char *form : forms) {
        // The file name carries the time of the call, which the test cannot know exactly, so the
        // call is bracketed by two clock readings and the stamp must lie between them.
        const std::int64_t before = now();
        EXPECT_EQ("[nil]", eval("printStats('" + dir.d_path + form +
                                "', '42', 'app', 'main', p)"))
            << form;
        const std::int64_t after = now();
        const std::vector<std::string> written = files(dir.d_path);
        ASSERT_EQ(1u, written.size()) << form;
        // The script passes the suffix before the two name parts, while the file name has it after
        // them: '42', 'app', 'main' gives "app_main_orvs_stats_42." and then the seconds.
        const std::string prefix = "app_main_orvs_stats_42.";
        ASSERT_EQ(0u, written[0].find(prefix)) << written[0];
        const std::int64_t seconds =
                            std::atoll(written[0].c_str() + prefix.size());
        EXPECT_LE(before, seconds);
        EXPECT_GE(after, seconds);
        EXPECT_EQ(k_CSV, contents(dir.d_path + "/" + written[0])) << form;
        // Each pass expects exactly one file, so the one just checked is removed before the next
        // form of the directory is tried.
        fs::remove(dir.d_path + "/" + written[0]);
    }

    // Not updated first: a new row shows only after the script's update.
    eval("var b = t.addSubcontext({ name: 'b' }); t.snapshot();");
    // `p` has not been updated since `b` was added, so the text must still equal `k_CSV`, without
    // a row for `b`.
    eval("printStats('" + dir.d_path + "', 's', 'f', 'g', p)");
    std::vector<std::string> written = files(dir.d_path);
    ASSERT_EQ(1u, written.size());
    EXPECT_EQ(k_CSV, contents(dir.d_path + "/" + written[0]));

    // An empty directory: the bare name, in the working directory.
    const fs::path here = fs::current_path();
    // The working directory belongs to the whole process, so it is put back right after the call,
    // before any check. The relative `written[0]` in the next statement resolves inside the
    // temporary directory because of this change.
    fs::current_path(dir.d_path);
    fs::remove(written[0]);
    eval("printStats('', 'bare', 'f', 'g', p)");
    fs::current_path(here);
    written = files(dir.d_path);
    ASSERT_EQ(1u, written.size());
    EXPECT_EQ(0u, written[0].find("f_g_orvs_stats_bare.")) << written[0];
    EXPECT_EQ(k_CSV, contents(dir.d_path + "/" + written[0]));

    // A file that cannot be made is only logged; rows of contexts that
    // are gone are refused.
    EXPECT_EQ("[nil]", eval("printStats('/proc/no/such', 's', 'f', 'g', p)"));
    // After this the context behind one of the rows that `p` still lists is gone, as `p` is not
    // updated again. Printing must then raise the error instead of writing a partial table.
    eval("a.dispose(); t.snapshot(); t.cleanup();");
    EXPECT_EQ("Context is disposed.",
              eval("err(function () { printStats('" + dir.d_path +
                   "', 's', 'f', 'h', p); })"));
    // The one file is the "bare" dump from above: neither the path that cannot be made nor the
    // refused print added one here.
    EXPECT_EQ(1u, files(dir.d_path).size());
    EXPECT_EQ("Type Error: expected 'int', but received 'string' from arguments[1]",
              eval("err(function () { cleanupOldFiles('x', 'y'); })"));
}

// The ages are 172800, 3600 and 10 seconds. A limit of 86400 removes just the first; a limit of 0
// then removes the other two, since both are older than 0 seconds. "other.txt" is two days old but
// does not match the pattern, so it survives both calls and shows that age alone is not enough.
TEST_F(OrvsUtilTest, CleanupOldFilesByAge)
{
    TempDir dir;
    touch(dir.d_path + "/app_orvs_stats_1.100", 2 * 86400);
    touch(dir.d_path + "/app_orvs_stats_2.200", 3600);
    touch(dir.d_path + "/app_orvs_stats_3.300", 10);
    touch(dir.d_path + "/other.txt", 2 * 86400);
    const std::string pattern = dir.d_path + "/app_orvs_stats_*";
    EXPECT_EQ("[nil]", eval("cleanupOldFiles('" + pattern + "', 86400)"));
    EXPECT_EQ((std::vector<std::string>{"app_orvs_stats_2.200",
                                        "app_orvs_stats_3.300", "other.txt"}),
              files(dir.d_path));
    eval("cleanupOldFiles('" + pattern + "', 0)");
    EXPECT_EQ(std::vector<std::string>{"other.txt"}, files(dir.d_path));
}

// A request schema whose "reportstats" alternative is complete, or broken
// at one field (left out, or of a type the texts do not convert to).
std::shared_ptr<konm_Schema> requestSchema(const std::string &broken)
{
    auto schema = std::make_shared<konm_Schema>();
    const R *none = nullptr;
    // Appends one field unless `broken` names it. With ":int" after the name the field stays but
    // changes type: string arrays become int arrays, and other types become DATE, so
    // "timestamp:int" gives a DATE field despite its ending.
    auto field = [&](R *record, int type, const R *sub, const char *name) {
        if (broken == name) {
            return;  // left out
        }
        if (broken == std::string(name) + ":int") {
            type = type == T::STRING_ARRAY ? T::INT_ARRAY : T::DATE;
        }
        konm_FieldDesc desc(type);
        record->appendField(desc, sub, name);
    };
    // Built before the report, whose "rows" field refers to it.
    R *row = schema->createRecord("Row", R::SEQUENCE);
    field(row, T::STRING_ARRAY, none, "values");
    R *report = schema->createRecord("ReportStats", R::SEQUENCE);
    field(report, T::STRING, none, "requesterid");
    field(report, T::STRING, none, "datatype");
    field(report, T::INT64, none, "timestamp");
    field(report, T::STRING_ARRAY, none, "idcolumns");
    field(report, T::STRING_ARRAY, none, "datacolumns");
    field(report, T::TABLE, row, "rows");
    R *request = schema->createRecord("Request", R::CHOICE);
    konm_FieldDesc list(T::LIST), integer(T::INT);
    // A second alternative keeps the choice from being empty when "reportstats" is left out.
    request->appendField(integer, none, "other");
    if (broken != "reportstats") {
        request->appendField(list, report, "reportstats");
    }
    return schema;
}

kezm_Aggregate requestOf(const std::shared_ptr<konm_Schema> &schema)
{
    kezm_Aggregate message;
    EXPECT_EQ(0, message.initByName(schema, "Request"));
    return message;
}

// The report as text: "requester datatype | ids | data | row; row".
std::string reportText(const kezm_Aggregate &message)
{
    const kezm_Aggregate r = message.field("reportstats");
    // Joins an array's elements with commas; an empty array gives an empty text, which shows as
    // two spaces between the bars.
    auto texts = [](const kezm_Aggregate &array) {
        std::string out;
        for (int i = 0; i < array.length(); ++i) {
            out += (i ? "," : "") + array.elementAt(i).asString();
        }
        return out;
    };
    std::string out = r.field("requesterid").asString() + " "
                    + r.field("datatype").asString() + " | "
                    + texts(r.field("idcolumns")) + " | "
                    + texts(r.field("datacolumns")) + " |";
    const kezm_Aggregate rows = r.field("rows");
    for (int i = 0; i < rows.length(); ++i) {
        out += (i ? "; " : " ") + texts(rows.elementAt(i).field("values"));
    }
    return out;
}

// The table has three columns, so ID column counts of 0, 1 and 3 cover none, some and all of them.
// The count just moves the names between the two heading lists; the row values stay the same. The
// timestamp varies from run to run, so `reportText` leaves it out and it is checked against the
// clock instead.
TEST_F(OrvsUtilTest, ReportRequestsFromTheTable)
{
    const struct {
        int         line;
        int         numIdColumns;
        const char *report;
    } k_CASES[] = {
        {__LINE__, 1, "req dt | Name | Open,Half | sessions,12,6.00; "
                      "*direct*,0,0.00; a,12,6.00"},
        {__LINE__, 0, "req dt |  | Name,Open,Half | sessions,12,6.00; "
                      "*direct*,0,0.00; a,12,6.00"},
        {__LINE__, 3, "req dt | Name,Open,Half |  | sessions,12,6.00; "
                      "*direct*,0,0.00; a,12,6.00"},
    };
    for (const auto &c : k_CASES) {
        const kezm_Aggregate message = requestOf(requestSchema(""));
        setMessage(message);
        const std::int64_t before = now();
        EXPECT_EQ("[nil]", eval("loadUlvaroStatsRequest(m, " +
                                std::to_string(c.numIdColumns) +
                                ", 'req', 'dt', p)"))
            << "line " << c.line;
        EXPECT_EQ(c.report, reportText(message)) << "line " << c.line;
        const std::int64_t stamp =
               message.field("reportstats").field("timestamp").asInt64();
        EXPECT_LE(before, stamp);
        EXPECT_GE(now(), stamp);
    }

    // A table without rows gives an empty "rows".
    eval("var empty = StatContextTableInfoProvider(t);"
         "empty.addDefaultIdColumn('Name', 0);");
    // `empty` has a column but was never updated, so it has no rows, while its heading is still
    // reported.
    kezm_Aggregate message = requestOf(requestSchema(""));
    setMessage(message);
    EXPECT_EQ("[nil]", eval("loadUlvaroStatsRequest(m, 1, 'r', 'd', empty)"));
    EXPECT_EQ("r d | Name |  |", reportText(message));
}

// Makes each step in `k_STEPS` fail once by breaking the schema at the field that step uses, and
// adds two ID column counts outside 0 to 3. It pins the reported line, the step's text and what
// was already set when the failure came.
TEST_F(OrvsUtilTest, ReportRequestFailuresOneLineEach)
{
    const std::string from = "groups/gax/gaxst/gaxst_orvsutil:";
    const struct {
        int         line;
        const char *broken;
        int         numIdColumns;
        std::string error;  // a prefix of it
        // The count is checked after the first fields are set, so a wrong count also leaves "req"
        // behind.
        const char *setBefore;  // "requesterid" set before the failure
    } k_CASES[] = {
        {__LINE__, "reportstats", 1, from + "107 ", ""},
        {__LINE__, "requesterid", 1, from + "109 ", ""},
        {__LINE__, "datatype", 1, from + "110 ", "req"},
        {__LINE__, "timestamp:int", 1, from + "112 ", "req"},
        {__LINE__, "", 4, "Invalid ID column count specified", "req"},
        {__LINE__, "", -1, "Invalid ID column count specified", "req"},
        {__LINE__, "idcolumns", 1, from + "132 ", "req"},
        {__LINE__, "idcolumns:int", 1, from + "144 ", "req"},
        {__LINE__, "datacolumns", 1, from + "149 ", "req"},
        {__LINE__, "datacolumns:int", 1, from + "161 ", "req"},
        {__LINE__, "rows", 1, from + "167 ", "req"},
        {__LINE__, "values", 1, from + "171 ", "req"},
        {__LINE__, "values:int", 1, from + "181 ", "req"},
    };
    // Runs parallel to `k_CASES` and is read by position, so a case added or moved there needs the
    // same change here. An empty entry marks an error without position or step; some entries are
    // two adjacent literals that form one text.
    const char *expressions[] = {
        "; while performing: metrics",
        "; while performing: metrics.setField(\"requesterid\", requesterId)",
        "; while performing: metrics.setField(\"datatype\", datatype)",
        "; while performing: metrics.setField(\"timestamp\", "
        "kontu_SystemTime::now().totalSeconds())",
        "",
        "",
        "; while performing: idColumns.resize(numIdColumns)",
        "; while performing: idColumns.setItem(col, kyrstl::StringRef(begin, end))",
        "; while performing: dataColumns.resize(numColumns - numIdColumns)",
        "; while performing: dataColumns.setItem(col - numIdColumns, "
        "kyrstl::StringRef(begin, end))",
        "; while performing: rows.resize(numRows)",
        "; while performing: values.resize(numColumns)",
        "; while performing: values.setItem(col, kyrstl::StringRef(begin, end))",
    };
    int i = 0;
    for (const auto &c : k_CASES) {
        const kezm_Aggregate message = requestOf(requestSchema(c.broken));
        setMessage(message);
        // Taken before the call, to show that a message without the "reportstats" alternative
        // keeps its selection.
        const int selected = message.selectorIndex();
        const std::string error = eval(
            "err(function () { loadUlvaroStatsRequest(m, " +
            std::to_string(c.numIdColumns) + ", 'req', 'dt', p); })");
        EXPECT_EQ(0u, error.find(c.error)) << "line " << c.line << ": " << error;
        const std::string ending = expressions[i++];
        // Where a step text is expected, both sides become empty and this check passes trivially.
        // Otherwise the whole message must match, not just its beginning.
        EXPECT_EQ(ending.empty() ? c.error : std::string(),
                  ending.empty() ? error : std::string())
            << "line " << c.line << ": plain text, no position";
        if (!ending.empty()) {
            // The last occurrence of the step text must start exactly its own length before the
            // end, so nothing follows it.
            EXPECT_EQ(error.size() - ending.size(), error.rfind(ending))
                << "line " << c.line << ": " << error;
            // Strictly longer than prefix and ending together, so some text stands between them;
            // its wording is left open.
            EXPECT_LT(c.error.size() + ending.size(), error.size())
                << "line " << c.line << ": the aggregate's own text is there";
        }
        if (std::string(c.broken) == "reportstats") {
            EXPECT_EQ(selected, message.selectorIndex()) << "nothing changed";
        }
        // In the two cases left out, the message has no "requesterid" field to read back.
        if (std::string(c.broken) != "reportstats" &&
            std::string(c.broken) != "requesterid") {
            EXPECT_EQ(c.setBefore, message.field("reportstats")
                                       .field("requesterid")
                                       .asString())
                << "line " << c.line << ": the fields set first stay set";
        }
    }
}

}  // close unnamed namespace
