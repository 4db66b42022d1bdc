#ifndef INCLUDED_ZUKU_VALUECONVERTER
#define INCLUDED_ZUKU_VALUECONVERTER

// Conversions between script values (datums) and the native forms that
// converters and Windows-style adapters need: a script object pointer, and
// UTF-16 text.  A failure is described by the datum conversions' type
// error (code -1, "Type Error: expected '...', but received '...'" and,
// with a path, " from " and the path), either as a {code, message} value
// or stored in a result datum.
//
// Thread safety: the script thread (script objects); otherwise reentrant.
//
//   std::pmr::u16string title(allocator);
//   kemd::DatumError    failure;
//   if (zuku::ValueConverter::toWideString(&failure, allocator, &title,
//                                          args[0], &path, namer)) { ... }

#include <zuku_callutil.h>

#include <meft_usertypenamer.h>

#include <kemd_datum.h>

#include <memory_resource>
#include <string>
#include <string_view>

namespace kemd {
class ManagedDatum;
}
namespace kyrma {
class Allocator;
}
namespace meft {
class ObjectPath;
}
namespace zukp {
class ScriptObject;
}

namespace zuku {

struct ValueConverter {
    // A script object value: `*result` is its object, 0.  Anything else:
    // `*failure` is the type error for "object" (message from
    // `allocator`), -1.
    static int toScriptObject(kemd::DatumError          *failure,
                              kyrma::Allocator          *allocator,
                              zukp::ScriptObject       **result,
                              const kemd::Datum         &value,
                              const meft::ObjectPath    *path,
                              const meft::UserTypeNamer &typeName);

    // A STRING of valid UTF-8: `*result` is its UTF-16 form, 0.  A STRING
    // that is not valid UTF-8: the type error for "UTF-8 string" and the
    // converter's non-zero status (`*result` then holds the text with '?'
    // for each invalid sequence).  Anything else: the type error for
    // "string", -1.
    static int toWideString(kemd::DatumError          *failure,
                            kyrma::Allocator          *allocator,
                            std::pmr::u16string       *result,
                            const kemd::Datum         &value,
                            const meft::ObjectPath    *path,
                            const meft::UserTypeNamer &typeName);

    // The same checks and texts, the failure stored in `*callResult` as an
    // ERROR datum of code -1 (its previous value destroyed).
    static int toWideStringResult(kemd::ManagedDatum        *callResult,
                                  std::pmr::u16string       *result,
                                  const kemd::Datum         &value,
                                  const meft::ObjectPath    *path,
                                  const meft::UserTypeNamer &typeName);

    // Stores in `*result` (destroying its previous value) a STRING holding
    // the UTF-8 form of `text`, made with the result's allocator; a lone
    // surrogate becomes '?'.
    static void fromWideString(kemd::ManagedDatum *result,
                               std::u16string_view text);

    // Sets `*result` to a STRING holding the UTF-8 form of `text`, made
    // with `allocator` (null: the default), which the caller destroys.
    // Returns 0.
    static int fromWideString(kemd::Datum        *result,
                              std::u16string_view text,
                              kyrma::Allocator   *allocator);

    // Sets `*result` to `value` as an INTEGER when it is at most
    // 2147483647, else as the DOUBLE holding it exactly (every 32-bit value
    // is one).  Allocates nothing.
    static void fromUnsignedInt(kemd::Datum *result, unsigned int value);
};

// The typed invokers' wrapping of these native results (nil when the call
// context holds an error): `unsigned int` as `fromUnsignedInt`;
// `std::pmr::string` (UTF-8) and `std::pmr::u16string` (UTF-16) as a
// STRING copied into the context's allocator.
template <>
struct ResultConverter<unsigned int> {
    static kemd::Datum wrap(zukt::CallContext *context, unsigned int value);
};

template <>
struct ResultConverter<std::pmr::string> {
    static kemd::Datum wrap(zukt::CallContext *context, const std::pmr::string &value);
};

template <>
struct ResultConverter<std::pmr::u16string> {
    static kemd::Datum wrap(zukt::CallContext *context, const std::pmr::u16string &value);
};

}  // namespace zuku

#endif
