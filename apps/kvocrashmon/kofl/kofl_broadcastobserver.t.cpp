/*
 * Tests the fan-out with observers that record what they receive: registration under unique names,
 * delivery of record and context, the order of steps when deregistering, and the failure of a
 * publish form that the base class does not implement.
 */
#include <kvocrashmon/kofl/kofl_broadcastobserver.h>

#include <kvocrashmon/kofl/kofl_context.h>
#include <kvocrashmon/kofl/kofl_record.h>
#include <kvocrashmon/kofl/kofl_testobserver.h>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

namespace test_broadcastobserver {

using namespace kvocrashmon::kofl;

// Returns the record as const, the form that publish takes; each call makes a new one.
std::shared_ptr<const Record> recordWithMessage(const char *message)
{
    auto record = std::make_shared<Record>();
    record->setMessage(message);
    record->setCategory("C");
    record->setSeverity(Severity::e_INFO);
    return record;
}

TEST(BroadcastObserverTest, PublishesToEveryNamedObserver)
{
    BroadcastObserver root;
    auto              first  = std::make_shared<TestObserver>();
    auto              second = std::make_shared<TestObserver>();
    auto              other  = std::make_shared<TestObserver>();
    EXPECT_EQ(0, root.registerObserver("first", first));
    EXPECT_EQ(0, root.registerObserver("second", second));
    EXPECT_EQ(1, root.registerObserver("first", other)) << "the name is taken";
    EXPECT_EQ(0, root.registerObserver("First", other)) << "names are case-sensitive";
    EXPECT_EQ(first, root.findObserver("first"));
    EXPECT_EQ(nullptr, root.findObserver("third"));
    EXPECT_EQ(3, root.numRegisteredObservers());

    root.publish(recordWithMessage("m"), Context(Transmission::e_TRIGGER, 2, 5));
    // The observer called other was refused once and accepted once, so exactly one publication
    // shows that the refused attempt left nothing behind.
    for (const auto &observer : {first, second, other}) {
        ASSERT_EQ(1, observer->numPublications());
        EXPECT_EQ("m", observer->publication(0).d_message);
        EXPECT_EQ(Context(Transmission::e_TRIGGER, 2, 5), observer->publication(0).d_context);
    }
    root.releaseRecords();
    EXPECT_EQ(1, first->numReleases());
}

TEST(BroadcastObserverTest, DeregisteringReleasesEachObserverOutOfTheMap)
{
    BroadcastObserver root;
    auto              a = std::make_shared<TestObserver>();
    auto              b = std::make_shared<TestObserver>();
    root.registerObserver("a", a);
    root.registerObserver("b", b);
    for (const auto &[name, observer] : {std::pair{"a", a}, std::pair{"b", b}}) {
        // The hook runs inside releaseRecords and looks its own name up in the root. Null shows
        // that the entry is already gone, and the look-up takes the read lock, so it could not
        // finish if the write lock were still held. The name is copied by an init capture because
        // C++17 does not let a lambda capture a structured binding directly.
        observer->setReleaseHook([&root, name = name]() { EXPECT_EQ(nullptr, root.findObserver(name)); });
    }
    root.deregisterAllObservers();
    EXPECT_EQ(1, a->numReleases());
    EXPECT_EQ(1, b->numReleases());
    EXPECT_EQ(0, root.numRegisteredObservers());
    // The copies made for the loop above ended with it, so only the local pointer is left to
    // count.
    EXPECT_EQ(1, a.use_count()) << "the root dropped its pointer";

    // The destructor deregisters too.
    auto c = std::make_shared<TestObserver>();
    {
        BroadcastObserver scoped;
        scoped.registerObserver("c", c);
    }
    EXPECT_EQ(1, c->numReleases());
}

TEST(BroadcastObserverTest, UnimplementedByReferenceFormIsAContractFailure)
{
    Observer plain;
    // The failed assertion aborts the process, so EXPECT_EXIT runs the call in a child process and
    // checks its signal and its error output.
    Record   record;
    EXPECT_EXIT(plain.publish(record, Context(Transmission::e_PASSTHROUGH, 0, 1)),
                ::testing::KilledBySignal(SIGABRT), "Assertion failed: false");
}

}  // namespace test_broadcastobserver
