#ifndef INCLUDED_KOFJSN_DECODERUTIL
#define INCLUDED_KOFJSN_DECODERUTIL

// What the typed JSON decoder does with a member its record does not know:
// `skipUnknownElement` advances past the member's value with everything
// nested in it, under the decoder's depth limit (clamped to the codec
// layer's ceiling, `kofber::CodecLimits`), and writes its messages to the
// decoder's error stream.
//
// Stateless; the reader, depth and stream are the caller's.
//
//   if (options.skipUnknownElements()) {
//       rc = kofjsn::DecoderUtil::skipUnknownElement(&reader, &depth,
//                                   options.maxDepth(), errors, name); }

#include <iosfwd>
#include <string_view>

namespace kofjsn {

class TokenReader;

struct DecoderUtil {
    // Advances once and skips the value there: a value token is read; an
    // object or array is read to its matching end, each object start
    // raising `*depth` (failing above the clamped `maxDepth`) and each
    // object end lowering it.  Returns 0, or -1 with a message and a
    // newline on `errors`.
    static int skipUnknownElement(TokenReader     *reader,
                                  int             *depth,
                                  int              maxDepth,
                                  std::ostream    &errors,
                                  std::string_view name);
};

}  // namespace kofjsn

#endif
