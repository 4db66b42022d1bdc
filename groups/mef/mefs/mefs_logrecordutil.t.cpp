#include <mefs_logrecordutil.h>

#include <kivl_record.h>
#include <kivl_severity.h>

#include <konm_descriptor.h>
#include <konm_elemtype.h>
#include <konm_list.h>

#include <kemt_datetime.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <locale>
#include <memory_resource>
#include <sstream>
#include <string>
#include <vector>

namespace {

using mefs::LogRecordUtil;

void addString(kivl_Record *record, const std::string &text)
{
    const std::pmr::string value(text);
    record->userFieldValues().appendElement(
                       &value, konm_Descriptor::forType(konm_ElemType::STRING));
    record->userFields().refresh();
}

void addInt(kivl_Record *record, std::int64_t number)
{
    record->userFieldValues().appendElement(
                       &number, konm_Descriptor::forType(konm_ElemType::INT64));
    record->userFields().refresh();
}

void fill(kivl_Record *record, int severity, const char *message)
{
    kivl_RecordAttributes &f = record->fixedFields();
    f.setTimestamp(kemt::Datetime(2017, 12, 15, 10, 20, 30, 123, 456));
    f.setProcessID(1234567);
    f.setThreadID(18446744073709551615ull);
    f.setCategory("QUINTAR.APP");
    f.setSeverity(severity);
    f.setMessage(message);
}

std::string found(const kivl_Record &record, const char *name)
{
    const std::pmr::string *value = LogRecordUtil::findUserField(record, name);
    return value ? std::string(*value) : "<none>";
}

TEST(LogRecordUtilTest, FindUserFieldReadsNamesAtEvenPositions)
{
    kivl_Record record;
    EXPECT_EQ("<none>", found(record, "a"));
    addString(&record, "a");
    EXPECT_EQ("<none>", found(record, "a")) << "a name without a value";
    addString(&record, "b");
    addString(&record, "c");
    addString(&record, "d");
    addInt(&record, 5);
    addString(&record, "e");
    addString(&record, "a");
    addString(&record, "second a");
    EXPECT_EQ("b", found(record, "a")) << "the first match";
    EXPECT_EQ("d", found(record, "c"));
    EXPECT_EQ("<none>", found(record, "b")) << "a value, not a name";
    EXPECT_EQ("<none>", found(record, "e")) << "after a non-string name";
    EXPECT_EQ("<none>", found(record, "x"));

    kivl_Record numeric;
    addString(&numeric, "n");
    addInt(&numeric, 3);
    EXPECT_EQ("<none>", found(numeric, "n")) << "a value that is not a string";
}

TEST(LogRecordUtilTest, PrintJsonForEachSource)
{
    const std::string k_HEAD =
        "{\"processID\":1234567,\"threadID\":18446744073709551615,";
    const std::string k_TIME = "\"timestamp\":\"2017-12-15T10:20:30.123\"}";
    struct Case {
        int                      line;
        std::vector<std::string> fields;
        int                      severity;
        const char              *message;
        bool                     haveApps;
        std::string              body;
    };
    const Case cases[] = {
        {__LINE__, {}, kivl_Severity::e_INFO, "plain", false,
         "\"level\":\"INFO\",\"category\":\"QUINTAR.APP\",\"message\":\"plain\","
         "\"source\":\"NATIVE\",\"applications\":[],"},
        {__LINE__, {}, kivl_Severity::e_ERROR, "q\"\\\n\t\x01/", true,
         "\"level\":\"ERROR\",\"category\":\"QUINTAR.APP\","
         "\"message\":\"q\\\"\\\\\\n\\t\\u0001/\","
         "\"source\":\"NATIVE\",\"applications\":[\"app \\\"one\\\"\",\"two\"],"},
        {__LINE__, {"appConsoleData", "console.log(1)", "appDescriptor", "d1"},
         kivl_Severity::e_WARN, "ignored", true,
         "\"level\":\"WARN\",\"category\":\"QUINTAR.APP\",\"message\":\"ignored\","
         "\"source\":\"SCRIPT\",\"scriptData\":\"console.log(1)\","
         "\"applications\":[\"d1\"],"},
        {__LINE__, {"appConsoleData", "only data"}, kivl_Severity::e_TRACE,
         "m", true,
         "\"level\":\"TRACE\",\"category\":\"QUINTAR.APP\",\"message\":\"m\","
         "\"source\":\"SCRIPT\",\"scriptData\":\"only data\","},
        // "appConsoleData" as a value only: a native record.
        {__LINE__, {"x", "appConsoleData"}, kivl_Severity::e_DEBUG, "m", false,
         "\"level\":\"DEBUG\",\"category\":\"QUINTAR.APP\",\"message\":\"m\","
         "\"source\":\"NATIVE\",\"applications\":[],"},
        // Bytes that are not UTF-8 keep the line valid JSON.
        {__LINE__, {}, kivl_Severity::e_FATAL, "caf\xc3\xa9 \xff\xc3", false,
         "\"level\":\"FATAL\",\"category\":\"QUINTAR.APP\","
         "\"message\":\"caf\xc3\xa9 \\ufffd\\ufffd\","
         "\"source\":\"NATIVE\",\"applications\":[],"},
    };
    for (const Case &c : cases) {
        kivl_Record record;
        fill(&record, c.severity, c.message);
        for (const std::string &f : c.fields) {
            addString(&record, f);
        }
        int asked = 0;
        LogRecordUtil::ApplicationSource source = [&] {
            ++asked;
            if (!c.haveApps) {
                return kyrma::ManagedPtr<LogRecordUtil::ApplicationList>();
            }
            return kyrma::ManagedPtr<LogRecordUtil::ApplicationList>(
                new LogRecordUtil::ApplicationList({"app \"one\"", "two"}),
                nullptr,
                [](void *p, void *) {
                    delete static_cast<LogRecordUtil::ApplicationList *>(p);
                });
        };
        std::ostringstream out;
        LogRecordUtil::printJson(out, record, source);
        EXPECT_EQ(k_HEAD + c.body + k_TIME, out.str()) << "line " << c.line;
        const bool native = c.body.find("NATIVE") != std::string::npos;
        EXPECT_EQ(native ? 1 : 0, asked) << "line " << c.line;
    }

    // No source at all: an empty list.
    kivl_Record record;
    fill(&record, kivl_Severity::e_INFO, "plain");
    std::ostringstream out;
    LogRecordUtil::printJson(out, record, LogRecordUtil::ApplicationSource());
    EXPECT_EQ(k_HEAD + cases[0].body + k_TIME, out.str());

    // Integers stay plain digits under a grouping locale.
    struct Grouping : std::numpunct<char> {
        char        do_thousands_sep() const override { return ','; }
        std::string do_grouping() const override { return "\3"; }
    };
    std::ostringstream grouped;
    grouped.imbue(std::locale(grouped.getloc(), new Grouping));
    LogRecordUtil::printJson(grouped, record, LogRecordUtil::ApplicationSource());
    EXPECT_EQ(k_HEAD + cases[0].body + k_TIME, grouped.str());
}

}  // close unnamed namespace
