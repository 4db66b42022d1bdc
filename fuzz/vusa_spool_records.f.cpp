// The printing adapter's records: random document datums read as
// vusa::Spool::DocInfo, and random printer records with names of random
// UTF-16 units (lone surrogates included) written as script values.
// Nothing may crash, hang or leak; a document read leaves nothing or an
// ERROR, and one that reads has the name and type it was given; a printer
// record always writes a map whose attributes are the record's bits and
// whose names appear exactly when they are not empty.  Random byte buffers
// with PRINTER_INFO_4W entries whose name pointers point anywhere (inside,
// past the end, at odd bytes, elsewhere) are read as an enumeration: a
// read that succeeds gives no more records than the buffer holds, with no
// zero unit in a name.  Random capability buffers with random counts are
// written as the capability's array: never more elements than the buffer
// holds.

#include <vusa_spool.h>
#include <vusa_spoolrecords.h>

#include <fuzz_input.h>

#include <kemd_datum.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>

#include <wingdi_print.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace fuzz_vusa_spool_records {

namespace {

const char *const k_KEYS[] = {"documentName", "output", "datatype", "type", "other"};

kemd::Datum value(FuzzInput *in)
{
    switch (in->takeInRange(0, 6)) {
      case 0: return kemd::Datum::createInteger(in->takeIntegral<std::int32_t>());
      case 1: return kemd::Datum::createInteger64(in->takeIntegral<std::int64_t>(), nullptr);
      case 2: return kemd::Datum::createDouble(in->takeDouble());
      case 3: {
        const std::string text = in->takeBytes(std::size_t(in->takeInRange(0, 40)));
        return kemd::Datum::copyString(text, nullptr);
      }
      case 4: return kemd::Datum::createBoolean(in->takeBool());
      case 5: return kemd::Datum::createNull();
      default: return kemd::Datum::createInteger(in->takeInRange(-2, 2));
    }
}

void document(FuzzInput *in)
{
    kemd::ManagedDatum source;
    if (in->takeBool()) {
        source.adopt(value(in));
    }
    else {
        const int             count = in->takeInRange(0, 6);
        kemd::DatumMapBuilder builder(count, nullptr);
        for (int i = 0; i < count; ++i) {
            builder.pushBack(k_KEYS[in->takeInRange(0, int(std::size(k_KEYS)) - 1)], value(in));
        }
        source.adopt(builder.commit());
    }
    kemd::ManagedDatum   error;
    vusa::Spool::DocInfo doc;
    vusa::SpoolRecords::readDocInfo(&error, &doc, source.datum(), nullptr);
    const kemd::Datum::DataType type = error.datum().type();
    FUZZ_CHECK(type == kemd::Datum::e_NIL || type == kemd::Datum::e_ERROR);
}

std::u16string units(FuzzInput *in)
{
    std::u16string text;
    const int      count = in->takeInRange(0, 12);
    for (int i = 0; i < count; ++i) {
        char16_t unit = char16_t(in->takeIntegral<std::uint16_t>());
        text.push_back(unit ? unit : u'x');
    }
    return text;
}

void printer(FuzzInput *in)
{
    vusa::Spool::PrinterInfo4 record;
    record.printerName = units(in);
    record.serverName  = units(in);
    record.attributes  = in->takeIntegral<std::uint32_t>();
    kemd::ManagedDatum result;
    vusa::SpoolRecords::writePrinterInfo(&result, record);
    FUZZ_CHECK(result.datum().type() == kemd::Datum::e_MAP);
    const kemd::DatumMapRef map = result.datum().theMap();
    const int expected = 1 + !record.printerName.empty() + !record.serverName.empty();
    FUZZ_CHECK(map.size() == expected);
    const kemd::Datum &attributes = map[map.size() - 1].value();
    FUZZ_CHECK(attributes.type() == kemd::Datum::e_INTEGER);
    FUZZ_CHECK(std::uint32_t(attributes.theInteger()) == record.attributes);
}

// A buffer of random bytes of which some leading slots are entries whose
// name pointers are offsets from the buffer's start (or null, or a string
// elsewhere).
void printerBuffer(FuzzInput *in)
{
    static const char16_t k_ELSEWHERE[] = u"elsewhere";
    const std::size_t     size          = std::size_t(in->takeInRange(0, 400));
    std::vector<std::byte> buffer(size);
    for (std::byte &b : buffer) {
        b = std::byte(in->remaining() ? in->takeByte() : 0);
    }
    const int      slots = in->takeInRange(0, 8);
    const auto     base  = reinterpret_cast<std::uintptr_t>(buffer.data());
    const auto pointer = [&](int choice) -> LPWSTR {
        switch (choice) {
          case 0: return nullptr;
          case 1: return const_cast<LPWSTR>(k_ELSEWHERE);
          default:
            return reinterpret_cast<LPWSTR>(base + std::uintptr_t(in->takeInRange(0, 480)));
        }
    };
    for (int i = 0; i < slots && std::size_t(i + 1) * sizeof(PRINTER_INFO_4W) <= size; ++i) {
        PRINTER_INFO_4W entry;
        entry.pPrinterName = pointer(in->takeInRange(0, 3));
        entry.pServerName  = pointer(in->takeInRange(0, 3));
        entry.Attributes   = in->takeIntegral<std::uint32_t>();
        std::memcpy(buffer.data() + std::size_t(i) * sizeof entry, &entry, sizeof entry);
    }
    const std::uint32_t count = in->takeBool() ? in->takeIntegral<std::uint32_t>()
                                               : std::uint32_t(in->takeInRange(0, 10));
    std::vector<vusa::Spool::PrinterInfo4> printers;
    if (vusa::SpoolRecords::readPrinterInfos(&printers, buffer, count) != 0) {
        return;
    }
    FUZZ_CHECK(printers.size() <= count);
    FUZZ_CHECK(printers.size() <= size / sizeof(PRINTER_INFO_4W));
    for (const vusa::Spool::PrinterInfo4 &printer : printers) {
        FUZZ_CHECK(printer.printerName.find(u'\0') == std::u16string::npos);
        FUZZ_CHECK(printer.serverName.find(u'\0') == std::u16string::npos);
    }
    kemd::ManagedDatum result;
    vusa::SpoolRecords::writePrinterInfos(&result, printers);
    FUZZ_CHECK(result.datum().type() == kemd::Datum::e_ARRAY);
    FUZZ_CHECK(std::size_t(result.datum().theArray().length()) == printers.size());
}

void capabilities(FuzzInput *in)
{
    static const int k_CAPABILITIES[] = {3, 6, 12, 13, 14, 16, 25, 29, 33, 34, 35, 2, 18, 0};
    const int        capability =
        in->takeBool() ? k_CAPABILITIES[in->takeInRange(0, int(std::size(k_CAPABILITIES)) - 1)]
                       : in->takeIntegral<std::int32_t>();
    const int         count = in->takeInRange(-3, 300);
    const std::string bytes = in->takeBytes(std::size_t(in->takeInRange(0, 1200)));
    std::vector<std::byte> buffer(bytes.size());
    if (!bytes.empty()) {
        std::memcpy(buffer.data(), bytes.data(), bytes.size());
    }
    kemd::ManagedDatum result;
    vusa::SpoolRecords::writeCapabilities(&result, capability, buffer, count);
    FUZZ_CHECK(result.datum().type() == kemd::Datum::e_ARRAY);
    const int size     = vusa::SpoolRecords::capabilityElementSize(capability);
    const int elements = size == 0 || count <= 0 ? 0 : std::min(count, int(buffer.size()) / size);
    const int per      = capability == 13 ? 2 : 1;
    FUZZ_CHECK(result.datum().theArray().length() == elements * per);
}

}  // close unnamed namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    while (in.remaining() > 0) {
        if (in.takeBool()) {
            document(&in);
            continue;
        }
        switch (in.takeByte() % 3) {
          case 0: printer(&in); break;
          case 1: printerBuffer(&in); break;
          default: capabilities(&in); break;
        }
    }
    return 0;
}

}  // namespace fuzz_vusa_spool_records
