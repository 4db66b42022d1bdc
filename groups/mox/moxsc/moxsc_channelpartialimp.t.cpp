// Observer registration, notification order and user-data ownership of the
// shared channel part.

#include <moxsc_channelpartialimp.h>

#include <moxsc_channelstateobserver.h>

#include <kuwb_blob.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// A channel that only exposes the notifications.
class PartialChannel : public moxsc::ChannelPartialImp {
  public:
    int read(moxsc::Status *, int, const ReadCallback &,
             const kyrs::TimeInterval &) override
    {
        // Reports success without keeping the callback, which therefore never runs.
        return 0;
    }
    int write(moxsc::Status *, const kuwb::Blob &, int) override { return 0; }
    void cancelRead() override {}
    void close() override {}
    std::string peerUri() const override { return "tcp://peer:1"; }
    // record() expects this same number from the channel it is handed.
    int sourceId() const override { return 4; }

    using ChannelPartialImp::notifyChannelDown;
    using ChannelPartialImp::notifyHighWatermark;
    using ChannelPartialImp::notifyLowWatermark;
};

// Records "<name>:<event>:<owner>" for every notification.
class Recorder : public moxsc::ChannelStateObserver {
  public:
    // Several recorders share one `log`, so its order shows the order of calls across observers;
    // the log must outlive them.
    Recorder(std::string name, std::vector<std::string> *log)
    : d_name(std::move(name)), d_log_p(log)
    {
    }

    void onChannelDown(moxsc::Channel *channel, void *owner) override
    {
        // Logged before the registration below, so this entry precedes that of the observer added
        // here.
        record("down", channel, owner);
        if (d_toAdd) {
            moxsc::ChannelStateObserver *add = d_toAdd;
            // Cleared so that a later channel-down does not register the same observer again.
            d_toAdd = nullptr;
            // Runs while notify() still holds the channel's mutex, which works only because that
            // mutex is recursive.
            channel->addObserver(add, nullptr);
        }
    }
    void onHighWatermark(moxsc::Channel *channel, void *owner) override
    {
        record("high", channel, owner);
    }
    void onLowWatermark(moxsc::Channel *channel, void *owner) override
    {
        record("low", channel, owner);
    }

    // Registers `observer` from inside the next channel-down notification.
    moxsc::ChannelStateObserver *d_toAdd = nullptr;

  private:
    // `owner` must be null or point to a std::string, since the cast from void is unchecked. Null
    // is logged as "-", so recorder b without an owner gives "b:down:-".
    void record(const char *event, moxsc::Channel *channel, void *owner)
    {
        EXPECT_EQ(4, channel->sourceId());
        d_log_p->push_back(d_name + ":" + event + ":" +
                           (owner ? *static_cast<std::string *>(owner)
                                  : std::string("-")));
    }

    std::string               d_name;
    std::vector<std::string> *d_log_p;
};

// Counts its destructions.
struct Counted {
    // `count` must outlive the object, because the destructor writes through it.
    explicit Counted(int *count) : d_count_p(count) {}
    ~Counted() { ++*d_count_p; }
    int *d_count_p;
};

TEST(ChannelPartialImpTest, ObserversInRegistrationOrderWithOwners)
{
    std::vector<std::string> log;
    // Declared outside the channel's block, so the recorders outlive the channel, which holds only
    // raw pointers to them.
    Recorder                 a("a", &log), b("b", &log), c("c", &log);
    // A weak pointer, so that watching the owner does not itself keep it alive.
    std::weak_ptr<void>      ownerWatch;
    {
        PartialChannel channel;
        auto           owner = std::make_shared<std::string>("ownerA");
        ownerWatch           = owner;
        channel.addObserver(&a, owner);
        // From here on the channel's entry holds the only strong reference to the owner.
        owner.reset();
        channel.addObserver(&b, nullptr);
        channel.addObserver(&c, std::make_shared<std::string>("ownerC"));
        EXPECT_FALSE(ownerWatch.expired()) << "the owner lives with its entry";

        channel.notifyChannelDown();
        channel.notifyHighWatermark();
        channel.notifyLowWatermark();
        EXPECT_EQ((std::vector<std::string>{
                      "a:down:ownerA", "b:down:-", "c:down:ownerC",
                      "a:high:ownerA", "b:high:-", "c:high:ownerC",
                      "a:low:ownerA", "b:low:-", "c:low:ownerC"}),
                  log);

        log.clear();
        channel.removeObserver(&b);
        channel.removeObserver(&b);   // not registered: nothing happens
        EXPECT_EQ(2, channel.numObservers());
        // Erasing the middle entry keeps the others in order, so a is still called before c.
        channel.notifyLowWatermark();
        EXPECT_EQ((std::vector<std::string>{"a:low:ownerA", "c:low:ownerC"}),
                  log);
        // The erased entry held the last reference, so the owner goes now, while the channel is
        // still alive.
        channel.removeObserver(&a);
        EXPECT_TRUE(ownerWatch.expired()) << "removal releases the owner";
    }
}

TEST(ChannelPartialImpTest, ObserverAddedDuringNotificationIsCalledToo)
{
    std::vector<std::string> log;
    Recorder                 first("first", &log), late("late", &log);
    first.d_toAdd = &late;
    PartialChannel channel;
    channel.addObserver(&first, nullptr);
    // The loop starts with one entry. While index 0 runs, `first` appends `late` at index 1, so
    // the next size check reads 2 and the loop goes on.
    channel.notifyChannelDown();
    // The size is read again at each step, so the late one sees this event.
    EXPECT_EQ((std::vector<std::string>{"first:down:-", "late:down:-"}), log);
    EXPECT_EQ(2, channel.numObservers());
}

TEST(ChannelPartialImpTest, UserDataIsDestroyedExactlyOnce)
{
    // Each counter tallies the destructions of the objects built with it: `first` reaches 1 on
    // replacement and 2 when the channel dies holding another such object, `second` reaches 1 when
    // null is set.
    int first = 0, second = 0;
    {
        PartialChannel channel;
        EXPECT_EQ(nullptr, channel.userData());
        kyrma::ManagedPtr<Counted> one =
            kyrma::ManagedPtrUtil::make<Counted>(nullptr, &first);
        // Taken before the move hands over ownership, to compare with what userData() returns.
        Counted *raw = one.get();
        channel.setUserData(std::move(one));
        EXPECT_EQ(raw, channel.userData());

        channel.setUserData(
            kyrma::ManagedPtrUtil::make<Counted>(nullptr, &second));
        // The replaced object is already gone when setUserData() returns, while its successor is
        // untouched.
        EXPECT_EQ(1, first);
        EXPECT_EQ(0, second);

        channel.setUserData(nullptr);
        EXPECT_EQ(1, second);
        EXPECT_EQ(nullptr, channel.userData());

        // Left installed on purpose, so that the channel has an object to destroy at the end of
        // the block.
        channel.setUserData(
            kyrma::ManagedPtrUtil::make<Counted>(nullptr, &first));
    }
    EXPECT_EQ(2, first) << "the channel's destruction frees its user data";
    EXPECT_EQ(1, second);
}

}  // namespace
