#ifndef INCLUDED_MEFT_USERTYPENAMER
#define INCLUDED_MEFT_USERTYPENAMER

// The callback that names a USERDEFINED datum in a conversion error text.
// A type error says what it received by the lower-case name of the datum's
// kind ("integer", "string", ...); for a user-defined value that would only
// say "userdefined", so the layer that knows what its user-defined values
// are (the script binding layer: "undefined", "aggregate", "array",
// "function", "unknown") passes a namer, which writes the name into the
// string it is given (replacing or appending to its empty contents).
//
// An empty namer (`nullptr`) means "no namer": the kind name is used.
//
// Requires: a namer writes only into the string it is handed, and may be
// called from whichever thread runs the conversion.
//
//   meft::UserTypeNamer namer = [](std::pmr::string *name,
//                                  const kemd::Datum &) { *name = "object"; };
//   meft::DatumConversionUtil::setTypeError(&result, "int", value, 0, namer);

#include <functional>
#include <memory_resource>
#include <string>

namespace kemd {
class Datum;
}

namespace meft {

// (name out, received USERDEFINED datum)
typedef std::function<void(std::pmr::string *, const kemd::Datum &)>
    UserTypeNamer;

}  // namespace meft

#endif
