/*
 * Exercises expressions that read the columns of a table record: tests add expression texts to a
 * set, give it column names, make a record current and then read values through the handles. The
 * fixture-based tests share one small table, a log observer and an environment that the set owns,
 * and check results, error codes and exact log messages. The random tests build two sets with
 * equal expressions and feed them by different routes, one through a plain reference path, then
 * compare printed values and, for tables, read counts. A record must stay alive while it is a
 * set's current one, since both reads and a later column change use it.
 */
#include <tuzr_recordexpressionsetjatimpl.h>

#include <tuzr_tableviewexpressionrecord.h>
#include <tuzr_tableviewlogicalexpressionrecord.h>

#include <tuzz_lumoenvironment.h>

#include <tukb_basictable.h>

#include <tukx_storagetabletransformer.h>

#include <tukp_columninfo.h>

#include <ryhqiv_clockvariables.h>
#include <ryhqiv_functionvariable.h>
#include <ryhqiv_singlesource.h>
#include <ryhzx_valuetodatumutil.h>
#include <ryhzx_value.h>
#include <rywqiv_variable.h>

#include <jatx_parsetree.h>
#include <jatx_tuple.h>
#include <jatx_valueprint.h>

#include <tukp_tablestatistics.h>

#include <tukt_indexmove.h>
#include <tukt_indexrange.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemt_datetime.h>
#include <kivl_loggermanager.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_managedptr.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <iterator>
#include <memory>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using kemd::Datum;
using tuzr::RecordExpressionSetJatImpl;

// Each set takes an environment by ownership, so every caller asks for a fresh one rather than
// sharing it between two sets.
kyrma::ManagedPtr<tuzz::LumoEnvironment> makeEnvironment()
{
    kyrma::Allocator *a = kyrma::DefaultAllocator::instance();
    // The object is built in memory taken from the default allocator, and the managed pointer gets
    // that same allocator, so that destruction and release go back to where the memory came from.
    void *memory = a->allocate(sizeof(tuzz::LumoEnvironment));
    return kyrma::ManagedPtr<tuzz::LumoEnvironment>(
        new (memory) tuzz::LumoEnvironment(tuzz::LumoEnvironment::Config()), a);
}

// The tests compare exact message counts and also read trace output, so a configuration that held
// some severities back would make those counts fall short.
kivl_LoggerManagerConfiguration passEverything()
{
    kivl_LoggerManagerConfiguration c;
    c.setDefaultThresholdLevels(0, 255, 0, 0);
    return c;
}

// A function variable of the worksheet: the sum of its numbers.
class Sum : public rywqiv::Variable, public ryhqiv::FunctionVariable {
  public:
    // With this arity a call with three arguments still evaluates, while a call with one argument
    // gives an error value; the worksheet names test relies on both.
    int  arity() const override { return 2; }
    // The whole argument list arrives here, whatever its length, so the loop has to follow the
    // count and not the arity.
    bool evaluate(kemd::ManagedDatum *result,
                  const kemd::Datum  *arguments,
                  std::size_t         count) override
    {
        double sum = 0;
        for (std::size_t i = 0; i < count; ++i) {
            // An argument that is not a double adds 0 instead of being read with the wrong
            // accessor. The call with 10, 2 and the literal 1 must give 13, which also shows that
            // the literal arrives as a double; otherwise the sum would stop at 12.
            sum += arguments[i].type() == Datum::e_DOUBLE ? arguments[i].theDouble()
                                                          : 0;
        }
        result->adopt(Datum::createDouble(sum));
        return true;
    }
};

// A worksheet variable of no kind the set reads.
class Opaque : public rywqiv::Variable {};

// Three columns PRICE, QTY, TAX over a few rows.
class RecordSetTest : public ::testing::Test {
  protected:
    // The logger manager is tied to the observer before the table and the set are built, so
    // messages logged while the set is being made reach the observer too.
    RecordSetTest()
    : d_manager(&d_observer, passEverything())
    , d_table(std::make_shared<tukb::BasicTable>())
    {
        // Columns and rows have to exist before the cells are set below.
        d_table->insertCols(tukt::IndexRange{0, 3});
        d_table->appendRows(3);
        // The rows become 10, 2, 0.5, then 20, 3, 0.5, then 30, 4, 0.5. The expected numbers of
        // the fixture's tests are worked out from these cells.
        for (int r = 0; r < 3; ++r) {
            d_table->setValue(r, 0, Datum::createDouble(10.0 * (r + 1)));
            d_table->setValue(r, 1, Datum::createDouble(r + 2));
            d_table->setValue(r, 2, Datum::createDouble(0.5));
        }
        auto environment = makeEnvironment();
        // The raw pointer is taken before ownership moves into the set. It serves the tests that
        // add constants, variables or a clock later, and it is valid just as long as the set is.
        d_environment_p  = environment.get();
        d_set = std::make_unique<RecordExpressionSetJatImpl>(
            d_environment_p->neighborhood().rootNamespaceId(),
            std::move(environment), nullptr);
    }

    // The record stays the set's current one after the read (a later
    // `setColumns` reads its row), so the fixture keeps it alive until the
    // next read gives the set another.
    double valueAt(RecordExpressionSetJatImpl::Handle *handle, int row)
    {
        // A new record is made for each read, so a value kept from an earlier record can't satisfy
        // the check by accident.
        auto record = std::make_unique<tuzr::TableViewExpressionRecord>(d_table.get(), row);
        // The set is switched to the new record first. Only then does the next line free the old
        // one, so the set never has a freed record as its current one.
        d_set->setRecord(record.get());
        d_record = std::move(record);
        const Datum &value = handle->value();
        EXPECT_EQ(Datum::e_DOUBLE, value.type());
        // Another type has already failed the expectation above. The odd number makes the caller's
        // comparison fail too, without reading a double out of a value that holds none.
        return value.type() == Datum::e_DOUBLE ? value.theDouble() : -1e99;
    }

    // The whole message has to be equal, not just contain the text, so a message with anything
    // added to it isn't counted.
    int count(const std::string &message)
    {
        int n = 0;
        for (const auto &p : d_observer.publications()) {
            n += p.message == message;
        }
        return n;
    }

    // The names stand in the order of the table's columns. Tests spell them in other letter cases
    // in their expressions, since names bind without regard to case.
    const std::vector<std::string> k_COLUMNS = {"PRICE", "QTY", "TAX"};

    // Declared before the manager that is given its address, so that it is built earlier and
    // destroyed later.
    kivl_TestObserver                           d_observer;
    kivl_LoggerManager                          d_manager;
    std::shared_ptr<tukb::BasicTable>           d_table;
    // Not owned: the set holds the environment, so this pointer dangles once the set is reset.
    tuzz::LumoEnvironment                      *d_environment_p;
    std::unique_ptr<tuzr::TableViewExpressionRecord> d_record;  // outlives the set
    // As the last member it is destroyed first, while the record, the table and the logger manager
    // still exist.
    std::unique_ptr<RecordExpressionSetJatImpl> d_set;
};

// A single letter that is no column name stands for a position: "@" is the first column, "A" the
// second, "B" the third. Under this fixture's names "C" would be a fourth column, which doesn't
// exist.
TEST_F(RecordSetTest, ColumnsByNameAndByLetterPosition)
{
    auto *byName   = d_set->addExpression("price * Qty + TAX");
    auto *byLetter = d_set->addExpression("@ + A * 100 + b * 1000");
    auto *beyond   = d_set->addExpression("C");
    // Adding expressions alone gives the set no columns; its length follows from the names set on
    // the next line.
    EXPECT_EQ(0, d_set->length());
    d_set->setColumns(k_COLUMNS);
    EXPECT_EQ(3, d_set->length());

    // Row 0 gives 10 * 2 + 0.5 = 20.5, and row 2 below gives 30 * 4 + 0.5 = 120.5.
    EXPECT_DOUBLE_EQ(20.5, valueAt(byName, 0));
    EXPECT_DOUBLE_EQ(30 * 4 + 0.5, valueAt(byName, 2));
    // On row 0 "@" is 10, "A" is 2 and "b" is 0.5, so the sum is 10 + 200 + 500 = 710. The weights
    // keep the three columns apart: a swap of two positions would change the result.
    EXPECT_DOUBLE_EQ(10 + 200 + 500, valueAt(byLetter, 0));
    EXPECT_EQ((std::vector<int>{0, 1, 2}), byName->columns());
    EXPECT_EQ((std::vector<int>{0, 1, 2}), byLetter->columns());
    // A letter past the last column binds to no column at all, so it leaves no index behind.
    EXPECT_TRUE(beyond->columns().empty());

    // "C" is beyond the three columns: undefined, logged on every read.
    tuzr::TableViewExpressionRecord record(d_table.get(), 0);
    // Each pass makes the record current again and calls the value twice. The log count checked
    // after the loop is 2 and not 4, because the second call of a pass answers from what the first
    // one computed.
    for (int i = 0; i < 2; ++i) {
        d_set->setRecord(&record);
        ASSERT_EQ(Datum::e_ERROR, beyond->value().type());
        EXPECT_EQ(6, beyond->value().theError().code());
    }
    EXPECT_EQ(2, count("Undefined name accessed: $(C)"));
    tuzr::RecordExpressionSetExpressionHandle::Names names;
    // A name that matched neither a column nor another expression is listed among the external
    // names, in addition to giving an error.
    beyond->externalNames(&names);
    ASSERT_EQ(1u, names.size());
    EXPECT_STREQ("C", names[0]);
}

// Covers how many cells the set believes a record has: a table record has as many as when it was
// made current, a tuple as many as it holds.
TEST_F(RecordSetTest, ColumnsOfTheBaseSetsOwnRecordAndOfAnother)
{
    auto *total = d_set->addExpression("price * qty + tax");
    // No column is called "D" at first, and as a letter it lies beyond the three columns. It gains
    // a meaning when the longer name list is set further down.
    auto *third = d_set->addExpression("D");
    d_set->setColumns(k_COLUMNS);
    EXPECT_DOUBLE_EQ(30 * 4 + 0.5, valueAt(total, 2));

    // Columns added while a record is current read "#N/A!" past the
    // record's size until the next record.
    tuzr::TableViewExpressionRecord record(d_table.get(), 1);
    // The table still has three columns at this moment, and that is the size the set goes by until
    // a record is given again.
    d_set->setRecord(&record);
    d_table->insertCols(tukt::IndexRange{3, 1});
    d_table->setValue(1, 3, Datum::createDouble(8));
    // This binds "D" to index 3 while the current record still counts as three cells long, so the
    // read gives error code 4 although the table already holds an 8 there.
    d_set->setColumns({"PRICE", "QTY", "TAX", "D"});
    ASSERT_EQ(Datum::e_ERROR, third->value().type());
    EXPECT_EQ(4, third->value().theError().code());
    // Giving the same record object again is enough: the set takes the size anew and the cell
    // becomes readable.
    d_set->setRecord(&record);
    EXPECT_DOUBLE_EQ(8, third->value().theDouble());

    // A record given to the base set directly is read as it is.
    Datum cells[] = {Datum::createDouble(1), Datum::createDouble(2),
                     Datum::createDouble(3)};
    const jatx::Tuple tuple(cells, 3);
    d_set->baseSet().setRecord(&tuple);
    // The tuple's own cells are used, 1 * 2 + 3 = 5, and nothing of the table row that was current
    // before.
    EXPECT_DOUBLE_EQ(1 * 2 + 3, total->value().theDouble());
    // Index 3 lies past the tuple's three cells, so the same error comes back as for the short
    // table record.
    ASSERT_EQ(Datum::e_ERROR, third->value().type());
    EXPECT_EQ(4, third->value().theError().code());
}

// The counter goes up each time the variable is truly computed, which tells a cached answer from a
// recomputed one even when the numbers are equal.
TEST_F(RecordSetTest, ValuesAreComputedOncePerRecordAndRestoringMarksNothing)
{
    int reads = 0;
    d_set->addVariable("Counted", [&reads](kemd::ManagedDatum *result,
                                           const tuzr::RecordExpressionRecord *r) {
        ++reads;
        // The record may answer with a reference into the scratch buffer, so the buffer has to
        // live until the result has taken the value.
        kemd::ManagedDatum scratch(result->allocator());
        result->assign(r->getValue(&scratch, 0));
    });
    // The variable was added as "Counted" and is found in lower case.
    auto *handle = d_set->addExpression("counted * 2");
    d_set->setColumns(k_COLUMNS);

    tuzr::TableViewExpressionRecord first(d_table.get(), 0);
    tuzr::TableViewExpressionRecord second(d_table.get(), 1);
    d_set->setRecord(&first);
    EXPECT_DOUBLE_EQ(20, handle->value().theDouble());
    EXPECT_DOUBLE_EQ(20, handle->value().theDouble());
    // Two reads of the handle on one record cost one computation of the variable.
    EXPECT_EQ(1, reads);

    const tuzr::RecordExpressionRecord *saved = d_set->record();
    d_set->setRecord(&second);
    EXPECT_DOUBLE_EQ(40, handle->value().theDouble());
    // Restoring changes which record is current but doesn't mark values as out of date. The handle
    // therefore still answers 40, computed from row 1, although row 0 is current again.
    d_set->restoreRecord(saved);
    EXPECT_EQ(saved, d_set->record());
    EXPECT_DOUBLE_EQ(40, handle->value().theDouble());  // still the temporary's
    EXPECT_EQ(2, reads);
    // Setting a record does mark them, even when that record is the current one already: the value
    // becomes 20 and the count goes from 2 to 3.
    d_set->setRecord(&first);
    EXPECT_DOUBLE_EQ(20, handle->value().theDouble());
    EXPECT_EQ(3, reads);
}

// Two expressions share a name that differs in letter case. Both stay in the set with handles of
// their own, and the question is which of them the name reaches.
TEST_F(RecordSetTest, NamedExpressionsFirstRegistrationWins)
{
    auto *first  = d_set->addExpression("price * 2", "Twice");
    auto *second = d_set->addExpression("price * 3", "TWICE");
    auto *user   = d_set->addExpression("twice + 1");
    auto *column = d_set->addExpression("QTY", "Qty");  // name of a column
    d_set->setColumns(k_COLUMNS);
    EXPECT_EQ(4u, d_set->handles().size());
    // A lookup from outside finds the later registration, whereas the name inside an expression is
    // bound to the earlier one, as the next check shows. Code that needs one certain expression
    // should keep its handle.
    EXPECT_EQ(second, d_set->namedHandle("twice"));
    // On row 0 the first "Twice" gives 10 * 2 + 1 = 21; the second would have given 31.
    EXPECT_DOUBLE_EQ(21, valueAt(user, 0));
    EXPECT_DOUBLE_EQ(20, valueAt(first, 0));
    EXPECT_EQ((std::vector<int>{0}), user->columns());  // through "Twice"

    tuzr::RecordExpressionSetExpressionHandle::Names names;
    // The name is reported as the using expression spells it, "twice", not as it was registered.
    user->namedExpressions(&names);
    ASSERT_EQ(1u, names.size());
    EXPECT_STREQ("twice", names[0]);
    // The expression named like a column was registered first: "QTY" in a
    // later column list keeps naming the expression.
    (void)column;
}

// Names that differ just in letter case count as repeats of one column.
TEST_F(RecordSetTest, RepeatedColumnNamesReadTheFirstPosition)
{
    auto *handle = d_set->addExpression("x");
    d_set->setColumns({"X", "Y", "x"});
    // Without this the third cell would hold 0.5. The 99 sets the repeated column clearly apart
    // from the 10 at the first position, which is the value that has to come back.
    d_table->setValue(0, 2, Datum::createDouble(99));
    EXPECT_DOUBLE_EQ(10, valueAt(handle, 0));
    EXPECT_EQ((std::vector<int>{0}), handle->columns());
}

// No column names are ever set here, so the expression must be made ready when the record is given
// or read, and not just by a call of setColumns.
TEST_F(RecordSetTest, ExpressionBeforeColumnsCompilesAtTheFirstRecord)
{
    auto *handle = d_set->addExpression("1 + 2");
    EXPECT_DOUBLE_EQ(3, valueAt(handle, 0));
    EXPECT_TRUE(handle->columns().empty());
}

// The marker is taken out when the expression is added, so the handle's text is already the
// shortened one before any columns are known.
TEST_F(RecordSetTest, DeprecatedSyntaxIsRemovedWithOneWarning)
{
    auto *handle = d_set->addExpression("[.]price[.] + 1");
    EXPECT_EQ("price + 1", std::string(handle->text()));
    // Two markers in one text give one warning, and it quotes the text as it was before the
    // removal.
    EXPECT_EQ(1, count("Expression contains deprecated [.] usage:\n'[.]price[.] + 1'"));
    d_set->setColumns(k_COLUMNS);
    EXPECT_DOUBLE_EQ(11, valueAt(handle, 0));
    // The removal is a single pass. Taking the inner "[.]" out of "a[[.].]b" joins the rest into a
    // new "[.]", which stays in the result.
    EXPECT_EQ("a[.]b", RecordExpressionSetJatImpl::stripDeprecatedSyntax("a[[.].]b"));
}

// A broken expression stays in the set and is compiled again on each change of columns, so its
// errors are reported again each time.
TEST_F(RecordSetTest, CompileErrorsAreLoggedAtEachSetColumns)
{
    auto *bad = d_set->addExpression("price +* 2");
    d_set->setColumns(k_COLUMNS);
    d_set->setColumns(k_COLUMNS);
    EXPECT_EQ(2, count("Expression contains errors:"));
    int markers = 0;
    for (const std::string &m : d_observer.messages()) {
        // Searching backwards from position 0 tests for a prefix. Such a line repeats the
        // expression from its start and carries the error marker inside it, where the compiler
        // stopped.
        markers += m.rfind("  price +", 0) == 0 && m.find("[*** ") != std::string::npos;
    }
    EXPECT_EQ(2, markers);
    tuzr::TableViewExpressionRecord record(d_table.get(), 0);
    d_set->setRecord(&record);
    // Reading an expression that didn't compile is allowed and gives an error value.
    EXPECT_EQ(Datum::e_ERROR, bad->value().type());
}

// Calls the logging helper directly with made-up errors, so that the cutting of the text can be
// checked at exact positions.
TEST_F(RecordSetTest, LongTextsAreLoggedInChunksAndPositionsAreClamped)
{
    const std::string text(500, 'x');
    jatx::ParseErrors errors;
    // Position 450 falls in the last piece of the 500 characters: two pieces of 200 are logged
    // first, then 50 characters, the marker and the remaining 50.
    errors.emplace_back(450, "boom");
    // This position lies far past the text and is drawn back to 500, so the marker follows the
    // last 100 characters.
    errors.emplace_back(9999, "late");
    // Drops whatever was logged while the fixture was built, since the checks below index the
    // messages from 0.
    d_observer.clear();
    RecordExpressionSetJatImpl::logExpressionErrors(text, errors);
    const std::vector<std::string> m = d_observer.messages();
    // One heading, then three pieces for each of the two errors. The text is thus written out anew
    // for every error.
    ASSERT_EQ(1u + 3 + 3, m.size());
    EXPECT_EQ("Expression contains errors:", m[0]);
    EXPECT_EQ("  " + std::string(200, 'x') + "...", m[1]);
    EXPECT_EQ("  " + std::string(200, 'x') + "...", m[2]);
    EXPECT_EQ("  " + std::string(50, 'x') + "[*** boom -->]" + std::string(50, 'x'),
              m[3]);
    // Past the end: the marker stands after the last character.
    EXPECT_EQ("  " + std::string(100, 'x') + "[*** late -->]", m[6]);
}

// Names that aren't columns come from three places here: a constant and variables of the
// environment's root namespace, and functions the expression language brings itself.
TEST_F(RecordSetTest, WorksheetNamesResolverNamesAndLocalFunctions)
{
    d_environment_p->neighborhood().addConstant(
        d_environment_p->neighborhood().rootNamespaceId(), "RATE",
        Datum::createDouble(2));
    Sum    sum;
    Opaque opaque;
    auto  &namespaces = d_environment_p->neighborhood().namespaces();
    // The namespace gets the addresses of objects on this test's stack, and the fixture's
    // environment lives longer than they do.
    ASSERT_TRUE(namespaces.addVariable(namespaces.rootId(), "SUMUP", &sum));
    ASSERT_TRUE(namespaces.addVariable(namespaces.rootId(), "OPAQUE", &opaque));

    auto *constant = d_set->addExpression("price * rate");
    auto *function = d_set->addExpression("sumup(price, qty, 1)");
    auto *local    = d_set->addExpression("ROUND(price / qty, 2)");
    // The name is found in the namespace, but its object is neither a constant nor a function
    // variable, so it can't be bound to a value.
    auto *opaqueUse = d_set->addExpression("opaque");
    auto *tooFew   = d_set->addExpression("sumup(1)");
    d_set->setColumns(k_COLUMNS);
    EXPECT_DOUBLE_EQ(20, valueAt(constant, 0));
    // The arguments are 10, 2 and 1, which gives 13.
    EXPECT_DOUBLE_EQ(13, valueAt(function, 0));
    // Row 1 gives 20 / 3 = 6.666..., rounded to two places.
    EXPECT_DOUBLE_EQ(6.67, valueAt(local, 1));
    // Either spelling is accepted, but one message in all. It is already there before the value is
    // read, so it comes from binding the names.
    EXPECT_EQ(1, count("Unexpected name type: $(OPAQUE)") + count("Unexpected name type: $(opaque)"));
    EXPECT_EQ(Datum::e_ERROR, opaqueUse->value().type());
    EXPECT_EQ(Datum::e_ERROR, tooFew->value().type());
    // The names are taken out again before the two objects go out of scope, as the environment
    // would otherwise keep pointers to dead objects.
    namespaces.removeVariable(namespaces.rootId(), "SUMUP");
    namespaces.removeVariable(namespaces.rootId(), "OPAQUE");
}

// Supplies a value for a name that the set itself doesn't know, by handing back a function that
// computes it from a record.
struct PriceTimesTen : tuzr::RecordExpressionSetResolver {
    bool resolve(RecordAccessor *accessor, std::string_view name) override
    {
        if (name != "TENFOLD") {
            // False means that the name is not this resolver's. The accessor is left untouched in
            // that case.
            return false;
        }
        *accessor = [](kemd::ManagedDatum *result, const tuzr::RecordExpressionRecord *r) {
            kemd::ManagedDatum scratch(result->allocator());
            // The cell is read as a double without a test of its type, so this works on tables
            // whose first column holds doubles.
            result->assign(Datum::createDouble(r->getValue(&scratch, 0).theDouble() * 10));
        };
        return true;
    }
};

// The resolver is given to the set when it is built, so this test makes its own set instead of
// using the fixture's.
TEST_F(RecordSetTest, RecordResolverAndGroupPathFunction)
{
    PriceTimesTen resolver;
    // The resolver is declared before the set, which gets just its address, so it is destroyed
    // after it.
    RecordExpressionSetJatImpl set(1, makeEnvironment(), &resolver);
    int firstCalls = 0, secondCalls = 0;
    set.setGroupPathFunction([&firstCalls](kemd::ManagedDatum *result,
                                           const tuzr::RecordExpressionRecord *,
                                           const kemd::ManagedDatum *args,
                                           unsigned count) {
        ++firstCalls;
        // The result depends on both the first argument and the number of arguments, so a wrong
        // count shows up. groupPath(5, 1) gives 5 + 2 = 7, and the call without arguments gives
        // -1, where reading the first argument would be out of range.
        result->assign(Datum::createDouble(count ? args[0].datum().theDouble() + count
                                                 : -1));
    });
    // A second function doesn't replace the first: its counter stays at 0 and the zero it would
    // return appears nowhere.
    set.setGroupPathFunction([&secondCalls](kemd::ManagedDatum *result,
                                            const tuzr::RecordExpressionRecord *,
                                            const kemd::ManagedDatum *, unsigned) {
        ++secondCalls;
        result->assign(Datum::createDouble(0));
    });
    auto *tenfold = set.addExpression("TENFOLD + 1");
    auto *path    = set.addExpression("groupPath(5, 1) + grouppath()");
    set.setColumns(k_COLUMNS);
    tuzr::TableViewExpressionRecord record(d_table.get(), 1);
    set.setRecord(&record);
    // Row 1 has 20 in the first column, so the resolver gives 200 and the expression 201.
    EXPECT_DOUBLE_EQ(201, tenfold->value().theDouble());
    // The two calls give 7 and -1, together 6. The function name is matched in both letter cases.
    EXPECT_DOUBLE_EQ(6, path->value().theDouble());
    EXPECT_EQ(2, firstCalls);
    EXPECT_EQ(0, secondCalls);
    tuzr::RecordExpressionSetExpressionHandle::Names names;
    // A name that the resolver answered still counts as external, just like one that stayed
    // undefined.
    tenfold->externalNames(&names);
    ASSERT_EQ(1u, names.size());
    EXPECT_STREQ("TENFOLD", names[0]);
}

// The clock is fixed to one moment, so the results can be compared exactly and no day can change
// between two calls.
TEST_F(RecordSetTest, ClockFunctionsReadTheEnvironment)
{
    d_environment_p->neighborhood().currentTimeVariable()->setClock(
        [] { return kemt::Datetime(2026, 12, 28, 4, 5, 6); });
    auto *today = d_set->addExpression("TODAY() = DATE()");
    auto *now   = d_set->addExpression("NOW()");
    d_set->setColumns(k_COLUMNS);
    tuzr::TableViewExpressionRecord record(d_table.get(), 0);
    d_set->setRecord(&record);
    // Compares the two functions with each other inside the expression; the result is a boolean
    // value and not a number.
    EXPECT_EQ(Datum::createBoolean(true), today->value());
    ASSERT_EQ(Datum::e_DATETIME, now->value().type());
    EXPECT_EQ(kemt::Datetime(2026, 12, 28, 4, 5, 6), now->value().theDatetime());
}

// The local functions resolve alike whether the set met them first or
// after a bound set of column reads alone, and the worksheet's names of
// the same spelling still come first.
TEST_F(RecordSetTest, LocalFunctionsResolveAfterColumnReadsAlone)
{
    d_environment_p->neighborhood().currentTimeVariable()->setClock(
        [] { return kemt::Datetime(2026, 12, 28, 4, 5, 6); });
    auto *price = d_set->addExpression("price");
    auto *qty   = d_set->addExpression("qty");
    // At this point the set has bound nothing but plain column reads, and it is read in that state
    // before any function is added.
    d_set->setColumns(k_COLUMNS);
    EXPECT_DOUBLE_EQ(20, valueAt(price, 1));
    EXPECT_DOUBLE_EQ(4, valueAt(qty, 2));
    // Each case works on row 1, where 20 / 3 is 6.666...: rounding to two places gives 6.67, the
    // floor and ceiling to steps of 1 give 6 and 7, rounding up to whole numbers gives 7, and
    // rounding down to one place gives 6.6.
    const struct {
        const char *text;
        double      expected;
    } cases[] = {{"ROUND(price / qty, 2)", 6.67}, {"FLOOR(price / qty, 1)", 6},
                 {"CEILING(price / qty, 1)", 7},  {"ROUNDUP(price / qty, 0)", 7},
                 {"ROUNDDOWN(price / qty, 1)", 6.6}};
    for (const auto &c : cases) {
        auto *late = d_set->addExpression(c.text);
        // The columns are set again so that the new expression is bound. The record of the
        // previous read is still current here, which is why the fixture keeps it alive.
        d_set->setColumns(k_COLUMNS);
        EXPECT_DOUBLE_EQ(c.expected, valueAt(late, 1)) << c.text;
        // The older expression must go on giving its value after each new binding of the set.
        EXPECT_DOUBLE_EQ(20, valueAt(price, 1)) << c.text;
    }
    auto *now = d_set->addExpression("NOW()");
    d_set->setColumns(k_COLUMNS);
    // No new record is set after the columns changed: the one from the last loop pass is still
    // current, and the new expression can be read over it.
    ASSERT_EQ(Datum::e_DATETIME, now->value().type());
    EXPECT_EQ(kemt::Datetime(2026, 12, 28, 4, 5, 6), now->value().theDatetime());
}

TEST_F(RecordSetTest, TracedExpressionsLogTheirSteps)
{
    d_set->setTracing(true);
    auto *traced = d_set->addExpression("price + 1");
    d_set->setColumns(k_COLUMNS);
    // Forgets what binding logged, so that just the messages of the one evaluation below are
    // counted.
    d_observer.clear();
    EXPECT_DOUBLE_EQ(11, valueAt(traced, 0));
    int trace = 0, end = 0;
    for (const auto &p : d_observer.publications()) {
        if (p.category == "JAT.TRACE") {
            // Every trace message has to begin with two slashes; the message itself is shown when
            // one doesn't.
            EXPECT_EQ(p.message.rfind("//", 0), 0u) << p.message;
            ++trace;
            end += p.message.find("END OF EXPRESSION\\ ==> ") != std::string::npos;
        }
    }
    // At least one step has to come before the closing message, and that closing message may
    // appear just once for the one evaluation.
    EXPECT_GE(trace, 2);
    EXPECT_EQ(1, end);
}

// Counts the notices a source sends, so a test can tell one notice per record from one per read,
// and can see the source announce its end.
struct CountingListener : ryhqiv::SingleSource_ChangeListener {
    int changes = 0, gone = 0;
    void changed() override { ++changes; }
    void destroyed() override { ++gone; }
};

// Seen from worksheet formulas, a column and a named expression are both variables that hold a
// single value and tell listeners when it may have changed.
TEST_F(RecordSetTest, WorksheetFormulasReadNamesAsCachedSingleSources)
{
    d_set->addExpression("price * 2", "Twice");
    d_set->setColumns(k_COLUMNS);
    rywqiv::Variable *mixed = d_set->column("Twice");
    // Asking again in another letter case must return the same object. Otherwise a listener added
    // to one would miss the changes of the other.
    EXPECT_EQ(mixed, d_set->column("TWICE"));
    auto *source = dynamic_cast<ryhqiv::SingleSource *>(mixed);
    ASSERT_NE(nullptr, source);
    auto *price = dynamic_cast<ryhqiv::SingleSource *>(d_set->column("price"));
    ASSERT_NE(nullptr, price);

    CountingListener listener;
    source->addListener(&listener);
    tuzr::TableViewExpressionRecord record(d_table.get(), 1);
    // Making a record current is what notifies the listener; the two value reads that follow add
    // no notice, so the count is 1.
    d_set->setRecord(&record);
    ryhzx::Value value;
    source->value(&value);
    kemd::ManagedDatum datum;
    ASSERT_TRUE(ryhzx::ValueToDatumUtil::toDatum(value, &datum, false));
    // Row 1 has a price of 20, so "Twice" is 40, while the price column itself gives 20 below.
    EXPECT_EQ(Datum::createDouble(40), datum.datum());
    price->value(&value);
    ASSERT_TRUE(ryhzx::ValueToDatumUtil::toDatum(value, &datum, false));
    EXPECT_EQ(Datum::createDouble(20), datum.datum());
    EXPECT_EQ(1, listener.changes);

    // The set is destroyed here and not by the fixture, because the listener is a local that would
    // be gone by then, and the source calls it while going away. The source pointers obtained
    // above are not to be used after this.
    d_set.reset();
    EXPECT_EQ(1, listener.gone);
}

// A record that reads every cell through the table's `valuePtr` (or
// `valuePtrChecked`): the the sets' own reading of basic tables must match.
// plain reading the sets' own reading of basic tables must match; checked
// reads that fail give null.
class PlainRecord final : public tuzr::RecordExpressionRecord {
  public:
    PlainRecord(const tukp::Table *table, int row, bool checked)
    : d_plainTable_p(table)
    , d_plainRow(row)
    , d_checked(checked)
    {}

    // The reference returned may point into the table or into the scratch buffer, so it holds just
    // until either of them changes.
    const Datum &getValue(kemd::ManagedDatum *scratch, int index) const override
    {
        if (!d_checked) {
            // The pointer is followed without a test, so the row and the index must lie inside the
            // table. The random tests choose unchecked records with that in mind.
            return *d_plainTable_p->valuePtr(scratch, d_plainRow, index);
        }
        if (const Datum *value = d_plainTable_p->valuePtrChecked(scratch, d_plainRow, index)) {
            return *value;
        }
        // The scratch may still hold the value of an earlier read. Clearing it first makes the
        // answer null.
        scratch->clear();
        return scratch->datum();
    }

  private:
    // Not owned: the table has to outlive the record.
    const tukp::Table *d_plainTable_p;
    int                d_plainRow;
    bool               d_checked;
};

// A table derived from the basic table that answers its own cells: never
// read in place.
class NegatingTable : public tukb::BasicTable {
  public:
    // Turns a stored 12.5 into -12.5, and any value that is no double into its column's number, so
    // a text in column 2 reads as 2. Code that took the stored cells directly would give visibly
    // different values.
    const Datum *valuePtr(kemd::ManagedDatum *buffer, int row, int column) const override
    {
        // The stored value may itself lie in the buffer. It is fully used to build the new value
        // before the buffer is made to hold that one.
        const Datum &stored = *tukb::BasicTable::valuePtr(buffer, row, column);
        buffer->adopt(stored.type() == Datum::e_DOUBLE
                          ? Datum::createDouble(-stored.theDouble())
                          : Datum::createInteger(column));
        return &buffer->datum();
    }
};

// Texts let values of every type, errors and nulls included, be compared in one way, and they make
// a failed check readable.
std::string printed(const Datum &value)
{
    std::ostringstream out;
    jatx::ValuePrint::print(out, value);
    return out.str();
}

// Reads the same cells once through the set's own table records and once through PlainRecord. Both
// the results and the number of counted cell reads have to agree.
TEST(RecordSetReading, BasicTablesReadInPlaceAnswerAsThroughTheirValuePtr)
{
    const char *const texts[] = {"A*2+B", "A", "B & A", "IF(A > B, A - B, C)", "A / B + C",
                                 "ROUND(A/B, 2)", "C * C"};
    // The seed is fixed, so the same tables, expressions and rows are drawn on each run and a
    // failure can be repeated.
    std::mt19937 random(221);
    for (int round = 0; round < 20; ++round) {
        // Tables of each kind with the same random cells.
        std::vector<std::unique_ptr<tukb::BasicTable>> tables;
        tables.push_back(std::make_unique<tukb::BasicTable>());
        // Stands between two ordinary tables so that the set meets both kinds in turn and must not
        // carry over what it found out about the previous one.
        tables.push_back(std::make_unique<NegatingTable>());
        tables.push_back(std::make_unique<tukb::BasicTable>());
        const int rows = 1 + int(random() % 12);
        for (auto &table : tables) {
            table->insertCols(tukt::IndexRange{0, 3});
            table->appendRows(rows);
        }
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < 3; ++c) {
                Datum value;
                // Declared outside the switch because the string value refers to these characters,
                // and they must last until each table has been given the value.
                std::string text;
                switch (random() % 5) {
                  // The doubles run from -125 to 125 in steps of an eighth, which binary floating
                  // point holds exactly.
                  case 0: value = Datum::createDouble(double(int(random() % 2001) - 1000) / 8); break;
                  case 1: value = Datum::createInteger(int(random() % 100) - 50); break;
                  case 2: value = Datum::createNull(); break;
                  case 3: value = Datum::createBoolean(random() % 2); break;
                  default:
                    text  = "t" + std::to_string(random() % 10);
                    value = Datum::createStringRef(text, nullptr);
                }
                for (auto &table : tables) {
                    table->setValue(r, c, value);
                }
            }
        }
        RecordExpressionSetJatImpl fast(1, makeEnvironment());
        RecordExpressionSetJatImpl plain(1, makeEnvironment());
        std::vector<RecordExpressionSetJatImpl::Handle *> fastHandles, plainHandles;
        for (const char *text : texts) {
            fastHandles.push_back(fast.addExpression(text));
            plainHandles.push_back(plain.addExpression(text));
        }
        // Sometimes fewer columns than the table has: reads past the set's
        // columns stay errors.
        const std::vector<std::string> columns =
            random() % 4 ? std::vector<std::string>{"A", "B", "C"}
                         : std::vector<std::string>{"A", "B"};
        fast.setColumns(columns);
        plain.setColumns(columns);
        // The sets are kept over all steps while table, row and kind of record change, so anything
        // remembered from an earlier step would show up as a wrong value.
        for (int step = 0; step < 40; ++step) {
            const tukb::BasicTable *table = tables[random() % tables.size()].get();
            const std::size_t       which = random() % fastHandles.size();
            // Checked records also over rows outside the table.
            const bool checked = random() % 2;
            // With 3 rows a checked record draws from -1 to 3, so it also meets the row before the
            // first and the one after the last. An unchecked record stays within 0 to 2.
            const int  row     = checked ? int(random() % unsigned(rows + 2)) - 1
                                         : int(random() % unsigned(rows));
            tuzr::TableViewExpressionRecord        uncheckedRecord(table, row);
            tuzr::TableViewLogicalExpressionRecord checkedRecord(table, row, row + 1);
            PlainRecord                            plainRecord(table, row, checked);
            // Both sets read the same table and thus raise the same counter, so the reads of each
            // side are told apart by differences. This needs the fast value to be computed fully
            // before the plain one starts.
            const std::int64_t before = table->statistics()->valuePtrCount;
            if (checked) {
                fast.setRecord(&checkedRecord);
            }
            else {
                fast.setRecord(&uncheckedRecord);
            }
            const std::string fastValue = printed(fastHandles[which]->value());
            const std::int64_t fastReads = table->statistics()->valuePtrCount - before;
            plain.setRecord(&plainRecord);
            const std::string plainValue = printed(plainHandles[which]->value());
            const std::int64_t plainReads =
                table->statistics()->valuePtrCount - before - fastReads;
            ASSERT_EQ(plainValue, fastValue) << texts[which] << " round " << round
                                             << " step " << step << " row " << row;
            // Reading in place must still count each cell as a call through the table would,
            // neither skipping nor doubling any.
            ASSERT_EQ(plainReads, fastReads) << texts[which];
        }
    }
}

// Edits of a table as both sides of a comparison make them: the same
// random edits of two tables with the same cells.  Over a record that reads
// unchecked (`keepsShape`) no edit removes the row read or any column, so
// that its reads stay inside the table.
class TwinEdits {
  public:
    TwinEdits(tukb::BasicTable *first, tukb::BasicTable *second, std::uint32_t seed)
    : d_random(seed)
    {
        d_tables[0] = first;
        d_tables[1] = second;
    }

    // Both tables must have at least one row and one column, since the draws divide by those
    // numbers. The removals below keep it that way.
    void edit(bool keepsShape)
    {
        // The first table speaks for both: they start out with the same shape and get the same
        // edits.
        const tukb::BasicTable &shape = *d_tables[0];
        const int rows = shape.numRows(), columns = shape.numColumns();
        // Kinds 0 to 4 write, insert or move; kinds 5 to 7 remove rows or columns or insert
        // columns at a random place, and are left out when the shape has to hold.
        const unsigned kind = d_random() % (keepsShape ? 5 : 8);
        const int row = int(d_random() % unsigned(rows)), column = int(d_random() % unsigned(columns));
        const int count = 1 + int(d_random() % 2);
        // Every random choice is made before the loop, so both tables get identical edits. A draw
        // inside the loop would let them drift apart.
        const Datum value = randomValue();
        for (tukb::BasicTable *table : d_tables) {
            switch (kind) {
              case 0:
              case 1: table->setValue(row, column, value); break;
              case 2: table->insertRows(tukt::IndexRange{row, count}); break;
              case 3: table->moveRows(tukt::IndexMove{row, 0, 1}); break;
              case 4:
                if (columns > 1) {
                    table->moveCols(tukt::IndexMove{column, 0, 1});
                }
                else {
                    // A single column leaves nothing to move, so a column is put in front instead,
                    // which also shifts the one being read.
                    table->insertCols(tukt::IndexRange{0, 1});
                }
                break;
              case 5:
                // At least one row has to remain. With 3 rows, a count of 2 and row 2, the removal
                // is cut down to the one row that is there.
                if (rows > count) {
                    table->removeRows(tukt::IndexRange{row, std::min(count, rows - row)});
                }
                break;
              case 6:
                if (columns > 1) {
                    // Removes one column, and just when another remains.
                    table->removeCols(tukt::IndexRange{column, 1});
                }
                break;
              default: table->insertCols(tukt::IndexRange{column, count}); break;
            }
        }
    }

    // A double, an integer, null, a boolean or a text (kept by the tables
    // as their own copies).
    Datum randomValue()
    {
        switch (d_random() % 5) {
          case 0: return Datum::createDouble(double(int(d_random() % 2001) - 1000) / 8);
          case 1: return Datum::createInteger(int(d_random() % 100) - 50);
          case 2: return Datum::createNull();
          case 3: return Datum::createBoolean(d_random() % 2);
          default:
            // The value refers to this member's characters, so it has to be stored in the tables
            // before the next call overwrites the text.
            d_text = "t" + std::to_string(d_random() % 10);
            return Datum::createStringRef(d_text, nullptr);
        }
    }

    std::mt19937 &random() { return d_random; }

  private:
    tukb::BasicTable *d_tables[2];
    std::mt19937      d_random;
    std::string       d_text;
};

// A random expression over the columns (by name and by letter), numbers
// and "EDIT", a variable whose read edits the table under the reading.
std::string randomExpression(std::mt19937 *random, int depth)
{
    // Names and letters past the table's or the set's columns are in the list on purpose, so
    // errors are compared as well as values.
    static const char *const k_LEAVES[] = {"X0", "X1", "X2", "X3", "@", "A", "B", "C",
                                           "2",  "0.5", "EDIT", "\"t1\""};
    static const char *const k_OPERATORS[] = {"+", "-", "*", "/", "<", "=", ">", "&"};
    // From depth 3 on just a leaf can be picked, which ends the recursion: at most three
    // operations are nested. Above that, one draw in five gives a leaf.
    const unsigned pick = (*random)() % (depth > 2 ? 1 : 5);
    if (pick == 0) {
        return k_LEAVES[(*random)() % (sizeof k_LEAVES / sizeof *k_LEAVES)];
    }
    // The two sides are built in separate statements, because C++ leaves the order of operands
    // open and the random draws have to come in a fixed order.
    const std::string left = randomExpression(random, depth + 1);
    const std::string right = randomExpression(random, depth + 1);
    switch (pick) {
      // The left part appears twice, so an "EDIT" in it can change the table between the condition
      // and the chosen branch.
      case 1: return "IF(" + left + " > 1, " + right + ", " + left + ")";
      case 2: return "-(" + left + ")";
      default:
        // The 8 has to match the number of operators listed above.
        return "(" + left + " " + k_OPERATORS[(*random)() % 8] + " " + right + ")";
    }
}

// Two equal tables get equal edits, between reads and from inside an evaluation, and each side
// reads just its own. A kept pointer to a row or cell that an edit moved would make the fast side
// differ.
TEST(RecordSetReading, InPlaceReadsFollowTablesEditedBetweenAndDuringReads)
{
    std::mt19937 random(2027);
    for (int round = 0; round < 40; ++round) {
        // The fast side reads `fastTable` through the records the set reads
        // in place; the plain side `plainTable` through `PlainRecord`.
        tukb::BasicTable fastTable, plainTable;
        const int        numRows = 1 + int(random() % 5), numColumns = 1 + int(random() % 4);
        for (tukb::BasicTable *table : {&fastTable, &plainTable}) {
            table->insertCols(tukt::IndexRange{0, numColumns});
            table->appendRows(numRows);
        }
        TwinEdits edits(&fastTable, &plainTable, std::uint32_t(random()));
        for (int r = 0; r < numRows; ++r) {
            for (int c = 0; c < numColumns; ++c) {
                const Datum value = edits.randomValue();
                fastTable.setValue(r, c, value);
                plainTable.setValue(r, c, value);
            }
        }
        // Each side's "EDIT" makes the same edits of its own table, as the
        // other side's does when its reading reaches it.
        bool        keepsShape = true;
        // Equal seeds give both sides the same sequence of edits. If one side evaluated "EDIT"
        // more often than the other, the sequences would part and later values or read counts
        // would show it.
        std::mt19937 fastEdits(round), plainEdits(round);
        // The flag is captured by reference because it changes with each step. The tables and
        // generators are captured as pointers and are declared before the sets, so they outlive
        // the functions stored in them.
        const auto editVariable = [&keepsShape](tukb::BasicTable *table, std::mt19937 *edit) {
            return [&keepsShape, table, edit](kemd::ManagedDatum *result,
                                              const tuzr::RecordExpressionRecord *) {
                const int rows = table->numRows(), columns = table->numColumns();
                // Removing a row is drawn just for checked records; an unchecked one could
                // otherwise end up past the last row in the middle of an evaluation.
                switch ((*edit)() % (keepsShape ? 3 : 4)) {
                  case 0:
                    table->setValue(int((*edit)() % unsigned(rows)),
                                    int((*edit)() % unsigned(columns)),
                                    Datum::createDouble(double((*edit)() % 9)));
                    break;
                  // A row put in front shifts all the others, so the record's row number now means
                  // another row for the reads still to come.
                  case 1: table->insertRows(tukt::IndexRange{0, 1}); break;
                  case 2: table->insertCols(tukt::IndexRange{0, 1}); break;
                  default:
                    if (rows > 1) {
                        table->removeRows(tukt::IndexRange{0, 1});
                    }
                }
                // The variable itself always gives 3, so the edit affects the result just through
                // the cells read after it.
                result->adopt(Datum::createInteger(3));
            };
        };
        RecordExpressionSetJatImpl fast(1, makeEnvironment());
        RecordExpressionSetJatImpl plain(1, makeEnvironment());
        fast.addVariable("EDIT", editVariable(&fastTable, &fastEdits));
        plain.addVariable("EDIT", editVariable(&plainTable, &plainEdits));
        std::vector<std::string>                          texts;
        std::vector<RecordExpressionSetJatImpl::Handle *> fastHandles, plainHandles;
        for (int i = 0; i < 6; ++i) {
            // The first expression is a bare column read, so the shortest path is among those
            // tested in every round.
            texts.push_back(i == 0 ? "X0" : randomExpression(&random, 0));
            fastHandles.push_back(fast.addExpression(texts.back().c_str()));
            plainHandles.push_back(plain.addExpression(texts.back().c_str()));
        }
        // Sometimes more columns than the table has (read checked only).
        const int setColumns = 1 + int(random() % 4);
        std::vector<std::string> names;
        for (int c = 0; c < setColumns; ++c) {
            names.push_back("X" + std::to_string(c));
        }
        fast.setColumns(names);
        plain.setColumns(names);
        for (int step = 0; step < 30; ++step) {
            const int rows = fastTable.numRows();
            // An unchecked record is used just when the table has all the columns the set may ask
            // for. The result also steers the edits below and those made by "EDIT".
            keepsShape     = setColumns <= fastTable.numColumns() && random() % 2;
            const int row  = keepsShape ? int(random() % unsigned(rows))
                                        : int(random() % unsigned(rows + 2)) - 1;
            tuzr::TableViewExpressionRecord        uncheckedRecord(&fastTable, row);
            tuzr::TableViewLogicalExpressionRecord checkedRecord(&fastTable, row, row);
            PlainRecord                            plainRecord(&plainTable, row, !keepsShape);
            // The two records are of different classes, so one branch is cast to the common base
            // to give the choice a single type.
            const tuzr::RecordExpressionRecord    *record =
                keepsShape ? static_cast<const tuzr::RecordExpressionRecord *>(&uncheckedRecord)
                           : &checkedRecord;
            // The record given alone, or with the row's cells as a reader of
            // the row took them (now and then before an edit).
            if (random() % 2) {
                fast.setRecord(record);
            }
            else {
                jatx::RowCells cells;
                // For a checked record the row may be -1 or past the end, so the description is
                // also asked for rows that don't exist.
                RecordExpressionSetJatImpl::describeRow(&cells, fastTable, row);
                if (random() % 4 == 0) {
                    // An edit here leaves the description older than the table it is handed over
                    // with. The set must still give what a fresh read would.
                    edits.edit(keepsShape);
                }
                fast.setBasicRecord(record, cells);
            }
            plain.setRecord(&plainRecord);
            // Edits between the record and its reads, then reads in turn,
            // with edits between them.
            for (int read = 0; read < 3; ++read) {
                if (random() % 2) {
                    edits.edit(keepsShape);
                }
                const std::size_t which = random() % fastHandles.size();
                // The order of the two sides doesn't matter, as each evaluation touches its own
                // table.
                const std::string fastValue = printed(fastHandles[which]->value());
                const std::string plainValue = printed(plainHandles[which]->value());
                ASSERT_EQ(plainValue, fastValue)
                    << texts[which] << " round " << round << " step " << step;
                // Whole counters can be compared, since each table is read by one side and both
                // have been read alike from the start.
                ASSERT_EQ(plainTable.statistics()->valuePtrCount,
                          fastTable.statistics()->valuePtrCount)
                    << texts[which] << " round " << round << " step " << step;
            }
        }
    }
}

// A storage view over a basic table reads its base columns from the base's
// row in place: the values and both tables' read counts are those of reads
// through the view's own `valuePtr`, with own columns beside the base's and
// the base edited between and during the reads.
TEST(RecordSetReading, StorageViewsOverBasicTablesReadAsThroughTheView)
{
    std::mt19937 random(4099);
    kyrma::Allocator *allocator = kyrma::DefaultAllocator::orDefault(nullptr);
    for (int round = 0; round < 40; ++round) {
        // The tables are made as managed objects because the views further down take ownership of
        // them.
        kyrma::ManagedPtr<tukb::BasicTable> fastOwned =
            kyrma::ManagedPtrUtil::make<tukb::BasicTable>(allocator);
        kyrma::ManagedPtr<tukb::BasicTable> plainOwned =
            kyrma::ManagedPtrUtil::make<tukb::BasicTable>(allocator);
        // The plain pointers are taken before ownership moves, and are used for edits and counters
        // as long as the views live.
        tukb::BasicTable *fastBase = fastOwned.get(), *plainBase = plainOwned.get();
        const int numRows = 1 + int(random() % 5), numColumns = 1 + int(random() % 4);
        for (tukb::BasicTable *table : {fastBase, plainBase}) {
            table->insertCols(tukt::IndexRange{0, numColumns});
            table->appendRows(numRows);
        }
        TwinEdits edits(fastBase, plainBase, std::uint32_t(random()));
        for (int r = 0; r < numRows; ++r) {
            for (int c = 0; c < numColumns; ++c) {
                const Datum value = edits.randomValue();
                fastBase->setValue(r, c, value);
                plainBase->setValue(r, c, value);
            }
        }
        tukx::StorageTableTransformer fastView(allocator,
                                               kyrma::ManagedPtr<tukp::Table>(std::move(fastOwned)));
        tukx::StorageTableTransformer plainView(
            allocator, kyrma::ManagedPtr<tukp::Table>(std::move(plainOwned)));
        // Own columns after the base's, read through the view.
        const int ownColumns = int(random() % 3);
        // Up to two columns belong to the view alone, with one value for all rows, 100 for the
        // first and 101 for the second. The base table knows nothing of them.
        for (int k = 0; k < ownColumns; ++k) {
            const std::string name  = "own" + std::to_string(k);
            const Datum       value = Datum::createInteger(100 + k);
            for (tukx::StorageTableTransformer *view : {&fastView, &plainView}) {
                view->appendColumn(tukp::ColumnInfo(name, tukp::ColumnType::e_UNKNOWN));
                view->setColumnValue(name, value);
            }
        }
        bool         keepsShape = true;
        std::mt19937 fastEdits(round), plainEdits(round);
        // The edits go to the base table behind the view's back, so the view has to show them
        // without being told. This variable inserts no columns.
        const auto   editVariable = [&keepsShape](tukb::BasicTable *table, std::mt19937 *edit) {
            return [&keepsShape, table, edit](kemd::ManagedDatum *result,
                                              const tuzr::RecordExpressionRecord *) {
                const int rows = table->numRows(), columns = table->numColumns();
                switch ((*edit)() % (keepsShape ? 2 : 3)) {
                  case 0:
                    table->setValue(int((*edit)() % unsigned(rows)),
                                    int((*edit)() % unsigned(columns)),
                                    Datum::createDouble(double((*edit)() % 9)));
                    break;
                  case 1: table->insertRows(tukt::IndexRange{0, 1}); break;
                  default:
                    if (rows > 1) {
                        table->removeRows(tukt::IndexRange{0, 1});
                    }
                }
                result->adopt(Datum::createInteger(3));
            };
        };
        RecordExpressionSetJatImpl fast(1, makeEnvironment());
        RecordExpressionSetJatImpl plain(1, makeEnvironment());
        fast.addVariable("EDIT", editVariable(fastBase, &fastEdits));
        plain.addVariable("EDIT", editVariable(plainBase, &plainEdits));
        std::vector<std::string>                          texts;
        std::vector<RecordExpressionSetJatImpl::Handle *> fastHandles, plainHandles;
        for (int i = 0; i < 6; ++i) {
            texts.push_back(i == 0 ? "X0" : randomExpression(&random, 0));
            fastHandles.push_back(fast.addExpression(texts.back().c_str()));
            plainHandles.push_back(plain.addExpression(texts.back().c_str()));
        }
        // Sometimes more columns than the view has (read checked only).
        const int setColumns = 1 + int(random() % 5);
        std::vector<std::string> names;
        for (int c = 0; c < setColumns; ++c) {
            names.push_back("X" + std::to_string(c));
        }
        fast.setColumns(names);
        plain.setColumns(names);
        for (int step = 0; step < 30; ++step) {
            const int rows = fastView.numRows();
            keepsShape     = setColumns <= fastView.numColumns() && random() % 2;
            const int row  = keepsShape ? int(random() % unsigned(rows))
                                        : int(random() % unsigned(rows + 2)) - 1;
            tuzr::TableViewExpressionRecord        uncheckedRecord(&fastView, row);
            tuzr::TableViewLogicalExpressionRecord checkedRecord(&fastView, row, row);
            PlainRecord                            plainRecord(&plainView, row, !keepsShape);
            // Now and then a row of the base itself between the view's,
            // given with its cells: the view then counts no read.
            tuzr::TableViewLogicalExpressionRecord baseRecord(fastBase, row, row);
            // The base record on the plain side is always checked, since the set may name more
            // columns than the base has on its own.
            PlainRecord                            plainBaseRecord(plainBase, row, true);
            const bool                             baseRow = random() % 4 == 0;
            if (baseRow) {
                jatx::RowCells cells;
                RecordExpressionSetJatImpl::describeRow(&cells, *fastBase, row);
                // Going from the view to its base and back on one set makes sure that nothing
                // remembered about the one is used for the other.
                fast.setBasicRecord(&baseRecord, cells);
            }
            else if (keepsShape) {
                fast.setRecord(&uncheckedRecord);
            }
            else {
                fast.setRecord(&checkedRecord);
            }
            plain.setRecord(baseRow ? &plainBaseRecord : &plainRecord);
            for (int read = 0; read < 3; ++read) {
                if (random() % 2) {
                    // No removal is drawn here, whichever record is current, so the row stays
                    // inside the base through all three reads.
                    edits.edit(true);
                }
                const std::size_t which = random() % fastHandles.size();
                const std::string fastValue = printed(fastHandles[which]->value());
                const std::string plainValue = printed(plainHandles[which]->value());
                ASSERT_EQ(plainValue, fastValue)
                    << texts[which] << " round " << round << " step " << step;
                // One cell read through a view may count in the base and in the view, so both
                // counters have to match the plain side's.
                ASSERT_EQ(plainBase->statistics()->valuePtrCount,
                          fastBase->statistics()->valuePtrCount)
                    << texts[which] << " round " << round << " step " << step;
                ASSERT_EQ(plainView.statistics()->valuePtrCount,
                          fastView.statistics()->valuePtrCount)
                    << texts[which] << " round " << round << " step " << step;
            }
        }
    }
}

// Column names given as views of names held elsewhere bind, read, list and
// log as the same names given as a list of strings: random name lists
// (repeats, letter case, long and empty names) and random expressions over
// them, set again and again on two sets alike.  The views' buffer is
// overwritten right after each call, so a set that kept a view and not a
// copy reads garbage there.
TEST(RecordSetColumns, NamesGivenAsViewsActAsNamesGivenAsStrings)
{
    kivl_TestObserver  observer;
    kivl_LoggerManager manager(&observer, passEverything());
    // The list has names that differ just in case, an empty one, and one too long for a string's
    // inner buffer in common libraries, so both ways of storing a string are met.
    const char *const  pool[] = {"A",     "b",  "Price", "PRICE", "qty", "",
                                 "A_Rather_Long_Column_Name_Past_Small_Strings",
                                 "x1",    "Tax", "C",     "D"};
    // The slots are filled with names from the pool. One form doesn't compile and one uses a name
    // that no list has, so log messages and error values occur as well.
    const char *const  forms[] = {"%0",           "%0 * 2 + %1", "IF(%0 > %1, %0, %1)",
                                  "%0 & %1",      "%0 / %1",     "ROUND(%0, 1) + %1",
                                  "%0 +* 1",      "nosuchname + %0", "A + B + C"};
    std::mt19937 random(48);
    auto pick = [&random](int n) { return int(random() % unsigned(n)); };
    // Nine columns are enough for the longest name list, as at most nine names are drawn.
    tukb::BasicTable table;
    table.insertCols(tukt::IndexRange{0, 9});
    table.appendRows(4);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 9; ++c) {
            // Cells whose row and column add up to 4 or 9 hold a text, the others a number that
            // tells their place: row 2, column 1 holds 22.
            table.setValue(r, c, (r + c) % 5 == 4 ? Datum::createStringRef("t", nullptr)
                                                  : Datum::createDouble(r * 10 + c + 1));
        }
    }
    int compared = 0, errors = 0, logged = 0;
    for (int round = 0; round < 60; ++round) {
        // Each record read stays alive while the sets do: the last one is
        // still current at the next `setColumns`, which reads its row.
        std::deque<tuzr::TableViewExpressionRecord> records;
        RecordExpressionSetJatImpl byStrings(1, makeEnvironment(), nullptr);
        RecordExpressionSetJatImpl byViews(1, makeEnvironment(), nullptr);
        std::vector<std::pair<RecordExpressionSetJatImpl::Handle *,
                              RecordExpressionSetJatImpl::Handle *>> handles;
        for (int step = 0; step < 5; ++step) {
            for (int e = pick(3); e > 0; --e) {
                std::string text = forms[pick(int(std::size(forms)))];
                for (const char *slot : {"%0", "%1"}) {
                    // Each slot gets its own draw, so two "%0" in one form may become different
                    // names. The loop ends because no inserted name contains a slot.
                    for (std::size_t at; (at = text.find(slot)) != std::string::npos;) {
                        const char *name = pool[pick(int(std::size(pool)))];
                        // An empty name would leave an operator without an operand, so a word that
                        // no name list contains takes its place.
                        text.replace(at, 2, *name ? name : "zz");
                    }
                }
                // The pairs pile up over the steps, so expressions bound to earlier name lists are
                // bound again to each new one.
                handles.emplace_back(byStrings.addExpression(text.c_str()),
                                     byViews.addExpression(text.c_str()));
            }
            std::vector<std::string> names;
            for (int n = pick(10); n > 0; --n) {
                names.push_back(pool[pick(int(std::size(pool)))]);
            }
            // Cleared before each of the two calls, so that just the messages of that call are
            // compared.
            observer.clear();
            byStrings.setColumns(names);
            const std::vector<std::string> loggedByStrings = observer.messages();
            // The views point into one buffer, spoilt once the call is back.
            std::string buffer;
            // The buffer is completed before any view is taken, because appending may move its
            // characters and leave earlier views pointing at freed memory.
            for (const std::string &name : names) {
                buffer += name;
            }
            std::vector<std::string_view> views;
            std::size_t                   at = 0;
            for (const std::string &name : names) {
                // For the names "A", "" and "qty" the buffer is "Aqty" and the views start at 0, 1
                // and 1 with lengths 1, 0 and 3. None ends with a zero character, so the length
                // has to be respected.
                views.emplace_back(buffer.data() + at, name.size());
                at += name.size();
            }
            observer.clear();
            byViews.setColumns(std::span<const std::string_view>(views));
            std::fill(buffer.begin(), buffer.end(), '?');
            // The same messages must come in the same order, compile errors included.
            EXPECT_EQ(loggedByStrings, observer.messages()) << round << " " << step;
            logged += int(loggedByStrings.size());
            ASSERT_EQ(byStrings.length(), byViews.length());
            for (int row = 0; row < 4; ++row) {
                // A deque doesn't move its elements when it grows at the end, so records given to
                // the sets earlier keep their addresses; a vector could move them.
                const tuzr::TableViewExpressionRecord &record = records.emplace_back(&table, row);
                byStrings.setRecord(&record);
                byViews.setRecord(&record);
                for (const auto &pair : handles) {
                    EXPECT_EQ(pair.first->columns(), pair.second->columns());
                    const Datum &expected = pair.first->value();
                    // The value is read through both sets over the same record, so any difference
                    // comes from how the names were given.
                    EXPECT_EQ(printed(expected), printed(pair.second->value()))
                        << pair.first->text();
                    errors += expected.type() == Datum::e_ERROR;
                    ++compared;
                }
            }
            for (const std::string &name : names) {
                // A name must be known to both sets or to neither. This runs after the buffer was
                // overwritten, so it also tests the stored names.
                EXPECT_EQ(byStrings.column(name) != nullptr,
                          byViews.column(name) != nullptr) << name;
            }
        }
    }
    // The draw reached values, errors and logged compile errors alike.
    EXPECT_GT(compared, 2000);
    EXPECT_GT(errors, 200);
    EXPECT_GT(compared - errors, 200);
    EXPECT_GT(logged, 50);
}


}  // namespace
