#ifndef INCLUDED_MEFS_OBFUSCATIONUTIL
#define INCLUDED_MEFS_OBFUSCATIONUTIL

// Masking of log text: each text becomes one line of standard base64 over a
// version byte (0) followed by the text's bytes, each replaced through a
// fixed substitution table, and a line feed.  This only keeps the text from
// being read at a glance: anyone with the table restores it exactly.
//
// Thread safety: reentrant.
//
//   mefs::ObfuscationUtil::obfuscate(file, "user logged in");   // "AP..==\n"
//   mefs::ObfuscationUtil::deobfuscate(std::cout, line);        // the text

#include <iosfwd>
#include <string_view>

namespace mefs {

struct ObfuscationUtil {
    // Writes the obfuscated line of `text` to `stream` in one write; 0, or
    // -1 (nothing written) when the encoding cannot be made.
    static int obfuscate(std::ostream &stream, std::string_view text);

    // Writes the text that the base64 `line` (white space ignored) stands
    // for, without a line feed, in one write.  0; -1 when `line` is not
    // valid base64; -2 when it decodes to nothing; -3 when its version byte
    // is not 0.  Nothing is written on failure.
    static int deobfuscate(std::ostream &stream, std::string_view line);
};

}  // namespace mefs

#endif
