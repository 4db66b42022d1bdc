/*
 * Publishes hand-made records straight to the two outside-service observers and checks what
 * reaches a recording sink. TestSink keeps the flags and text of its writes and a reference count,
 * zlqRecord supplies a record with fixed fields, and the tests compare whole strings. No logger
 * manager takes part: the tests call publish themselves.
 */
#include <kvocrashmon/pvum/pvum_kivlzlqlogger.h>

#include <kvocrashmon/kofl/kofl_context.h>
#include <kvocrashmon/kofl/kofl_record.h>
#include <kvocrashmon/kofl/kofl_severity.h>
#include <kvocrashmon/pvum/pvum_kivlpramologger.h>
#include <kvocrashmon/pvum/pvum_logservicesink.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace kvocrashmon::pvum;
namespace kofl = kvocrashmon::kofl;

// A sink that keeps what it is written and counts its references.
class TestSink : public LogServiceSink {
  public:
    HRESULT QueryInterface(const void *, void **object) override
    {
        *object = nullptr;
        return E_FAIL;
    }
    ULONG AddRef() override { return ULONG(++d_references); }
    ULONG Release() override { return ULONG(--d_references); }
    HRESULT Write(DWORD flags, const char *text) override
    {
        // The pair holds a std::string, so the text is copied here; the logger's own buffer is
        // gone once publish returns.
        d_writes.emplace_back(flags, text);
        return S_OK;
    }

    int                                      d_references = 0;
    std::vector<std::pair<DWORD, std::string>> d_writes;
};

// Only the severity and message vary, so a full line can be predicted. The file name has a
// directory to show that the layouts strip it.
std::shared_ptr<const kofl::Record> zlqRecord(int severity, const std::string &message)
{
    auto r = std::make_shared<kofl::Record>();
    r->setTimestamp(kemt::Datetime(2024, 3, 2, 14, 4, 5, 678, 901));
    r->setProcessId(12);
    r->setThreadId(34);
    r->setCategory("CRASHMON");
    r->setSeverity(severity);
    r->setFileName("src/kvocrashmon.m.cpp");
    r->setLineNumber(77);
    r->setMessage(message);
    return r;
}

const kofl::Context k_ZLQ_PASS(kofl::Transmission::e_PASSTHROUGH, 0, 1);

TEST(KivlZlqLoggerTest, FlagsFollowTheSeverity)
{
    TestSink sink;
    {
        KivlZlqLogger logger(&sink, "app", 4, KivlZlqLogger::Format());
        EXPECT_EQ(1, sink.d_references);
        // Runs through FATAL, ERROR, WARN, INFO, DEBUG and TRACE, then two values that are no
        // severity. With base flags 4, the first two give 4|2 = 6, WARN gives 4|1 = 5 and the rest
        // stay 4.
        for (int severity : {32, 64, 96, 128, 160, 192, 100, 0}) {
            logger.publish(zlqRecord(severity, "m"), k_ZLQ_PASS);
        }
    }
    // The inner scope has ended the logger by now, so its reference must be back.
    EXPECT_EQ(0, sink.d_references) << "released with the observer";
    const std::vector<std::pair<DWORD, std::string>> expected = {
        {6, "app: CRASHMON: m"}, {6, "app: CRASHMON: m"}, {5, "app: CRASHMON: m"},
        {4, "app: CRASHMON: m"}, {4, "app: CRASHMON: m"}, {4, "app: CRASHMON: m"},
    };
    EXPECT_EQ(expected, sink.d_writes) << "severities 100 and 0 are not written";
}

TEST(KivlZlqLoggerTest, LineLayouts)
{
    TestSink              sink;
    KivlZlqLogger::Format full;
    full.d_fullFormat = true;
    KivlZlqLogger::Format parts;
    parts.d_timestamps        = true;
    parts.d_severity          = true;
    parts.d_fileAndLine       = true;
    parts.d_applicationPrefix = false;
    KivlZlqLogger::Format bare;
    bare.d_applicationPrefix = false;
    // The full format ignores the other settings: the application prefix is on by default here,
    // yet "app: " does not appear in the expected line. The newline in the message comes out as a
    // blank.
    KivlZlqLogger(&sink, "app", 0, full).publish(zlqRecord(96, "a\nb"), k_ZLQ_PASS);
    KivlZlqLogger(&sink, "app", 0, parts).publish(zlqRecord(160, "m"), k_ZLQ_PASS);
    KivlZlqLogger(&sink, "app", 0, bare).publish(zlqRecord(128, "m"), k_ZLQ_PASS);
    ASSERT_EQ(3u, sink.d_writes.size());
    EXPECT_EQ("02MAR2024_14:04:05.678901 12:34 W:CRASHMON [kvocrashmon.m.cpp:77] a b", sink.d_writes[0].second);
    EXPECT_EQ("2024-03-02T14:04:05.678 DEBUG [kvocrashmon.m.cpp:77] CRASHMON: m", sink.d_writes[1].second);
    EXPECT_EQ("CRASHMON: m", sink.d_writes[2].second);
}

TEST(KivlZlqLoggerTest, LongTextsAreCutAndFiltersRefuse)
{
    TestSink      sink;
    KivlZlqLogger logger(&sink, "app", 0, KivlZlqLogger::Format());
    // The prefix "app: CRASHMON: " takes 15 characters, so the whole text would be 3015 long and
    // is cut to 1024.
    logger.publish(zlqRecord(128, std::string(3000, 'x')), k_ZLQ_PASS);
    ASSERT_EQ(1u, sink.d_writes.size());
    EXPECT_EQ(1024u, sink.d_writes[0].second.size());
    EXPECT_EQ("app: CRASHMON: xxx", sink.d_writes[0].second.substr(0, 18));
    // The boundary case: 15 + 1009 = 1024 characters, and the last 'y' must survive.
    logger.publish(zlqRecord(128, std::string(1024 - 15, 'y')), k_ZLQ_PASS);
    EXPECT_EQ(1024u, sink.d_writes[1].second.size()) << "exactly 1024 stays whole";
    EXPECT_EQ('y', sink.d_writes[1].second.back());

    // Refuses INFO (128) only, so of the next two records just the ERROR one (64) becomes the
    // third write.
    logger.setFilter([](const std::shared_ptr<const kofl::Record> &record, const kofl::Context &) {
        return record->severity() != 128;
    });
    logger.publish(zlqRecord(128, "refused"), k_ZLQ_PASS);
    logger.publish(zlqRecord(64, "kept"), k_ZLQ_PASS);
    ASSERT_EQ(3u, sink.d_writes.size());
    EXPECT_EQ("app: CRASHMON: kept", sink.d_writes[2].second);

    // With a null sink, publish has to return before it formats or writes.
    KivlZlqLogger(nullptr, "app", 0, KivlZlqLogger::Format()).publish(zlqRecord(64, "nowhere"), k_ZLQ_PASS);
}

// This observer takes a reference like the other one but writes nothing, even for a FATAL record.
TEST(KivlPramoLoggerTest, DiscardsRecordsAndHoldsItsSink)
{
    TestSink sink;
    {
        KivlPramoLogger pramo(&sink, "app");
        EXPECT_EQ(1, sink.d_references);
        pramo.publish(zlqRecord(32, "gone"), k_ZLQ_PASS);
        EXPECT_STREQ("app", pramo.applicationName());
    }
    EXPECT_EQ(0, sink.d_references);
    EXPECT_TRUE(sink.d_writes.empty());
    KivlPramoLogger(nullptr, "app").publish(zlqRecord(32, "gone"), k_ZLQ_PASS);
}

}  // close unnamed namespace
