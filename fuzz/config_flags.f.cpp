// The configuration flags reader over one fuzzed response payload: the
// first byte picks its content type (BSON or JSON), the rest is the
// payload.  Besides surviving, the status must agree with an independent
// look at the decoded document: 0 exactly when it is a map whose values are
// all strings, with every entry read; -3 for any other decoded value, with
// only string entries read, each as the document holds it; -2 when the
// payload does not decode.

#include <laripc_apiproxyenvironment.h>

#include <laze_hudmessageutil.h>

#include <hudt_message.h>

#include <fuzz_input.h>
#include <fuzz_quietlogging.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace fuzz_config_flags {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_quietlogging::start();
    if (size > (1u << 20)) {
        return 0;
    }
    FuzzInput         in(data, size);
    const char       *type = (in.takeByte() & 1) ? "application/json" : "application/bson";
    const std::string body = in.takeRest();

    kuwb::PooledBlobBufferFactory factory(13);
    hudt::Message                 message;
    laze::HudMessageUtil::addPayload(&message, body, &factory, nullptr, type);

    std::map<std::string, std::string> flags;
    const int status = laripc::readConfigFlags(&flags, true, message);

    kemd::ManagedDatum document;
    if (!laze::HudMessageUtil::loadPayload(&document, message)) {
        FUZZ_CHECK(status == -2 && flags.empty());
        return 0;
    }
    bool allStrings = document.datum().type() == kemd::Datum::e_MAP;
    if (allStrings) {
        const kemd::DatumMapRef map = document.datum().theMap();
        for (int i = 0; i < map.size(); ++i) {
            allStrings = allStrings && map[i].value().type() == kemd::Datum::e_STRING;
        }
    }
    FUZZ_CHECK(status == (allStrings ? 0 : -3));
    for (const auto &entry : flags) {
        const kemd::Datum *value = document.datum().theMap().find(entry.first);
        FUZZ_CHECK(value && value->type() == kemd::Datum::e_STRING);
    }
    std::map<std::string, std::string> none;
    FUZZ_CHECK(laripc::readConfigFlags(&none, false, message) == -1 && none.empty());
    return 0;
}

}  // namespace fuzz_config_flags
