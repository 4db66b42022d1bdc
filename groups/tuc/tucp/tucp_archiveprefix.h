#ifndef INCLUDED_TUCP_ARCHIVEPREFIX
#define INCLUDED_TUCP_ARCHIVEPREFIX

// How trace archives are told apart: the writer specifications that name
// an encoding and a path ("tla:", "konx:" or "ber:" followed by a path of
// at least one character, prefixes in lower case only), the reader
// specifications ("file:" followed by a path of at least one character, or
// else the XML text of an archive itself), and the prefix with which every
// archive file begins: the mark "TUC", then the encoding's tag ending in
// '#' ("TLA1#", "KONX1#", "BER1#"), no terminating NUL, no padding.
//
// Thread safety: pure functions; a stream buffer is the caller's.
//
//   tucp::ArchivePrefix::Encoding encoding;
//   std::string_view             path;
//   if (0 == tucp::ArchivePrefix::parseWriterSpecification(
//                                        &encoding, &path, "konx:a.merecord"))
//       { /* encoding e_KONX, path "a.merecord" */ }

#include <streambuf>
#include <string_view>

namespace tucp {

struct ArchivePrefix {
    enum Encoding : int { e_TLA = 0, e_KONX = 1, e_BER = 2 };
    static constexpr int k_NUM_ENCODINGS = 3;

    // What a reader specification names.
    enum ReaderSource {
        e_NO_SOURCE = 0,  // the empty specification
        e_FILE      = 1,  // "file:" + path
        e_XML_TEXT  = 2   // anything else: the archive's XML text
    };

    // "TUC".
    static constexpr std::string_view k_MARK = "TUC";

    // The longest tag ("KONX1#").
    static constexpr int k_MAX_TAG_LENGTH = 6;

    // "tla:", "konx:" or "ber:".
    static std::string_view writerPrefix(Encoding encoding);

    // "TLA1#", "KONX1#" or "BER1#".
    static std::string_view tag(Encoding encoding);

    // "TUCTLA1#", "TUCKONX1#" or "TUCBER1#".
    static std::string_view filePrefix(Encoding encoding);

    // Sets `*encoding` and `*path` (a part of `specification`) and returns
    // 0 when `specification` is a writer prefix followed by at least one
    // character; returns non-zero, setting nothing, otherwise.
    static int parseWriterSpecification(Encoding        *encoding,
                                        std::string_view *path,
                                        std::string_view  specification);

    // What `specification` names; for `e_FILE`, `*path` is set to the part
    // after "file:" (at least one character).
    static ReaderSource parseReaderSpecification(std::string_view *path,
                                                 std::string_view specification);

    // Reads the file prefix from `buffer`: the mark, then characters one at
    // a time until one is '#' or `k_MAX_TAG_LENGTH` have been read.  Returns
    // 0 with `*encoding` set when the tag is one of the three, leaving
    // `buffer` at the first item; non-zero (the buffer somewhere in the
    // prefix) for another mark, another tag, or a stream that ends first.
    static int readFilePrefix(Encoding *encoding, std::streambuf *buffer);

    // Writes the file prefix of `encoding` to `buffer` and syncs it; 0, or
    // non-zero when the buffer did not take all of it or the sync failed.
    static int writeFilePrefix(std::streambuf *buffer, Encoding encoding);
};

}  // namespace tucp

#endif
