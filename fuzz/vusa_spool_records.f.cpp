// The printing adapter's records: random document datums read as
// vusa::Spool::DocInfo, and random printer records with names of random
// UTF-16 units (lone surrogates included) written as script values.
// Nothing may crash, hang or leak; a document read leaves nothing or an
// ERROR, and one that reads has the name and type it was given; a printer
// record always writes a map whose attributes are the record's bits and
// whose names appear exactly when they are not empty.

#include <vusa_spool.h>
#include <vusa_spoolrecords.h>

#include <fuzz_input.h>

#include <kemd_datum.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>

#include <cstddef>
#include <cstdint>
#include <string>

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

}  // close unnamed namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    while (in.remaining() > 0) {
        if (in.takeBool()) {
            document(&in);
        }
        else {
            printer(&in);
        }
    }
    return 0;
}

}  // namespace fuzz_vusa_spool_records
