#include <lazt_datumutil.h>

#include <lazca_cacheitemmetadata.h>
#include <lazp_subscriptionstats.h>
#include <lazt_dllcard.h>
#include <lazt_quintarconfiguration.h>
#include <lazt_version.h>
#include <lazt_xelvoid.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kemt_datetime.h>
#include <kemt_epochutil.h>
#include <meft_datumconversionutil.h>
#include <meft_objectpath.h>

namespace lazt {

namespace {

// The value of `key` in the MAP `map`, or null.
const kemd::Datum *find(const kemd::Datum &map, std::string_view key)
{
    return map.theMap().find(key);
}

bool isNumber(const kemd::Datum *value)
{
    return value && (value->type() == kemd::Datum::e_DOUBLE ||
                     value->type() == kemd::Datum::e_INTEGER ||
                     value->type() == kemd::Datum::e_INTEGER64);
}

}  // namespace

kemd::Datum DatumUtil::toDatum(const XelvoId    &value,
                               kyrma::Allocator *allocator)
{
    kemd::DatumMapBuilder builder(4, allocator);
    builder.pushBack("port",
                     kemd::Datum::createInteger64(value.port, allocator));
    builder.pushBack("peerport",
                     kemd::Datum::createInteger64(value.peerport, allocator));
    builder.pushBack("conntype", kemd::Datum::createInteger(value.conntype));
    if (value.executable) {
        builder.pushBack("executable",
                         kemd::Datum::copyString(*value.executable, allocator));
    }
    return builder.commit();
}

kemd::Datum DatumUtil::toDatum(const lazp::SubscriptionStats &value,
                               kyrma::Allocator              *allocator)
{
    kemd::DatumMapBuilder builder(2, allocator);
    builder.pushBack("totalTicks",
                     kemd::Datum::createInteger64(value.totalTicks, allocator));
    builder.pushBack("managerCount",
                     kemd::Datum::createInteger(value.managerCount));
    return builder.commit();
}

kemd::Datum DatumUtil::toDatum(const Version    &value,
                               kyrma::Allocator *allocator)
{
    const kemd::Datum parts[] = {kemd::Datum::createInteger(value.major),
                                 kemd::Datum::createInteger(value.minor),
                                 kemd::Datum::createInteger(value.patch)};
    kemd::DatumArrayBuilder builder(3, allocator);
    builder.append(parts, 3);
    return builder.commit();
}

int DatumUtil::fromDatum(Version            *result,
                         const kemd::Datum  &datum,
                         kemd::ManagedDatum *error)
{
    if (datum.type() != kemd::Datum::e_ARRAY ||
        datum.theArray().length() != 3) {
        return meft::DatumConversionUtil::setTypeError(error, "3-array", datum);
    }
    int parts[3];
    for (int i = 0; i < 3; ++i) {
        if (toInt(&parts[i], datum.theArray()[i]) != 0) {
            return setError(error, "all array elements should be numeric");
        }
    }
    *result = Version(parts[0], parts[1], parts[2]);
    return 0;
}

int DatumUtil::fromDatum(DllCard            *result,
                         const kemd::Datum  &datum,
                         kemd::ManagedDatum *error)
{
    if (datum.type() != kemd::Datum::e_MAP) {
        return setError(error, "not a map");
    }
    const kemd::Datum *identity = find(datum, "dllidentity");
    if (!identity || identity->type() != kemd::Datum::e_STRING) {
        return setError(error, "no dllidentity");
    }
    result->dllidentity.assign(identity->theString());
    const kemd::Datum *version = find(datum, "lazversion");
    if (!version) {
        return setError(error, "no lazversion");
    }
    return fromDatum(&result->version, *version, error);
}

int DatumUtil::fromDatum(lazca::CacheItemMetadata *result,
                         const kemd::Datum        &datum,
                         kemd::ManagedDatum       *error)
{
    if (datum.type() != kemd::Datum::e_MAP) {
        return setError(error, "not a map");
    }
    const kemd::Datum *key = find(datum, "key");
    if (!key || key->type() != kemd::Datum::e_STRING) {
        return setError(error, "missing elements");
    }
    result->key.assign(key->theString());
    const kemd::Datum *size = find(datum, "filesize");
    if (!size || toInt64(&result->fileSize, *size) != 0) {
        return setError(error, "missing elements");
    }
    const kemd::Datum *expiration = find(datum, "expiration");
    if (!expiration ||
        toEpochMilliseconds(&result->expiration, *expiration) != 0) {
        return setError(error, "missing elements");
    }
    return 0;
}

int DatumUtil::fromDatum(QuintarConfiguration *result,
                         const kemd::Datum    &datum,
                         kemd::ManagedDatum   *error)
{
    if (datum.type() != kemd::Datum::e_MAP) {
        return setError(error, "not a map");
    }
    const kemd::Datum *source = find(datum, "bundleSource");
    int                value  = 0;
    if (!isNumber(source) || toInt(&value, *source) != 0) {
        return setError(error, "missing elements");
    }
    if (value != 0 && value != 1) {
        return setError(error, "bad bundleSource");
    }
    result->bundleSource = value;
    return 0;
}

int DatumUtil::fromDatum(std::vector<lazca::CacheItemMetadata> *result,
                         const kemd::Datum                     &datum,
                         kemd::ManagedDatum                    *error)
{
    if (datum.type() != kemd::Datum::e_ARRAY) {
        return meft::DatumConversionUtil::setTypeError(error, "array", datum);
    }
    const kemd::DatumArrayRef array = datum.theArray();
    result->resize(static_cast<std::size_t>(array.length()));
    for (int i = 0; i < array.length(); ++i) {
        if (fromDatum(&(*result)[static_cast<std::size_t>(i)], array[i],
                      error) != 0) {
            return -1;
        }
    }
    return 0;
}

int DatumUtil::fromDatum(std::vector<std::string> *result,
                         const kemd::Datum        &datum,
                         kemd::ManagedDatum       *error)
{
    if (datum.type() != kemd::Datum::e_ARRAY) {
        return meft::DatumConversionUtil::setTypeError(error, "array", datum);
    }
    const kemd::DatumArrayRef array = datum.theArray();
    result->resize(static_cast<std::size_t>(array.length()));
    for (int i = 0; i < array.length(); ++i) {
        const meft::ObjectPath path(i, nullptr);
        meft::DatumConversionUtil::toString(error, &(*result)[static_cast<std::size_t>(i)],
                                            array[i], &path);
        if (error->datum().type() == kemd::Datum::e_ERROR) {
            return -1;
        }
    }
    return 0;
}

bool DatumUtil::getBool(const kemd::DatumMapRef &map,
                        std::string_view         key,
                        bool                    *result)
{
    const kemd::Datum *value = map.find(key);
    if (!value || value->type() != kemd::Datum::e_BOOLEAN) {
        return false;
    }
    *result = value->theBoolean();
    return true;
}

bool DatumUtil::getInt(const kemd::DatumMapRef &map,
                       std::string_view         key,
                       int                     *result)
{
    const kemd::Datum *value = map.find(key);
    if (!value || value->type() != kemd::Datum::e_INTEGER) {
        return false;
    }
    *result = value->theInteger();
    return true;
}

bool DatumUtil::getIntNumeric(const kemd::DatumMapRef &map,
                              std::string_view         key,
                              int                     *result)
{
    const kemd::Datum *value = map.find(key);
    return value && toInt(result, *value) == 0;
}

bool DatumUtil::getInt64(const kemd::DatumMapRef &map,
                         std::string_view         key,
                         std::int64_t            *result)
{
    const kemd::Datum *value = map.find(key);
    if (!value || value->type() != kemd::Datum::e_INTEGER64) {
        return false;
    }
    *result = value->theInteger64();
    return true;
}

bool DatumUtil::getString(const kemd::DatumMapRef &map,
                          std::string_view         key,
                          std::string             *result)
{
    std::string_view text;
    if (!getStringRef(map, key, &text)) {
        return false;
    }
    result->assign(text);
    return true;
}

bool DatumUtil::getString(const kemd::DatumMapRef &map,
                          std::string_view         key,
                          std::pmr::string        *result)
{
    std::string_view text;
    if (!getStringRef(map, key, &text)) {
        return false;
    }
    result->assign(text);
    return true;
}

bool DatumUtil::getStringRef(const kemd::DatumMapRef &map,
                             std::string_view         key,
                             std::string_view        *result)
{
    const kemd::Datum *value = map.find(key);
    if (!value || value->type() != kemd::Datum::e_STRING) {
        return false;
    }
    *result = value->theString();
    return true;
}

bool DatumUtil::getDatetime(const kemd::DatumMapRef &map,
                            std::string_view         key,
                            kemt::Datetime          *result)
{
    const kemd::Datum *value = map.find(key);
    if (!value || value->type() != kemd::Datum::e_DATETIME) {
        return false;
    }
    *result = value->theDatetime();
    return true;
}

bool DatumUtil::getNullableString(const kemd::DatumMapRef    &map,
                                  std::string_view            key,
                                  std::optional<std::string> *result)
{
    const kemd::Datum *value = map.find(key);
    if (!value) {
        result->reset();
        return true;
    }
    if (value->type() != kemd::Datum::e_STRING) {
        return false;
    }
    result->emplace(value->theString());
    return true;
}

bool DatumUtil::getNullableInt64(const kemd::DatumMapRef     &map,
                                 std::string_view             key,
                                 std::optional<std::int64_t> *result)
{
    const kemd::Datum *value = map.find(key);
    if (!value) {
        result->reset();
        return true;
    }
    // The host's readers leave a refused number as a non-null 0: callers
    // that go on after a failure see that, not the previous value.
    result->emplace(0);
    return toInt64(&**result, *value) == 0;
}

bool DatumUtil::getNullableVersion(const kemd::DatumMapRef &map,
                                   std::string_view         key,
                                   std::optional<Version>  *result)
{
    const kemd::Datum *value = map.find(key);
    if (!value) {
        result->reset();
        return true;
    }
    kemd::ManagedDatum error;
    Version            version;
    if (fromDatum(&version, *value, &error) != 0) {
        result->reset();
        return false;
    }
    *result = version;
    return true;
}

std::int64_t DatumUtil::toEpochSeconds(const kemt::Datetime &value)
{
    return kemt::EpochUtil::convertToSeconds(value);
}

std::int64_t DatumUtil::toEpochMilliseconds(const kemt::Datetime &value)
{
    return toEpochSeconds(value) * 1000 + value.millisecond();
}

kemt::Datetime DatumUtil::fromEpochSeconds(std::int64_t seconds)
{
    kemt::Datetime result = kemt::EpochUtil::epoch();
    result.addTime(0, 0, seconds);
    return result;
}

int DatumUtil::setError(kemd::ManagedDatum *error, std::string_view message)
{
    error->adopt(kemd::Datum::createError(-1, message, error->allocator()));
    return -1;
}

int DatumUtil::toInt(int *result, const kemd::Datum &datum)
{
    std::int64_t wide = 0;
    if (toInt64(&wide, datum) != 0) {
        return -1;
    }
    *result = static_cast<int>(static_cast<std::uint32_t>(wide));
    return 0;
}

int DatumUtil::toInt64(std::int64_t *result, const kemd::Datum &datum)
{
    if (datum.type() == kemd::Datum::e_DOUBLE) {
        const double value = datum.theDouble();
        // Outside the 64-bit range (and NaN) the truncation is undefined:
        // such a value is no number these fields can hold.
        if (!(value > -9223372036854775808.0 &&
              value < 9223372036854775808.0)) {
            return -1;
        }
        *result = static_cast<std::int64_t>(value);
        return 0;
    }
    switch (datum.type()) {
      case kemd::Datum::e_INTEGER:
        *result = datum.theInteger();
        return 0;
      case kemd::Datum::e_INTEGER64:
        *result = datum.theInteger64();
        return 0;
      default:
        return -1;
    }
}

int DatumUtil::toEpochMilliseconds(std::int64_t      *result,
                                   const kemd::Datum &datum)
{
    if (datum.type() != kemd::Datum::e_DATETIME) {
        return -1;
    }
    *result = toEpochMilliseconds(datum.theDatetime());
    return 0;
}

}  // namespace lazt
