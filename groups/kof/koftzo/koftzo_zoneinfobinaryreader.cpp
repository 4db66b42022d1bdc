/*
 * Parses a binary 'TZif' stream into a Zoneinfo. A header gives the section sizes, readDataBlock
 * then takes the sections in file order as raw bytes, and a loading step decodes them into
 * descriptors and transitions. A version 0 file is loaded from its 32-bit block; for version '2'
 * or '3' that block is skipped, and a second header, a 64-bit block and a line of 'tz' text
 * follow. Because the stream is read strictly forward, skipped sections must still be consumed in
 * full. A fault is logged where it is found and returned as a negative code.
 */
#include <koftzo_zoneinfobinaryreader.h>

#include <koftzo_zoneinfo.h>

#include <kemb_printutil.h>
#include <kemt_datetime.h>
#include <kemt_epochutil.h>
#include <kyrma_allocator.h>
#include <kyrs_log.h>
#include <kyrs_logseverity.h>

#include <algorithm>
#include <cstring>
#include <istream>
#include <memory_resource>
#include <sstream>
#include <vector>

// Result codes.  The first of each pair belongs to the 32-bit data block,
// the second to the 64-bit one (32-bit code + 13).
//   -1  short header                  -2  bad magic
//   -3  bad version byte              -4  no local-time types
//   -5  negative isGmt count          -6  negative isStd count
//   -7  leap corrections present      -8  negative transition count
//   -9  no abbreviation bytes
//   -10/-23 transitions  -11/-24 type indices  -12/-25 local-time types
//   -13/-26 abbreviations  -14/-27 leaps  -15/-28 isGmt  -16/-29 isStd
//   -17/-30 bad local-time type record
//   -18/-31 type index out of range  -19/-32 times not ascending
//   -33 bad 'tz' information

namespace koftzo {
namespace {

// A macro and not a function, so that __LINE__ is the line of the failing check.
#define KOFTZO_ERROR(...)                                                     \
    kyrs::Log::logFormatted(kyrs::LogSeverity::e_ERROR, __FILE_NAME__,       \
                            __LINE__, __VA_ARGS__)
#define KOFTZO_WARN(...)                                                      \
    kyrs::Log::logFormatted(kyrs::LogSeverity::e_WARN, __FILE_NAME__,        \
                            __LINE__, __VA_ARGS__)

const int k_HEADER_SIZE = 44;
const int k_SECOND_BLOCK_SHIFT = 13;   // -10 becomes -23, and so on
// readSecondPart accepts this time without a warning, although it lies far before 0001-01-01.
const std::int64_t k_ZIC_DEFAULT_FIRST_TRANSITION =
                                        -(std::int64_t(1) << 59);
// Outside data is read in pieces of at most this size, so that a header
// claiming huge counts costs no more memory than the bytes really there.
const std::size_t k_READ_PIECE = 64 * 1024;

typedef std::pmr::vector<char> Bytes;

// The bytes go through unsigned char, as a signed 0xFF would widen to all ones and spoil the
// higher bytes. Each is widened to 32 bits before the shift, so that a shift by 24 cannot overflow
// an int. The bytes FF FF B9 B0 give -18000.
std::int32_t bigEndian32(const char *p)
{
    const unsigned char *u = reinterpret_cast<const unsigned char *>(p);
    return std::int32_t(std::uint32_t(u[0]) << 24 | std::uint32_t(u[1]) << 16
                        | std::uint32_t(u[2]) << 8 | std::uint32_t(u[3]));
}

// Both halves are made unsigned 32-bit values before they are joined. Otherwise a low half with
// its top bit set would be sign-extended and overwrite the high half.
std::int64_t bigEndian64(const char *p)
{
    return std::int64_t(std::uint64_t(std::uint32_t(bigEndian32(p))) << 32
                        | std::uint32_t(bigEndian32(p + 4)));
}

// This is -62135596800, the time of the initial transition in both loaders and the lower bound for
// 64-bit times.
std::int64_t firstValidSeconds()
{
    return kemt::EpochUtil::convertToSeconds(kemt::Datetime(1, 1, 1));
}

// Reads exactly `size` bytes into `out` (when given) or past them, in
// bounded pieces.  Returns false when the stream ends early.
bool readPart(Bytes *out, std::istream &stream, std::uint64_t size,
              Bytes *scratch)
{
    // When storing, the buffer grows by one piece at a time, and only after the piece before it
    // has really arrived. When skipping, the scratch buffer is overwritten from its start, so it
    // does not grow past one piece. A size of 0 leaves the buffer empty and the stream untouched.
    Bytes *target = out ? out : scratch;
    target->clear();
    while (size > 0) {
        // A part of 150000 bytes is read as 65536, 65536 and 18928.
        const std::size_t piece = std::size_t(std::min<std::uint64_t>(
                                                          size, k_READ_PIECE));
        const std::size_t at = out ? target->size() : 0;
        target->resize(at + piece);
        stream.read(target->data() + at, std::streamsize(piece));
        if (!stream || std::size_t(stream.gcount()) != piece) {
            return false;                                             // RETURN
        }
        size -= piece;
    }
    return true;
}

// Reads and checks one header; `*header` is written after the last check has passed, so a failure
// leaves it unchanged. It serves the second header too, with unshifted codes, so -1 to -9 do not
// tell which of the two was at fault.
int readHeader(ZoneinfoBinaryHeader *header, std::istream &stream)
{
    char buffer[k_HEADER_SIZE];
    stream.read(buffer, k_HEADER_SIZE);
    if (!stream || stream.gcount() != k_HEADER_SIZE) {
        KOFTZO_ERROR("Unable to read Zoneinfo header.");
        return -1;                                                    // RETURN
    }

    if (0 != std::memcmp(buffer, "TZif", 4)) {
        // Four printable characters are shown as text, anything else in hex, which keeps control
        // bytes out of the log.
        bool printable = true;
        for (int i = 0; i < 4; ++i) {
            const unsigned char c = static_cast<unsigned char>(buffer[i]);
            printable = printable && c >= 32 && c <= 126;
        }
        std::ostringstream shown;
        if (printable) {
            shown.write(buffer, 4);
        }
        else {
            kemb::PrintUtil::printHex(shown, buffer, buffer + 4);
        }
        KOFTZO_ERROR("Did not find expected header id.  Expecting 'TZif', "
                     "found '%s'", shown.str().c_str());
        return -2;                                                    // RETURN
    }

    // The version is the character '2' or '3', not the number, while the oldest format has a zero
    // byte here.
    const char version = buffer[4];
    if (version != 0 && version != '2' && version != '3') {
        KOFTZO_ERROR("Found unexpected version value: %d ('%c'). Expecting "
                     "'\\0', '2', or '3'.",
                     int(static_cast<unsigned char>(version)), version);
        return -3;                                                    // RETURN
    }

    // The counts are collected in a local copy first. Bytes 5 to 19 of the buffer are not looked
    // at.
    ZoneinfoBinaryHeader h;
    h.version           = version;
    h.numIsGmt          = bigEndian32(buffer + 20);
    h.numIsStd          = bigEndian32(buffer + 24);
    h.numLeaps          = bigEndian32(buffer + 28);
    h.numTransitions    = bigEndian32(buffer + 32);
    h.numLocalTimeTypes = bigEndian32(buffer + 36);
    h.abbrevDataSize    = bigEndian32(buffer + 40);

    // At least one type is needed because both loaders take descriptors[0] for the initial
    // transition. A count with its top bit set reads as negative and is refused here as well.
    if (h.numLocalTimeTypes <= 0) {
        KOFTZO_ERROR("Empty list of local-time types in Zoneinfo file.");
        return -4;                                                    // RETURN
    }
    // A negative count would become a huge size when readDataBlock converts it to an unsigned
    // 64-bit number. The checks on the other counts keep that conversion valid too.
    if (h.numIsGmt < 0) {
        KOFTZO_ERROR("Invalid number of 'isGmt' flags %d found in Zoneinfo "
                     "file.", h.numIsGmt);
        return -5;                                                    // RETURN
    }
    if (h.numIsStd < 0) {
        KOFTZO_ERROR("Invalid number of 'isStd' flags %d found in Zoneinfo "
                     "file.", h.numIsStd);
        return -6;                                                    // RETURN
    }
    // An odd count draws just a warning, because the flags are skipped by their own count and not
    // used, so the next section is still found at the right place.
    if ((h.numIsGmt != 0 && h.numIsGmt != h.numLocalTimeTypes)
        || (h.numIsStd != 0 && h.numIsStd != h.numLocalTimeTypes)) {
        KOFTZO_WARN("Unexpected number of isGmt or isStd values in Zoneinfo "
                    "file.");
    }
    // Since this refuses a non-zero count, the leap section skipped in readDataBlock is empty.
    if (h.numLeaps != 0) {
        KOFTZO_ERROR("Non-zero number of leap corrections found in Zoneinfo "
                     "file.  Leap correction is not supported by "
                     "'koftzo::ZoneinfoBinaryReader'.");
        return -7;                                                    // RETURN
    }
    if (h.numTransitions < 0) {
        KOFTZO_ERROR("Invalid number of transitions found in Zoneinfo file.");
        return -8;                                                    // RETURN
    }
    // Each type record must name a position in these bytes, so a file without them could not yield
    // a single descriptor.
    if (h.abbrevDataSize <= 0) {
        KOFTZO_ERROR("No abbreviations data found in Zoneinfo file.");
        return -9;                                                    // RETURN
    }
    *header = h;
    return 0;
}

// The sections of one block as they stand in the file, still big-endian. A transition takes 4 or 8
// bytes in d_times and one byte in d_indices, and a local-time type takes 6 bytes in d_types. The
// abbreviations are null-terminated strings laid end to end.
struct DataBlock {
    Bytes d_times;
    Bytes d_indices;
    Bytes d_types;
    Bytes d_abbreviations;

    explicit DataBlock(std::pmr::memory_resource *resource)
    : d_times(resource), d_indices(resource), d_types(resource)
    , d_abbreviations(resource)
    {
    }
};

// Reads the data block after `header` into `block`, or only past it when
// `block` is null; `timeSize` is 4 or 8.  Returns 0 or the first block's
// code shifted by `shift`.
int readDataBlock(DataBlock                  *block,
                  const ZoneinfoBinaryHeader &header,
                  int                         timeSize,
                  int                         shift,
                  std::istream               &stream,
                  Bytes                      *scratch)
{
    // Widened to 64 bits before it is multiplied: 2147483647 transitions of 8 bytes do not fit in
    // 32 bits. readHeader has already refused negative counts.
    const std::uint64_t transitions = std::uint64_t(header.numTransitions);
    // A leap record is a time of 4 or 8 bytes followed by a 4-byte correction.
    const std::uint64_t leapSize    = timeSize == 4 ? 8 : 12;
    // The order of the sections is fixed by the format, and one starts right where the last ended,
    // so these reads cannot be reordered or left out.
    if (!readPart(block ? &block->d_times : nullptr, stream,
                  transitions * timeSize, scratch)) {
        KOFTZO_ERROR("Error reading transitions from Zoneinfo file.");
        return -10 - shift;                                           // RETURN
    }
    if (!readPart(block ? &block->d_indices : nullptr, stream, transitions,
                  scratch)) {
        KOFTZO_ERROR("Error reading local time indices from Zoneinfo file.");
        return -11 - shift;                                           // RETURN
    }
    if (!readPart(block ? &block->d_types : nullptr, stream,
                  std::uint64_t(header.numLocalTimeTypes) * 6, scratch)) {
        KOFTZO_ERROR("Error reading local-time types from Zoneinfo file.");
        return -12 - shift;                                           // RETURN
    }
    if (!readPart(block ? &block->d_abbreviations : nullptr, stream,
                  std::uint64_t(header.abbrevDataSize), scratch)) {
        KOFTZO_ERROR("Error reading abbreviation buffer from Zoneinfo "
                     "file.");
        return -13 - shift;                                           // RETURN
    }
    if (!readPart(nullptr, stream,
                  std::uint64_t(header.numLeaps) * leapSize, scratch)) {
        KOFTZO_ERROR("Error reading leap information from Zoneinfo file.");
        return -14 - shift;                                           // RETURN
    }
    // These flags and the 'isStd' ones after them are consumed to bring the stream to the end of
    // the block, where the second header or the 'tz' text begins.
    if (!readPart(nullptr, stream, std::uint64_t(header.numIsGmt), scratch)) {
        KOFTZO_ERROR("Error reading 'isGmt' information from Zoneinfo "
                     "file.");
        return -15 - shift;                                           // RETURN
    }
    if (!readPart(nullptr, stream, std::uint64_t(header.numIsStd), scratch)) {
        KOFTZO_ERROR("Error reading 'isStd' information from Zoneinfo "
                     "file.");
        return -16 - shift;                                           // RETURN
    }
    return 0;
}

// Builds one descriptor per local-time type record; returns 0 or non-zero
// after logging the record's fault.
int buildDescriptors(std::pmr::vector<LocalTimeDescriptor> *descriptors,
                     const DataBlock                        &block)
{
    // The vector holds exactly abbrevDataSize bytes after a full read, a positive 32-bit count, so
    // it fits in an int.
    const int numAbbreviationBytes = int(block.d_abbreviations.size());
    const char *abbreviations = block.d_abbreviations.data();
    const std::size_t numTypes = block.d_types.size() / 6;
    descriptors->reserve(numTypes);
    for (std::size_t i = 0; i < numTypes; ++i) {
        // A record is a 4-byte offset in seconds, a daylight-saving flag byte and a byte giving
        // the start of the abbreviation. The codes returned below stay inside this file: the
        // callers turn them into -17 or -30.
        const char *record = block.d_types.data() + i * 6;
        const int   offset = bigEndian32(record);
        const bool  isDst  = record[4] != 0;
        const int   index  = static_cast<unsigned char>(record[5]);
        if (index >= numAbbreviationBytes) {
            KOFTZO_ERROR("Invalid abbreviation buffer index %d found in "
                         "Zoneinfo file.  Expecting [0 .. %d].",
                         index, numAbbreviationBytes - 1);
            return -20;                                               // RETURN
        }
        // An offset must be shorter than one day, whose 86400 seconds are just outside the limits.
        if (offset < -86399 || offset > 86399) {
            KOFTZO_ERROR("Invalid UTC offset %d found in Zoneinfo file.  "
                         "Expecting [-86399 .. 86399].", offset);
            return -21;                                               // RETURN
        }
        // The text is handed on as a C string, so a null byte has to be found between its start
        // and the end of the buffer. In the 8 bytes "LMT\0EST\0" index 4 gives "EST", and index 5
        // is also accepted and gives "ST".
        if (!std::memchr(abbreviations + index, 0,
                         std::size_t(numAbbreviationBytes - index))) {
            KOFTZO_ERROR("Abbreviation string is not null-terminated.");
            return -22;                                               // RETURN
        }
        descriptors->emplace_back(offset, isDst, abbreviations + index);
    }
    return 0;
}

// Returns `code` after logging when the index names no descriptor, otherwise 0. The index comes
// from an unsigned byte, so it is not negative and the cast does not change it.
int checkIndex(int index, std::size_t numDescriptors, int code)
{
    if (std::size_t(index) >= numDescriptors) {
        KOFTZO_ERROR("Invalid local-time type index %d found in Zoneinfo "
                     "file.  Expecting [0 .. %d].",
                     index, int(numDescriptors) - 1);
        return code;                                                  // RETURN
    }
    return 0;
}

// Loads a checked 32-bit block (version 0 files).
int loadFirstBlock(Zoneinfo *result, const DataBlock &block)
{
    std::pmr::vector<LocalTimeDescriptor> descriptors(result->allocator());
    if (0 != buildDescriptors(&descriptors, block)) {
        KOFTZO_ERROR("Error reading local time descriptors from Zoneinfo "
                     "file.");
        return -17;                                                   // RETURN
    }
    // Gives the times before the first listed transition the rules of type 0. A lookup then has an
    // answer even when the file lists no transitions.
    result->addTransition(firstValidSeconds(), descriptors[0]);
    const std::size_t count = block.d_indices.size();
    for (std::size_t i = 0; i < count; ++i) {
        const int index = static_cast<unsigned char>(block.d_indices[i]);
        if (0 != checkIndex(index, descriptors.size(), -18)) {
            return -18;                                               // RETURN
        }
        const std::int32_t time = bigEndian32(block.d_times.data() + i * 4);
        // Strict order is required because addTransition would sort unordered times and replace a
        // repeated one without complaint. Transitions added before the fault stay in the result.
        if (i > 0
            && time <= bigEndian32(block.d_times.data() + (i - 1) * 4)) {
            KOFTZO_ERROR("Transition time is not in ascending order.");
            return -19;                                               // RETURN
        }
        // No lower bound is needed here: the smallest 32-bit time is in December 1901, well after
        // the initial transition.
        result->addTransition(std::int64_t(time), descriptors[index]);
    }
    return 0;
}

int readTzInformation(Zoneinfo *result, std::istream &stream)
{
    // The text stands between two newlines. This takes the first one, and anything else at this
    // point, including the end of the stream, is an error.
    std::istream::int_type c = stream.get();
    if (c == std::istream::traits_type::eof() || c != '\n') {
        KOFTZO_ERROR("Unable to read 'tz' information from Zoneinfo file.");
        return -33;                                                   // RETURN
    }
    std::pmr::string text(result->allocator());
    while (true) {
        c = stream.get();
        // The end of the stream finishes the text just as a newline does, so a missing final
        // newline is accepted. Two newlines in a row give an empty text.
        if (c == std::istream::traits_type::eof() || c == '\n') {
            break;
        }
        text.push_back(std::istream::traits_type::to_char_type(c));
    }
    result->setTzInformation(text);
    return 0;
}

// Reads and loads the second header and its 64-bit block.
int readSecondPart(Zoneinfo             *result,
                   ZoneinfoBinaryHeader *header,
                   std::istream         &stream,
                   Bytes                *scratch)
{
    // Replaces the first header's values in the caller's header, because the sizes of the 64-bit
    // block are those of the second header.
    int rc = readHeader(header, stream);
    if (rc != 0) {
        return rc;                                                    // RETURN
    }
    DataBlock block(result->allocator());
    // The size 8 selects 64-bit times, and the shift moves a failed read into the second range of
    // codes: a short transitions section gives -10 - 13 = -23.
    rc = readDataBlock(&block, *header, 8, k_SECOND_BLOCK_SHIFT, stream,
                       scratch);
    if (rc != 0) {
        return rc;                                                    // RETURN
    }

    std::pmr::vector<LocalTimeDescriptor> descriptors(result->allocator());
    if (0 != buildDescriptors(&descriptors, block)) {
        KOFTZO_ERROR("Error reading local time descriptors from Zoneinfo "
                     "file.");
        return -30;                                                   // RETURN
    }
    const std::int64_t first = firstValidSeconds();
    // Must come before the loop, so that a listed transition at or before 0001-01-01 replaces type
    // 0 and not the other way round.
    result->addTransition(first, descriptors[0]);
    const std::size_t count = block.d_indices.size();
    for (std::size_t i = 0; i < count; ++i) {
        const int index = static_cast<unsigned char>(block.d_indices[i]);
        if (0 != checkIndex(index, descriptors.size(), -31)) {
            return -31;                                               // RETURN
        }
        const std::int64_t time = bigEndian64(block.d_times.data() + i * 8);
        // The times are compared as read, before they are raised to `first` below. Two early
        // transitions become equal after that step and would fail this check.
        if (i > 0
            && time <= bigEndian64(block.d_times.data() + (i - 1) * 8)) {
            KOFTZO_ERROR("Transition time is not in ascending order.");
            return -32;                                               // RETURN
        }
        // An early time is unusual but not refused; it is logged and then handled as described
        // below.
        if (time < first && time != k_ZIC_DEFAULT_FIRST_TRANSITION) {
            KOFTZO_WARN("Minimal value, other than ZIC default transition, "
                        "is presented.");
        }
        // A transition before 0001-01-01 cannot be represented: its rules
        // are those in force at 0001-01-01, so it becomes the descriptor of
        // the initial transition (the later one wins, being read later).
        result->addTransition(std::max(time, first), descriptors[index]);
    }

    // This is the version in the second header, which is checked on its own. With a zero byte
    // there, the 'tz' text is not looked for and the zone's text stays as it was.
    if (header->version == '2' || header->version == '3') {
        return readTzInformation(result, stream);                     // RETURN
    }
    return 0;
}

}  // close unnamed namespace

// For callers that have no use for the header, which is read into a local and dropped.
int ZoneinfoBinaryReader::read(Zoneinfo *result, std::istream &stream)
{
    ZoneinfoBinaryHeader header;
    return read(result, &header, stream);
}

// On success `header` describes the block that was loaded: the first header for version 0, the
// second one otherwise. If the second part fails after its header was read, `header` already holds
// the second one.
int ZoneinfoBinaryReader::read(Zoneinfo             *result,
                               ZoneinfoBinaryHeader *header,
                               std::istream         &stream)
{
    int rc = readHeader(header, stream);
    if (rc != 0) {
        return rc;                                                    // RETURN
    }
    // The 32-bit block of a version '2' or '3' file is passed over
    // unchecked: the 64-bit block after it says everything again.
    const bool hasSecondPart = header->version == '2'
                            || header->version == '3';
    // One scratch buffer serves the skipped parts of both blocks, so its memory is reused.
    Bytes     scratch(result->allocator());
    DataBlock block(result->allocator());
    // A null block makes readDataBlock pass over the sections. A stream that ends inside the
    // skipped block is still reported, with the unshifted codes.
    rc = readDataBlock(hasSecondPart ? nullptr : &block, *header, 4, 0,
                       stream, &scratch);
    if (rc != 0) {
        return rc;                                                    // RETURN
    }
    if (hasSecondPart) {
        return readSecondPart(result, header, stream, &scratch);      // RETURN
    }
    return loadFirstBlock(result, block);
}

}  // namespace koftzo

#undef KOFTZO_WARN
#undef KOFTZO_ERROR
