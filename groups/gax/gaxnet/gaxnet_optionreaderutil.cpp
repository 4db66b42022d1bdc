/*
 * Reads script option objects into native settings for the channel pool, sockets, lingering and
 * connection attempts. Integer settings other than the connect interval go through toInt, which
 * takes any of three numeric types as long as the value is a whole int. The pool and socket
 * readers change their result in place, and a missing property keeps what is there. The linger and
 * connect readers fill a local object and assign it last, so an error leaves their result
 * untouched.
 */
#include <gaxnet_optionreaderutil.h>

#include <zuku_callutil.h>
#include <zuku_reader.h>
#include <zukt_conversionexception.h>

#include <meft_datumconversionutil.h>

#include <kuqmt_channelpoolconfiguration.h>
#include <kuqso_lingeroptions.h>
#include <kuqso_socketoptions.h>

#include <kemd_datum.h>
#include <kemt_datetimeinterval.h>
#include <kyrs_timeinterval.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>

namespace gaxnet {
namespace {

typedef zuku::Reader Reader;

bool isUndefined(const Reader &value)
{
    return Reader::e_UNDEFINED == value.type();
}

// Null counts as missing here, whereas readNonNegativeInt and readNonNegativeDouble test only for
// undefined and so raise an error for null.
bool isAbsent(const Reader &value)
{
    return isUndefined(value) || Reader::e_NULL == value.type();
}

}  // close unnamed namespace

bool OptionReaderUtil::toInt(int *result, const Reader &value)
{
    const kemd::Datum &datum = value.value();
    switch (value.type()) {
      case Reader::e_INT:
        *result = datum.theInteger();
        return true;
      case Reader::e_INT64: {
        const std::int64_t wide = datum.theInteger64();
        // Checked before narrowing: 2147483648 is one past the largest 32-bit int and would change
        // value in the cast.
        if (wide < std::numeric_limits<int>::min() ||
            wide > std::numeric_limits<int>::max()) {
            return false;
        }
        *result = int(wide);
        return true;
      }
      case Reader::e_DOUBLE: {
        const double number = datum.theDouble();
        // The range test is a negated one so that NaN, which fails both comparisons, is refused
        // too. It has to come before the cast, because converting an out-of-range double to int is
        // undefined behaviour.
        if (!(number >= double(std::numeric_limits<int>::min()) &&
              number <= double(std::numeric_limits<int>::max())) ||
            number != std::trunc(number)) {
            return false;
        }
        *result = int(number);
        return true;
      }
      default:
        return false;
    }
}

namespace {

// The data layer's type error for `value`, raised with its path.
[[noreturn]] void throwTypeError(const Reader &value, const char *expected)
{
    std::ostringstream text;
    meft::DatumConversionUtil::printTypeError(text, expected, value.value(),
                                              nullptr,
                                              &zuku::CallUtil::scriptTypeName);
    zukt::ConversionException::raise(value.path(),
                                     meft::DatumConversionUtil::k_TYPE_ERROR_CODE,
                                     text.str(), value.allocator());
}

// A socket flag: a boolean only.
bool readFlag(const Reader &value)
{
    if (Reader::e_BOOL != value.type()) {
        throwTypeError(value, "bool");
    }
    return value.value().theBoolean();
}

// A socket size or time-out: an int by the rules of `toInt`.
int readSocketInt(const Reader &value)
{
    int result = 0;
    if (!OptionReaderUtil::toInt(&result, value)) {
        throwTypeError(value, "int");
    }
    return result;
}

// The interval of `milliseconds` (truncating division keeps the sign on
// both parts).
kyrs::TimeInterval fromMilliseconds(std::int64_t milliseconds)
{
    // 2500 becomes 2 seconds and 500000000 nanoseconds; -1500 becomes -1 second and -500000000
    // nanoseconds.
    return kyrs::TimeInterval(milliseconds / 1000,
                              (milliseconds % 1000) * 1000000);
}

}  // close unnamed namespace

// readConnectOptions starts from these values, so an empty options object means up to the largest
// int of attempts with an interval of 10 seconds.
moxsc::ConnectOptions OptionReaderUtil::defaultConnectOptions()
{
    moxsc::ConnectOptions options;
    options.numAttempts = std::numeric_limits<int>::max();
    options.interval    = kyrs::TimeInterval(10, 0);
    return options;
}

// Callers pass the present setting as current, which turns a missing property into no change. Zero
// is accepted, -1 raises an error.
int OptionReaderUtil::readNonNegativeInt(const Reader &value, int current)
{
    if (isUndefined(value)) {
        return current;
    }
    int result = 0;
    if (!OptionReaderUtil::toInt(&result, value)) {
        value.throwExpected("int");
    }
    if (result < 0) {
        value.throwExpected("positive integer");
    }
    return result;
}

double OptionReaderUtil::readNonNegativeDouble(const Reader &value,
                                               double        current)
{
    if (isUndefined(value)) {
        return current;
    }
    double result = 0;
    switch (value.type()) {
      case Reader::e_INT:
        result = value.value().theInteger();
        break;
      case Reader::e_DOUBLE:
        result = value.value().theDouble();
        break;
      case Reader::e_INT64:
        // Beyond 2^53 a double cannot hold every integer, so a very large value may be rounded.
        result = double(value.value().theInteger64());
        break;
      default:
        value.throwExpected("double");
    }
    if (result < 0) {
        value.throwExpected("positive double");
    }
    // NaN gets past the test above, since comparing it with 0 is false, and is treated like a
    // missing value. Positive infinity is returned as it is.
    return std::isnan(result) ? current : result;
}

// Settings are stored as they are read, so an error part way leaves the earlier ones changed in
// the result. A caller that needs all or nothing has to read into a copy.
void OptionReaderUtil::readChannelPoolConfiguration(
                                      kuqmt_ChannelPoolConfiguration *result,
                                      const Reader                   &value)
{
    kuqmt_ChannelPoolConfiguration &config = *result;
    config.setMaxConnections(readNonNegativeInt(
        value.property("maxConnections"), config.maxConnections()));
    config.setMaxThreads(readNonNegativeInt(value.property("maxThreads"),
                                            config.maxThreads()));
    config.setReadTimeout(readNonNegativeDouble(value.property("readTimeout"),
                                                config.readTimeout()));
    config.setMetricsInterval(readNonNegativeDouble(
        value.property("metricsInterval"), config.metricsInterval()));

    // The three sizes are read first and set in one call because their order is checked as a
    // group. With 0, 100 and 200 in place, a script that gives only a minimum of 150 submits 150,
    // 100, 200 and gets the error, which is raised on the whole options object rather than on one
    // property.
    const int minOut = readNonNegativeInt(
        value.property("minOutgoingMessageSize"), config.minMessageSizeOut());
    const int typOut = readNonNegativeInt(
        value.property("typicalOutgoingMessageSize"),
        config.typMessageSizeOut());
    const int maxOut = readNonNegativeInt(
        value.property("maxOutgoingMessageSize"), config.maxMessageSizeOut());
    if (0 != config.setOutgoingMessageSizes(minOut, typOut, maxOut)) {
        value.throwExpected(
            "0 <= minMessageSizeOut <= typMessageSizeOut <= maxMessageSizeOut");
    }

    const int minIn = readNonNegativeInt(
        value.property("minIncomingMessageSize"), config.minMessageSizeIn());
    const int typIn = readNonNegativeInt(
        value.property("typicalIncomingMessageSize"),
        config.typMessageSizeIn());
    const int maxIn = readNonNegativeInt(
        value.property("maxIncomingMessageSize"), config.maxMessageSizeIn());
    if (0 != config.setIncomingMessageSizes(minIn, typIn, maxIn)) {
        value.throwExpected(
            "0 <= minMessageSizeIn <= typMessageSizeIn <= maxMessageSizeIn");
    }

    // Either mark may be given alone; the other is then passed with its present value.
    const int low = readNonNegativeInt(
        value.property("writeQueueLowWatermark"),
        config.writeQueueLowWatermark());
    const int high = readNonNegativeInt(
        value.property("writeQueueHighWatermark"),
        config.writeQueueHighWatermark());
    config.setWriteQueueWatermarks(low, high);  // both are >= 0 by now

    config.setThreadStackSize(readNonNegativeInt(
        value.property("threadStackSize"), config.threadStackSize()));

    const Reader collect = value.property("collectTimeMetrics");
    // Null is not undefined, so it raises the error below instead of keeping the setting.
    if (!isUndefined(collect)) {
        if (Reader::e_BOOL != collect.type()) {
            collect.throwExpected("bool");
        }
        config.setCollectTimeMetrics(collect.value().theBoolean());
    }
}

void OptionReaderUtil::readSocketOptions(kuqso_SocketOptions *result,
                                         const Reader        &value)
{
    kuqso_SocketOptions &options = *result;
    // Setter pointers let the two lambdas below share the lookup and the test for a missing value.
    // A property that is undefined or null never reaches its setter, so that option stays as it
    // was.
    typedef void (kuqso_SocketOptions::*FlagSetter)(bool);
    typedef void (kuqso_SocketOptions::*IntSetter)(int);
    auto flag = [&](const char *key, FlagSetter setter) {
        const Reader item = value.property(key);
        if (!isAbsent(item)) {
            (options.*setter)(readFlag(item));
        }
    };
    auto number = [&](const char *key, IntSetter setter) {
        const Reader item = value.property(key);
        if (!isAbsent(item)) {
            (options.*setter)(readSocketInt(item));
        }
    };
    flag("allowBroadcasting", &kuqso_SocketOptions::setBroadcast);
    flag("bypassNormalRouting", &kuqso_SocketOptions::setDontRoute);
    flag("debugFlag", &kuqso_SocketOptions::setDebug);
    flag("keepAlive", &kuqso_SocketOptions::setKeepAlive);
    flag("leaveOutOfBandDataInline", &kuqso_SocketOptions::setOutOfBandInline);
    {
        const Reader linger = value.property("linger");
        if (!isAbsent(linger)) {
            // A fresh object, so a given linger property replaces the whole linger setting instead
            // of merging with an earlier one.
            kuqso_LingerOptions lingerOptions;
            readLingerOptions(&lingerOptions, linger);
            options.setLinger(lingerOptions);
        }
    }
    number("minimumReceiveBufferSize",
           &kuqso_SocketOptions::setReceiveLowWatermark);
    number("minimumSendBufferSize", &kuqso_SocketOptions::setSendLowWatermark);
    number("receiveBufferSize", &kuqso_SocketOptions::setReceiveBufferSize);
    number("receiveTimeout", &kuqso_SocketOptions::setReceiveTimeout);
    flag("reuseAddress", &kuqso_SocketOptions::setReuseAddress);
    number("sendBufferSize", &kuqso_SocketOptions::setSendBufferSize);
    number("sendTimeout", &kuqso_SocketOptions::setSendTimeout);
    flag("tcpNoDelay", &kuqso_SocketOptions::setTcpNoDelay);
}

void OptionReaderUtil::readLingerOptions(kuqso_LingerOptions *result,
                                         const Reader        &value)
{
    // Lingering starts out disabled with a timeout of 0: a script that gives only a timeout of 5
    // gets it stored, but lingering stays off. The flag may be null, while a null timeout raises
    // an error.
    kuqso_LingerOptions linger(0, false);
    const Reader flag = value.property("lingerFlag");
    if (!isAbsent(flag)) {
        linger.setEnabled(readFlag(flag));
    }
    linger.setTimeout(readNonNegativeInt(value.property("timeout"), 0));
    *result = linger;
}

void OptionReaderUtil::readConnectOptions(moxsc::ConnectOptions *result,
                                          const Reader          &value)
{
    // Starts from the defaults and not from what the result holds, so earlier contents are
    // overwritten even for properties the script leaves out.
    moxsc::ConnectOptions options = defaultConnectOptions();
    const Reader attempts = value.property("numAttempts");
    if (!isAbsent(attempts)) {
        options.numAttempts = readSocketInt(attempts);
    }
    const Reader interval = value.property("interval");
    // A number is a count of milliseconds, zero included: 0 sets an interval of zero, while a
    // missing interval goes to the default branch and keeps the 10 seconds.
    switch (interval.type()) {
      case Reader::e_INT:
        options.interval = fromMilliseconds(interval.value().theInteger());
        break;
      case Reader::e_INT64:
        options.interval = fromMilliseconds(interval.value().theInteger64());
        break;
      case Reader::e_DOUBLE: {
        // NaN is refused because it differs even from its own truncation. The bounds lie just
        // inside the 64-bit range, about 9.22e18, so the cast further down is defined.
        const double number = interval.value().theDouble();
        // Whole milliseconds only, and only what a 64-bit count holds.
        if (number != std::trunc(number) || !(number >= -9.2e18 &&
                                              number <= 9.2e18)) {
            interval.throwExpected("int64");
        }
        options.interval = fromMilliseconds(std::int64_t(number));
      } break;
      default:
        if (!interval.isFalsy()) {
            const kemt::DatetimeInterval given =
                                              interval.asDatetimeInterval();
            // Days and the remaining microseconds are added up as milliseconds, and any fraction
            // of a millisecond is dropped: 1 day and 1500999 microseconds give 86401500. Days are
            // widened first because 25 days in milliseconds already exceed a 32-bit int.
            options.interval = fromMilliseconds(
                std::int64_t(given.days()) * 86400000 +
                given.microseconds() / 1000);
        }
    }
    *result = options;
}

}  // namespace gaxnet
