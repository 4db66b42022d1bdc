#ifndef INCLUDED_ZUKP_BINDINGLAYERCOMPATIBILITY
#define INCLUDED_ZUKP_BINDINGLAYERCOMPATIBILITY

// The bridge between the two shapes a native function has had:
// - the native function (`zukt::NativeFunction`): ('this', call context,
//   arguments) -> datum, failures stored in the call context;
// - the old form (`OldFunction`): ('this', first argument datum, argument
//   count, result holder) -> reference to the holder's datum, failures left
//   as an ERROR datum in the holder.
// `OldFunctionAdapter` makes an old-form function callable as a native
// function; `Amphibian` holds a native function and is callable in the old
// form (it is the function argument of the engine's plain
// `namedFunction`/`anonymousFunction`).  Either direction keeps an error's
// code and message.
//
// Requires: the held function is not empty when called (an empty one
// throws `std::bad_function_call`).  Thread safety: the script thread.
//
//   zukp::Engine::Amphibian both(nativeFunction);
//   const kemd::Datum &r = both(nullptr, args, 2, &holder);   // old form
//   zukt::NativeFunction again = zukp::BindingLayerCompatibility::
//                                    OldFunctionAdapter(both);

#include <zukt_nativefunction.h>

#include <kemd_datum.h>

#include <functional>
#include <utility>

namespace kemd {
class ManagedDatum;
}
namespace zukt {
class CallArgs;
class CallContext;
}

namespace zukp {

class ScriptObject;

struct BindingLayerCompatibility {
    typedef const kemd::Datum &OldSignature(ScriptObject       *thisObject,
                                            const kemd::Datum  *arguments,
                                            int                 numArguments,
                                            kemd::ManagedDatum *result);
    typedef std::function<OldSignature> OldFunction;

    // An old-form function callable as a native function.
    class OldFunctionAdapter {
      public:
        explicit OldFunctionAdapter(OldFunction function);

        // Calls the held function with `thisObject`, the arguments' first
        // datum and count, and a nil holder on `context`'s allocator, then
        // returns the holder's value released into `context`
        // (`zukt::ResultUtil::releaseResult`): the value, or nil with the
        // error stored in `context`.
        kemd::Datum operator()(ScriptObject           *thisObject,
                               zukt::CallContext      *context,
                               const zukt::CallArgs   &arguments) const;

        const OldFunction &function() const { return d_function; }

      private:
        OldFunction d_function;
    };

    // A function object holding a function of `SIGNATURE` (the native
    // signature, `zukt::NativeSignature`), callable in the old form.
    template <class SIGNATURE>
    class Amphibian;
};

template <class SIGNATURE>
class BindingLayerCompatibility::Amphibian {
  public:
    typedef std::function<SIGNATURE> Function;

    explicit Amphibian(Function function)
    : d_function(std::move(function))
    {}

    // Calls the held function with `thisObject`, a fresh call context over
    // a 512-byte stack arena and the `numArguments` datums at `arguments`;
    // stores the outcome in `*result` (`zukt::ResultUtil::takeResult`: the
    // error, else a deep copy of the value) and returns its datum.
    const kemd::Datum &operator()(ScriptObject       *thisObject,
                                  const kemd::Datum  *arguments,
                                  int                 numArguments,
                                  kemd::ManagedDatum *result) const;

    const Function &function() const { return d_function; }

  private:
    Function d_function;
};

extern template class BindingLayerCompatibility::Amphibian<
                                                     zukt::NativeSignature>;

}  // namespace zukp

#endif
