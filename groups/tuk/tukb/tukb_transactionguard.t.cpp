/*
 * Checks that a transaction guard ends its table's transaction once on each path: through `end`,
 * through the destructor when an exception leaves the scope, and when the end itself throws. The
 * tables are filled before an observer is attached, so the setup leaves nothing in the log. The
 * tests then compare that log as text, and a throwing variant of the observer makes the delivery
 * at the end of a transaction fail.
 */
#include <tukb_transactionguard.h>

#include <tukb_basictable.h>

#include <tukpi_testtableobserver.h>

#include <tukt_indexrange.h>
#include <tukt_tableevent.h>

#include <kemd_datum.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace tukb_transactionguard_t {
namespace {

using tukb::BasicTable;
using tukb::TransactionGuard;
using tukt::IndexRange;
using Lines = std::vector<std::string>;

// Logs as the test observer does, and throws from the events it is told
// to.
class ThrowingObserver : public tukpi::TestTableObserver {
  public:
    explicit ThrowingObserver(const char *what)
    : d_what(what)
    {
    }

    void processEvent(const tukp::Table *table, const tukt::TableEvent &event) override
    {
        // Logged before the throw, so that an event whose delivery fails still shows in the log
        // the tests compare.
        TestTableObserver::processEvent(table, event);
        if (d_throws) {
            throw std::runtime_error(d_what);
        }
    }

    void setThrows(bool throws) { d_throws = throws; }

  private:
    const char *d_what;
    bool        d_throws = false;
};

// Leaves rows 0 to 3 and columns 0 and 1, so the first row a test adds at the end is row 4.
void fill(BasicTable *table)
{
    table->insertCols(IndexRange{0, 2});
    table->appendRows(4);
}

TEST(TransactionGuardTest, EndDeliversOneEventOnceAndLeavesTheTableOutOfItsTransaction)
{
    BasicTable table;
    fill(&table);
    tukpi::TestTableObserver observer;
    table.appendObserver(&observer);
    {
        TransactionGuard transaction(&table);
        EXPECT_TRUE(table.isTransactionActive());
        table.setValue(0, 0, kemd::Datum::createInteger(1));
        // Position 4 equals the row count, so this adds a row at the end; it reaches the observer
        // in the same event as the cell write before it.
        table.insertRows(IndexRange{4, 1});
        transaction.end();
        EXPECT_FALSE(table.isTransactionActive());
        transaction.end();  // nothing more
        // A nested level of the caller's own stays the caller's.
        table.beginTransaction();
    }
    EXPECT_TRUE(table.isTransactionActive());
    // No edit was made in this transaction, yet its end still delivers an event: the empty second
    // one below.
    table.endTransaction();
    EXPECT_EQ(Lines({"pending", "{ version 0 rowInserts [(4, 1)] cellUpdates [(0, 1, 0, 1)] }",
                     "pending", "{ version 0 }"}),
              observer.log());
}

TEST(TransactionGuardTest, AScopeLeftByAnExceptionEndsTheTransactionWithTheEditsMade)
{
    // Plain, and with an observer whose failure at that end is dropped: the
    // exception that left the scope is the one heard, in both.
    for (const bool observerThrows : {false, true}) {
        SCOPED_TRACE(observerThrows ? "the observer throws" : "plain");
        BasicTable table;
        fill(&table);
        ThrowingObserver observer("observer");
        table.appendObserver(&observer);
        observer.setThrows(observerThrows);
        try {
            TransactionGuard transaction(&table);
            table.removeRows(IndexRange{1, 2});
            // Unwinding destroys the guard before the handler runs; an observer's exception that
            // escaped the destructor here would terminate the program.
            throw std::logic_error("edit");
        }
        catch (const std::logic_error &e) {
            EXPECT_EQ(std::string("edit"), e.what());
        }
        EXPECT_FALSE(table.isTransactionActive());
        EXPECT_EQ(Lines({"pending", "{ version 0 rowDeletes [(1, 2)] }"}), observer.log());
        // The table goes on outside any transaction: one event an edit.
        observer.setThrows(false);
        table.appendRows(1);
        // One event from the transaction and one from this append; a transaction left open would
        // have held the second back.
        EXPECT_EQ(2u, observer.events().size());
    }
}

TEST(TransactionGuardTest, AFailureOfTheEndPropagatesFromEndWithTheTransactionEnded)
{
    BasicTable table;
    fill(&table);
    ThrowingObserver observer("observer");
    table.appendObserver(&observer);
    observer.setThrows(true);
    TransactionGuard transaction(&table);
    table.appendRows(2);
    // `end` clears the guard's pointer before it calls the table, so after this throw the
    // destructor does not end the transaction a second time.
    EXPECT_THROW(transaction.end(), std::runtime_error);
    EXPECT_FALSE(table.isTransactionActive());
    EXPECT_EQ(Lines({"pending", "{ version 0 rowInserts [(4, 2)] }"}), observer.log());
}

}  // namespace
}  // namespace tukb_transactionguard_t
