#include <pvud_algorithmfactoryadaptor.h>

#include <pvud_ialgorithmfactory.h>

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
    ULONG   Release() override { return --d_count; }
    HRESULT reserved() override { return E_NOTIMPL; }
    HRESULT createAlgorithm(IAlgorithmPropertyBag *, IAlgorithm **out) override
    {
        *out = nullptr;
        return S_OK;
    }

    ULONG count() const { return d_count; }

  private:
    ULONG d_count = 1;
};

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
        pvud::AlgorithmFactoryAdaptor adaptor(
                   &factory, context,
                   std::shared_ptr<kyrma::Allocator>(&ta, [](kyrma::Allocator *) {}));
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

}  // close unnamed namespace
