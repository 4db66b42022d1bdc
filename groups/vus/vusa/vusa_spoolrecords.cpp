#include <vusa_spoolrecords.h>

#include <vusa_gdistructutil.h>

#include <meft_datumconversionutil.h>
#include <meft_objectpath.h>

#include <zuku_reader.h>
#include <zuku_valueconverter.h>

#include <kemb_charconvertutf16.h>
#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>

#include <kyrma_defaultallocator.h>

#include <string>

namespace vusa {
namespace {

// Reads the string under `key` of `reader` into `*out`; false, with the
// type error in `*error`, when it is no valid UTF-8 string.
bool readDocString(kemd::ManagedDatum  *error,
                   std::pmr::u16string *out,
                   const zuku::Reader  &reader,
                   const char          *key)
{
    const zuku::Reader field = reader.property(key);
    return zuku::ValueConverter::toWideStringResult(error, out, field.value(), field.path(),
                                                    GdiStructUtil::typeNamer())
           == 0;
}

// An optional string: read when truthy, else left empty.
bool readOptionalDocString(kemd::ManagedDatum  *error,
                           std::pmr::u16string *out,
                           const zuku::Reader  &reader,
                           const char          *key)
{
    out->clear();
    if (reader.property(key).isFalsy()) {
        return true;
    }
    return readDocString(error, out, reader, key);
}

kemd::Datum utf8Value(const std::u16string &text, kyrma::Allocator *allocator)
{
    std::pmr::string utf8(allocator);
    // A lone surrogate is written as the error byte: the name still shows.
    kemb::CharConvertUtf16::utf16ToUtf8(&utf8, text);
    return kemd::Datum::copyString(utf8, allocator);
}

}  // close unnamed namespace

Spool::DocInfo::DocInfo(kyrma::Allocator *allocator)
: documentName(kyrma::DefaultAllocator::orDefault(allocator))
, output(kyrma::DefaultAllocator::orDefault(allocator))
, datatype(kyrma::DefaultAllocator::orDefault(allocator))
{
}

void SpoolRecords::readDocInfo(kemd::ManagedDatum     *error,
                               Spool::DocInfo         *out,
                               const kemd::Datum      &value,
                               const meft::ObjectPath *path)
{
    GdiStructUtil::read(error, value, path, [error, out](const zuku::Reader &reader) {
        if (!readDocString(error, &out->documentName, reader, "documentName")
            || !readOptionalDocString(error, &out->output, reader, "output")
            || !readOptionalDocString(error, &out->datatype, reader, "datatype")) {
            return;
        }
        const zuku::Reader type = reader.property("type");
        meft::DatumConversionUtil::toInt(error, &out->type, type.value(), type.path(),
                                         GdiStructUtil::typeNamer());
    });
}

kemd::ManagedDatum *SpoolRecords::writePrinterInfo(kemd::ManagedDatum        *result,
                                                   const Spool::PrinterInfo4 &printer)
{
    kyrma::Allocator     *allocator = result->allocator();
    kemd::DatumMapBuilder builder(3, allocator);
    if (!printer.printerName.empty()) {
        builder.pushBack("printerName", utf8Value(printer.printerName, allocator));
    }
    if (!printer.serverName.empty()) {
        builder.pushBack("serverName", utf8Value(printer.serverName, allocator));
    }
    builder.pushBack("attributes",
                     kemd::Datum::createInteger(static_cast<int>(printer.attributes)));
    result->adopt(builder.commit());
    return result;
}

kemd::ManagedDatum *SpoolRecords::writePrinterInfos(kemd::ManagedDatum                  *result,
                                                    std::span<const Spool::PrinterInfo4> printers)
{
    kyrma::Allocator        *allocator = result->allocator();
    kemd::DatumArrayBuilder  builder(static_cast<int>(printers.size()), allocator);
    for (const Spool::PrinterInfo4 &printer : printers) {
        kemd::ManagedDatum map(allocator);
        writePrinterInfo(&map, printer);
        kemd::Datum element = map.release();
        builder.append(&element, 1);
    }
    result->adopt(builder.commit());
    return result;
}

}  // namespace vusa
