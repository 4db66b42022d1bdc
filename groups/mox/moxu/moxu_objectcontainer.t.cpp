/*
 * Exercises the object container through its public interface: who ends a registered service,
 * which entry a lookup yields, and in what order entries start, stop and go. Services count their
 * own destruction in an int that belongs to the test, so a test can tell when the last reference
 * was dropped. The fixture adds an allocator that counts blocks in use and a log observer, so
 * leaks and exact message texts can be checked. Contract violations are caught by a recorder in an
 * inner block, and the results of the offending calls are checked as well. The order of locals
 * matters, because the container's destructor still stops and destroys whatever is left and may
 * then reach captured variables.
 */
#include <moxu_objectcontainer.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>

#include <kyrma_managedptr.h>
#include <kyrma_sharedptrutil.h>
#include <kyrma_testallocator.h>
#include <kyrs_violationrecorder.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using moxu::ObjectContainer;

// Adds one to the caller's counter when it is destroyed, so the counter must outlive the service.
// With a null pointer the destruction goes uncounted.
struct Service {
    explicit Service(int *destroyed = nullptr) : d_destroyed_p(destroyed) {}
    virtual ~Service()
    {
        if (d_destroyed_p) {
            ++*d_destroyed_p;
        }
    }
    int *d_destroyed_p;
};

// A derived type with its own type identity: the container does not find it when asked for Service
// unless it was also registered as one. It inherits the constructor and the counting destructor.
struct Special : Service {
    using Service::Service;
};

// Unrelated to Service, for lookups that must tell types apart or find nothing.
struct Other {
    int d_value = 7;
};

// Captures the container's records from TRACE up.
class ObjectContainerTest : public ::testing::Test {
  protected:
    ObjectContainerTest()
    : d_manager(&d_observer, levels())
    {}

    // Called from the constructor's initializer list, so it is static and touches no member. The
    // TRACE thresholds matter because the container logs its progress at DEBUG, which the observer
    // has to receive.
    static kivl_LoggerManagerConfiguration levels()
    {
        kivl_LoggerManagerConfiguration result;
        result.setDefaultThresholdLevels(kivl_Severity::e_TRACE,
                                         kivl_Severity::e_TRACE, 0, 0);
        return result;
    }

    // Keeps just the container's own category, so records from other categories cannot upset
    // comparisons of exact texts or counts.
    std::vector<std::string> messages() const
    {
        std::vector<std::string> result;
        for (const kivl_TestObserver::Publication &p :
             d_observer.publications()) {
            if (p.category == "MOXU.OBJECTCONTAINER") {
                result.push_back(p.message);
            }
        }
        return result;
    }

    // The order of these members counts: the manager is constructed with the observer's address,
    // so the observer comes first and is destroyed after it.
    kyrma::TestAllocator d_allocator;
    kivl_TestObserver    d_observer;
    kivl_LoggerManager   d_manager;
};

// Walks through the ways a service can be held: lent, co-owned, owned and null. The deciding check
// in each case is whether the destruction counter moves when the container lets go.
TEST_F(ObjectContainerTest, OwnershipRows)
{
    int     lentDestroyed = 0, sharedDestroyed = 0, ownedDestroyed = 0;
    Service lent(&lentDestroyed);
    std::shared_ptr<Service> shared =
                               std::make_shared<Service>(&sharedDestroyed);
    // Declared outside the block so that it outlives the container and can hold the last reference
    // to the owned service.
    kyrma::ManagedPtr<Service> kept;
    {
        ObjectContainer container(&d_allocator);
        container.addObject<Service>(
            "lent", kyrma::ManagedPtr<Service>(&lent, nullptr, nullptr));
        // A co-owned service handed in both ways: as a shared pointer and
        // as a managed pointer made from one.
        container.addObject<Service>("shared", shared);
        container.addObject<Service>(
            "coOwned", kyrma::SharedPtrUtil::toManaged(shared, &d_allocator));
        // Three owners: the local variable, the proxy made from the shared pointer, and the proxy
        // made from the managed pointer. The last one joins the existing count instead of starting
        // a second one.
        EXPECT_EQ(3, shared.use_count());
        container.addObject<Service>(
            "owned",
            kyrma::ManagedPtrUtil::make<Service>(&d_allocator, &ownedDestroyed));
        container.addObject<Service>("null", kyrma::ManagedPtr<Service>());
        // The null service counts too: its proxy takes a place in the start order although it
        // holds no object.
        EXPECT_EQ(5, container.numOrdered());

        kyrma::ManagedPtr<Service> lentFound =
                                   container.getObject<Service>("lent");
        EXPECT_EQ(&lent, lentFound.get());
        EXPECT_TRUE(kyrma::SharedPtrUtil::isLent(lentFound));

        {
            kyrma::ManagedPtr<Service> found =
                                   container.lookupObject<Service>("shared");
            EXPECT_EQ(shared.get(), found.get());
            // The managed pointer found by the lookup is a fourth reference; it goes at the end of
            // this block and the count returns to 3.
            EXPECT_EQ(4, shared.use_count());
        }
        EXPECT_EQ(3, shared.use_count());

        kept = container.getObject<Service>("owned");
        EXPECT_TRUE(kept);
        EXPECT_FALSE(kyrma::SharedPtrUtil::isLent(kept));

        {
            // The name "null" is registered, but its proxy holds an empty pointer, and a required
            // lookup judges by the object, so this counts as not found.
            kyrs::ViolationRecorder violations;
            EXPECT_FALSE(container.getObject<Service>("null"));
            ASSERT_EQ(1, violations.count());
            EXPECT_EQ("false && \"Object not found.\"", violations.texts()[0]);
        }

        container.stopAll();
        container.destroyAll();
        EXPECT_EQ(1, shared.use_count());
        // The caller's reference keeps the owned service past the container.
        EXPECT_EQ(0, ownedDestroyed);
        EXPECT_FALSE(container.lookupObject<Service>("owned"));
    }
    EXPECT_EQ(0, lentDestroyed);
    EXPECT_EQ(0, sharedDestroyed);
    EXPECT_EQ(1, shared.use_count());
    EXPECT_EQ(0, ownedDestroyed);
    kept.reset();
    EXPECT_EQ(1, ownedDestroyed);
    // Reaches zero only after `kept` is reset, because the owned service itself was allocated from
    // this allocator.
    EXPECT_EQ(0, d_allocator.numBlocksInUse());
}

TEST_F(ObjectContainerTest, OwnedServiceEndsWithContainer)
{
    int destroyed = 0;
    {
        ObjectContainer container(&d_allocator);
        container.addObject<Service>(
            "owned", kyrma::ManagedPtrUtil::make<Service>(&d_allocator,
                                                          &destroyed));
    }
    EXPECT_EQ(1, destroyed);
    EXPECT_EQ(0, d_allocator.numBlocksInUse());
}

// Registration takes over an owned service even when it fails, so the service must end during the
// failed call, while a lent one must survive it.
TEST_F(ObjectContainerTest, FailedRegistrationEndsOwnedLeavesLent)
{
    int     ownedDestroyed = 0, lentDestroyed = 0;
    Service lent(&lentDestroyed);
    {
        // A separate allocator for the service, so that its creation is not tied to the limit set
        // on the container's allocator and its release can be checked on its own.
        kyrma::TestAllocator objects;
        ObjectContainer      container(&d_allocator);
        kyrma::ManagedPtr<Service> owned =
                 kyrma::ManagedPtrUtil::make<Service>(&objects, &ownedDestroyed);
        d_allocator.setAllocationLimit(0);
        EXPECT_ANY_THROW(container.addObject<Service>("owned",
                                                       std::move(owned)));
        EXPECT_EQ(1, ownedDestroyed);
        EXPECT_EQ(0, objects.numBlocksInUse());
        EXPECT_ANY_THROW(container.addObject<Service>(
            "lent", kyrma::ManagedPtr<Service>(&lent, nullptr, nullptr)));
        // Lifts the limit again before the container is used further; neither failed call may have
        // left an entry in the start order.
        d_allocator.setAllocationLimit(-1);
        EXPECT_EQ(0, container.numOrdered());
    }
    EXPECT_EQ(0, lentDestroyed);
    EXPECT_EQ(0, d_allocator.numBlocksInUse());
}

// An alias adds a second entry under the same name, of type Service, but no second place in the
// start order, so the object is started and stopped once.
TEST_F(ObjectContainerTest, AliasIsNamedTypedButNotOrdered)
{
    int destroyed = 0;
    {
        std::shared_ptr<Special> dispatcher =
                                  std::make_shared<Special>(&destroyed);
        ObjectContainer container(&d_allocator);
        // `registerAs` returns the proxy it was called on, so this is the Special proxy, the one
        // with a place in the start order, and not the alias.
        moxu::ObjectContainerObjectProxy<Special> &proxy =
            container.addObject<Special>("dispatcher", dispatcher)
                .registerAs<Service>();
        std::vector<std::string> stops;
        proxy.setStopFunction([&] { stops.push_back("dispatcher"); });

        EXPECT_EQ(2, container.numNamed("dispatcher"));
        EXPECT_EQ(1, container.numOrdered());
        EXPECT_EQ(0, proxy.index());
        // A single record, although two entries were made: the alias is added quietly.
        EXPECT_EQ(std::vector<std::string>{"Added 'dispatcher'"}, messages());

        EXPECT_EQ(dispatcher.get(), container.getObject<Service>().get());
        EXPECT_EQ(dispatcher.get(),
                  container.getObject<Special>("dispatcher").get());
        EXPECT_EQ(dispatcher.get(),
                  container.getObject<Service>("dispatcher").get());

        // An entry without a start function still counts as started, which is why its stop
        // function runs below. The explicit `stopAll` has to come before the block ends: `stops`
        // is declared after the container and so is gone when the container's destructor stops
        // what is still running.
        EXPECT_EQ(0, container.startAll());
        container.stopAll();
        EXPECT_EQ(std::vector<std::string>{"dispatcher"}, stops);
        // Drops the test's own reference; the original proxy and the alias share ownership and
        // keep the object until the container ends, and it is then destroyed once.
        dispatcher.reset();
        EXPECT_EQ(0, destroyed);
    }
    EXPECT_EQ(1, destroyed);
    EXPECT_EQ(0, d_allocator.numBlocksInUse());
}

TEST_F(ObjectContainerTest, RegisterAsCarriesEveryName)
{
    ObjectContainer container(&d_allocator);
    auto special = std::make_shared<Special>();
    moxu::ObjectContainerObjectProxy<Special> &proxy =
                                   container.addObject<Special>("a", special);
    // `addName` changes the proxy's list alone and not the container's name table. `registerAs`
    // then reads that list, so the Service alias is entered under both "a" and "b", while the
    // Special entry stays under "a".
    proxy.addName("b");
    proxy.registerAs<Service>();
    EXPECT_EQ(special.get(), container.findByName<Service>("a").get());
    EXPECT_EQ(special.get(), container.findByName<Service>("b").get());
    EXPECT_FALSE(container.findByName<Special>("b"));  // only added to B
}

// Checks both the violation raised and the result that still comes back, since callers get a value
// even after a broken contract.
TEST_F(ObjectContainerTest, ContractViolations)
{
    ObjectContainer container(&d_allocator);
    auto first = std::make_shared<Service>(), second = std::make_shared<Service>();
    container.addObject<Service>("timerService", first);
    container.addObject<Service>("reliableTimerService", second);
    {
        kyrs::ViolationRecorder violations;
        // Two entries have this type, so the search by type raises "unique" and yields the one
        // registered first. Searching by name, as below, is unambiguous and adds no violation.
        EXPECT_EQ(first.get(), container.lookupObject<Service>().get());
        EXPECT_EQ(std::vector<std::string>{"unique"}, violations.texts());
        EXPECT_EQ(second.get(),
                  container.getObject<Service>("reliableTimerService").get());
        EXPECT_EQ(1, violations.count());
    }
    {
        kyrs::ViolationRecorder violations;
        container.addObject<Service>("timerService", second);
        EXPECT_EQ(std::vector<std::string>{"numExisting == 0"},
                  violations.texts());
    }
    {
        kyrs::ViolationRecorder violations;
        // Baseline for the record counts below, as the registrations above have already logged.
        const std::size_t before = messages().size();
        EXPECT_FALSE(container.lookupObject<Other>());
        EXPECT_FALSE(container.lookupObject<Service>("missing"));
        EXPECT_EQ(0, violations.count());
        EXPECT_EQ(before, messages().size());  // optional lookups are quiet

        EXPECT_FALSE(container.getObject<Other>());
        EXPECT_FALSE(container.getObject<Service>("missing"));
        EXPECT_EQ(2, violations.count());
        EXPECT_EQ("false && \"Object not found.\"", violations.texts()[1]);
        // One record for each of the two failed required lookups.
        ASSERT_EQ(before + 2, messages().size());
        EXPECT_EQ("ObjectContainer Error:\n", messages().back());

        // Switching reporting off silences the log record but not the contract violation: the
        // violation count goes from 2 to 3 while the message count stays.
        container.setErrorReporting(false);
        EXPECT_FALSE(container.getObject<Other>());
        EXPECT_EQ(3, violations.count());
        EXPECT_EQ(before + 2, messages().size());
    }
}

TEST_F(ObjectContainerTest, FindByNameChoosesTheType)
{
    ObjectContainer container(&d_allocator);
    auto service = std::make_shared<Service>();
    auto other   = std::make_shared<Other>();
    container.addObject<Service>("x", service);
    // The name "x" is already taken, so the proxy is added with `quiet` set, which skips the check
    // that the name is free.
    container.add("x",
                  std::make_shared<moxu::ObjectContainerObjectProxy<Other>>(
                      "x", other, &container, &d_allocator),
                  true);
    EXPECT_EQ(other.get(), container.findByName<Other>("x").get());
    EXPECT_EQ(service.get(), container.findByName<Service>("x").get());
    // Special derives from Service, yet the Service entry does not match: types are compared for
    // identity, not for convertibility.
    EXPECT_FALSE(container.findByName<Special>("x"));
}

// A lookup climbs from child to parent to grandparent and stops at the first container that has a
// match.
TEST_F(ObjectContainerTest, LookupsContinueInParent)
{
    ObjectContainer grandParent(&d_allocator), parent(&d_allocator),
        child(&d_allocator);
    parent.setParent(&grandParent);
    child.setParent(&parent);
    auto top = std::make_shared<Other>();
    auto mid = std::make_shared<Service>();
    grandParent.addObject<Other>("other", top);
    parent.addObject<Service>("service", mid);
    EXPECT_EQ(top.get(), child.getObject<Other>().get());
    EXPECT_EQ(top.get(), child.lookupObject<Other>("other").get());
    EXPECT_EQ(mid.get(), child.findByType<Service>().get());

    auto near = std::make_shared<Service>();
    child.addObject<Service>("service", near);
    // The child's own entry now hides the parent's entry of the same name, and the parent still
    // answers with its own.
    EXPECT_EQ(near.get(), child.findByName<Service>("service").get());
    EXPECT_EQ(mid.get(), parent.findByName<Service>("service").get());
}

TEST_F(ObjectContainerTest, StartStopDestroyOrder)
{
    std::vector<std::string> events;
    ObjectContainer          container(&d_allocator);
    // Declared after the container, so these counters disappear before it does. The explicit
    // `destroyAll` below must therefore run while they still exist, because each service writes to
    // its counter as it ends.
    int                      destroyed[3] = {0, 0, 0};
    auto add = [&](const char *name, int index, bool withStop) {
        auto &proxy = container.addObject<Service>(
            name, kyrma::ManagedPtrUtil::make<Service>(&d_allocator,
                                                       &destroyed[index]));
        // `name` is captured by value because it is a parameter of this lambda, while the start
        // function is called long after `add` has returned.
        proxy.setStartFunction([&events, name] {
            events.push_back(std::string("start ") + name);
            return 0;
        });
        if (withStop) {
            proxy.setStopFunction([&events, name] {
                events.push_back(std::string("stop ") + name);
            });
        }
    };
    add("first", 0, true);
    add("second", 1, false);
    EXPECT_EQ(0, container.startAll());
    // A repeated start skips entries already started, and after "third" is added only that one
    // starts, so each name appears once in the events.
    EXPECT_EQ(0, container.startAll());
    EXPECT_EQ(2, container.numStarted());
    add("third", 2, true);
    EXPECT_EQ(0, container.startAll());
    EXPECT_EQ((std::vector<std::string>{"start first", "start second",
                                        "start third"}),
              events);
    events.clear();
    container.stopAll();
    container.stopAll();
    // "second" has no stop function and is passed over without an event, and the second `stopAll`
    // finds nothing left to stop.
    EXPECT_EQ((std::vector<std::string>{"stop third", "stop first"}), events);
    container.destroyAll();
    EXPECT_EQ(1, destroyed[0]);
    EXPECT_EQ(1, destroyed[1]);
    EXPECT_EQ(1, destroyed[2]);
    std::vector<std::string> all = messages();
    // The last three records come from `destroyAll`. They name "second" too, as having no stop
    // function does not exempt an entry from destruction.
    std::vector<std::string> tail(all.end() - 3, all.end());
    EXPECT_EQ((std::vector<std::string>{"Destroying 'third'...",
                                        "Destroying 'second'...",
                                        "Destroying 'first'..."}),
              tail);
}

TEST_F(ObjectContainerTest, FailedStartStopsThoseBefore)
{
    std::vector<std::string> events;
    ObjectContainer          container(&d_allocator);
    const char *names[] = {"one", "two", "three"};
    for (int i = 0; i < 3; ++i) {
        auto &proxy = container.addObject<Other>(
                                     names[i], std::make_shared<Other>());
        const char *name = names[i];
        proxy.setStartFunction([&events, name, i] {
            events.push_back(std::string("start ") + name);
            // The third entry fails with 3. `startAll` itself returns -1, and the 3 is seen only
            // in the log record checked below.
            return i == 2 ? 3 : 0;
        });
        proxy.setStopFunction([&events, name] {
            events.push_back(std::string("stop ") + name);
        });
    }
    EXPECT_EQ(-1, container.startAll());
    // "three" was called but never counted as started, so it gets no stop; the two before it are
    // stopped in reverse order.
    EXPECT_EQ((std::vector<std::string>{"start one", "start two",
                                        "start three", "stop two",
                                        "stop one"}),
              events);
    EXPECT_EQ(0, container.numStarted());
    std::vector<std::string> all = messages();
    EXPECT_NE(all.end(), std::find(all.begin(), all.end(),
                                   "'three' failed to start.  Ret: 3"));
    EXPECT_NE(all.end(),
              std::find(all.begin(), all.end(), "Starting 'one'..."));
    EXPECT_NE(all.end(),
              std::find(all.begin(), all.end(), "Stopping 'two'..."));
}

TEST_F(ObjectContainerTest, ImportedObjectsStayWithTheirOwner)
{
    int destroyed = 0;
    // Held by pointer so that the test can end the owner explicitly, after the importer is gone.
    auto owner    = std::make_unique<ObjectContainer>(&d_allocator);
    bool started  = false;
    owner->addObject<Service>(
              "svc", kyrma::ManagedPtrUtil::make<Service>(&d_allocator,
                                                          &destroyed))
        .setStartFunction([&] {
            started = true;
            return 0;
        });
    {
        ObjectContainer importer(&d_allocator);
        EXPECT_EQ(0, importer.importObject(*owner, "svc", "alias"));
        EXPECT_EQ(-1, importer.importObject(*owner, "missing"));
        // An import takes no place in the start order, so `startAll` on the importer has nothing
        // to do, returns 0 and leaves the service unstarted.
        EXPECT_EQ(0, importer.numOrdered());
        EXPECT_TRUE(importer.findByName<Service>("alias"));
        // `has` matches names byte for byte, imports included, and does
        // not look in the source.
        EXPECT_TRUE(importer.has("alias"));
        EXPECT_FALSE(importer.has("svc"));
        EXPECT_FALSE(importer.has("Alias"));
        EXPECT_FALSE(importer.has(""));
        EXPECT_TRUE(owner->has("svc"));
        EXPECT_EQ(0, importer.startAll());
        EXPECT_FALSE(started);
    }
    // The importer's end leaves the service alive and still registered with its owner; it ends
    // when the owner is reset.
    EXPECT_EQ(0, destroyed);
    EXPECT_TRUE(owner->findByName<Service>("svc"));
    owner.reset();
    EXPECT_EQ(1, destroyed);
}

}  // namespace
