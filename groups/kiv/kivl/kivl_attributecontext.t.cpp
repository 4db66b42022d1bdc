/*
 * Exercises the per-thread context through addAttributes and removeAttributes, with a small
 * container that holds a vector of attributes. The tests cover removal in any order, separation
 * between threads, and the life of contexts and nodes in the allocator. The main thread's context
 * outlives a single test, so each test that pushes there removes what it pushed before its local
 * containers go away.
 */
#include <kivl_attributecontext.h>

#include <kivl_attribute.h>
#include <kivl_attributecontainer.h>

#include <kyrma_testallocator.h>
#include <kyrmt_threadutil.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <latch>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

class Container : public kivl_AttributeContainer {
  public:
    explicit Container(std::vector<kivl_Attribute> attributes)
    : d_attributes(std::move(attributes))
    {
    }
    bool hasValue(const kivl_Attribute &attribute) const override
    {
        // Relies on the attribute's operator==, so name, kind and value must all match.
        for (const kivl_Attribute &a : d_attributes) {
            if (a == attribute) {
                return true;
            }
        }
        return false;
    }
    // Ignores the level and indentation and writes no separator, so the expected text is the
    // attributes' own output joined together.
    std::ostream &print(std::ostream &stream, int, int) const override
    {
        for (const kivl_Attribute &a : d_attributes) {
            a.print(stream);
        }
        return stream;
    }

  private:
    std::vector<kivl_Attribute> d_attributes;
};

TEST(AttributeContextTest, PushAndRemoveInAnyOrder)
{
    kivl_AttributeContext *context = kivl_AttributeContext::getContext();
    ASSERT_NE(nullptr, context);
    EXPECT_EQ(context, kivl_AttributeContext::getContext());
    // Holds whatever order the tests run in, as long as each leaves this thread's list empty.
    EXPECT_EQ(0, context->numAttributeContainers());

    Container request({kivl_Attribute("requestId", 7)});
    Container user({kivl_Attribute("user", "ada")});
    Container app({kivl_Attribute("app", "ledger")});
    // The iterators are kept because removal goes by node, not by container.
    auto r = context->addAttributes(&request);
    auto u = context->addAttributes(&user);
    auto a = context->addAttributes(&app);
    EXPECT_EQ(&user, *u);
    EXPECT_EQ(3, context->numAttributeContainers());
    EXPECT_TRUE(context->hasAttribute(kivl_Attribute("user", "ada")));

    std::ostringstream all;
    context->print(all);
    // Most recent first: app was pushed last and so is printed first.
    EXPECT_EQ("[ app = ledger ][ user = ada ][ requestId = 7 ]", all.str());

    // The node's back link points at the next pointer of the app node, so app is joined straight
    // to requestId without a walk.
    context->removeAttributes(u);  // from the middle
    EXPECT_FALSE(context->hasAttribute(kivl_Attribute("user", "ada")));
    EXPECT_TRUE(context->hasAttribute(kivl_Attribute("requestId", 7)));
    // Here the back link points at the list head itself, which moves on to requestId.
    context->removeAttributes(a);  // the head
    context->removeAttributes(r);  // the last one
    EXPECT_EQ(0, context->numAttributeContainers());
    EXPECT_FALSE(context->hasAttribute(kivl_Attribute("requestId", 7)));
}

TEST(AttributeContextTest, EachThreadHasItsOwn)
{
    kivl_AttributeContext *mine = kivl_AttributeContext::getContext();
    Container request({kivl_Attribute("requestId", 1)});
    auto it = mine->addAttributes(&request);

    // The two latches hand the other thread's context over: added says that it exists and has its
    // container, and checked keeps that thread alive, and its context with it, until this one has
    // finished reading.
    std::latch             added(1);
    std::latch             checked(1);
    kivl_AttributeContext *theirs = nullptr;
    bool                   theySeeMine = true;
    int                    theirCountSeenByMe = -1;
    // Declared outside the thread's function, so it outlives the context that points to it.
    Container              theirRequest({kivl_Attribute("requestId", 2)});

    kyrmt::ThreadUtil::Handle handle;
    ASSERT_EQ(0, kyrmt::ThreadUtil::create(&handle, [&] {
        theirs = kivl_AttributeContext::getContext();
        theySeeMine = theirs->hasAttribute(kivl_Attribute("requestId", 1));
        // Left pushed on purpose: the node is freed with the context when the thread ends.
        theirs->addAttributes(&theirRequest);
        added.count_down();
        checked.wait();
    }));
    added.wait();
    // The read happens while the owner waits on checked, so the two threads do not touch the
    // context at the same time.
    theirCountSeenByMe = theirs->numAttributeContainers();
    EXPECT_NE(mine, theirs);
    EXPECT_FALSE(theySeeMine);
    EXPECT_EQ(1, theirCountSeenByMe);
    EXPECT_FALSE(mine->hasAttribute(kivl_Attribute("requestId", 2)));
    checked.count_down();
    kyrmt::ThreadUtil::join(&handle);
    // The request is a local of this test, and its pointer must not stay in the main thread's
    // list.
    mine->removeAttributes(it);
}

// In a process of its own: the first initialize decides the allocator,
// nodes are reused, and a thread's context goes back when the thread ends.
TEST(AttributeContextTest, AllocatorLifecycle)
{
    // The threadsafe style runs the test in a freshly started process, where no earlier call has
    // set the allocator or made a context.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each failed check adds one to the exit code, so only a run without failures exits with 0.
    EXPECT_EXIT(
        {
            static kyrma::TestAllocator s_ta;
            static kyrma::TestAllocator s_other;
            kivl_AttributeContext::initialize(&s_ta);
            testing::internal::CaptureStderr();
            kivl_AttributeContext::initialize(&s_other);
            const std::string err = testing::internal::GetCapturedStderr();
            int failures = 0;
            failures += err.find("Attempt to re-initialize "
                                 "'kivl_AttributeContext'. "
                                 "kivl_attributecontext:")
                        != 0;

            kyrmt::ThreadUtil::Handle handle;
            kyrmt::ThreadUtil::create(&handle, [&] {
                // A new thread has no context yet, so this call makes one from the first allocator
                // given, s_ta, and not from s_other.
                kivl_AttributeContext *context =
                    kivl_AttributeContext::getContext();
                failures += context->allocator() != &s_ta;
                Container c({kivl_Attribute("x", 1)});
                // The first push allocates a node, and the removal puts it on the free list.
                context->removeAttributes(context->addAttributes(&c));
                const auto allocations = s_ta.numAllocations();
                // The second push must take that free node, so the number of allocations stays as
                // it was.
                context->removeAttributes(context->addAttributes(&c));
                failures += s_ta.numAllocations() != allocations;
                failures += s_ta.numBlocksInUse() != 2;  // context, node
            });
            kyrmt::ThreadUtil::join(&handle);
            failures += s_ta.numBlocksInUse() != 0;
            failures += s_other.numAllocations() != 0;
            std::exit(failures);
        },
        testing::ExitedWithCode(0), "");
}

}  // close unnamed namespace
