#include <gaxnet_optionreaderutil.h>

#include <zukt_conversionexception.h>
#include <zuku_callutil.h>
#include <zuku_datumutil.h>
#include <zuku_reader.h>

#include <meft_objectpath.h>

#include <kuqmt_channelpoolconfiguration.h>
#include <kuqso_lingeroptions.h>
#include <kuqso_socketoptions.h>

#include <kemd_datum.h>
#include <kemd_datummapbuilder.h>
#include <kemma_sequentialallocator.h>
#include <kemt_datetimeinterval.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using gaxnet::OptionReaderUtil;
typedef std::vector<std::pair<std::string, kemd::Datum>> Entries;

// Builds option objects as the engine hands them over (maps) and runs a
// reader on them, giving either the read value printed or the error text
// exactly as the script would see it.
class OptionReaderTest : public ::testing::Test {
  protected:
    kemd::Datum map(const Entries &entries)
    {
        kemd::DatumMapBuilder builder(int(entries.size()), &d_arena);
        for (const auto &entry : entries) {
            // The map refers to its keys: they live in the arena.
            char *key = static_cast<char *>(
                d_arena.allocate(entry.first.size() + 1));
            entry.first.copy(key, entry.first.size());
            builder.pushBack(std::string_view(key, entry.first.size()),
                             entry.second);
        }
        return builder.commit();
    }

    kemd::Datum text(const char *value)
    {
        return kemd::Datum::copyString(value, &d_arena);
    }

    // Runs `read` on a reader of `value` at arguments[3]; its printed
    // result, or "error: " and the conversion error's text.
    std::string run(const kemd::Datum                           &value,
                    const std::function<std::string(zuku::Reader &)> &read)
    {
        const meft::ObjectPath path(3, meft::ObjectPath::argumentsRoot());
        zuku::Reader           reader(&d_arena, value, &path);
        try {
            return read(reader);
        }
        catch (const zukt::ConversionException &exception) {
            const kemd::DatumError error =
                zuku::CallUtil::formatConversionMessage(&d_arena, exception);
            return "error: " + std::string(error.message());
        }
    }

    std::string pool(const kemd::Datum &value)
    {
        return run(value, [](zuku::Reader &reader) {
            kuqmt_ChannelPoolConfiguration c;
            OptionReaderUtil::readChannelPoolConfiguration(&c, reader);
            std::ostringstream out;
            out << c.maxConnections() << ' ' << c.maxThreads() << ' '
                << c.writeQueueLowWatermark() << ' '
                << c.writeQueueHighWatermark() << ' ' << c.readTimeout()
                << ' ' << c.metricsInterval() << ' ' << c.minMessageSizeOut()
                << ' ' << c.typMessageSizeOut() << ' '
                << c.maxMessageSizeOut() << ' ' << c.minMessageSizeIn() << ' '
                << c.typMessageSizeIn() << ' ' << c.maxMessageSizeIn() << ' '
                << c.threadStackSize() << ' ' << c.collectTimeMetrics();
            return out.str();
        });
    }

    std::string socket(const kemd::Datum &value)
    {
        return run(value, [](zuku::Reader &reader) {
            kuqso_SocketOptions o;
            OptionReaderUtil::readSocketOptions(&o, reader);
            std::ostringstream out;
            auto put = [&out](const char *name, const auto &option) {
                if (option) {
                    out << name << '=' << *option << ' ';
                }
            };
            put("broadcast", o.broadcast());
            put("dontRoute", o.dontRoute());
            put("debug", o.debug());
            put("keepAlive", o.keepAlive());
            put("outOfBandInline", o.outOfBandInline());
            if (o.linger()) {
                out << "linger=" << o.linger()->timeout() << '/'
                    << o.linger()->enabled() << ' ';
            }
            put("receiveLowWatermark", o.receiveLowWatermark());
            put("sendLowWatermark", o.sendLowWatermark());
            put("receiveBufferSize", o.receiveBufferSize());
            put("receiveTimeout", o.receiveTimeout());
            put("reuseAddress", o.reuseAddress());
            put("sendBufferSize", o.sendBufferSize());
            put("sendTimeout", o.sendTimeout());
            put("tcpNoDelay", o.tcpNoDelay());
            return out.str();
        });
    }

    std::string connect(const kemd::Datum &value)
    {
        return run(value, [](zuku::Reader &reader) {
            moxsc::ConnectOptions o;
            o.numAttempts = -42;  // overwritten by the defaults
            OptionReaderUtil::readConnectOptions(&o, reader);
            std::ostringstream out;
            out << o.numAttempts << ' ' << o.interval.seconds() << ' '
                << o.interval.nanoseconds();
            return out.str();
        });
    }

    kemma::SequentialAllocator d_arena;
};

const char k_POOL_DEFAULTS[] =
    "1024 1 0 1048576 30 30 1 1 1048576 1 1 1024 1048576 1";

TEST_F(OptionReaderTest, NonNegativeNumbers)
{
    const kemd::Datum undefined = zuku::DatumUtil::undefined();
    struct {
        kemd::Datum d_value;
        const char *d_int;     // readNonNegativeInt(value, 7)
        const char *d_double;  // readNonNegativeDouble(value, 7.5)
    } const cases[] = {
        {undefined, "7", "7.5"},
        {kemd::Datum::createInteger(0), "0", "0"},
        {kemd::Datum::createInteger(12), "12", "12"},
        {kemd::Datum::createDouble(3.0), "3", "3"},
        {kemd::Datum::createDouble(2.5),
         "error: Expected: int but received: double from arguments[3]",
         "2.5"},
        {kemd::Datum::createInteger(-1),
         "error: Expected: positive integer but received: int from "
         "arguments[3]",
         "error: Expected: positive double but received: int from "
         "arguments[3]"},
        {kemd::Datum::createInteger64(5000000000LL, &d_arena),
         "error: Expected: int but received: int64 from arguments[3]",
         "5e+09"},
        {kemd::Datum::createDouble(std::nan("")),
         "error: Expected: int but received: double from arguments[3]",
         "7.5"},  // NaN passes and is not taken
        {text("30"),
         "error: Expected: int but received: string from arguments[3]",
         "error: Expected: double but received: string from arguments[3]"},
        {kemd::Datum::createBoolean(true),
         "error: Expected: int but received: bool from arguments[3]",
         "error: Expected: double but received: bool from arguments[3]"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.d_int, run(c.d_value, [](zuku::Reader &r) {
                      return std::to_string(
                          OptionReaderUtil::readNonNegativeInt(r, 7));
                  }));
        EXPECT_EQ(c.d_double, run(c.d_value, [](zuku::Reader &r) {
                      std::ostringstream out;
                      out << OptionReaderUtil::readNonNegativeDouble(r, 7.5);
                      return out.str();
                  }));
    }
}

TEST_F(OptionReaderTest, PoolConfigurationDefaultsAndValues)
{
    EXPECT_EQ(k_POOL_DEFAULTS, pool(map({})));
    EXPECT_EQ("10 0 2000000 1048576 0 2.5 1 1 1048576 1 1 1024 65536 0",
              pool(map({{"maxConnections", kemd::Datum::createInteger(10)},
                        {"maxThreads", kemd::Datum::createInteger(0)},
                        {"readTimeout", kemd::Datum::createInteger(0)},
                        {"metricsInterval", kemd::Datum::createDouble(2.5)},
                        // kept as given although above the high watermark
                        {"writeQueueLowWatermark",
                         kemd::Datum::createInteger(2000000)},
                        {"threadStackSize", kemd::Datum::createInteger(65536)},
                        {"collectTimeMetrics",
                         kemd::Datum::createBoolean(false)}})));
    EXPECT_EQ("1024 1 0 1048576 30 30 10 10 1048576 1 1 4096 1048576 1",
              pool(map({{"minOutgoingMessageSize",
                         kemd::Datum::createInteger(10)},
                        {"typicalOutgoingMessageSize",
                         kemd::Datum::createInteger(10)},
                        {"maxIncomingMessageSize",
                         kemd::Datum::createInteger(4096)}})));
    EXPECT_EQ("1024 1 5 9 30 30 1 1 1048576 1 1 1024 1048576 1",
              pool(map({{"writeQueueLowWatermark", kemd::Datum::createInteger(5)},
                        {"writeQueueHighWatermark",
                         kemd::Datum::createInteger(9)}})));
}

TEST_F(OptionReaderTest, PoolConfigurationErrors)
{
    const std::pair<Entries, const char *> cases[] = {
        {{{"maxConnections", kemd::Datum::createInteger(-1)}},
         "error: Expected: positive integer but received: int from "
         "arguments[3].maxConnections"},
        {{{"readTimeout", text("30")}},
         "error: Expected: double but received: string from "
         "arguments[3].readTimeout"},
        {{{"minOutgoingMessageSize", kemd::Datum::createInteger(10)}},
         "error: Expected: 0 <= minMessageSizeOut <= typMessageSizeOut <= "
         "maxMessageSizeOut but received: Map from arguments[3]"},
        {{{"minIncomingMessageSize", kemd::Datum::createInteger(2)}},
         "error: Expected: 0 <= minMessageSizeIn <= typMessageSizeIn <= "
         "maxMessageSizeIn but received: Map from arguments[3]"},
        {{{"maxIncomingMessageSize", kemd::Datum::createInteger(0)}},
         "error: Expected: 0 <= minMessageSizeIn <= typMessageSizeIn <= "
         "maxMessageSizeIn but received: Map from arguments[3]"},
        {{{"collectTimeMetrics", kemd::Datum::createInteger(1)}},
         "error: Expected: bool but received: int from "
         "arguments[3].collectTimeMetrics"},
        // The first failure in key order wins.
        {{{"threadStackSize", kemd::Datum::createInteger(-5)},
          {"maxThreads", kemd::Datum::createInteger(-2)}},
         "error: Expected: positive integer but received: int from "
         "arguments[3].maxThreads"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.second, pool(map(c.first)));
    }
    EXPECT_EQ("error: Expected: map but received: int from arguments[3]",
              pool(kemd::Datum::createInteger(3)));
}

TEST_F(OptionReaderTest, SocketOptions)
{
    EXPECT_EQ("", socket(map({})));
    EXPECT_EQ("", socket(map({{"keepAlive", kemd::Datum::createNull()},
                              {"sendBufferSize", kemd::Datum::createNull()},
                              {"linger", kemd::Datum::createNull()}})));
    EXPECT_EQ("broadcast=1 dontRoute=0 debug=1 keepAlive=1 outOfBandInline=0 "
              "linger=5/1 receiveLowWatermark=10 sendLowWatermark=11 "
              "receiveBufferSize=4096 receiveTimeout=-3 reuseAddress=1 "
              "sendBufferSize=65536 sendTimeout=1500 tcpNoDelay=1 ",
              socket(map(
                  {{"allowBroadcasting", kemd::Datum::createBoolean(true)},
                   {"bypassNormalRouting", kemd::Datum::createBoolean(false)},
                   {"debugFlag", kemd::Datum::createBoolean(true)},
                   {"keepAlive", kemd::Datum::createBoolean(true)},
                   {"leaveOutOfBandDataInline",
                    kemd::Datum::createBoolean(false)},
                   {"linger",
                    map({{"lingerFlag", kemd::Datum::createBoolean(true)},
                         {"timeout", kemd::Datum::createInteger(5)}})},
                   {"minimumReceiveBufferSize", kemd::Datum::createInteger(10)},
                   {"minimumSendBufferSize", kemd::Datum::createInteger(11)},
                   {"receiveBufferSize",
                    kemd::Datum::createInteger64(4096, &d_arena)},
                   {"receiveTimeout", kemd::Datum::createInteger(-3)},
                   {"reuseAddress", kemd::Datum::createBoolean(true)},
                   {"sendBufferSize", kemd::Datum::createDouble(65536.0)},
                   {"sendTimeout", kemd::Datum::createInteger(1500)},
                   {"tcpNoDelay", kemd::Datum::createBoolean(true)}})));
    // A linger object without keys lingers for 0 seconds, disabled.
    EXPECT_EQ("linger=0/0 ", socket(map({{"linger", map({})}})));
}

TEST_F(OptionReaderTest, SocketOptionErrors)
{
    const std::pair<Entries, const char *> cases[] = {
        {{{"keepAlive", kemd::Datum::createInteger(1)}},
         "error: Type Error: expected 'bool', but received 'integer' from "
         "arguments[3].keepAlive"},
        {{{"sendBufferSize", kemd::Datum::createDouble(1.5)}},
         "error: Type Error: expected 'int', but received 'double' from "
         "arguments[3].sendBufferSize"},
        {{{"sendBufferSize", kemd::Datum::createInteger64(1LL << 40,
                                                         &d_arena)}},
         "error: Type Error: expected 'int', but received 'integer64' from "
         "arguments[3].sendBufferSize"},
        {{{"tcpNoDelay", zuku::DatumUtil::undefined()},
          {"reuseAddress", text("yes")}},
         "error: Type Error: expected 'bool', but received 'string' from "
         "arguments[3].reuseAddress"},
        {{{"linger", map({{"lingerFlag", kemd::Datum::createInteger(0)}})}},
         "error: Type Error: expected 'bool', but received 'integer' from "
         "arguments[3].linger.lingerFlag"},
        {{{"linger", map({{"timeout", kemd::Datum::createInteger(-1)}})}},
         "error: Expected: positive integer but received: int from "
         "arguments[3].linger.timeout"},
        {{{"linger", kemd::Datum::createInteger(4)}},
         "error: Expected: map but received: int from arguments[3].linger"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.second, socket(map(c.first)));
    }
}

TEST_F(OptionReaderTest, ConnectOptions)
{
    const kemd::Datum falsy[] = {kemd::Datum::createBoolean(false),
                                 kemd::Datum::createNull(), text(""),
                                 zuku::DatumUtil::undefined()};
    EXPECT_EQ("2147483647 10 0", connect(map({})));
    for (const kemd::Datum &value : falsy) {
        EXPECT_EQ("2147483647 10 0", connect(map({{"interval", value}})));
    }
    const std::pair<kemd::Datum, const char *> intervals[] = {
        {kemd::Datum::createInteger(1500), "2147483647 1 500000000"},
        {kemd::Datum::createInteger(-1500), "2147483647 -1 -500000000"},
        {kemd::Datum::createInteger(0), "2147483647 0 0"},
        {kemd::Datum::createDouble(250.0), "2147483647 0 250000000"},
        {kemd::Datum::createInteger64(3000000000001LL, &d_arena),
         "2147483647 3000000000 1000000"},
        {kemd::Datum::createDatetimeInterval(
             kemt::DatetimeInterval(1, 0, 0, 2, 3), &d_arena),
         "2147483647 86402 3000000"},
        {kemd::Datum::createDouble(1.5),
         "error: Expected: int64 but received: double from "
         "arguments[3].interval"},
        {text("5s"),
         "error: Expected: datetimeInterval but received: string from "
         "arguments[3].interval"},
        {kemd::Datum::createBoolean(true),
         "error: Expected: datetimeInterval but received: bool from "
         "arguments[3].interval"},
    };
    for (const auto &c : intervals) {
        EXPECT_EQ(c.second, connect(map({{"interval", c.first}})));
    }
    EXPECT_EQ("3 10 0",
              connect(map({{"numAttempts", kemd::Datum::createDouble(3.0)}})));
    EXPECT_EQ("-2 10 0",
              connect(map({{"numAttempts", kemd::Datum::createInteger(-2)}})));
    EXPECT_EQ("2147483647 10 0",
              connect(map({{"numAttempts", kemd::Datum::createNull()}})));
    EXPECT_EQ("error: Type Error: expected 'int', but received 'string' from "
              "arguments[3].numAttempts",
              connect(map({{"numAttempts", text("3")}})));
    EXPECT_EQ("error: Expected: map but received: undefined from arguments[3]",
              connect(zuku::DatumUtil::undefined()));
}

}  // close unnamed namespace
