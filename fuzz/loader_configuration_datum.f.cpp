// Reading a bundle-loader configuration from an outside value (a JSON
// text of start options or a script's plain object) with
// gaxt::LoaderConfiguration::fromDatum, that is
// meft::DatumConversionUtil::convert.  It must never crash, hang or leak,
// whatever the nesting; a failure leaves a message unless it names an
// unknown selection (-13 at the failing level); what it reads, written
// with toDatum and read again, gives an equal configuration.

#include <gaxt_loaderconfiguration.h>

#include <fuzz_input.h>

#include <kemd_datum.h>
#include <kemd_datumjsonutil.h>
#include <kemd_manageddatum.h>
#include <kyrma_defaultallocator.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string_view>

namespace fuzz_loader_configuration_datum {

namespace {

void freeMessage(const kemd::DatumError &error)
{
    if (!error.message().empty()) {
        kyrma::DefaultAllocator::instance()->deallocate(
                                   const_cast<char *>(error.message().data()));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kemd::ManagedDatum value;
    if (kemd::DatumJsonUtil::decodeFromString(
            &value, std::string_view(reinterpret_cast<const char *>(data), size))
        != 0) {
        return 0;
    }

    gaxt::LoaderConfiguration config;
    kemd::DatumError          error;
    const int rc = config.fromDatum(&error, nullptr, value.datum());
    freeMessage(error);
    if (rc != 0) {
        FUZZ_CHECK(rc < 0);
        return 0;
    }

    kemd::Datum datum = kemd::Datum::createNull();
    FUZZ_CHECK(0 == config.toDatum(&datum, nullptr));
    gaxt::LoaderConfiguration back;
    kemd::DatumError          again;
    const int                 rc2 = back.fromDatum(&again, nullptr, datum);
    freeMessage(again);
    FUZZ_CHECK(rc2 == 0);
    FUZZ_CHECK(back == config);
    kemd::Datum::destroy(datum, nullptr);

    std::ostringstream printed;
    config.print(printed, 0, 4);
    return 0;
}

}  // namespace fuzz_loader_configuration_datum
