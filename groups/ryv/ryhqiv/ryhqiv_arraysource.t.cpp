#include <ryhqiv_arraysource.h>

#include <ryhqiv_testarraysource.t.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace ryhqiv_arraysource_t {
namespace {

using ryhqiv::ArraySource;
using ryhqiv::ArraySourceListeners;

// Records what it hears into a shared log; runs `d_action` on each call.
class Recorder : public ryhqiv::ArraySource_Listener {
  public:
    Recorder(std::string name, std::vector<std::string> *log)
    : d_name(std::move(name))
    , d_log_p(log)
    {
    }

    void valuesChanged(ArraySource *, std::uint32_t first, std::uint32_t count) override
    {
        hear("changed " + std::to_string(first) + "+" + std::to_string(count));
    }
    void sourceDestroyed(ArraySource *) override { hear("destroyed"); }
    void rowsInserted(ArraySource *, std::uint32_t, std::uint32_t) override
    {
        hear("inserted");
    }
    bool rowsRemoved(ArraySource *, std::uint32_t, std::uint32_t) override
    {
        hear("removed");
        return d_leaveOnRemoval;
    }
    void rowsMoved(ArraySource *, std::uint32_t, std::uint32_t, std::uint32_t,
                   std::uint32_t, std::uint32_t) override
    {
        hear("moved");
    }

    std::function<void()> d_action;
    bool                  d_leaveOnRemoval = false;

  private:
    void hear(const std::string &what)
    {
        d_log_p->push_back(d_name + ": " + what);
        if (d_action) {
            d_action();
        }
    }

    std::string               d_name;
    std::vector<std::string> *d_log_p;
};

TEST(ArraySourceListenersTest, ListenersAreToldInOrderOnce)
{
    std::vector<std::string> log;
    Recorder                 a("a", &log), b("b", &log);
    ArraySourceListeners     listeners;
    listeners.add(&a);
    listeners.add(&b);
    listeners.add(&a);
    EXPECT_EQ(2u, listeners.size());
    listeners.valuesChanged(nullptr, 3, 2);
    EXPECT_EQ((std::vector<std::string>{"a: changed 3+2", "b: changed 3+2"}), log);
    listeners.remove(&a);
    listeners.remove(&a);
    EXPECT_FALSE(listeners.contains(&a));
    EXPECT_EQ(1u, listeners.size());
}

TEST(ArraySourceListenersTest, ChangesDuringANotificationWaitForItsEnd)
{
    std::vector<std::string> log;
    Recorder                 a("a", &log), b("b", &log), c("c", &log);
    ArraySourceListeners     listeners;
    listeners.add(&a);
    listeners.add(&b);
    // a removes b (not told any more) and adds c (told from the next
    // notification on); a nested notification does not compact.
    bool nested = false;
    a.d_action  = [&] {
        listeners.remove(&b);
        listeners.add(&c);
        if (!nested) {
            nested = true;
            listeners.rowsInserted(nullptr, 0, 1);
            EXPECT_EQ(2u, listeners.size());
        }
    };
    listeners.rowsMoved(nullptr, 0, 1, 2, 0, 3);
    EXPECT_EQ((std::vector<std::string>{"a: moved", "a: inserted", "c: inserted"}),
              log);
    a.d_action = nullptr;
    log.clear();
    listeners.valuesChanged(nullptr, 0, 1);
    EXPECT_EQ((std::vector<std::string>{"a: changed 0+1", "c: changed 0+1"}), log);
}

TEST(ArraySourceListenersTest, ARemovalAnsweredTrueDropsTheListener)
{
    std::vector<std::string> log;
    Recorder                 a("a", &log), b("b", &log);
    a.d_leaveOnRemoval = true;
    ArraySourceListeners listeners;
    listeners.add(&a);
    listeners.add(&b);
    listeners.rowsRemoved(nullptr, 0, 1);
    EXPECT_EQ(1u, listeners.size());
    EXPECT_FALSE(listeners.contains(&a));
    log.clear();
    listeners.rowsRemoved(nullptr, 0, 1);
    EXPECT_EQ((std::vector<std::string>{"b: removed"}), log);
}

TEST(ArraySourceListenersTest, DestructionTellsEveryListenerOnce)
{
    std::vector<std::string> log;
    Recorder                 a("a", &log), b("b", &log);
    auto                    *source = new ryhqiv::TestArraySource;
    source->addListener(&a);
    source->addListener(&b);
    a.d_action = [&] { source->removeListener(&b); };   // no effect any more
    delete source;
    EXPECT_EQ((std::vector<std::string>{"a: destroyed", "b: destroyed"}), log);
}

TEST(ArraySourceChangeSetTest, Intersects)
{
    const ryhqiv::SimpleArraySourceChangeSet rows(3, 5);   // rows 3 and 4
    EXPECT_TRUE(rows.intersects(4, 1));
    EXPECT_TRUE(rows.intersects(0, 4));
    EXPECT_FALSE(rows.intersects(0, 3));
    EXPECT_FALSE(rows.intersects(5, 10));
    EXPECT_FALSE(ryhqiv::ArraySourceNullListener::instance()->rowsRemoved(nullptr, 0, 1));
}

}  // close unnamed namespace
}  // namespace ryhqiv_arraysource_t
