#ifndef INCLUDED_MEJXA_ALGORITHMPARAMETERS
#define INCLUDED_MEJXA_ALGORITHMPARAMETERS

// The parameters of an algorithm stage between script values and
// `tuzxa::PropertyBag`s, in both directions:
// - load: a script object (or a MAP datum) becomes a bag of properties named
//   by its fields, in field order; a nested array becomes a nested bag of
//   unnamed properties, a nested object a nested bag of named ones; leaves
//   may be INTEGER, DOUBLE, BOOLEAN or STRING only.  Any other leaf (null,
//   undefined, INTEGER64, dates, nested MAP datums, ...) stores
//   "invalid property value type supplied! Name: <name>" (UNSPECIFIED_ERROR,
//   the name empty for an array element) and stops the load; properties
//   appended before stay in the bag being built.
// - unload: a bag becomes a MAP datum owning its keys, one entry per
//   property in bag order (not sorted, duplicate names kept), nested bags as
//   nested maps.
//
// Thread safety: the script thread (loading reads script values).
//
//   tuzxa::PropertyBag bag(allocator);
//   if (mejxa::PropertyBagUtil::loadObject(result, &bag, options, allocator)) {
//       return 1;   // the error is in `result`
//   }
//   kemd::ManagedDatum map(allocator);
//   mejxa::PropertyBagUtil::unload(&map, bag);

#include <string_view>

namespace kemd {
class Datum;
class ManagedDatum;
}
namespace kyrma {
class Allocator;
}
namespace tuzxa {
class Property;
class PropertyBag;
}
namespace zuku {
class Reader;
}
namespace zukt {
class ConversionException;
}

namespace mejxa {

struct PropertyBagUtil {
    static constexpr const char k_INVALID_VALUE[] =
                                "invalid property value type supplied! Name: ";

    // Converts `value` into `property`; `name` only names the value in the
    // error text.  0, or 1 after storing the error in `result`.
    static int loadValue(kemd::ManagedDatum *result,
                         tuzxa::Property    *property,
                         std::string_view    name,
                         const zuku::Reader &value,
                         kyrma::Allocator   *allocator);

    // Appends one property per field of `object` to `bag`.  0 or the first
    // non-zero code of `loadValue`.  An `object` that is neither a script
    // object nor a MAP throws the conversion error (expected "map").
    static int loadObject(kemd::ManagedDatum *result,
                          tuzxa::PropertyBag *bag,
                          const kemd::Datum  &object,
                          kyrma::Allocator   *allocator);

    // The same for the value a reader gives (its path kept in errors).
    static int loadObject(kemd::ManagedDatum *result,
                          tuzxa::PropertyBag *bag,
                          const zuku::Reader &object,
                          kyrma::Allocator   *allocator);

    // Throws a copy of `error` that refers to nothing of the reader that
    // raised it: the path printed into the message after " from " (the
    // text the binding layer would store), on the default allocator.  For
    // readers whose arena ends before the binding layer sees the error.
    [[noreturn]] static void raiseDetached(const zukt::ConversionException &error);

    // Stores the invalid-value error naming `name` in `result`.
    static void reportInvalidValue(kemd::ManagedDatum *result,
                                   std::string_view    name);

    // Replaces `*out` by the MAP form of `bag`, made with `out`'s allocator.
    static void unload(kemd::ManagedDatum *out, const tuzxa::PropertyBag &bag);
};

}  // namespace mejxa

#endif
