#include <lazu_processlaunchermessages.h>

#include <laze_hudmessageutil.h>
#include <lazt_datumutil.h>

#include <hudt_message.h>

#include <kemd_datum.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kivl_log.h>
#include <kivl_logstream.h>

namespace lazu {

namespace {

KIVL_LOG_SET_CATEGORY("lazu.ProcessLauncherMessages");

const char *operationKey(int operation)
{
    switch (operation) {
      case ProcessLauncherMessages::e_PUBLISH:
        return "publish";
      case ProcessLauncherMessages::e_UPDATE:
        return "update";
      default:
        return "";
    }
}

// Reads the report's fields; false at the first that fails.
bool readReport(int                         *state,
                int                         *pid,
                std::optional<std::int64_t> *exitCode,
                std::string                 *text,
                const kemd::Datum           &report)
{
    if (report.type() != kemd::Datum::e_MAP) {
        return false;
    }
    const kemd::DatumMapRef fields = report.theMap();
    return lazt::DatumUtil::getIntNumeric(fields, "state", state) &&
           lazt::DatumUtil::getIntNumeric(fields, "pid", pid) &&
           lazt::DatumUtil::getNullableInt64(fields, "exitcode", exitCode) &&
           lazt::DatumUtil::getString(fields, "message", text);
}

}  // namespace

void ProcessLauncherMessages::buildRegisterRequest(
                                          hudt::Message           *message,
                                          std::string_view         topic,
                                          kuwb::BlobBufferFactory *factory)
{
    kemma::LocalSequentialAllocator<512> arena;
    kemd::DatumMapBuilder                builder(1, &arena);
    builder.pushBack("register", kemd::Datum::createStringRef(topic, &arena));
    kemd::ManagedDatum document(&arena);
    document.adopt(builder.commit());
    laze::HudMessageUtil::addPayload(message, document.datum(), factory,
                                     laze::HudMessageUtil::e_BSON);
}

int ProcessLauncherMessages::parseTerminalStatus(const hudt::Message &message,
                                                 Status              *status,
                                                 kyrma::Allocator    *allocator)
{
    if (message.payload().empty()) {
        return -1;
    }
    kemma::LocalSequentialAllocator<512> arena;
    kemd::ManagedDatum                   document(&arena);
    // Not `loadPayload`: a status message without a payload is no error
    // worth a log here.
    if (laze::HudMessageUtil::loadDatum(&document, nullptr,
                                        message.payload().front().data(),
                                        message.payload().front().type()) != 0 ||
        document.datum().type() != kemd::Datum::e_MAP) {
        return -1;
    }
    for (const kemd::DatumMapEntry &entry : document.datum().theMap()) {
        auto found = status->find(std::string(entry.key()));
        if (found == status->end()) {
            found = status->emplace(std::string(entry.key()),
                                    kemd::ManagedDatum(allocator)).first;
        }
        found->second.assign(entry.value());
    }
    return 0;
}

void ProcessLauncherMessages::buildLaunchRequest(
                                          hudt::Message           *message,
                                          std::string_view         process,
                                          std::string_view         arguments,
                                          kuwb::BlobBufferFactory *factory)
{
    kemma::LocalSequentialAllocator<128> arena;
    kemd::DatumMapBuilder                builder(3, &arena);
    builder.pushBack("arguments",
                     kemd::Datum::createStringRef(arguments, &arena));
    builder.pushBack("process", kemd::Datum::createStringRef(process, &arena));
    builder.pushBack("type", kemd::Datum::createInteger(100));
    kemd::ManagedDatum document(&arena);
    document.adopt(builder.commit());
    laze::HudMessageUtil::addPayload(message, document.datum(), factory,
                                     laze::HudMessageUtil::e_BSON);
}

int ProcessLauncherMessages::parseProcessState(
                                     int                         *state,
                                     int                         *pid,
                                     std::optional<std::int64_t> *exitCode,
                                     std::string                 *text,
                                     const hudt::Message         &message)
{
    kemma::LocalSequentialAllocator<128> arena;
    kemd::ManagedDatum                   report(&arena);
    int                                  reported = 0;
    if (!laze::HudMessageUtil::loadPayload(&report, message) ||
        !readReport(&reported, pid, exitCode, text, report.datum())) {
        KIVL_LOG_ERROR << "parse error";
        return -1;
    }
    if (reported < 0 || reported > 2) {
        KIVL_LOG_ERROR << "invalid process state";
        return -1;
    }
    *state = reported;
    return 0;
}

void ProcessLauncherMessages::buildPublishMessage(
                                          hudt::Message           *message,
                                          int                      operation,
                                          const Fields            &fields,
                                          kuwb::BlobBufferFactory *factory)
{
    kemma::LocalSequentialAllocator<512> arena;
    // The caller's values go in as they are (the map does not own them):
    // the document only lives until it is encoded.
    kemd::DatumMapBuilder data(static_cast<int>(fields.size()), &arena);
    for (const auto &entry : fields) {
        data.pushBack(entry.first, entry.second);
    }
    const kemd::Datum     dataMap = data.commit();
    kemd::DatumMapBuilder builder(2, &arena);
    builder.pushBack(operationKey(operation),
                     kemd::Datum::createStringRef("", &arena));
    builder.pushBack("data", dataMap);
    const kemd::Datum document = builder.commit();
    laze::HudMessageUtil::addPayload(message, document, factory,
                                     laze::HudMessageUtil::e_BSON);
    // Not destroyed: the values belong to the caller; the arena takes back
    // the map blocks.
}

}  // namespace lazu
