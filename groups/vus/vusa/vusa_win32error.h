#ifndef INCLUDED_VUSA_WIN32ERROR
#define INCLUDED_VUSA_WIN32ERROR

// How the Win32 adapter's natives report a Win32 failure to scripts, and
// the script's view of the thread's last error.  Both error forms store
// UNSPECIFIED_ERROR (1) in the call's result slot, with numbers in decimal
// and the last-error code read before anything could change it:
// - `setFailedWithError`: "'<call>' failed with error: <code>";
// - `setErrorWithSystemMessage`: "<call>, Code: <code>, Message: <text>",
//   the text being what `lastErrorText` gives.
// `lastErrorText` is the system's text for the thread's last-error code
// (with the line break system texts end with), at most 1023 bytes of UTF-8
// cut on a character boundary; when the system has no text, "FormatMessage
// error, rc=0, lastError=<code after the failed lookup>".
//
// Thread safety: the calling thread's last error; otherwise stateless.
//
//   if (!GetWindowRect(window, &rect)) {
//       vusa::Win32Error::setFailedWithError(result, "GetWindowRect");
//   }

#include <string>
#include <string_view>

namespace kemd {
class Datum;
class ManagedDatum;
}  // namespace kemd

namespace vusa {

struct Win32Error {
    // The most bytes of a system text, its terminator included.
    static constexpr std::size_t k_TEXT_CAPACITY = 1024;

    static void setFailedWithError(kemd::ManagedDatum *result, std::string_view callName);

    static void setErrorWithSystemMessage(kemd::ManagedDatum *result, std::string_view callName);

    // The text described above for the current last-error code.
    static std::string lastErrorText();

    // `getLastErrorString`: the text as a STRING left in `*result`, which
    // is returned.
    static const kemd::Datum &getLastErrorString(kemd::ManagedDatum *result);
};

}  // namespace vusa

#endif
