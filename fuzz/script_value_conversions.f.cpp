// Script values read into the native records of the script application: a
// capability entry, the options of a cache call and a module's options map,
// from a JSON text standing for what a script or the start options give.
// Nothing may crash or leak; a failed read leaves an error value; a
// capability read back from its own map is the same capability; a module's
// options map is sorted, flagged sorted and holds "startupOptions" and
// "systemConfiguration".

#include <gaxt_conversionutil.h>
#include <gaxt_moduleconfiguration.h>
#include <gaxu_moduleutil.h>

#include <fuzz_input.h>

#include <kemd_datum.h>
#include <kemd_datumjsonutil.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace fuzz_script_value_conversions {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kemd::ManagedDatum value;
    if (kemd::DatumJsonUtil::decodeFromString(
            &value, std::string_view(reinterpret_cast<const char *>(data), size))
        != 0) {
        return 0;
    }

    {
        gaxt::CapabilityEntry entry;
        kemd::ManagedDatum    result;
        const int rc = gaxt::ConversionUtil::capabilityFromScript(
                                       &result, nullptr, &entry, value.datum());
        FUZZ_CHECK((rc == 0) == (result.datum().type() != kemd::Datum::e_ERROR));
        kemd::Datum map = kemd::Datum::createNull();
        FUZZ_CHECK(0 == gaxt::ConversionUtil::capabilityToDatum(&map, nullptr,
                                                                 entry));
        gaxt::CapabilityEntry back;
        kemd::ManagedDatum    again;
        FUZZ_CHECK(0 == gaxt::ConversionUtil::capabilityFromScript(
                                                 &again, nullptr, &back, map));
        FUZZ_CHECK(back.name == entry.name && back.owner == entry.owner
                   && back.deprecationDate == entry.deprecationDate);
        kemd::Datum::destroy(map, nullptr);
    }
    {
        gaxt::CacheOptions options;
        kemd::ManagedDatum result;
        options.fromValue(&result, value.datum());
    }
    {
        gaxt::ApplicationConfiguration config;
        config.modules().options().assign(value.datum());
        config.systemConfiguration().assign(value.datum());
        kemma::LocalSequentialAllocator<256> arena;
        const kemd::Datum options = gaxu::ModuleUtil::buildModuleOptions(
                                      &arena, "module", config, value.datum());
        const kemd::DatumMapRef map = options.theMap();
        FUZZ_CHECK(map.isSorted());
        for (int i = 1; i < map.size(); ++i) {
            FUZZ_CHECK(!(map[i].key() < map[i - 1].key()));
        }
        FUZZ_CHECK(map.find("startupOptions") && map.find("systemConfiguration"));
    }
    return 0;
}

}  // namespace fuzz_script_value_conversions
