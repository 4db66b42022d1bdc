#ifndef INCLUDED_GAXI_HUDTRANSPORTOPTIONSLOADER
#define INCLUDED_GAXI_HUDTRANSPORTOPTIONSLOADER

// The transport options of bundle requests sent over the network
// interface: a request's own "machineOverride" (of any type, copied as it
// is) wins; otherwise a non-empty default machine override is sent as a
// string; otherwise the options are an empty map.  The terminal
// environment owns one, made with an empty default, and offers it to its
// script applications.
//
// Thread safety: any thread; the default override is guarded by a spin
// lock (a word taken by exchange, released by a store), held only to copy
// or replace the text.
//
//   gaxi::HudTransportOptionsLoader loader(allocator);
//   kemd::Datum options;
//   loader.loadOptions(&options, allocator, requestOptions);

#include <gaxp_transportoptionsloader.h>

#include <atomic>
#include <memory_resource>
#include <string>
#include <string_view>

namespace gaxi {

class HudTransportOptionsLoader : public gaxp::TransportOptionsLoader {
  public:
    // An empty default machine override in `allocator` (null: default).
    explicit HudTransportOptionsLoader(kyrma::Allocator *allocator = nullptr);
    HudTransportOptionsLoader(const HudTransportOptionsLoader &) = delete;
    HudTransportOptionsLoader &operator=(const HudTransportOptionsLoader &)
                                                                     = delete;
    ~HudTransportOptionsLoader() override;

    // {"machineOverride": ...} or {}, as described above.
    const kemd::Datum &loadOptions(
                             kemd::Datum       *options,
                             kyrma::Allocator  *allocator,
                             const kemd::Datum &requestOptions) override;

    // Replaces the default machine override (empty: none).
    void setDefaultMachineOverride(std::string_view machine);

    // A copy of the default machine override.
    std::string defaultMachineOverride() const;

  private:
    void lock() const;
    void unlock() const;

    mutable std::atomic<int> d_lock;  // 0 free, 1 held
    std::pmr::string         d_defaultMachineOverride;
};

}  // namespace gaxi

#endif
