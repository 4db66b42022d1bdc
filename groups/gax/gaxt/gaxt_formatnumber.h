#ifndef INCLUDED_GAXT_FORMATNUMBER
#define INCLUDED_GAXT_FORMATNUMBER

// The number-format callback that the terminal application and the
// terminal environment hand, as a function object, to the components that
// format numbers: the double `value` formatted by the number-format text
// `format` into `buffer` of `size` bytes.
//
// Thread safety: any thread (the format cache is shared and safe).
//
//   char text[64];
//   if (gaxt::formatNumberInto(text, "nc|d2", 1234.5, sizeof text)) { ... }

namespace gaxt {

// Whether text was produced: false for a size below 2, an invalid format
// or a value that does not fit (the buffer then holds "X" when it could).
bool formatNumberInto(char *buffer, const char *format, double value, int size);

}  // namespace gaxt

#endif
