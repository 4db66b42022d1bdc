#ifndef INCLUDED_GAXA_RESOLVEUTILADAPTER
#define INCLUDED_GAXA_RESOLVEUTILADAPTER

// The script class "ResolveUtilAdapter" (the kernel module's "ResolveUtil"):
// resolves a host name to one IPv4 address, and tells whether a text is a
// numeric IPv4 address.  It keeps no state.
//
// - getAddress(host): the first IPv4 address the system resolver gives, as
//   {"ipAddress", "portNumber"}: the address bits in network order read as
//   a signed 32-bit integer (the first octet least significant:
//   127.0.0.1 gives 16777343) and 0.  It blocks the script thread until
//   the resolver answers.  No IPv4 address, a failed resolution, or a host
//   text no name can be (empty, holding a NUL, longer than 253 bytes, the
//   last two logged): code 1 "Failed to resolve host.".
// - isValidAddress(address): true for the classic numeric forms (a, a.b,
//   a.b.c, a.b.c.d; decimal, octal "0..." and hexadecimal "0x..." parts)
//   that the system's dotted-address reader accepts, the all-ones
//   broadcast address in any of them included; false for host names and
//   for a text holding a NUL.
// A non-string argument fails the binding layer's conversion; a disposed
// object fails with code 2.
//
// Thread safety: the script thread; `isValidAddress` (static) any thread.
//
//   module->addObjectValue(
//       "ResolveUtil",
//       gaxa::ResolveUtilAdapter::create(engine, allocator).get());

#include <zuki_adaptedobject.h>

#include <kemd_datum.h>
#include <kyrma_managedptr.h>

#include <string_view>


namespace gaxa {

class ResolveUtilAdapter
: public zuki::AdaptedObject<ResolveUtilAdapter, ResolveUtilAdapter> {
  public:
    // The longest host name a resolver is asked about.
    static constexpr std::size_t k_MAX_HOST_LENGTH = 253;

    explicit ResolveUtilAdapter(zukp::Engine     *engine,
                                kyrma::Allocator *basicAllocator = nullptr);

    // A new "ResolveUtilAdapter" script object, its storage from
    // `allocator` (null: the default).  An engine that cannot wrap it ends
    // the process.
    static kyrma::ManagedPtr<zukp::ScriptObject> create(
                                                 zukp::Engine     *engine,
                                                 kyrma::Allocator *allocator);

    // Whether `address` is a numeric IPv4 address (see above).
    static bool isValidAddress(std::string_view address);

    // ---- script methods
    kemd::Datum getAddress(zukt::CallContext *context,
                           std::string_view   host) const;
    bool        isValid(std::string_view address) const
    {
        return isValidAddress(address);
    }

    static void blueprint(zukt::Blueprint *blueprint);
};

}  // namespace gaxa

#endif
