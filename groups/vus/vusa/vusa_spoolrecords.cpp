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

#include <wingdi_print.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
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

// Reads the name at `pointer` into `*out`: empty for null, false when it
// does not end with a zero unit inside `buffer`.
bool readBufferName(std::u16string *out, const WCHAR *pointer, std::span<const std::byte> buffer)
{
    out->clear();
    if (!pointer) {
        return true;
    }
    // Addresses as numbers: a pointer from outside must not be formed into
    // the buffer by arithmetic that could overflow.
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(buffer.data());
    const std::uintptr_t end   = begin + buffer.size();
    const std::uintptr_t at    = reinterpret_cast<std::uintptr_t>(pointer);
    if (at < begin || at >= end || (at - begin) % alignof(char16_t) != 0) {
        return false;
    }
    for (std::uintptr_t unit = at; unit + sizeof(char16_t) <= end; unit += sizeof(char16_t)) {
        char16_t value;
        std::memcpy(&value, buffer.data() + (unit - begin), sizeof value);
        if (value == 0) {
            return true;
        }
        out->push_back(value);
    }
    return false;
}

// A name element of `units` UTF-16 units at `element`, up to its first
// zero unit (all of them when there is none).
kemd::Datum capabilityName(const std::byte *element, int units, kyrma::Allocator *allocator)
{
    std::u16string text(std::size_t(units), u'\0');
    std::memcpy(text.data(), element, std::size_t(units) * sizeof(char16_t));
    text.resize(std::min(text.find(u'\0'), text.size()));
    return utf8Value(text, allocator);
}

// An unsigned 32-bit value: an INTEGER below 2^31, an INTEGER64 above.
kemd::Datum unsignedValue(std::uint32_t value, kyrma::Allocator *allocator)
{
    return value < 0x80000000u ? kemd::Datum::createInteger(static_cast<int>(value))
                               : kemd::Datum::createInteger64(value, allocator);
}

template <class TYPE>
TYPE elementValue(const std::byte *element)
{
    TYPE value;
    std::memcpy(&value, element, sizeof value);
    return value;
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

int SpoolRecords::readPrinterInfos(std::vector<Spool::PrinterInfo4> *out,
                                   std::span<const std::byte>        buffer,
                                   std::uint32_t                     count)
{
    const std::size_t entries =
        std::min<std::size_t>(count, buffer.size() / sizeof(PRINTER_INFO_4W));
    for (std::size_t i = 0; i < entries; ++i) {
        PRINTER_INFO_4W entry;
        std::memcpy(&entry, buffer.data() + i * sizeof entry, sizeof entry);
        Spool::PrinterInfo4 record;
        if (!readBufferName(&record.printerName, entry.pPrinterName, buffer)
            || !readBufferName(&record.serverName, entry.pServerName, buffer)) {
            return -1;
        }
        record.attributes = entry.Attributes;
        out->push_back(std::move(record));
    }
    return 0;
}

int SpoolRecords::capabilityElementSize(int capability)
{
    switch (capability) {
      case DC_PAPERSIZE: return 8;
      case DC_BINS: return 2;
      case DC_BINNAMES: return 48;
      case DC_ENUMRESOLUTIONS: return 8;
      case DC_FILEDEPENDENCIES:
      case DC_PAPERNAMES:
      case DC_MEDIAREADY:
      case DC_MEDIATYPENAMES: return 128;
      case DC_PERSONALITY: return 64;
      case DC_NUP:
      case DC_MEDIATYPES: return 4;
      default: return 0;
    }
}

kemd::ManagedDatum *SpoolRecords::writeCapabilities(kemd::ManagedDatum        *result,
                                                    int                        capability,
                                                    std::span<const std::byte> buffer,
                                                    int                        count)
{
    kyrma::Allocator *allocator = result->allocator();
    const int         size      = capabilityElementSize(capability);
    const std::size_t elements =
        size == 0 || count <= 0
            ? 0
            : std::min<std::size_t>(std::size_t(count), buffer.size() / std::size_t(size));
    const int per = capability == DC_ENUMRESOLUTIONS ? 2 : 1;
    kemd::DatumArrayBuilder builder(static_cast<int>(elements) * per, allocator);
    for (std::size_t i = 0; i < elements; ++i) {
        const std::byte *element = buffer.data() + i * std::size_t(size);
        kemd::Datum      values[2];
        switch (capability) {
          case DC_PAPERSIZE: {
            kemd::DatumMapBuilder point(2, allocator);
            point.pushBack("x", kemd::Datum::createInteger(elementValue<std::int32_t>(element)));
            point.pushBack("y",
                           kemd::Datum::createInteger(elementValue<std::int32_t>(element + 4)));
            values[0] = point.commit();
          } break;
          case DC_BINS:
            values[0] = kemd::Datum::createInteger(elementValue<std::uint16_t>(element));
            break;
          case DC_ENUMRESOLUTIONS:
            values[0] = kemd::Datum::createInteger(elementValue<std::int32_t>(element));
            values[1] = kemd::Datum::createInteger(elementValue<std::int32_t>(element + 4));
            break;
          case DC_NUP:
          case DC_MEDIATYPES:
            values[0] = unsignedValue(elementValue<std::uint32_t>(element), allocator);
            break;
          default:
            values[0] = capabilityName(element, size / 2, allocator);
            break;
        }
        builder.append(values, per);
    }
    result->adopt(builder.commit());
    return result;
}

}  // namespace vusa
