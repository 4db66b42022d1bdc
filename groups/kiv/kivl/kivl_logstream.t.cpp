/*
 * Checks that streamed text lands in the record's message and that the end of a statement's scope
 * decides whether it is published. Each test builds its own manager with default settings around a
 * recording observer, and uses an inner block to force the statement's destructor to run before
 * the checks.
 */
#include <kivl_logstream.h>

#include <kivl_category.h>
#include <kivl_loggermanager.h>
#include <kivl_record.h>
#include <kivl_testobserver.h>

#include <gtest/gtest.h>

#include <iomanip>

namespace {

TEST(LogStreamTest, WritesIntoTheRecordsMessage)
{
    kivl_TestObserver  observer;
    kivl_LoggerManager manager(&observer, kivl_LoggerManagerConfiguration());
    kivl_Category     *category = manager.setCategory(nullptr, "S");
    {
        kivl_LogStream statement(category, "s.cpp", 5, kivl_Severity::e_FATAL);
        // In hex, 255 prints as ff; setw(4) then pads 7 with three spaces, which with the streamed
        // space makes four.
        statement.stream() << "hex " << std::hex << 255 << ' '
                           << std::setw(4) << 7;
        EXPECT_EQ(category, statement.category());
        EXPECT_EQ("hex ff    7",
                  statement.record()->fixedFields().messageRef());
    }
    ASSERT_EQ(1, observer.numPublications());
    EXPECT_EQ("hex ff    7", observer.publication(0).message);
    EXPECT_EQ(kivl_Severity::e_FATAL, observer.publication(0).severity);
    EXPECT_EQ("s.cpp", observer.publication(0).fileName);
    EXPECT_EQ(5, observer.publication(0).lineNumber);
}

TEST(LogStreamTest, BelowThePassLevelIsTakenBackUnpublished)
{
    kivl_TestObserver  observer;
    kivl_LoggerManager manager(&observer, kivl_LoggerManagerConfiguration());
    kivl_Category     *category = manager.setCategory(nullptr, "S");
    {
        kivl_LogStream statement(category, "s.cpp", 5, kivl_Severity::e_INFO);
        statement.stream() << "quiet";
    }
    // INFO does not reach the default pass level ERROR, and the default record level OFF keeps the
    // record out of the buffer too.
    EXPECT_EQ(0, observer.numPublications());
    EXPECT_EQ(0, manager.getLogger().recordBuffer().length());
}

}  // close unnamed namespace
