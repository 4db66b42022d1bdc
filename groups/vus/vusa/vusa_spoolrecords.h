#ifndef INCLUDED_VUSA_SPOOLRECORDS
#define INCLUDED_VUSA_SPOOLRECORDS

// The two records of the script class "Spool" that cross the script
// boundary as plain objects:
// - the document record `startDocument` takes, read into
//   `Spool::DocInfo`: "documentName" (string, required), "output" and
//   "datatype" (strings, read only when truthy, else empty) and "type"
//   (int, required: an integer, a 64-bit integer or a whole double in the
//   32-bit signed range).  The first key that fails ends the read with
//   the binding's type error (code -1, "Type Error: expected 'string', but
//   received 'undefined' from <path>.documentName"); a value that is not
//   an object fails with "Expected: object but received: <type name>".
//   Other keys are ignored;
// - the printer record of each PRINTER_INFO_4W entry, written from
//   `Spool::PrinterInfo4` as {printerName, serverName, attributes}, the
//   names only when not empty, the attributes always (their 32 bits as a
//   signed integer).  Names that are not valid UTF-16 are converted as far
//   as they go; the write never fails.
//
// Two readers take what the spooler wrote into a byte buffer, trusting
// nothing in it beyond its size:
// - the PRINTER_INFO_4W entries of an enumeration: at most as many as the
//   buffer holds, whatever count came with it; each name pointer must
//   point into the buffer and its name end with a zero unit there (null:
//   the empty name), else the read fails;
// - the elements of an array capability (`capabilityElementSize` gives
//   their size; 0 for a capability that is a plain number): at most as
//   many as the buffer holds, written as the script's array: DC_PAPERSIZE
//   points as {x, y}, DC_BINS numbers 0 to 65535, DC_ENUMRESOLUTIONS two
//   integers per element in one flat array (horizontal, then vertical),
//   DC_NUP and DC_MEDIATYPES 32-bit values (INTEGER64 from 2^31), and the
//   names (24, 64 or 32 units) up to their first zero unit, all of their
//   units when there is none.
//
// Thread safety: the script thread for reading (script objects are read);
// the buffer readers and the writers on any thread; stateless.
//
//   kemd::ManagedDatum error(allocator);
//   vusa::Spool::DocInfo doc(allocator);
//   vusa::SpoolRecords::readDocInfo(&error, &doc, args[1], &path);

#include <vusa_spool.h>

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <span>
#include <string>
#include <vector>

namespace meft {
class ObjectPath;
}

namespace vusa {

struct Spool::DocInfo {
    explicit DocInfo(kyrma::Allocator *allocator = nullptr);

    std::pmr::u16string documentName;
    std::pmr::u16string output;    // empty: none
    std::pmr::u16string datatype;  // empty: none
    int                 type = 0;
};

struct Spool::PrinterInfo4 {
    std::u16string printerName;  // empty for a null name
    std::u16string serverName;   // empty for a null name
    std::uint32_t  attributes = 0;
};

struct SpoolRecords {
    // Fills `*out` from `value`, reached by `path` (null: "<root>"); on
    // failure leaves the ERROR in `*error` and stops at that key.
    static void readDocInfo(kemd::ManagedDatum     *error,
                            Spool::DocInfo         *out,
                            const kemd::Datum      &value,
                            const meft::ObjectPath *path);

    // Replaces `*result`'s value with the map of `printer` (made in its
    // allocator); returns `result`.
    static kemd::ManagedDatum *writePrinterInfo(kemd::ManagedDatum        *result,
                                                const Spool::PrinterInfo4 &printer);

    // The array of the maps of `printers`, in order (empty for none).
    static kemd::ManagedDatum *writePrinterInfos(kemd::ManagedDatum                     *result,
                                                 std::span<const Spool::PrinterInfo4> printers);

    // Appends to `*out` the first `count` PRINTER_INFO_4W entries of
    // `buffer` (no more than it holds); 0, or -1 when a name lies outside
    // the buffer or has no zero unit in it.
    static int readPrinterInfos(std::vector<Spool::PrinterInfo4> *out,
                                std::span<const std::byte>        buffer,
                                std::uint32_t                     count);

    // The size in bytes of one element of the array capability
    // `capability`, 0 for any other capability.
    static int capabilityElementSize(int capability);

    // Replaces `*result`'s value with the array of the first `count`
    // elements of `buffer` (no more than it holds) for the array
    // capability `capability`; returns `result`.
    static kemd::ManagedDatum *writeCapabilities(kemd::ManagedDatum        *result,
                                                 int                        capability,
                                                 std::span<const std::byte> buffer,
                                                 int                        count);
};

}  // namespace vusa

#endif
