/*
 * Holds the spellings of each encoding in tables indexed by `Encoding`, and matches specifications
 * and file prefixes against them. Writing emits a whole entry of the file prefix table, while
 * reading checks the mark and then the tag table, so each file prefix must equal the mark followed
 * by its tag or written files could not be read back.
 */
#include <tucp_archiveprefix.h>

#include <string>

namespace tucp {
namespace {

// Entries stand in the order of `Encoding`: the accessors index by it without a range check, and
// the parser casts the index back.
const std::string_view k_WRITER_PREFIXES[ArchivePrefix::k_NUM_ENCODINGS] = {
    "tla:", "konx:", "ber:"};
const std::string_view k_TAGS[ArchivePrefix::k_NUM_ENCODINGS] = {
    "TLA1#", "KONX1#", "BER1#"};
const std::string_view k_FILE_PREFIXES[ArchivePrefix::k_NUM_ENCODINGS] = {
    "TUCTLA1#", "TUCKONX1#", "TUCBER1#"};
constexpr std::string_view k_FILE_READER_PREFIX = "file:";

}  // namespace

std::string_view ArchivePrefix::writerPrefix(Encoding encoding)
{
    return k_WRITER_PREFIXES[encoding];
}

std::string_view ArchivePrefix::tag(Encoding encoding)
{
    return k_TAGS[encoding];
}

std::string_view ArchivePrefix::filePrefix(Encoding encoding)
{
    return k_FILE_PREFIXES[encoding];
}

int ArchivePrefix::parseWriterSpecification(Encoding         *encoding,
                                            std::string_view *path,
                                            std::string_view  specification)
{
    for (int e = 0; e < k_NUM_ENCODINGS; ++e) {
        const std::string_view prefix = k_WRITER_PREFIXES[e];
        // Strictly longer, so that a path remains: "tla:" is refused and "tla:a" gives "a". The
        // path is a view into the caller's characters and lives only as long as they do.
        if (specification.size() > prefix.size()
            && specification.substr(0, prefix.size()) == prefix) {
            *encoding = Encoding(e);
            *path     = specification.substr(prefix.size());
            return 0;
        }
    }
    return -1;
}

ArchivePrefix::ReaderSource ArchivePrefix::parseReaderSpecification(
                                             std::string_view *path,
                                             std::string_view  specification)
{
    if (specification.empty()) {
        return e_NO_SOURCE;
    }
    if (specification.size() > k_FILE_READER_PREFIX.size()
        && specification.substr(0, k_FILE_READER_PREFIX.size())
               == k_FILE_READER_PREFIX) {
        *path = specification.substr(k_FILE_READER_PREFIX.size());
        return e_FILE;
    }
    return e_XML_TEXT;
}

int ArchivePrefix::readFilePrefix(Encoding *encoding, std::streambuf *buffer)
{
    char mark[3];
    if (buffer->sgetn(mark, sizeof mark) != std::streamsize(sizeof mark)
        || std::string_view(mark, sizeof mark) != k_MARK) {
        return -1;
    }
    std::string tag;
    // Tags differ in length, so characters are taken singly up to '#': reading six at once would
    // swallow the first item byte after "TLA1#". A longer tag would need a larger
    // `k_MAX_TAG_LENGTH`.
    while (int(tag.size()) < k_MAX_TAG_LENGTH) {
        const std::streambuf::int_type c = buffer->sbumpc();
        if (std::streambuf::traits_type::eq_int_type(
                c, std::streambuf::traits_type::eof())) {
            return -1;
        }
        tag += std::streambuf::traits_type::to_char_type(c);
        if (tag.back() == '#') {
            break;
        }
    }
    for (int e = 0; e < k_NUM_ENCODINGS; ++e) {
        // Six characters without '#' match nothing here, since each table entry ends in one.
        if (tag == k_TAGS[e]) {
            *encoding = Encoding(e);
            return 0;
        }
    }
    return -1;
}

int ArchivePrefix::writeFilePrefix(std::streambuf *buffer, Encoding encoding)
{
    const std::string_view prefix = k_FILE_PREFIXES[encoding];
    // Synced at once, so that a file that cannot take even its prefix is
    // known before anything is recorded into it.
    return buffer->sputn(prefix.data(), std::streamsize(prefix.size()))
                       == std::streamsize(prefix.size())
                   && buffer->pubsync() == 0
               ? 0
               : -1;
}

}  // namespace tucp
