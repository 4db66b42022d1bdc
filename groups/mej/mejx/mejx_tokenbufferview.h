#ifndef INCLUDED_MEJX_TOKENBUFFERVIEW
#define INCLUDED_MEJX_TOKENBUFFERVIEW

// The script class "TokenBufferView" (type name "BufferView"): a view of
// one base that can hold the base's changes back.  "enableBuffering"
// freezes it until "disableBuffering" releases the held changes as one
// event; "enableIntervalBuffering" lets one change through per token, the
// tokens coming once per interval from the context's token provider of
// that interval and piling up to the token capacity given at
// construction.  "buffering" is true while the gate is on with no token
// in hand.  The state lives in the transformer
// (`mejx::TokenBufferTableTransformer`).
//
// Without a token-provider service the view is in deprecated mode: the
// three buffering methods fail with "initialized in deprecated mode" and
// changes always pass.  An interval below 1 is refused ("interval (" N ")
// must be >= 1!"): a provider of such an interval would tick without
// pause.  Every member is recorded and runs the transaction check before
// its work; release leaves the provider and emits nothing.
//
// Thread safety: the script thread.

#include <mejpi_tablepartialimp.h>

#include <string_view>

namespace kemd {
class ManagedDatum;
}
namespace mejp {
class TokenProviderService;
}
namespace zukt {
class Blueprint;
}

namespace mejx {

class TokenBufferTableTransformer;

class TokenBufferView : public mejpi::TablePartialImp {
  public:
    static constexpr const char k_TYPE_NAME[]   = "BufferView";
    static constexpr const char k_CLASS_NAME[]  = "TokenBufferView";

    // A passing view over `base` keeping at most `tokenCapacity` tokens;
    // `tokens` (null: deprecated mode) hands out the providers.
    TokenBufferView(zukp::Engine                *engine,
                    mejgc::Context              *context,
                    mejgc::Model                *model,
                    std::string_view             name,
                    mejgc::Table                *base,
                    int                          tokenCapacity,
                    mejp::TokenProviderService  *tokens,
                    kyrma::Allocator            *basicAllocator = nullptr);
    ~TokenBufferView() override;

    // The common members, the class name, "enableBuffering",
    // "disableBuffering", "enableIntervalBuffering", "buffering".
    static void blueprint(zukt::Blueprint *blueprint);

    void enableBuffering(kemd::ManagedDatum *result);
    void disableBuffering(kemd::ManagedDatum *result);
    void enableIntervalBuffering(kemd::ManagedDatum *result, int interval);
    bool getBuffering();

    // Leaves the provider (held changes stay held), then releases.
    void releaseTable() override;

    TokenBufferTableTransformer *transformer() const { return d_gate_p; }

  private:
    // Whether the buffering methods may work; the deprecated-mode error in
    // `*result` otherwise.
    bool checkService(kemd::ManagedDatum *result) const;

    TokenBufferTableTransformer *d_gate_p;
    mejp::TokenProviderService  *d_tokens_p;
};

}  // namespace mejx

#endif
