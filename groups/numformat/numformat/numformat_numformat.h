#ifndef INCLUDED_NUMFORMAT_NUMFORMAT
#define INCLUDED_NUMFORMAT_NUMFORMAT

// Entry points of the number-format library: format a double by a format
// string ("n|d0", "{$}nc|d2|r", "nt|d5.0"...; see numformat_formatter.h)
// through the process-wide formatter cache, for native callers
// (`formatNumber`) and as the script function "numFormat"
// (`scriptNumFormat`).
//
// Thread safety: every function may be called from any thread at once
// (`scriptNumFormat` on the thread that owns its call context).
//
//   char   text[64];
//   double value = 1234.5;
//   NumFormat::formatNumber(text, "nc|d2", &value, sizeof text);
//   // text: "...1,234.5" right-aligned; value: 1234.5

#include <string_view>

namespace kemd {
class Datum;
}
namespace zukt {
class CallContext;
}

namespace NumFormat {

class IFormatterCache;

// Writes the text of `*value` by `format` (null or empty: "n|d0") into
// `buffer` of `size` bytes, terminated and padded with spaces, and replaces
// `*value` with the rounded value the text shows (after the s option and
// any thousands scaling; infinities and pence texts leave it alone).
// Values of magnitude 1e15 or more, under a format without a scaling mode,
// are shown as by "nt|d5.0" with the format's '+', 'c' and 'w' settings.
// Returns true on success.  Returns false for a size below 2 (nothing
// written), and otherwise with "X" in the buffer when the format is invalid
// or the value does not fit (an infinity needs 5 bytes for "-Inf" or 4 for
// "Inf").
bool formatNumber(char *buffer, const char *format, double *value, int size);

// The size of the text buffer of `scriptNumFormat`.
constexpr int k_SCRIPT_BUFFER_SIZE = 1024;

// The script function "numFormat": formats `value` by `format` (empty:
// "n|d0"; the text up to a NUL, if it holds one) with `formatNumber` into a
// buffer of `k_SCRIPT_BUFFER_SIZE` bytes taken from the context's
// allocator, and returns the text without leading and trailing white space
// as a STRING datum that refers into that buffer.  The buffer is not freed:
// the context's allocator (the call's stack arena) keeps it until the
// script engine has copied the result.  When formatting fails, stores the
// error code 1 with "numFormat: Invalid number or format string" in
// `context` and returns NIL, having given the buffer back.  Allocation
// failure propagates.
kemd::Datum scriptNumFormat(zukt::CallContext *context,
                            double             value,
                            std::string_view   format);

// The process-wide cache of parsed formats, made on first use and
// destroyed at process exit.
IFormatterCache *formatterCache();

}  // namespace NumFormat

#endif
