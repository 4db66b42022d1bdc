/*
 * Checks the reference counts and memory use of the factory adaptor with stub factories that live
 * on the stack. One stub counts references to show what the adaptor holds, the other hands out a
 * chosen algorithm and notes the bag it is shown. Byte counts of the test allocator, taken before
 * and after, show that nothing made for a request stays behind.
 */
#include <pvud_algorithmfactoryadaptor.h>

#include <pvud_algorithmadaptor.h>
#include <pvud_fakealgorithm.t.h>
#include <pvud_ialgorithmfactory.h>
#include <pvud_ialgorithmpropertybag.h>

#include <tuzxa_propertybag.h>

#include <pvudp_context.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A factory that counts its references.
class CountedFactory : public IAlgorithmFactory {
  public:
    HRESULT QueryInterface(REFIID, void **out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG   AddRef() override { return ++d_count; }
    // Only counts down and never deletes, since the tests keep the factory on the stack.
    ULONG   Release() override { return --d_count; }
    HRESULT reserved() override { return E_NOTIMPL; }
    HRESULT createAlgorithm(IAlgorithmPropertyBag *, IAlgorithm **out) override
    {
        *out = nullptr;
        return S_OK;
    }

    ULONG count() const { return d_count; }

  private:
    // Starts at 1 for the test's own reference, so an adaptor alive beside it makes the count 2.
    ULONG d_count = 1;
};

// Reports level 0 and an empty session, so a call record opened on it records nothing.
class NullContext : public pvudp::Context {
  public:
    int createNode() override { return 0; }
    const std::shared_ptr<tucp::Session> &debugSession() override { return d_session; }
    int recordingLevel() override { return 0; }

  private:
    std::shared_ptr<tucp::Session> d_session;
};

TEST(AlgorithmFactoryAdaptorTest, HoldsOneFactoryReferenceForItsLife)
{
    kyrma::TestAllocator ta;
    CountedFactory       factory;
    auto                 context = std::make_shared<NullContext>();
    std::weak_ptr<pvudp::Context> watched = context;
    {
        // The deleter does nothing because `ta` is a local variable that the shared pointer must
        // not free.
        pvud::AlgorithmFactoryAdaptor adaptor(
                   &factory, context,
                   std::shared_ptr<kyrma::Allocator>(&ta, [](kyrma::Allocator *) {}));
        // Leaves the adaptor as the sole owner, so the weak pointer tells whether the adaptor
        // keeps the context alive.
        context.reset();
        EXPECT_EQ(2u, factory.count());
        EXPECT_EQ(&factory, adaptor.factory());
        EXPECT_EQ(&ta, adaptor.allocator().get());
        EXPECT_FALSE(watched.expired());
    }
    EXPECT_EQ(1u, factory.count());
    EXPECT_TRUE(watched.expired());

    // Without a factory the adaptor holds nothing and makes nothing.
    pvud::AlgorithmFactoryAdaptor empty(nullptr, nullptr, nullptr);
    EXPECT_EQ(nullptr, empty.factory());
}

// A factory that makes `made` (may be null) and reads the bag it is given.
class MakingFactory : public IAlgorithmFactory {
  public:
    IAlgorithm            *made = nullptr;
    IAlgorithmPropertyBag *seen = nullptr;
    // The start value of -1 cannot be mistaken for a count, so it shows when the bag was never
    // asked.
    LONG                   seenCount = -1;
    int                    seenBagCount = 0;  // the bag's count during the call

    HRESULT QueryInterface(REFIID, void **out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are fixed answers, as this stub is used to test the algorithm's references and
    // not the factory's.
    ULONG   AddRef() override { return 2; }
    ULONG   Release() override { return 1; }
    HRESULT reserved() override { return E_NOTIMPL; }
    HRESULT createAlgorithm(IAlgorithmPropertyBag *bag, IAlgorithm **out) override
    {
        seen = bag;
        bag->count(&seenCount);
        // Release returns what is left, so this pair reads the bag's count without changing it: 1
        // goes to 2 and back to 1.
        bag->AddRef();
        seenBagCount = int(bag->Release());
        if (made) {
            made->AddRef();  // the caller's reference
        }
        *out = made;
        return S_OK;  // also when nothing is made: the pointer tells
    }
};

TEST(AlgorithmFactoryAdaptorTest, CreatesAlgorithmAdaptorsOverWhatTheFactoryMakes)
{
    kyrma::TestAllocator      ta;
    MakingFactory             factory;
    pvud_test::FakeAlgorithm  algorithm;
    auto                      context = std::make_shared<NullContext>();
    // Declared after the factory and the allocator, so it is destroyed before them and can still
    // release its factory reference.
    pvud::AlgorithmFactoryAdaptor adaptor(
                   &factory, context,
                   std::shared_ptr<kyrma::Allocator>(&ta, [](kyrma::Allocator *) {}));
    tuzxa::PropertyBag parameters(&ta);
    parameters.addProperty()->setName("window");
    // Taken once the property is in place, so that later differences come from the adaptors alone
    // and not from the parameters.
    const std::int64_t bagBytes = ta.numBytesInUse();

    EXPECT_EQ(nullptr, adaptor.compositeStages(parameters));
    EXPECT_EQ(nullptr, adaptor.createAlgorithm(parameters)) << "S_OK with a null algorithm";
    EXPECT_EQ(1, factory.seenCount);
    EXPECT_EQ(1, factory.seenBagCount) << "one reference for the call";
    EXPECT_EQ(bagBytes, ta.numBytesInUse()) << "the bag adaptor is released";

    factory.made = &algorithm;
    std::shared_ptr<tuzxa::Algorithm> made = adaptor.createAlgorithm(parameters);
    ASSERT_NE(nullptr, made);
    pvud::AlgorithmAdaptor *native = dynamic_cast<pvud::AlgorithmAdaptor *>(made.get());
    ASSERT_NE(nullptr, native);
    EXPECT_EQ(&algorithm, native->algorithm());
    // The count was 1, rose to 2 in the factory and to 3 in the adaptor, and fell back to 2 when
    // the creation reference was released.
    EXPECT_EQ(2u, algorithm.count) << "the adaptor's reference only";
    EXPECT_LT(bagBytes, ta.numBytesInUse()) << "made in the held allocator";
    made.reset();
    EXPECT_EQ(1u, algorithm.count);
    EXPECT_EQ(bagBytes, ta.numBytesInUse());

    // The missing factory is noticed before the allocator is needed, so the null holder plays no
    // part here.
    pvud::AlgorithmFactoryAdaptor empty(nullptr, context, nullptr);
    EXPECT_EQ(nullptr, empty.createAlgorithm(parameters));
}

}  // close unnamed namespace
