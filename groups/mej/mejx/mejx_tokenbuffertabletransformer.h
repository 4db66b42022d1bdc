#ifndef INCLUDED_MEJX_TOKENBUFFERTABLETRANSFORMER
#define INCLUDED_MEJX_TOKENBUFFERTABLETRANSFORMER

// The transformers of the token-buffer view: a buffer view over one base
// whose changes pass one per token.
//
// `TokenGateTableTransformer` adds the rate rule to the buffer transformer.
// Once the gate is on, every base event that reaches the observers spends
// a token; the event that spends the last one starts buffering, so later
// events are folded into one pending change.  Tokens arriving at a
// waiting gate (on, no token) release the held-back changes as one event
// at the price of one token, and the gate holds again when none is left.
// Tokens never exceed the capacity; the capacity is not checked: with 0 a
// release leaves -1 tokens and the gate lets events pass until the grants
// bring the count back to 0.
//
// `TokenBufferTableTransformer` is the gate plus its token provider: it is
// one of the provider's receivers while it holds it, and each grant is
// `addTokens`.  Setting a provider switches the gate on; clearing it
// switches the gate off and releases what is held back.
//
// Thread safety: the script thread (grants come from the timer service on
// that thread).
//
//   mejx::TokenBufferTableTransformer gate(3, allocator, std::move(base));
//   gate.setTokenProvider(service->tokenProvider(250));

#include <mejp_tokenprovider.h>
#include <mejp_tokenreceiver.h>

#include <tukx_buffertabletransformer.h>

#include <kyrma_managedptr.h>

namespace mejx {

class TokenGateTableTransformer : public tukx::BufferTableTransformer {
  public:
    // Over `base` (taken over), keeping at most `capacity` tokens; gate
    // off, no token.
    TokenGateTableTransformer(int                            capacity,
                              kyrma::Allocator              *basicAllocator,
                              kyrma::ManagedPtr<tukp::Table> base);
    ~TokenGateTableTransformer() override;

    // Switches the rule on with no token and holds from now on (nothing
    // when it is on already).
    void enableGate();

    // Adds `count` tokens (at most up to the capacity); a waiting gate
    // releases its held-back changes.  Returns the tokens in hand (not
    // used by the providers).
    int addTokens(int count);

    // Passes or folds the base event, then spends a token when the gate
    // is on and has one.
    void processEvent(const tukp::Table      *table,
                      const tukt::TableEvent &event) override;

    int  capacity() const { return d_capacity; }
    int  tokens() const { return d_tokens; }
    bool isGateOn() const { return d_gateOn; }

  protected:
    // Switches the rule off without touching the tokens.
    void setGateOff() { d_gateOn = false; }

  private:
    int  d_capacity;
    bool d_gateOn;
    int  d_tokens;
};

class TokenBufferTableTransformer : public TokenGateTableTransformer,
                                    public mejp::TokenReceiver {
  public:
    TokenBufferTableTransformer(int                            capacity,
                                kyrma::Allocator              *basicAllocator,
                                kyrma::ManagedPtr<tukp::Table> base);

    // Leaves the provider's receivers; held-back changes are not emitted.
    ~TokenBufferTableTransformer() override;

    // Leaves the provider held, joins `provider` (not empty) and switches
    // the gate on.
    void setTokenProvider(kyrma::ManagedPtr<mejp::TokenProvider> provider);

    // Leaves and drops the provider; a gate that is on goes off and
    // releases its held-back changes.
    void clearTokenProvider();

    // Leaves and drops the provider only: the gate stays as it is.
    void leaveTokenProvider();

    bool hasTokenProvider() const { return bool(d_provider); }

    // `addTokens(count)`.
    int receiveTokens(int count) override;

  private:
    kyrma::ManagedPtr<mejp::TokenProvider> d_provider;
};

}  // namespace mejx

#endif
