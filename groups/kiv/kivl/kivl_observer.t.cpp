/*
 * Checks the observer base class through a small observer and a link that record what reaches
 * them. One group of tests follows a record from the handle form to the record form, overridden or
 * not. The last follows links from attachment to the observer's destruction, which must notify
 * just those still attached.
 */
#include <kivl_observer.h>

#include <kivl_context.h>
#include <kivl_record.h>

#include <kyrs_violationrecorder.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Overrides only the older record form.
class RecordFormObserver : public kivl_Observer {
  public:
    using kivl_Observer::publish;
    // Overriding one overload hides the other by name, so the using-declaration keeps the handle
    // form callable on this class.
    void publish(const kivl_Record &record, const kivl_Context &context) override
    {
        d_messages.push_back(record.fixedFields().message());
        d_contexts.push_back(context);
    }
    std::vector<std::string>  d_messages;
    std::vector<kivl_Context> d_contexts;
};

// Records what it was told about the observer it is attached to.
class TestLink : public kivl_ObserverLink {
  public:
    ~TestLink() override
    {
        // The base destructor asserts that the link is detached, so the derived one detaches
        // first, under the guard; after the observer has gone this does nothing.
        kivl_ObserverLink::Guard guard;
        detach();
    }
    std::vector<kivl_Observer *> d_destroyed;

  private:
    void observerDestroyed(kivl_Observer *observer) override
    {
        d_destroyed.push_back(observer);
    }
};

TEST(ObserverTest, HandleFormForwardsToTheRecordForm)
{
    RecordFormObserver observer;
    auto record = std::make_shared<kivl_Record>();
    record->fixedFields().setMessage("hello");
    const kivl_Context context(kivl_Transmission::e_TRIGGER, 2, 5);
    observer.publish(kivl_RecordHandle(record), context);
    ASSERT_EQ(1u, observer.d_messages.size());
    EXPECT_EQ("hello", observer.d_messages[0]);
    EXPECT_EQ(context, observer.d_contexts[0]);
}

TEST(ObserverTest, BaseRecordFormIsAContractViolation)
{
    kyrs::ViolationRecorder violations;
    kivl_Observer           observer;
    kivl_Record             record;
    // The handle form forwards to the base record form, giving the first violation; the direct
    // call below gives the second.
    observer.publish(kivl_RecordHandle(std::make_shared<kivl_Record>()),
                     kivl_Context());
    observer.publish(record, kivl_Context());
    observer.releaseRecords();  // does nothing
    ASSERT_EQ(2, violations.count());
    EXPECT_EQ("false", violations.texts()[0]);
    EXPECT_EQ("kivl_observer.cpp", violations.files()[0]);
}

TEST(ObserverTest, DestroyedObserverTellsEveryAttachedLink)
{
    TestLink kept;
    TestLink dropped;
    TestLink never;
    kivl_Observer *address;
    {
        auto observer = std::make_unique<kivl_Observer>();
        address = observer.get();
        {
            kivl_ObserverLink::Guard guard;
            kept.attach(observer.get());
            dropped.attach(observer.get());
            // Links are added at the head, so the list is dropped, then kept; this removes the
            // head and leaves kept as the new one.
            dropped.detach();
        }
        EXPECT_EQ(address, kept.observer());
        EXPECT_EQ(nullptr, dropped.observer());
    }
    // The observer died with the inner scope, while the links outlive it.
    ASSERT_EQ(1u, kept.d_destroyed.size());
    EXPECT_EQ(address, kept.d_destroyed[0]);
    EXPECT_EQ(nullptr, kept.observer());
    EXPECT_TRUE(dropped.d_destroyed.empty());
    EXPECT_TRUE(never.d_destroyed.empty());
}

}  // close unnamed namespace
