/*
 * Builds a small dependency graph of fake tables and checks which ancestors the walk of
 * `meji::TransactionErrorUtil` finds and how the refusal texts word them; two further tests check
 * `meji::ArrayArgumentUtil`. The fakes enter themselves into a context backed by
 * `meji::NodesRegistry` as they are constructed, and the fixture then links them. The graph tests
 * set public flags on the tables, which the walk reads through the table interface, and compare
 * the text or list that results. Flags stay set from one assertion to the next inside a test, so
 * the order of its statements matters.
 */
#include <meji_transactionerrorutil.h>

#include <meji_nodesregistry.h>

#include <mejgc_context.h>
#include <mejgc_table.h>

#include <zuku_datumutil.h>
#include <zukp_testscriptobject.h>
#include <zukt_callcontext.h>

#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// A context over a node registry: only the graph is used here.
class GraphContext : public mejgc::Context {
  public:
    void addObserver(mejgc::ContextObserver *) override {}
    void removeObserver(mejgc::ContextObserver *) override {}
    // Hands out the id, not the node: the fakes keep an int, and a test looks the node up with
    // `findNode` when it starts a walk itself.
    int  createNode() override { return d_nodes.createNode()->id(); }
    void removeNode(int id) override { d_nodes.removeNode(id); }
    // `from` is the base and `to` the dependent, so `link(p1, mid)` makes p1 an ancestor of mid.
    // With the two swapped, a walk from top would have no parents to visit.
    void link(int from, int to) override { d_nodes.link(from, to); }
    void unlink(int from, int to) override { d_nodes.unlink(from, to); }
    void setNodeObject(int id, mejgc::Object *object) override
    {
        d_nodes.setNodeObject(id, object);
    }
    int numNodes() const override { return d_nodes.numNodes(); }
    kyrma::ManagedPtr<mejgc::ContextNodeConstIterator> nodes() const override
    {
        return d_nodes.nodes();
    }
    mejgc::ContextNode *findNode(int id) const override
    {
        return d_nodes.findNode(id);
    }
    zukp::ScriptObject *scriptHandle() const override { return nullptr; }
    // The protocol returns a reference, so a member has to stand behind it; nothing assigns it and
    // the pointer stays null.
    const std::shared_ptr<tucp::Session> &debugSession() override
    {
        return d_session;
    }
    int  recordingLevel() override { return 0; }
    void reportError(std::string_view) override {}

  private:
    meji::NodesRegistry            d_nodes;
    std::shared_ptr<tucp::Session> d_session;
};

// A table whose two transaction answers are plain flags, so a test can set combinations of them
// without opening a transaction.
class FakeTable : public mejgc::Table {
  public:
    FakeTable(GraphContext *context, std::string name, std::string type)
    : d_name(std::move(name))
    , d_type(std::move(type))
    , d_id(context->createNode())
    {
        // The node refers to this object by address, which is how a walk gets from a node back to
        // the table. A copied or moved fake would leave the node with the old address.
        context->setNodeObject(d_id, this);
    }
    void              detach() override {}
    int               nodeId() const override { return d_id; }
    std::string_view  kindName() const override { return "Table"; }
    std::string_view  name() const override { return d_name; }
    kyrma::Allocator *allocator() const override { return nullptr; }
    std::string_view  typeName() const override { return d_type; }
    std::shared_ptr<tukp::Table> table() const override { return nullptr; }
    bool isTransactionActive() const override { return d_inTransaction; }
    bool isAncestorTransactionActive() const override { return d_pending; }

    // Decides whether the table itself is listed or, as a base, refused.
    bool d_inTransaction = false;
    // Decides whether the walk goes on to the table's own bases; it does not get the table listed.
    bool d_pending       = false;

  private:
    std::string d_name;
    std::string d_type;
    int         d_id;
};

// Googletest makes a new fixture for each TEST_F, so flags and extra links set by one test do not
// reach the next.
class TransactionErrorUtilTest : public ::testing::Test {
  protected:
    // p1 and p2 are bases of mid, mid of top.
    TransactionErrorUtilTest()
    : p1(&context, "p1", "T1")
    , p2(&context, "p2", "T2")
    , mid(&context, "mid", "TM")
    , top(&context, "top", "TV")
    {
        // p1 and p2 end up two steps above top, so reaching them from top depends on mid's pending
        // flag.
        context.link(p1.nodeId(), mid.nodeId());
        context.link(p2.nodeId(), mid.nodeId());
        context.link(mid.nodeId(), top.nodeId());
    }

    std::string objectMessage()
    {
        // The formatter appends, so a new string per call keeps one text from running into the
        // next.
        std::pmr::string text;
        meji::TransactionErrorUtil::formatObjectMessage(
            &text, top, top.name(), top.typeName(), &context, nullptr);
        return std::string(text);
    }

    // The view is given by name alone and the search starts at `base`, so top's own links play no
    // part in this message.
    std::string tableMessage(const FakeTable &base)
    {
        std::pmr::string text;
        meji::TransactionErrorUtil::formatTableMessage(
            &text, "top", "TV", base, &context, nullptr);
        return std::string(text);
    }

    // Declared before the tables, whose constructors create their nodes in it.
    GraphContext context;
    FakeTable    p1, p2, mid, top;
};

TEST_F(TransactionErrorUtilTest, ObjectMessageNamesTheAncestorsInTransaction)
{
    // Nothing pending below top: nothing is found, the text still comes.
    EXPECT_EQ("Unable to call methods on 'top' (TV) while ancestor tables "
              "are in a transaction!",
              objectMessage());
    // mid is pending but not in a transaction: the walk passes through it to p1 without listing
    // it, and one entry gives the singular wording.
    mid.d_pending      = true;
    p1.d_inTransaction = true;
    EXPECT_EQ("Unable to call methods on 'top' (TV) while the ancestor table "
              "'p1' (T1) is in a transaction!",
              objectMessage());
    p2.d_inTransaction = true;
    // The parents come in the graph's order, which means nothing.
    EXPECT_THAT(objectMessage(),
                ::testing::AnyOf(
                    "Unable to call methods on 'top' (TV) while the ancestor "
                    "tables 'p1' (T1), 'p2' (T2) are in a transaction!",
                    "Unable to call methods on 'top' (TV) while the ancestor "
                    "tables 'p2' (T2), 'p1' (T1) are in a transaction!"));
}

TEST_F(TransactionErrorUtilTest, WalkStopsAtTablesThatHoldNoEvent)
{
    p1.d_inTransaction = true;  // mid not pending: p1 is not reached
    std::pmr::vector<const mejgc::Table *> found;
    // top has neither flag set in this test, yet its parents are looked at: the flags of the start
    // node do not hold the walk back.
    meji::TransactionErrorUtil::collectAncestorsInTransaction(
        &found, context.findNode(top.nodeId()), &context);
    EXPECT_TRUE(found.empty());
    mid.d_pending = true;
    meji::TransactionErrorUtil::collectAncestorsInTransaction(
        &found, context.findNode(top.nodeId()), &context);
    // The same vector is passed again; it was still empty, so the one entry comes from this second
    // walk.
    ASSERT_EQ(1u, found.size());
    EXPECT_EQ(&p1, found[0]);
}

// p1 can be reached as top's own base and again through mid. Listed twice, it would turn the text
// to the plural with p1 named two times, so the singular wording proves a single entry.
TEST_F(TransactionErrorUtilTest, TableReachedTwiceIsListedOnce)
{
    // A diamond: p1 is a base of mid and of top directly.
    context.link(p1.nodeId(), top.nodeId());
    mid.d_pending      = true;
    p1.d_inTransaction = true;
    EXPECT_EQ("Unable to call methods on 'top' (TV) while the ancestor table "
              "'p1' (T1) is in a transaction!",
              objectMessage());
}

TEST_F(TransactionErrorUtilTest, TableMessages)
{
    // mid has neither flag set, so nothing is appended; an empty text is how a caller learns that
    // the base is acceptable.
    EXPECT_EQ("", tableMessage(mid));
    mid.d_inTransaction = true;
    EXPECT_EQ("Unable to set 'mid' (TM) as a base to 'top' (TV) as it is in "
              "a transaction!",
              tableMessage(mid));
    // The pending flag opens the way from mid to its bases; p2 is still unset, hence "its
    // ancestor" in the singular.
    mid.d_pending      = true;
    p1.d_inTransaction = true;
    EXPECT_EQ("Unable to set 'mid' (TM) as a base to 'top' (TV) as it and "
              "its ancestor 'p1' (T1) are in a transaction!",
              tableMessage(mid));
    // p1 stays set from the step before. Clearing mid's own flag drops "it and" from the text, and
    // p2 makes the list plural.
    mid.d_inTransaction = false;
    p2.d_inTransaction  = true;
    EXPECT_THAT(tableMessage(mid),
                ::testing::AnyOf(
                    "Unable to set 'mid' (TM) as a base to 'top' (TV) as its "
                    "ancestors 'p1' (T1), 'p2' (T2) are in a transaction!",
                    "Unable to set 'mid' (TM) as a base to 'top' (TV) as its "
                    "ancestors 'p2' (T2), 'p1' (T1) are in a transaction!"));
}

// An object of the graph that is no table (a trigger, say).
class FakeTrigger : public mejgc::Object {
  public:
    explicit FakeTrigger(GraphContext *context) : d_id(context->createNode())
    {
        // Registered like a table, so the walk meets a node whose object cannot be asked for the
        // two transaction flags.
        context->setNodeObject(d_id, this);
    }
    void              detach() override {}
    int               nodeId() const override { return d_id; }
    std::string_view  kindName() const override { return "Trigger"; }
    std::string_view  name() const override { return "trigger"; }
    kyrma::Allocator *allocator() const override { return nullptr; }

  private:
    int d_id;
};

TEST_F(TransactionErrorUtilTest, AParentThatIsNoTableIsPassedOver)
{
    // p1 -> trigger -> top: the trigger is skipped with what lies behind it.
    FakeTrigger trigger(&context);
    context.link(p1.nodeId(), trigger.nodeId());
    context.link(trigger.nodeId(), top.nodeId());
    p1.d_inTransaction = true;
    std::pmr::vector<const mejgc::Table *> found;
    meji::TransactionErrorUtil::collectAncestorsInTransaction(
        &found, context.findNode(top.nodeId()), &context);
    // Both ways to p1 are closed here: mid is not pending, and the trigger is not a table.
    EXPECT_TRUE(found.empty());

    // The table path through mid still reaches p1.
    mid.d_pending = true;
    meji::TransactionErrorUtil::collectAncestorsInTransaction(
        &found, context.findNode(top.nodeId()), &context);
    // Tables are listed once however often they are reached, so this count alone would not rule
    // out the trigger's path; the empty list above does.
    ASSERT_EQ(1u, found.size());
    EXPECT_EQ(&p1, found[0]);
}

TEST_F(TransactionErrorUtilTest, ABaseInTransactionWithTwoAncestors)
{
    mid.d_inTransaction = true;
    mid.d_pending       = true;
    p1.d_inTransaction  = true;
    p2.d_inTransaction  = true;
    EXPECT_THAT(tableMessage(mid),
                ::testing::AnyOf(
                    "Unable to set 'mid' (TM) as a base to 'top' (TV) as it "
                    "and its ancestors 'p1' (T1), 'p2' (T2) are in a "
                    "transaction!",
                    "Unable to set 'mid' (TM) as a base to 'top' (TV) as it "
                    "and its ancestors 'p2' (T2), 'p1' (T1) are in a "
                    "transaction!"));
    // A base pending with nothing found below it still gets the text.
    mid.d_inTransaction = false;
    // mid's pending flag is still set from the start of the test, and it alone now brings about a
    // text, without names.
    p1.d_inTransaction  = false;
    p2.d_inTransaction  = false;
    EXPECT_EQ("Unable to set 'mid' (TM) as a base to 'top' (TV) as its "
              "ancestors are in a transaction!",
              tableMessage(mid));
}

TEST(ArrayArgumentUtilTest, NumbersAndUndefinedAreNoArrays)
{
    const kemd::Datum values[] = {kemd::Datum::createInteger(3),
                                  kemd::Datum::createDouble(1.5),
                                  zuku::DatumUtil::undefined()};
    for (const kemd::Datum &value : values) {
        // A new arena and context for each value: an error left by the previous value would
        // otherwise satisfy the checks for the next.
        kemma::LocalSequentialAllocator<512> arena;
        zukt::CallContext                    context(&arena);
        EXPECT_EQ(nullptr,
                  meji::ArrayArgumentUtil::expectArray(&context, value));
        ASSERT_TRUE(context.hasError());
        EXPECT_EQ("expected an array!", context.pendingError().message());
        EXPECT_EQ(1, context.pendingError().code());
    }
}

TEST(ArrayArgumentUtilTest, OnlyScriptArraysPass)
{
    zukp::TestScriptObject array(zukp::ScriptObject::e_ARRAY);
    // Built without the array kind. Both objects are wrapped in the same sort of datum, so the
    // refusal below rests on the kind of the object itself.
    zukp::TestScriptObject object;
    kemma::LocalSequentialAllocator<512> arena;
    zukt::CallContext      context(&arena);
    EXPECT_EQ(&array, meji::ArrayArgumentUtil::expectArray(
                          &context, zuku::DatumUtil::createScriptObject(&array)));
    // Has to come before the second call, which leaves its error in this same context.
    EXPECT_FALSE(context.hasError());
    EXPECT_EQ(nullptr,
              meji::ArrayArgumentUtil::expectArray(
                  &context, zuku::DatumUtil::createScriptObject(&object)));
    EXPECT_EQ("expected an array!", context.pendingError().message());

    // This form needs no call context: the error comes back as the datum in `result`, with the
    // same code and text as above.
    kemd::ManagedDatum result;
    EXPECT_EQ(nullptr, meji::ArrayArgumentUtil::expectArrayResult(
                           &result, kemd::Datum::createInteger(1)));
    ASSERT_EQ(kemd::Datum::e_ERROR, result.datum().type());
    EXPECT_EQ(1, result.datum().theError().code());
    EXPECT_EQ("expected an array!", result.datum().theError().message());
}

}  // close unnamed namespace
