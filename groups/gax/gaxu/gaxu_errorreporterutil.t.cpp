/*
 * Checks how error objects and native script errors become report requests, both through the two
 * entry points and through the single helpers. Error objects are written as JSON, decoded,
 * converted so that whole numbers are integers, and handed over as readers on the fixture's arena.
 * Log output is part of what is checked: the fixture's observer collects the records, and tests
 * compare severity and exact text. Target requests and vectors are mostly built on a separate test
 * allocator, which lets one test confirm where the copied strings live.
 */
#include <gaxu_errorreporterutil.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datumjsonutil.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kemma_sequentialallocator.h>
#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kyrma_testallocator.h>
#include <zukt_scripterror.h>
#include <zuku_reader.h>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace {

using gaxu::ErrorReporterUtil;

// The threshold has to be as low as TRACE because the `BundleContext` test looks for the trace
// record that gives the element count.
kivl_LoggerManagerConfiguration everyRecord()
{
    kivl_LoggerManagerConfiguration configuration;
    configuration.setDefaultThresholdLevels(0, kivl_Severity::e_TRACE, 0, 0);
    return configuration;
}

// Error objects written as JSON (whose integral numbers within the int
// range become INTEGER datums, as script integers arrive), kept in an
// arena for the test's duration, and a logger that keeps every record.
class ErrorReporterUtilTest : public ::testing::Test {
  protected:
    ErrorReporterUtilTest() : d_manager(&d_observer, everyRecord()) {}

    // Rebuilds the value recursively, since arrays and maps can hold numbers at any depth. Without
    // this step {"line": 3} would reach the code as a double and be read as 0.
    kemd::Datum intify(const kemd::Datum &value)
    {
        if (value.type() == kemd::Datum::e_DOUBLE) {
            const double d = value.theDouble();
            // The range is tested before the cast because converting a double outside the int
            // range is undefined. So 2147483647 becomes an integer, while 1e12 and 7.5 stay
            // doubles.
            if (d == std::floor(d) && d >= INT_MIN && d <= INT_MAX) {
                return kemd::Datum::createInteger(int(d));
            }
        }
        if (value.type() == kemd::Datum::e_ARRAY) {
            kemd::DatumArrayBuilder builder(0, &d_arena);
            for (const kemd::Datum &element : value.theArray()) {
                const kemd::Datum converted = intify(element);
                builder.append(&converted, 1);
            }
            return builder.commit();
        }
        if (value.type() == kemd::Datum::e_MAP) {
            kemd::DatumMapBuilder builder(0, &d_arena);
            for (const kemd::DatumMapEntry &entry : value.theMap()) {
                builder.pushBack(entry.key(), intify(entry.value()));
            }
            return builder.commit();
        }
        return value;
    }

    zuku::Reader reader(const char *json)
    {
        kemd::ManagedDatum parsed(&d_arena);
        // An EXPECT is used because gtest's fatal assertions return without a value and so cannot
        // stand in a function that returns a reader.
        EXPECT_EQ(0, kemd::DatumJsonUtil::decodeFromString(&parsed, json))
            << json;
        // `release` takes the datum away from `parsed`, which would otherwise destroy it on
        // return; the memory stays with the arena until the fixture goes.
        return zuku::Reader(&d_arena, intify(parsed.release()));
    }

    // Searches all records since the observer was last cleared, so a match may come from an
    // earlier call in the same test. Severity and text must both match exactly.
    bool logged(int severity, const std::string &message)
    {
        for (const auto &p : d_observer.publications()) {
            if (p.severity == severity && p.message == message) {
                return true;
            }
        }
        return false;
    }

    kyrma::TestAllocator       d_ta;
    kemma::SequentialAllocator d_arena;
    // Declared before `d_manager`, which is constructed with its address; members are destroyed in
    // reverse order, so the observer also outlives the manager.
    kivl_TestObserver          d_observer;
    kivl_LoggerManager         d_manager;
};

// Gives one line of text for a whole request, so that two requests can be compared and a mismatch
// shows its content.
std::string printed(const gaxmsg::ReportErrorRequest &request)
{
    std::ostringstream out;
    request.print(out, 0, -1);
    return out.str();
}

TEST_F(ErrorReporterUtilTest, FillFromErrorObjectTakesStringsOnly)
{
    gaxmsg::ReportErrorRequest request(&d_ta);
    // "type", "bundleVersion" and the user field "count" are numbers on purpose: the first must
    // leave its string empty, the second its optional absent, and the third must add no field.
    ErrorReporterUtil::fillFromErrorObject(
        &request,
        reader(R"({"message": "boom", "stack": "at x", "module": "core",
                   "type": 5, "applicationId": "app-7",
                   "loadedBundles": "a,b", "machineOverride": "m1",
                   "entryPoint": "main.js", "bundleVersion": 3,
                   "userFields": {"who": "me", "count": 4},
                   "stackFrames": [{"symbol": "f", "line": 3}]})"));
    EXPECT_EQ("boom", std::string(request.message));
    EXPECT_EQ("at x", std::string(request.stack));
    EXPECT_EQ("core", std::string(request.module));
    EXPECT_EQ("", std::string(request.type));
    const gaxmsg::Context &context = request.context;
    EXPECT_EQ("app-7", std::string(*context.applicationId));
    EXPECT_EQ("a,b", std::string(*context.loadedBundles));
    EXPECT_EQ("m1", std::string(*context.connectedMachine));
    EXPECT_EQ("main.js", std::string(*context.entryPoint));
    EXPECT_FALSE(context.bundleVersion);
    ASSERT_EQ(1u, context.userFields.size());
    EXPECT_EQ("who", std::string(context.userFields[0].name));
    EXPECT_EQ("me", std::string(context.userFields[0].value));
    ASSERT_EQ(1u, request.fullStack.size());
    EXPECT_EQ("f", std::string(*request.fullStack[0].functionName));
    EXPECT_EQ(3, request.fullStack[0].lineNumber);
    // Absent "bundleContext" is still read and reported.
    EXPECT_TRUE(logged(kivl_Severity::e_INFO,
                       "Bundle context is NOT an array"));
    // The string deep inside the context must use the allocator given to the request, which shows
    // that it is passed down through the nested vector.
    EXPECT_EQ(&d_ta, context.userFields[0].value.get_allocator().resource());
}

TEST_F(ErrorReporterUtilTest, ValuesThatAreNotObjectsFillNothing)
{
    const char *values[] = {R"("text")", "[1, 2]", "null", "5", "true"};
    for (const char *json : values) {
        // Cleared for each value, so the count below belongs to this value alone.
        d_observer.clear();
        gaxmsg::ReportErrorRequest request(&d_ta);
        ErrorReporterUtil::fillFromErrorObject(&request, reader(json));
        // Compared with an untouched request, so a change to any printed member fails the test.
        EXPECT_EQ(printed(gaxmsg::ReportErrorRequest()), printed(request))
            << json;
        // No record at all may appear, not even the one for a missing bundle context, which shows
        // that the code returns before reading it.
        EXPECT_EQ(0, d_observer.numPublications()) << json;
    }
}

TEST_F(ErrorReporterUtilTest, StackFramesFromTable)
{
    struct Row {
        const char *frame;
        int         line;
        int         column;
        const char *printedFrame;  // optional strings, one line
    };
    // Strings are read up to the first character that is not part of the number, after leading
    // spaces and a sign, and clamp at the int limits: "99999999999" gives INT_MAX and
    // "-99999999999" gives INT_MIN. The number 1e12 gives 0 instead, because it stays a double.
    const Row rows[] = {
        {R"({"line": "12abc", "column": "  -7"})", 12, -7, ""},
        {R"({"line": "abc", "column": ""})", 0, 0, ""},
        {R"({"line": 7.5, "column": true})", 0, 0, ""},
        {R"({"line": -40, "column": 2147483647})", -40, INT_MAX, ""},
        {R"({"line": 1e12, "column": "99999999999"})", 0, INT_MAX, ""},
        {R"({"line": "-99999999999", "column": "+5"})", INT_MIN, 5, ""},
        {R"({"symbol": "run", "module": "core", "filename": "a.js"})", 0, 0,
         "Bundle = core FileName = a.js FunctionName = run"},
        {R"({"symbol": 1, "module": null, "filename": {}})", 0, 0,
         "Bundle = NULL FileName = NULL FunctionName = NULL"},
    };
    for (const Row &row : rows) {
        std::string json = std::string("[") + row.frame + "]";
        std::pmr::vector<gaxmsg::StackFrame> frames(&d_ta);
        ErrorReporterUtil::fillStackFrames(&frames, reader(json.c_str()));
        ASSERT_EQ(1u, frames.size()) << row.frame;
        EXPECT_EQ(row.line, frames[0].lineNumber) << row.frame;
        EXPECT_EQ(row.column, frames[0].columnNumber) << row.frame;
        std::ostringstream out;
        frames[0].print(out, 0, -1);
        // `find` with an empty `printedFrame` matches at position 0, so only the last two rows
        // really check the strings.
        EXPECT_NE(out.str().find(row.printedFrame), std::string::npos)
            << out.str();
    }
}

TEST_F(ErrorReporterUtilTest, StackFramesOfWrongShape)
{
    std::pmr::vector<gaxmsg::StackFrame> frames(&d_ta);
    ErrorReporterUtil::fillStackFrames(&frames, reader(R"({"line": 1})"));
    EXPECT_TRUE(frames.empty());
    EXPECT_TRUE(logged(kivl_Severity::e_WARN,
                       "Stack Frame received was not an array"));

    // The vector is still empty after the first call, so the two frames come from this one; the
    // wrong elements 3 and "x" fall away and the order of the others is kept.
    ErrorReporterUtil::fillStackFrames(
        &frames, reader(R"([3, {"line": 1}, "x", {"line": 2}])"));
    ASSERT_EQ(2u, frames.size());
    EXPECT_EQ(1, frames[0].lineNumber);
    EXPECT_EQ(2, frames[1].lineNumber);
    // Counted by message, because the first call above also left a warning, with other text.
    int drops = 0;
    for (const auto &p : d_observer.publications()) {
        drops += p.severity == kivl_Severity::e_WARN
                 && p.message
                        == "Dropped a stack frame as was not passed as a map.";
    }
    EXPECT_EQ(2, drops);
}

TEST_F(ErrorReporterUtilTest, BundleContext)
{
    std::pmr::vector<gaxmsg::Bundle> bundles(&d_ta);
    // Of the four elements, {"other": 1} has no descriptor and 7 is not a map, so the first and
    // last remain. The last one's numeric version is left empty while its name is kept.
    ErrorReporterUtil::fillBundleContext(
        &bundles,
        reader(R"([{"d_descriptor": {"name": "core", "version": "1.2",
                                      "hash": "ab"}},
                   {"other": 1},
                   7,
                   {"d_descriptor": {"name": "ui", "version": 2}}])"));
    ASSERT_EQ(2u, bundles.size());
    EXPECT_EQ("core", std::string(bundles[0].name));
    EXPECT_EQ("1.2", std::string(bundles[0].version));
    EXPECT_EQ("ab", std::string(bundles[0].hash));
    EXPECT_EQ("ui", std::string(bundles[1].name));
    EXPECT_EQ("", std::string(bundles[1].version));
    EXPECT_TRUE(logged(kivl_Severity::e_TRACE,
                       "Got some bundle context through with 4 elements."));
    EXPECT_TRUE(logged(kivl_Severity::e_WARN,
                       "Dropped a bundle context as did not receive a bundle "
                       "descriptor"));
    EXPECT_TRUE(logged(kivl_Severity::e_WARN,
                       "Dropped a bundle context as was not passed as a "
                       "map"));

    // Run on the vector that already holds two bundles, to show that a value of the wrong shape
    // neither adds to it nor clears it.
    d_observer.clear();
    ErrorReporterUtil::fillBundleContext(&bundles, reader(R"({"a": 1})"));
    EXPECT_EQ(2u, bundles.size());
    EXPECT_TRUE(logged(kivl_Severity::e_INFO,
                       "Bundle context is NOT an array"));
}

TEST_F(ErrorReporterUtilTest, SplitScriptName)
{
    struct Row {
        const char *name;
        const char *bundle;  // null: absent
        const char *fileName;
    };
    const Row rows[] = {
        {"core:lib/a.js", "core", "lib/a.js"},
        {"main.js", nullptr, "main.js"},
        {"core:http://x/a.js", "core", "http://x/a.js"},
        {":x", "", "x"},
        {"", nullptr, ""},
    };
    for (const Row &row : rows) {
        // Fresh for each row, since the function leaves `bundle` alone when there is no colon and
        // an earlier value would hide that.
        std::optional<std::pmr::string> bundle, fileName;
        ErrorReporterUtil::splitScriptName(row.name, &bundle, &fileName,
                                           gaxmsg::MessageAllocator(&d_ta));
        EXPECT_EQ(row.bundle != nullptr, bundle.has_value()) << row.name;
        // Both are tested so that a missing bundle, already reported above, is not dereferenced.
        if (row.bundle && bundle) {
            EXPECT_EQ(row.bundle, std::string(*bundle)) << row.name;
        }
        ASSERT_TRUE(fileName) << row.name;
        EXPECT_EQ(row.fileName, std::string(*fileName)) << row.name;
    }
}

TEST_F(ErrorReporterUtilTest, FillFromScriptError)
{
    zukt::ScriptError error(&d_ta);
    error.setMessage("boom");
    error.setScriptName("core:main.js");
    error.setLine(3);
    error.setColumn(7);
    zukt::StackFrame &first = error.stack().emplace_back();
    first.setFunctionName("onLoad");
    first.setScriptName("core:lib.js");
    first.setLine(10);
    first.setColumn(2);
    // Has a line but neither function nor script name, so the frame must still be appended with
    // its strings absent.
    zukt::StackFrame &second = error.stack().emplace_back();
    second.setLine(4);

    gaxp::ErrorReporter::UserFields fields(&d_ta);
    fields.emplace(std::pmr::string("count", &d_ta),
                   kemd::Datum::createInteger(5));
    fields.emplace(std::pmr::string("who", &d_ta),
                   kemd::Datum::copyString("me", &d_arena));

    // `entryPoint` is left unset, and the matching optional must then stay absent in the request.
    gaxp::ErrorReporter::ScriptErrorInfo info;
    info.module        = "core";
    info.bundleVersion = "1.4";
    info.error         = &error;
    info.userFields    = &fields;
    info.type          = "watchdog";

    gaxmsg::ReportErrorRequest request(&d_ta);
    ErrorReporterUtil::fillFromScriptError(&request, info);
    EXPECT_EQ("watchdog", std::string(request.type));
    EXPECT_EQ("boom", std::string(request.message));
    EXPECT_EQ("core", std::string(request.module));
    std::pmr::string formatted;
    zukt::ScriptError::format(&formatted, error);
    // Both sides come from the same formatter, so this checks only that its text is passed on; the
    // next check looks for a piece of the expected layout.
    EXPECT_EQ(formatted, request.stack);
    EXPECT_NE(std::string(request.stack).find("    at "), std::string::npos);
    EXPECT_EQ("1.4", std::string(*request.context.bundleVersion));
    EXPECT_FALSE(request.context.entryPoint);

    // One frame for the error's own location, then the two from its stack, in that order.
    ASSERT_EQ(3u, request.fullStack.size());
    const gaxmsg::StackFrame &location = request.fullStack[0];
    EXPECT_EQ(3, location.lineNumber);
    EXPECT_EQ(7, location.columnNumber);
    EXPECT_EQ("core", std::string(*location.bundle));
    EXPECT_EQ("main.js", std::string(*location.fileName));
    EXPECT_FALSE(location.functionName);
    const gaxmsg::StackFrame &named = request.fullStack[1];
    EXPECT_EQ(10, named.lineNumber);
    EXPECT_EQ("onLoad", std::string(*named.functionName));
    EXPECT_EQ("lib.js", std::string(*named.fileName));
    const gaxmsg::StackFrame &unknown = request.fullStack[2];
    EXPECT_EQ(4, unknown.lineNumber);
    EXPECT_FALSE(unknown.bundle);
    EXPECT_FALSE(unknown.fileName);
    EXPECT_FALSE(unknown.functionName);

    ASSERT_EQ(2u, request.context.userFields.size());
    // Matched by name, so the test does not depend on the order in which the map is walked.
    for (const gaxmsg::Field &field : request.context.userFields) {
        EXPECT_EQ(field.name == "count" ? "5" : "me",
                  std::string(field.value));
    }
}

TEST_F(ErrorReporterUtilTest, ScriptErrorWithoutLocation)
{
    zukt::ScriptError error(&d_ta);
    error.setMessage("m");
    // The error itself has no script name, so this single frame must be the only one, with no
    // location frame ahead of it.
    error.stack().emplace_back().setScriptName("plain.js");
    // `userFields` is left out as well, which must give an empty list.
    gaxp::ErrorReporter::ScriptErrorInfo info;
    info.error      = &error;
    info.entryPoint = "start";

    gaxmsg::ReportErrorRequest request(&d_ta);
    ErrorReporterUtil::fillFromScriptError(&request, info);
    ASSERT_EQ(1u, request.fullStack.size());
    EXPECT_FALSE(request.fullStack[0].bundle);
    EXPECT_EQ("plain.js", std::string(*request.fullStack[0].fileName));
    EXPECT_EQ("start", std::string(*request.context.entryPoint));
    EXPECT_FALSE(request.context.bundleVersion);
    EXPECT_TRUE(request.context.userFields.empty());
}

}  // namespace
