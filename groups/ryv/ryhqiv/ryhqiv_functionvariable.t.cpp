#include <ryhqiv_functionvariable.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using ryhqiv::FunctionParametricVariable_ChangeListener;
using ryhqiv::FunctionParametricVariablePartialImpl;

// Records every call of the two operations left to subclasses; an
// evaluation fails when its first argument is negative.
class PartialRecorder final : public FunctionParametricVariablePartialImpl {
  public:
    explicit PartialRecorder(std::vector<std::string> *log,
                      kyrma::Allocator         *allocator = nullptr)
    : FunctionParametricVariablePartialImpl(allocator)
    , d_log_p(log)
    {
    }

  protected:
    bool doEvaluate(kemd::ManagedDatum *result,
                    const kemd::Datum  *arguments,
                    std::size_t,
                    Listener *) override
    {
        const double x = arguments[0].theDouble();
        d_log_p->push_back("evaluate " + std::to_string(int(x)));
        result->adopt(kemd::Datum::createDouble(x));
        return x >= 0;
    }

    void doRemoveListener(Listener *) override
    {
        d_log_p->push_back("remove");
    }

  private:
    std::vector<std::string> *d_log_p;
};

struct ParametricListener final : FunctionParametricVariable_ChangeListener {
    void valueChanged(const kemd::Datum &) override {}
    void gone() override { ++d_gone; }
    int  d_gone = 0;
};

class PartialImplTest : public ::testing::Test {
  protected:
    bool evaluate(PartialRecorder *variable, double x, ParametricListener *listener)
    {
        const kemd::Datum  argument = kemd::Datum::createDouble(x);
        kemd::ManagedDatum result;
        return variable->evaluate(&result, &argument, 1, listener);
    }

    std::vector<std::string> d_log;
    ParametricListener       d_listener;
};

TEST_F(PartialImplTest, ReEvaluationReplacesTheSubscription)
{
    PartialRecorder variable(&d_log);
    variable.addListener(&d_listener);
    EXPECT_TRUE(variable.isFree(&d_listener));
    EXPECT_TRUE(evaluate(&variable, 1, &d_listener));
    EXPECT_FALSE(variable.isFree(&d_listener));
    EXPECT_TRUE(evaluate(&variable, 2, &d_listener));
    EXPECT_EQ((std::vector<std::string>{"evaluate 1", "remove", "evaluate 2"}),
              d_log)
        << "a free listener has nothing to drop; a subscribed one has";
}

TEST_F(PartialImplTest, AFailedEvaluationLeavesTheListenerFree)
{
    PartialRecorder variable(&d_log);
    EXPECT_FALSE(evaluate(&variable, -1, &d_listener));
    EXPECT_TRUE(variable.isFree(&d_listener));
    variable.removeListener(&d_listener);
    EXPECT_FALSE(variable.isFree(&d_listener));
    EXPECT_EQ((std::vector<std::string>{"remove", "evaluate -1"}), d_log)
        << "unknown at first (not free), then free: removal drops no "
           "subscription";
}

TEST_F(PartialImplTest, RemovingAnUnknownListenerAsksTheSubclass)
{
    PartialRecorder variable(&d_log);
    variable.removeListener(&d_listener);
    EXPECT_EQ(std::vector<std::string>{"remove"}, d_log);
}

TEST_F(PartialImplTest, DestructionTellsTheFreeListenersGone)
{
    kyrma::TestAllocator allocator;
    ParametricListener   subscribed, free;
    {
        PartialRecorder variable(&d_log, &allocator);
        variable.addListener(&free);
        variable.addListener(&subscribed);
        EXPECT_TRUE(evaluate(&variable, 3, &subscribed));
        EXPECT_LT(0, allocator.numBlocksInUse());
    }
    EXPECT_EQ(1, free.d_gone);
    EXPECT_EQ(0, subscribed.d_gone) << "the subclass tells its subscribers";
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

// An impure listener that removes another listener, or itself, when told.
struct ImpureListener final : ryhqiv::FunctionImpureVariable_ChangeListener {
    void changed() override
    {
        ++d_changed;
        if (d_victim_p) {
            d_set_p->erase(d_victim_p);
        }
    }
    void gone() override { ++d_gone; }

    ryhqiv::ImpureListenerSet *d_set_p    = nullptr;
    ImpureListener            *d_victim_p = nullptr;
    int                        d_changed  = 0;
    int                        d_gone     = 0;
};

TEST(ImpureListenerSetTest, NotifiesOnceAndSkipsListenersRemovedMeanwhile)
{
    ryhqiv::ImpureListenerSet set;
    ImpureListener            listeners[3];
    for (ImpureListener &listener : listeners) {
        listener.d_set_p = &set;
        set.insert(&listener);
        set.insert(&listener);
    }
    EXPECT_EQ(3u, set.size()) << "a listener is in the set once";
    // Whichever is told first removes the other two.
    for (int i = 0; i < 3; ++i) {
        listeners[i].d_victim_p = &listeners[(i + 1) % 3];
    }
    set.notifyChanged();
    int told = 0;
    for (const ImpureListener &listener : listeners) {
        EXPECT_GE(1, listener.d_changed);
        told += listener.d_changed;
    }
    EXPECT_EQ(2, told) << "the third was removed before its turn";
    EXPECT_EQ(1u, set.size());

    set.notifyGone();
    EXPECT_EQ(0u, set.size());
    EXPECT_EQ(1, listeners[0].d_gone + listeners[1].d_gone + listeners[2].d_gone);
}

// A listener whose `gone` throws, at whichever turn it comes: the others
// are told all the same (one left untold would keep a variable that no
// longer exists), the set is empty, and the first exception goes on.
TEST(ImpureListenerSetTest, AGoneThatThrowsDoesNotStopTheOthers)
{
    struct Thrower final : ryhqiv::FunctionImpureVariable_ChangeListener {
        void changed() override {}
        void gone() override
        {
            ++d_gone;
            if (d_throws) {
                throw std::runtime_error(d_name);
            }
        }
        std::string d_name;
        bool        d_throws = false;
        int         d_gone   = 0;
    };
    for (int thrower = 0; thrower < 3; ++thrower) {
        SCOPED_TRACE(thrower);
        ryhqiv::ImpureListenerSet set;
        Thrower                   listeners[3];
        for (int i = 0; i < 3; ++i) {
            listeners[i].d_name   = std::to_string(i);
            listeners[i].d_throws = i == thrower || i == (thrower + 1) % 3;
            set.insert(&listeners[i]);
        }
        // The set walks in address order: the first thrower told is the
        // lower of the two.
        const int first = &listeners[thrower] < &listeners[(thrower + 1) % 3]
                              ? thrower
                              : (thrower + 1) % 3;
        try {
            set.notifyGone();
            ADD_FAILURE() << "the exception went nowhere";
        }
        catch (const std::runtime_error &e) {
            EXPECT_EQ(std::to_string(first), e.what());
        }
        for (const Thrower &listener : listeners) {
            EXPECT_EQ(1, listener.d_gone);
        }
        EXPECT_EQ(0u, set.size());
    }
}

// More listeners than the stack scratch holds, told while the default
// allocator fails every request (the set's own allocator works), with the
// first one told taking the last out: every other one is told once, the
// one taken out is not, and the allocation failure goes on to the caller.
TEST(ImpureListenerSetTest, ASnapshotThatCannotBeAllocatedStillTellsEveryListener)
{
    struct DefaultSwap {
        explicit DefaultSwap(kyrma::Allocator *allocator)
        : d_saved(kyrma::DefaultAllocator::exchangeDefaultAllocatorRaw(allocator))
        {
        }
        ~DefaultSwap() { kyrma::DefaultAllocator::exchangeDefaultAllocatorRaw(d_saved); }
        kyrma::Allocator *d_saved;
    };
    const int                 k_LISTENERS = 40;
    kyrma::TestAllocator      allocator;
    kyrma::TestAllocator      failing;
    ryhqiv::ImpureListenerSet set(&allocator);
    ImpureListener            listeners[k_LISTENERS];
    for (ImpureListener &listener : listeners) {
        listener.d_set_p = &set;
        set.insert(&listener);
    }
    // The set walks in address order: the array's first comes first.
    listeners[0].d_victim_p = &listeners[k_LISTENERS - 1];
    {
        const DefaultSwap swap(&failing);
        failing.setAllocationLimit(0);
        EXPECT_THROW(set.notifyChanged(), std::bad_alloc);
        failing.setAllocationLimit(-1);
    }
    for (int i = 0; i < k_LISTENERS; ++i) {
        EXPECT_EQ(i + 1 < k_LISTENERS ? 1 : 0, listeners[i].d_changed) << i;
    }
    EXPECT_EQ(std::size_t(k_LISTENERS - 1), set.size());
}

}  // close unnamed namespace
