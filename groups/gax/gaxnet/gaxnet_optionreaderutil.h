#ifndef INCLUDED_GAXNET_OPTIONREADERUTIL
#define INCLUDED_GAXNET_OPTIONREADERUTIL

// The readers of the option objects that scripts hand to the TCP channel
// factory: the channel-pool configuration and the socket options of
// `createTcpChannelFactory`, and the connect options of `connect`.  Each
// reads its object key by key in a fixed order into the native value,
// starting from the value's defaults; an undefined key keeps the default.
//
// Every failure throws `zukt::ConversionException` (the invoker of the
// script call turns it into the call's error), in one of two wordings:
// - the binding layer's: "Expected: <wanted> but received: <type>" with
//   the path of the offending value (`zuku::Reader::throwExpected`);
// - the data layer's: "Type Error: expected '<wanted>', but received
//   '<type>'" with the path after " from ".
// The first failure ends the read; the caller then discards the value.
//
// Requires: the readers' values outlive the call (the call context's
// arena).  Thread safety: the script thread.
//
//   kuqmt_ChannelPoolConfiguration config;
//   gaxnet::OptionReaderUtil::readChannelPoolConfiguration(
//                          &config, options.property("channelPoolConfiguration"));

#include <moxsc_connectoptions.h>

class kuqmt_ChannelPoolConfiguration;
class kuqso_LingerOptions;
class kuqso_SocketOptions;

namespace zuku {
class Reader;
}

namespace gaxnet {

struct OptionReaderUtil {
    // The connect options a script gets without saying otherwise: as many
    // attempts as an int holds, 10 seconds apart.
    static moxsc::ConnectOptions defaultConnectOptions();

    // Stores in `*result` the value as an int: an integer, a 64-bit integer
    // in range or an integral double in range; false (nothing stored) for
    // anything else.
    static bool toInt(int *result, const zuku::Reader &value);

    // `current` for undefined; otherwise the value as an int (an integer,
    // or an integral double in range; else expected "int"), which must not
    // be negative (expected "positive integer").
    static int readNonNegativeInt(const zuku::Reader &value, int current);

    // `current` for undefined; otherwise the value as a double (an integer,
    // a double or a 64-bit integer; else expected "double"), not negative
    // (expected "positive double").  NaN passes the test and is not taken:
    // `current` is returned.
    static double readNonNegativeDouble(const zuku::Reader &value,
                                        double              current);

    // Reads "maxConnections", "maxThreads", "readTimeout",
    // "metricsInterval", the three outgoing and the three incoming message
    // sizes (each triple checked as min <= typical <= max, failures
    // reported on `value` itself), the two write-queue watermarks (stored
    // together, in any order), "threadStackSize" and "collectTimeMetrics"
    // (a boolean) into `*result`.
    static void readChannelPoolConfiguration(
                                      kuqmt_ChannelPoolConfiguration *result,
                                      const zuku::Reader             &value);

    // Reads the fourteen socket options into `*result`; a key that is
    // undefined or null leaves its option unset.  Flags take only booleans
    // (type error "bool"), sizes and time-outs integers, integral doubles
    // or 64-bit integers in the int range (type error "int").
    static void readSocketOptions(kuqso_SocketOptions *result,
                                  const zuku::Reader  &value);

    // Reads "lingerFlag" (a boolean, skipped when undefined or null) and
    // "timeout" (`readNonNegativeInt` from 0) into `*result`, which starts
    // from timeout 0 and no lingering.
    static void readLingerOptions(kuqso_LingerOptions *result,
                                  const zuku::Reader  &value);

    // Reads "numAttempts" (an int, no range check) and "interval" (a
    // number of milliseconds, integral: expected "int64"; or, when truthy
    // and not a number, a datetime interval: expected "datetimeInterval")
    // into `*result`, which starts from `defaultConnectOptions()`.
    static void readConnectOptions(moxsc::ConnectOptions *result,
                                   const zuku::Reader    &value);
};

}  // namespace gaxnet

#endif
