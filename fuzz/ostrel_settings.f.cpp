// The stand-in host program's settings file (`ostrel::Settings::parse`) on
// random text: it is accepted or refused with a reason naming a line (or
// the missing item folder), and what it accepts keeps the file's rules (a
// port and pages per ring in range, only HALVORN_ variables, bundles and a
// bundle folder only with an item folder).  No input may crash or
// hang.

#include <ostrel_settings.h>

#include "support/fuzz_input.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz_ostrel_settings {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput         in(data, size);
    const std::string text = in.takeRest();

    ostrel::Settings settings;
    std::string      error;
    const int        rc = ostrel::Settings::parse(&settings, text, &error);
    FUZZ_CHECK(rc == 0 || rc == -1);
    if (rc != 0) {
        // A line's fault names the line; a missing itemFolder is the whole
        // file's (it may come after the lines that need it).
        FUZZ_CHECK(error.rfind("line ", 0) == 0 || error == "bundles need an itemFolder"
                   || error == "a bundleFolder needs an itemFolder");
        return 0;
    }
    FUZZ_CHECK(settings.port >= 0 && settings.port <= 65535);
    FUZZ_CHECK(settings.bundleSource == 0 || settings.bundleSource == 1);
    FUZZ_CHECK(settings.clockTime >= -1);
    FUZZ_CHECK(settings.bundles.empty() || !settings.itemFolder.empty());
    FUZZ_CHECK(settings.bundleFolder.empty() || !settings.itemFolder.empty());
    FUZZ_CHECK(settings.shmPages >= 0 && settings.shmPages <= ostrel::Settings::k_MAX_SHM_PAGES);
    for (const auto &[name, value] : settings.environment) {
        FUZZ_CHECK(name.rfind("HALVORN_", 0) == 0 && name.size() > 8);
    }
    return 0;
}

}  // namespace fuzz_ostrel_settings
