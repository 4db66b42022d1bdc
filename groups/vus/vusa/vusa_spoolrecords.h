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
// Thread safety: the script thread for reading (script objects are read);
// stateless.
//
//   kemd::ManagedDatum error(allocator);
//   vusa::Spool::DocInfo doc(allocator);
//   vusa::SpoolRecords::readDocInfo(&error, &doc, args[1], &path);

#include <vusa_spool.h>

#include <cstdint>
#include <memory_resource>
#include <span>
#include <string>

namespace kemd {
class Datum;
class ManagedDatum;
}  // namespace kemd
namespace kyrma {
class Allocator;
}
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
};

}  // namespace vusa

#endif
