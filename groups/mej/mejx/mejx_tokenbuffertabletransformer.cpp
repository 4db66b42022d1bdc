/*
 * Meters table events by granted tokens and buffers those that have none. Grants arrive through
 * `receiveTokens` and `addTokens`, base events through `processEvent`; both paths change
 * `d_tokens` and turn buffering on when it reaches zero. The provider knows its receiver by raw
 * pointer, so the receiver leaves it before letting go of it.
 */
#include <mejx_tokenbuffertabletransformer.h>

#include <utility>

namespace mejx {

// ---- TokenGateTableTransformer

TokenGateTableTransformer::TokenGateTableTransformer(
                                      int                            capacity,
                                      kyrma::Allocator              *basicAllocator,
                                      kyrma::ManagedPtr<tukp::Table> base)
: BufferTableTransformer(basicAllocator, std::move(base))
, d_capacity(capacity)
, d_gateOn(false)
, d_tokens(0)
{
}

TokenGateTableTransformer::~TokenGateTableTransformer() = default;

void TokenGateTableTransformer::enableGate()
{
    // Keeps tokens and held changes when a provider is replaced while the gate is on.
    if (d_gateOn) {
        return;
    }
    d_gateOn = true;
    d_tokens = 0;
    if (!isBuffering()) {
        enableBuffering();
    }
}

int TokenGateTableTransformer::addTokens(int count)
{
    const bool waiting = d_gateOn && d_tokens == 0;
    // 64-bit sum: a large grant must not wrap past the capacity.
    const long long sum = static_cast<long long>(d_tokens) + count;
    // With capacity 3 and 2 tokens, a grant of 5 sums to 7 and is stored as 3.
    d_tokens = sum < d_capacity ? static_cast<int>(sum) : d_capacity;
    if (!waiting) {
        return d_tokens;
    }
    // Asked before `disableBuffering` lets the changes go. With a change pending, a grant of 1
    // ends at 0 and buffering restarts below; a grant of 2 leaves 1 and the gate open.
    if (isBuffering() && changesPending()) {
        --d_tokens;  // the release costs one token
    }
    disableBuffering();
    if (d_gateOn && d_tokens == 0 && !isBuffering()) {
        enableBuffering();
    }
    return d_tokens;
}

void TokenGateTableTransformer::processEvent(const tukp::Table      *table,
                                             const tukt::TableEvent &event)
{
    // Runs before the token is spent, so the event taking the last token still passes unbuffered.
    BufferTableTransformer::processEvent(table, event);
    if (!d_gateOn || d_tokens <= 0) {
        return;
    }
    if (--d_tokens == 0) {
        enableBuffering();
    }
}

// ---- TokenBufferTableTransformer

TokenBufferTableTransformer::TokenBufferTableTransformer(
                                      int                            capacity,
                                      kyrma::Allocator              *basicAllocator,
                                      kyrma::ManagedPtr<tukp::Table> base)
: TokenGateTableTransformer(capacity, basicAllocator, std::move(base))
{
}

TokenBufferTableTransformer::~TokenBufferTableTransformer()
{
    leaveTokenProvider();
}

void TokenBufferTableTransformer::leaveTokenProvider()
{
    if (d_provider) {
        d_provider->removeReceiver(this);
        d_provider.reset();
    }
}

void TokenBufferTableTransformer::setTokenProvider(
                               kyrma::ManagedPtr<mejp::TokenProvider> provider)
{
    // Leaving first means that setting the same provider again does not list this receiver twice.
    leaveTokenProvider();
    d_provider = std::move(provider);
    if (d_provider) {
        d_provider->addReceiver(this);
    }
    enableGate();
}

void TokenBufferTableTransformer::clearTokenProvider()
{
    leaveTokenProvider();
    if (isGateOn()) {
        setGateOff();
        disableBuffering();
    }
}

int TokenBufferTableTransformer::receiveTokens(int count)
{
    return addTokens(count);
}

}  // namespace mejx
