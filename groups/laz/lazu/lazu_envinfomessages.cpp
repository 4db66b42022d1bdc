#include <lazu_envinfomessages.h>

#include <laze_hudmessageutil.h>
#include <lazt_datumutil.h>

#include <hudt_message.h>

#include <kemd_datum.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>

namespace lazu {

namespace {

typedef EnvInfoMessages::Reply Reply;

// The reading order of the reply: a table so that the order, and where a
// refusal stops it, stay visible in one place.
enum Kind { e_NUMBER, e_STRING, e_VERSION };

struct Field {
    const char                   *key;
    Kind                          kind;
    std::optional<std::int64_t>  Reply::*number;
    std::optional<std::string>   Reply::*text;
    std::optional<lazt::Version> Reply::*version;
};

constexpr Field number(const char *key, std::optional<std::int64_t> Reply::*m)
{
    return Field{key, e_NUMBER, m, nullptr, nullptr};
}
constexpr Field text(const char *key, std::optional<std::string> Reply::*m)
{
    return Field{key, e_STRING, nullptr, m, nullptr};
}
constexpr Field version(const char *key, std::optional<lazt::Version> Reply::*m)
{
    return Field{key, e_VERSION, nullptr, nullptr, m};
}

const Field k_FIELDS[] = {
    number("SN", &Reply::serialNumber),
    number("UUID", &Reply::uuid),
    number("TerminalFirmId", &Reply::terminalFirmId),
    number("Version", &Reply::version),
    number("KeyboardType", &Reply::keyboardType),
    number("KeyboardSubType", &Reply::keyboardSubType),
    number("KeyboardModel", &Reply::keyboardModel),
    number("ConnectedMachine", &Reply::connectedMachine),
    number("Lang", &Reply::lang),
    number("iPad", &Reply::iPad),
    number("AutologinTerminal", &Reply::autologinTerminal),
    number("SecondaryloginTerminal", &Reply::secondaryloginTerminal),
    number("SecondaryTerminal", &Reply::secondaryTerminal),
    number("DualPC", &Reply::dualPC),
    text("DistributionChannelName", &Reply::distributionChannelName),
    text("DistributionChannelVersion", &Reply::distributionChannelVersion),
    text("VersionString", &Reply::versionString),
    text("OsVersionString", &Reply::osVersionString),
    text("TempDir", &Reply::tempDir),
    text("Utf8TempDir", &Reply::utf8TempDir),
    text("DownloadDir", &Reply::downloadDir),
    text("LogDir", &Reply::logDir),
    text("InstallDir", &Reply::installDir),
    text("TimeZone", &Reply::timeZone),
    version("LarVersion", &Reply::larVersion),
    version("OsVersion", &Reply::osVersion),
    number("HfnPort", &Reply::hfnPort),
    number("isLimitedLogging", &Reply::isLimitedLogging),
    number("isFesk", &Reply::isFesk),
};

bool readField(Reply *result, const kemd::DatumMapRef &map, const Field &field)
{
    switch (field.kind) {
      case e_NUMBER:
        return lazt::DatumUtil::getNullableInt64(map, field.key,
                                                 &(result->*field.number));
      case e_STRING:
        return lazt::DatumUtil::getNullableString(map, field.key,
                                                  &(result->*field.text));
      case e_VERSION:
        return lazt::DatumUtil::getNullableVersion(map, field.key,
                                                   &(result->*field.version));
    }
    return false;
}

}  // namespace

void EnvInfoMessages::buildRequest(hudt::Message           *message,
                                   std::string_view         command,
                                   kuwb::BlobBufferFactory *factory)
{
    kemma::LocalSequentialAllocator<512> arena;
    kemd::DatumMapBuilder                builder(1, &arena);
    builder.pushBack("command", kemd::Datum::createStringRef(command, &arena));
    kemd::ManagedDatum document(&arena);
    document.adopt(builder.commit());
    laze::HudMessageUtil::addPayload(message, document.datum(), factory,
                                     laze::HudMessageUtil::e_BSON);
}

bool EnvInfoMessages::parseReply(Reply *result, const hudt::Message &message)
{
    kemma::LocalSequentialAllocator<1024> arena;
    kemd::ManagedDatum                    reply(&arena);
    if (!laze::HudMessageUtil::loadPayload(&reply, message) ||
        reply.datum().type() != kemd::Datum::e_MAP) {
        return false;
    }
    const kemd::DatumMapRef map = reply.datum().theMap();
    for (const Field &field : k_FIELDS) {
        if (!readField(result, map, field)) {
            break;
        }
    }
    return true;
}

}  // namespace lazu
