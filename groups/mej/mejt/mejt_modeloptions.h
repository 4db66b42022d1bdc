#ifndef INCLUDED_MEJT_MODELOPTIONS
#define INCLUDED_MEJT_MODELOPTIONS

// The options of a data model, read from the script object a script gives
// the context's "Model" factory: "immediateCompute", when present and not
// undefined, must be a boolean (else the reader's type error naming "bool",
// with the property's path) and sets the option; it is false otherwise.
// The argument converter `zuku::ArgumentConverter<mejt::ModelOptions>`
// reads it from script argument i at the path arguments[i].
//
// Thread safety: a plain value; the converter runs on the script thread.
//
//   mejt::ModelOptions options = mejt::ModelOptions::fromReader(reader);

#include <zuku_argumentconverter.h>

namespace kemd {
class Datum;
}
namespace kyrma {
class Allocator;
}
namespace zuku {
class Reader;
}

namespace mejt {

struct ModelOptions {
    bool immediateCompute = false;

    friend bool operator==(const ModelOptions &, const ModelOptions &) =
                                                                      default;

    // The options of `reader`'s value; throws the reader's
    // `zukt::ConversionException` for a wrong type.
    static ModelOptions fromReader(const zuku::Reader &reader);
};

}  // namespace mejt

namespace zuku {

template <>
mejt::ModelOptions *ArgumentConverter<mejt::ModelOptions>::convert(
    void *, int, const kemd::Datum *, kyrma::Allocator *);

}  // namespace zuku

#endif
