#ifndef INCLUDED_GAXA_CONSTRUCTORUTIL
#define INCLUDED_GAXA_CONSTRUCTORUTIL

// The script constructors of the adapters that scripts make with `new`
// from one value: each call reads that value from the call's arguments,
// then makes the adapter from the call's engine, the value and the call's
// allocator.  The class's blueprint and type name describe the function.
// A read that raises `zukt::ConversionException` fails the call with that
// conversion error; a read that gives nothing fails it with the error the
// read stored in the call context.
//
// Thread safety: the script thread only.
//
//   zukp::ScriptObject *ctor = gaxa::ConstructorUtil::create<Logger>(
//       engine, allocator,
//       [](zukt::CallContext *context, const zukt::CallArgs &arguments) {
//           return std::optional<std::string_view>(
//                                             arguments[0].theString());
//       });

#include <zuki_factoryutil.h>
#include <zukp_garbagecollectable.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zukt_conversionexception.h>
#include <zuku_callutil.h>
#include <zuku_typenameutil.h>

#include <kyrma_managedptr.h>

namespace kyrma {
class Allocator;
}
namespace zukp {
class Engine;
class ScriptObject;
}

namespace gaxa {

struct ConstructorUtil {
    // The constructor function of ADAPTER for `engine` (null when the
    // engine cannot make it): `read(context, arguments)` gives the value
    // as a `std::optional` (empty: the call fails), and the call's object
    // is ADAPTER(engine, value, allocator), memory from the call's
    // allocator.
    template <class ADAPTER, class READ>
    static zukp::ScriptObject *create(zukp::Engine     *engine,
                                      kyrma::Allocator *allocator,
                                      READ              read);
};

// ============================================================================
//                            TEMPLATE DEFINITIONS
// ============================================================================

template <class ADAPTER, class READ>
zukp::ScriptObject *ConstructorUtil::create(zukp::Engine     *engine,
                                            kyrma::Allocator *allocator,
                                            READ              read)
{
    return zuki::FactoryUtil::createConstructor(
        engine,
        [read](zukt::CallContext *context, const zukt::CallArgs &arguments,
               zukp::Engine *e, kyrma::Allocator *a)
            -> kyrma::ManagedPtr<zukp::GarbageCollectable> {
            try {
                auto value = read(context, arguments);
                if (!value) {
                    return kyrma::ManagedPtr<zukp::GarbageCollectable>();
                }
                return kyrma::ManagedPtrUtil::make<ADAPTER>(a, e, *value, a);
            }
            catch (const zukt::ConversionException &exception) {
                zuku::CallUtil::setConversionError(context, exception);
                return kyrma::ManagedPtr<zukp::GarbageCollectable>();
            }
        },
        &ADAPTER::blueprint, zuku::TypeNameUtil::name<ADAPTER>(), allocator);
}

}  // namespace gaxa

#endif
