#include <mejx_tokenbuffertabletransformer.h>

#include <tukb_basictable.h>

#include <tukpi_testtableobserver.h>

#include <tukp_columninfo.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <kyrma_managedptr.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mejx_tokenbuffertabletransformer_t {
namespace {

using mejx::TokenBufferTableTransformer;
using tukb::BasicTable;
using tukpi::TestTableObserver;
using Lines = std::vector<std::string>;

// A provider that lists its receivers and grants on request.
class TestProvider : public mejp::TokenProvider {
  public:
    void addReceiver(mejp::TokenReceiver *receiver) override
    {
        d_receivers.push_back(receiver);
    }
    void removeReceiver(mejp::TokenReceiver *receiver) override
    {
        std::erase(d_receivers, receiver);
    }
    // One tick: one token to every receiver.
    void tick()
    {
        for (mejp::TokenReceiver *receiver : d_receivers) {
            receiver->receiveTokens(1);
        }
    }
    const std::vector<mejp::TokenReceiver *> &receivers() const
    {
        return d_receivers;
    }

  private:
    std::vector<mejp::TokenReceiver *> d_receivers;
};

// A provider pointer that does not own `provider`.
kyrma::ManagedPtr<mejp::TokenProvider> lent(TestProvider *provider)
{
    return kyrma::ManagedPtr<mejp::TokenProvider>(provider, nullptr, nullptr);
}

// A gate of `capacity` over a one-column, one-row basic table, observed.
struct Fixture {
    TestProvider                provider;  // outlives the gate
    BasicTable                 *base = nullptr;
    TokenBufferTableTransformer gate;
    TestTableObserver           observer;
    int                         changes = 0;

    static kyrma::ManagedPtr<tukp::Table> makeBase(BasicTable **base)
    {
        kyrma::ManagedPtr<BasicTable> table =
            kyrma::ManagedPtrUtil::make<BasicTable>(nullptr, nullptr);
        tukp::ColumnInfo column("a", tukp::ColumnType::e_INT);
        table->insertCols(0, &column, 1);
        table->appendRows(1);
        table->setValue(0, 0, kemd::Datum::createInteger(0));
        *base = table.get();
        return kyrma::ManagedPtr<tukp::Table>(std::move(table));
    }

    explicit Fixture(int capacity)
    : gate(capacity, nullptr, makeBase(&base))
    {
        gate.appendObserver(&observer);
    }

    // One base change: the cell takes the next value.
    void change() { base->setValue(0, 0, kemd::Datum::createInteger(++changes)); }

    // The events the observer received.
    int events() const
    {
        int count = 0;
        for (const std::string &line : observer.log()) {
            count += line.rfind("{", 0) == 0;
        }
        return count;
    }

    int shown() const
    {
        kemd::ManagedDatum value;
        gate.getValue(&value, 0, 0);
        return value.datum().theInteger();
    }
};

TEST(TokenBufferTableTransformerTest, ABurstAfterQuietTicksPassesUpToTheCapacity)
{
    Fixture f(3);
    f.gate.setTokenProvider(lent(&f.provider));
    for (int i = 0; i < 5; ++i) {
        f.provider.tick();
    }
    EXPECT_EQ(3, f.gate.tokens());  // never more than the capacity
    for (int i = 0; i < 5; ++i) {
        f.change();
    }
    EXPECT_EQ(3, f.events());
    EXPECT_EQ(3, f.shown());  // the last two are held back
    EXPECT_TRUE(f.gate.isBuffering());

    f.provider.tick();
    EXPECT_EQ(4, f.events());  // both held changes as one event
    EXPECT_EQ(5, f.shown());
    EXPECT_EQ(0, f.gate.tokens());
    EXPECT_TRUE(f.gate.isBuffering());
}

TEST(TokenBufferTableTransformerTest, ANewGateHoldsTheNextEventBeforeAnyTick)
{
    Fixture f(2);
    f.gate.setTokenProvider(lent(&f.provider));
    EXPECT_TRUE(f.gate.isGateOn());
    EXPECT_EQ(0, f.gate.tokens());
    f.change();
    EXPECT_EQ(0, f.events());
    EXPECT_EQ(0, f.shown());  // as the base was when the gate went on
}

TEST(TokenBufferTableTransformerTest, AGrantWithNothingHeldOpensTheGate)
{
    Fixture f(2);
    f.gate.setTokenProvider(lent(&f.provider));
    f.provider.tick();
    EXPECT_FALSE(f.gate.isBuffering());
    EXPECT_EQ(1, f.gate.tokens());
    EXPECT_EQ(0, f.events());
    f.change();  // passes at once and spends the token
    EXPECT_EQ(1, f.events());
    EXPECT_EQ(0, f.gate.tokens());
    EXPECT_TRUE(f.gate.isBuffering());
}

TEST(TokenBufferTableTransformerTest, ASecondProviderKeepsTokensAndHeldChanges)
{
    TestProvider other;  // outlives the gate
    Fixture      f(3);
    f.gate.setTokenProvider(lent(&f.provider));
    f.provider.tick();
    f.provider.tick();
    f.change();
    f.gate.setTokenProvider(lent(&other));
    EXPECT_EQ(1, f.gate.tokens());
    EXPECT_TRUE(f.provider.receivers().empty());
    ASSERT_EQ(1u, other.receivers().size());

    f.change();  // spends the last token, then the gate holds
    f.change();
    EXPECT_EQ(2, f.events());
    f.gate.setTokenProvider(lent(&other));  // again: the held change stays
    EXPECT_EQ(2, f.shown());
    other.tick();
    EXPECT_EQ(3, f.events());
    EXPECT_EQ(3, f.shown());
}

TEST(TokenBufferTableTransformerTest, ClearingTheProviderReleasesHeldChanges)
{
    Fixture f(1);
    f.gate.clearTokenProvider();  // off: only nothing to drop
    EXPECT_FALSE(f.gate.isGateOn());
    EXPECT_EQ(0, f.events());

    f.gate.setTokenProvider(lent(&f.provider));
    f.change();
    f.change();
    EXPECT_EQ(0, f.events());
    f.gate.clearTokenProvider();
    EXPECT_EQ(1, f.events());
    EXPECT_EQ(2, f.shown());
    EXPECT_FALSE(f.gate.isGateOn());
    EXPECT_FALSE(f.gate.hasTokenProvider());
    EXPECT_TRUE(f.provider.receivers().empty());
    f.change();  // off: every event passes
    EXPECT_EQ(2, f.events());
}

TEST(TokenBufferTableTransformerTest, CapacityZeroPassesThroughBelowZero)
{
    Fixture f(0);
    f.gate.setTokenProvider(lent(&f.provider));
    f.change();
    f.provider.tick();  // releases and costs a token it did not have
    EXPECT_EQ(1, f.events());
    EXPECT_EQ(-1, f.gate.tokens());
    EXPECT_FALSE(f.gate.isBuffering());
    f.change();
    f.change();
    EXPECT_EQ(3, f.events());
    EXPECT_EQ(-1, f.gate.tokens());
    f.provider.tick();  // back to 0, still open
    EXPECT_EQ(0, f.gate.tokens());
    EXPECT_FALSE(f.gate.isBuffering());
    f.provider.tick();  // waiting now: holds again
    EXPECT_TRUE(f.gate.isBuffering());
    f.change();
    EXPECT_EQ(3, f.events());
}

TEST(TokenBufferTableTransformerTest, DestructionLeavesTheProvider)
{
    TestProvider provider;
    {
        Fixture f(2);
        f.gate.setTokenProvider(lent(&provider));
        EXPECT_EQ(1u, provider.receivers().size());
    }
    EXPECT_TRUE(provider.receivers().empty());
}

TEST(TokenGateTableTransformerTest, GrantsToAnOpenGateAreOnlyStored)
{
    Fixture f(5);
    EXPECT_EQ(2, f.gate.addTokens(2));  // gate off: stored, nothing else
    EXPECT_FALSE(f.gate.isBuffering());
    f.gate.enableGate();  // switching on resets the tokens
    EXPECT_EQ(0, f.gate.tokens());
    EXPECT_EQ(4, f.gate.addTokens(4));
    EXPECT_EQ(5, f.gate.addTokens(2147483647));  // no overflow
}

}  // close unnamed namespace
}  // namespace mejx_tokenbuffertabletransformer_t
