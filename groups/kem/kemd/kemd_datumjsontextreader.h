#ifndef INCLUDED_KEMD_DATUMJSONTEXTREADER
#define INCLUDED_KEMD_DATUMJSONTEXTREADER

// The quick way of `kemd::DatumJsonUtil::decodeFromString` through a JSON
// text held whole in memory: one pass over the bytes that scans and builds
// at once (the same stacks, blocks and conversions as the streaming reader,
// through `kemd::DatumJsonBuilder`), without handing each token over.
//
// It reads only the common case, and reads it exactly as the streaming
// reader does: a text whose value is an object or an array, followed by
// nothing but white space, and that reads without any error.  Anything
// else (a scalar as the whole value, any malformed or unusual byte, too
// deep a nesting, a repeated name, a number the converter refuses or one
// too long to convert here) is declined, with nothing built left behind,
// so that the caller hands the same text to the streaming reader, which
// gives the result code of every failure.
//
// Reentrant; objects passed in belong to the caller's thread for the
// duration of the call.
//
//   kemd::Datum value;
//   if (0 == kemd::DatumJsonTextReader::read(&value, text, allocator,
//                                            scratch)) { ... }

#include <string_view>

namespace kyrma {
class Allocator;
}

namespace kemd {

class Datum;

struct DatumJsonTextReader {
    // What `read` returns when it leaves the text to the streaming reader.
    static constexpr int k_DECLINED = 1;

    // Reads `text` into `*result`, its blocks from `resultAllocator` and
    // its temporaries from an arena on the stack that falls back to
    // `scratchAllocator` (neither null); returns 0, or `k_DECLINED` with
    // `*result` unchanged.  Allocation failure propagates as an exception
    // after everything built so far has been destroyed.
    static int read(Datum            *result,
                    std::string_view  text,
                    kyrma::Allocator *resultAllocator,
                    kyrma::Allocator *scratchAllocator);
};

}  // namespace kemd

#endif
