// The token gate of the token-buffer view under random interleavings of
// base changes, grants (of 0 to 3 tokens), switching the rule on and off
// and a capacity of 0 to 5.  Each base change appends one row holding its
// sequence number, in one transaction.  A model follows the tokens, the
// buffering state and what is held back; after every step the gate must
// agree with it, keep its tokens within [-1, C] for grants of one token,
// and show exactly the changes emitted so far, in order; switching the
// rule off at the end must show every change.

#include <fuzz_countingobserver.h>
#include <fuzz_input.h>

#include <mejx_tokenbuffertabletransformer.h>

#include <tukb_basictable.h>

#include <tukp_columninfo.h>

#include <tukt_tableevent.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>

#include <algorithm>
#include <cstdint>

namespace fuzz_mejx_tokengate {
namespace {

using fuzz_countingobserver::CountingObserver;

// The gate as the rule states it.
struct Model {
    int  capacity  = 0;
    bool gateOn    = false;
    int  tokens    = 0;
    bool buffering = false;
    bool pending   = false;
    int  emitted   = 0;  // changes the observers have seen
    int  changes   = 0;  // changes of the base
    int  events    = 0;  // events the observers received

    void release()
    {
        buffering = false;
        if (pending) {
            pending = false;
            emitted = changes;
            ++events;
        }
    }
    void hold()
    {
        buffering = true;
        pending   = false;
    }
    void change()
    {
        ++changes;
        if (buffering) {
            pending = true;
        }
        else {
            emitted = changes;
            ++events;
        }
        if (gateOn && tokens > 0 && --tokens == 0) {
            hold();
        }
    }
    void grant(int n)
    {
        const bool waiting = gateOn && tokens == 0;
        tokens             = int(std::min<long long>(capacity,
                                                     (long long)tokens + n));
        if (!waiting) {
            return;
        }
        if (buffering && pending) {
            --tokens;
        }
        if (buffering) {
            release();
        }
        if (gateOn && tokens == 0 && !buffering) {
            hold();
        }
    }
    void enable()
    {
        if (!gateOn) {
            gateOn = true;
            tokens = 0;
            if (!buffering) {
                hold();
            }
        }
    }
    void disable()
    {
        if (gateOn) {
            gateOn = false;
            if (buffering) {
                release();
            }
        }
    }
};

// Whether the gate shows the rows 1 .. `count`, in order.
bool showsChanges(const mejx::TokenGateTableTransformer &gate, int count)
{
    if (gate.numRows() != count) {
        return false;
    }
    for (int row = 0; row < count; ++row) {
        kemd::ManagedDatum value;
        gate.getValue(&value, row, 0);
        if (value.datum().type() != kemd::Datum::e_INTEGER ||
            value.datum().theInteger() != row + 1) {
            return false;
        }
    }
    return true;
}

class NoProvider : public mejp::TokenProvider {
  public:
    void addReceiver(mejp::TokenReceiver *) override {}
    void removeReceiver(mejp::TokenReceiver *) override {}
};

}  // close unnamed namespace
}  // namespace fuzz_mejx_tokengate

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace fuzz_mejx_tokengate;
    FuzzInput in(data, size);
    Model     model;
    model.capacity = in.takeInRange(0, 5);

    kyrma::ManagedPtr<tukb::BasicTable> table =
        kyrma::ManagedPtrUtil::make<tukb::BasicTable>(nullptr, nullptr);
    tukb::BasicTable *base = table.get();
    tukp::ColumnInfo  column("n", tukp::ColumnType::e_INT);
    base->insertCols(0, &column, 1);
    mejx::TokenBufferTableTransformer gate(
        model.capacity, nullptr, kyrma::ManagedPtr<tukp::Table>(std::move(table)));
    CountingObserver observer;
    gate.appendObserver(&observer);
    NoProvider provider;
    bool       onlySingleGrants = true;

    for (int step = 0; step < 200 && in.remaining() > 0; ++step) {
        switch (in.takeInRange(0, 5)) {
          case 0:
          case 1: {
            base->beginTransaction();
            base->appendRows(1);
            base->setValue(base->numRows() - 1, 0,
                           kemd::Datum::createInteger(model.changes + 1));
            base->endTransaction();
            model.change();
          } break;
          case 2: {
            gate.receiveTokens(1);
            model.grant(1);
          } break;
          case 3: {
            const int n = in.takeInRange(0, 3);
            onlySingleGrants = onlySingleGrants && n == 1;
            gate.addTokens(n);
            model.grant(n);
          } break;
          case 4: {
            gate.setTokenProvider(
                kyrma::ManagedPtr<mejp::TokenProvider>(&provider, nullptr,
                                                       nullptr));
            model.enable();
          } break;
          default: {
            gate.clearTokenProvider();
            model.disable();
          } break;
        }
        FUZZ_CHECK(gate.tokens() == model.tokens);
        FUZZ_CHECK(gate.isGateOn() == model.gateOn);
        FUZZ_CHECK(gate.isBuffering() == model.buffering);
        FUZZ_CHECK(observer.events == model.events);
        FUZZ_CHECK(showsChanges(gate, model.emitted));
        if (onlySingleGrants) {
            FUZZ_CHECK(gate.tokens() >= -1 && gate.tokens() <= model.capacity);
        }
    }
    gate.clearTokenProvider();
    model.disable();
    FUZZ_CHECK(observer.events == model.events);
    FUZZ_CHECK(showsChanges(gate, model.changes));
    return 0;
}
