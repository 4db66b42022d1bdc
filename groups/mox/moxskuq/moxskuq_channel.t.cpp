// The messaging channel over a scripted classic channel: result mapping,
// the read adapter, a channel that is gone, and the peer URI.

#include <moxskuq_channel.h>

#include <kuqmt_asyncchannel.h>
#include <kuqmt_datamsg.h>

#include <kuwb_blob.h>
#include <kyrs_timeinterval.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Answers every call with the scripted result and keeps the read callback.
class ScriptedChannel : public kuqmt_AsyncChannel {
  public:
    // Answers at once with the scripted result but does not run the callback. The test later calls
    // d_callback itself to play the arrival of data or of an error.
    int read(int numBytes, const BlobBasedReadCallback &callback) override
    {
        d_numBytes = numBytes;
        d_callback = callback;
        return d_readResult;
    }
    // The overloads that the messaging channel is not expected to use answer -99. No expectation
    // accepts that code, so a call that strayed here would fail the test.
    int read(int, const ReadCallback &) override { return -99; }
    int timedRead(int numBytes, const kyrs::TimeInterval &timeout,
                  const BlobBasedReadCallback &callback) override
    {
        // The timeout is noted before the shared path runs. A plain read leaves d_timeout at its
        // default value, which is how a test can tell the two kinds of read apart.
        d_timeout = timeout;
        return read(numBytes, callback);
    }
    int timedRead(int, const kyrs::TimeInterval &,
                  const ReadCallback &) override
    {
        return -99;
    }
    int write(const kuqmt_DataMsg &, int, void *) override { return -99; }
    int write(const kuqmt_DataMsg &, void *) override { return -99; }
    int write(const std::shared_ptr<kuwb::Blob> &, int) override
    {
        return -99;
    }
    int write(const kuwb::Blob &, int highWaterMark) override
    {
        // Keeps the mark even when the scripted result is a failure, so a test can check what was
        // passed on apart from what came back.
        d_highWaterMark = highWaterMark;
        return d_writeResult;
    }
    int setSocketOption(int, int, int) override { return 0; }
    void cancelRead() override { ++d_cancels; }
    void close() override { ++d_closes; }
    kuqso_IPv4Address localAddress() const override
    {
        return kuqso_IPv4Address();
    }
    kuqso_IPv4Address peerAddress() const override
    {
        return kuqso_IPv4Address(htonl(0x0A000102), 4321);   // 10.0.1.2
    }

    // Both scripted results start as 0, the classic code for success, so a test sets them just for
    // the failures it wants.
    int                   d_readResult = 0;
    int                   d_writeResult = 0;
    int                   d_numBytes = 0;
    int                   d_highWaterMark = 0;
    int                   d_cancels = 0;
    int                   d_closes = 0;
    kyrs::TimeInterval    d_timeout;
    BlobBasedReadCallback d_callback;
};

// A lookup that answers from fixed values.
moxskuq::HostnameLookup fixedLookup(int byAddressResult, std::string name,
                                    int localResult, std::string local)
{
    moxskuq::HostnameLookup lookup;
    // Captures by copy, because the lookup outlives the parameters of this function. The name is
    // written even when the scripted result is a failure, so the code under test has to go by the
    // result and not by the string.
    lookup.byAddress = [=](std::string *result, const kuqso_IPv4Address &) {
        *result = name;
        return byAddressResult;
    };
    lookup.localHostname = [=](std::string *result) {
        *result = local;
        return localResult;
    };
    return lookup;
}

TEST(ChannelTest, ClassicCodesToCategories)
{
    const struct {
        int code;
        int category;
    } cases[] = {
        {0, moxsc::Status::e_SUCCESS},    {1, moxsc::Status::e_TIMEOUT},
        {4, moxsc::Status::e_CANCELED},   {-1, moxsc::Status::e_LIMIT},
        {-2, moxsc::Status::e_LIMIT},     {-4, moxsc::Status::e_LIMIT},
        {-3, moxsc::Status::e_CONNECTION}, {-5, moxsc::Status::e_CONNECTION},
        {-6, moxsc::Status::e_CONNECTION}, {2, moxsc::Status::e_GENERIC_ERROR},
        {3, moxsc::Status::e_GENERIC_ERROR}, {-7, moxsc::Status::e_GENERIC_ERROR},
    };
    // The rows cover each code from -7 to 4. The codes 2, 3 and -7 stand for values without a
    // category of their own, which end as a generic error.
    for (const auto &row : cases) {
        EXPECT_EQ(row.category, moxskuq::Channel::categoryOf(row.code))
            << "code " << row.code;
    }
}

TEST(ChannelTest, PeerHostNames)
{
    // The local host is "thishost.corp.example" whenever it can be found.
    const struct {
        const char *name;
        int         byAddress;
        // What the lookup by address yields, before the local name replaces "localhost" and before
        // the suffix is cut.
        const char *found;
        int         local;
        const char *suffix;
        int         result;
        const char *expected;
    } cases[] = {
        {"plain", 0, "box", 0, "", 0, "box"},
        {"localhost in capitals", 0, "LocalHost", 0, "", 0,
         "thishost.corp.example"},
        {"local name fails", 0, "localhost", -1, "", -1, ""},
        {"no name", -1, "", 0, "", -1, ""},
        {"suffix cut", 0, "box.corp.example", 0, ".corp.example", 0, "box"},
        {"suffix cut at the first", 0, "a.corp.example.corp.example", 0,
         ".corp.example", 0, "a"},
        {"suffix case-sensitive", 0, "box.CORP.example", 0, ".corp.example",
         0, "box.CORP.example"},
        {"local name cut too", 0, "localhost", 0, ".corp.example", 0,
         "thishost"},
    };
    for (const auto &row : cases) {
        // In the last row the address gives "localhost", which is replaced by
        // "thishost.corp.example" and then loses ".corp.example", leaving "thishost". The
        // replacement therefore comes before the cut.
        const moxskuq::HostnameLookup lookup = fixedLookup(
            row.byAddress, row.found, row.local, "thishost.corp.example");
        std::string result;
        EXPECT_EQ(row.result,
                  lookup.peerHostname(&result, kuqso_IPv4Address(),
                                      row.suffix))
            << row.name;
        // After a failure the content of the string is left open, so it is compared on success
        // only.
        if (0 == row.result) {
            EXPECT_EQ(row.expected, result) << row.name;
        }
    }
}

TEST(ChannelTest, PeerUriFallsBackToTheDottedAddress)
{
    auto classic = std::make_shared<ScriptedChannel>();
    moxskuq::Channel named(classic, 3, fixedLookup(0, "peer", 0, ""), "");
    EXPECT_EQ("tcp://peer:4321", named.peerUri());
    // The lookup by address fails here, so the host part has to come from peerAddress() in dotted
    // form.
    moxskuq::Channel unnamed(classic, 3, fixedLookup(-1, "", 0, ""), "");
    EXPECT_EQ("tcp://10.0.1.2:4321", unnamed.peerUri());
    EXPECT_EQ(3, unnamed.sourceId());
}

TEST(ChannelTest, ReadsAndWritesMapTheClassicResults)
{
    auto classic = std::make_shared<ScriptedChannel>();
    moxskuq::Channel channel(classic, 7, fixedLookup(0, "p", 0, ""), "");

    std::vector<moxsc::Status> seen;
    moxsc::Channel            *from = nullptr;
    // Starts at -1, which is no possible count, so a callback that did not run cannot pass for one
    // that saw zero reads.
    int                        inProgress = -1;
    auto callback = [&](const moxsc::Status &status, int *numNeeded,
                        kuwb::Blob *, moxsc::Channel *source) {
        seen.push_back(status);
        from       = source;
        // Asks the channel from inside the callback, since the count is back to zero once the
        // callback has returned.
        inProgress = channel.numReadsInProgress();
        if (numNeeded) {
            *numNeeded = 0;
        }
    };
    // The message is a marker: if a successful read wrote to the status, the text would be gone.
    moxsc::Status status(0, 0, 0, "untouched");
    EXPECT_EQ(0, channel.read(&status, 4, callback, kyrs::TimeInterval()));
    EXPECT_EQ("untouched", *status.message) << "success fills nothing";
    EXPECT_EQ(4, classic->d_numBytes);
    EXPECT_EQ(kyrs::TimeInterval(), classic->d_timeout) << "plain read";

    int        numNeeded = 4;
    kuwb::Blob data;
    // Plays the classic channel delivering data. The trailing 11 is the classic side's own
    // argument; the messaging callback gets the channel's address in that place.
    classic->d_callback(0, &numNeeded, &data, 11);
    // An error arrives with null pointers, which is why the callback above tests numNeeded before
    // writing through it.
    classic->d_callback(-5, nullptr, nullptr, 11);
    // Fatal on failure, because the lines below index the vector.
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ(moxsc::Status(7, moxsc::Status::e_SUCCESS, 0), seen[0]);
    EXPECT_EQ(moxsc::Status(7, moxsc::Status::e_CONNECTION, -5), seen[1]);
    EXPECT_EQ(&channel, from);
    EXPECT_EQ(1, inProgress) << "counted while the callback runs";
    EXPECT_EQ(0, channel.numReadsInProgress());

    // A refused timed read.
    classic->d_readResult = -6;
    EXPECT_EQ(moxsc::Status::e_CONNECTION,
              channel.read(&status, 8, callback, kyrs::TimeInterval(99, 0)));
    // The status carries the source id 7, the category and the untouched classic code -6, while
    // the return value is the category alone.
    EXPECT_EQ(moxsc::Status(7, moxsc::Status::e_CONNECTION, -6), status);
    EXPECT_EQ(kyrs::TimeInterval(99, 0), classic->d_timeout);

    kuwb::Blob out;
    EXPECT_EQ(0, channel.write(&status, out, 123));
    EXPECT_EQ(123, classic->d_highWaterMark);
    classic->d_writeResult = -2;
    EXPECT_EQ(moxsc::Status::e_LIMIT, channel.write(&status, out, 1));
    EXPECT_EQ(moxsc::Status(7, moxsc::Status::e_LIMIT, -2), status);

    channel.cancelRead();
    EXPECT_EQ(1, classic->d_cancels);
}

TEST(ChannelTest, AGoneOrClosedClassicChannelFailsWithConnection)
{
    auto classic = std::make_shared<ScriptedChannel>();
    moxskuq::Channel channel(classic, 2, fixedLookup(0, "p", 0, ""), "");
    // Closing reaches the classic channel once and also cuts the link: the later cancelRead() does
    // not arrive, although the classic object is still alive.
    channel.close();
    EXPECT_EQ(1, classic->d_closes);
    moxsc::Status status;
    kuwb::Blob    out;
    EXPECT_EQ(1, channel.read(&status, 1, moxsc::Channel::ReadCallback(),
                              kyrs::TimeInterval()));
    EXPECT_EQ(moxsc::Status(2, moxsc::Status::e_CONNECTION, -1), status);
    // A null status is accepted, and the failure then shows in the return value alone.
    EXPECT_EQ(1, channel.write(nullptr, out, 1));
    channel.cancelRead();
    EXPECT_EQ(0, classic->d_cancels);

    // Gone because its owner let go: released, never closed by us.
    auto other = std::make_shared<ScriptedChannel>();
    {
        moxskuq::Channel released(other, 2, fixedLookup(0, "p", 0, ""), "");
        released.release();
    }
    EXPECT_EQ(0, other->d_closes);
    std::weak_ptr<ScriptedChannel> watch = other;
    moxskuq::Channel               orphan(other, 2, fixedLookup(0, "p", 0, ""),
                                          "");
    other.reset();
    // Dropping the last outside reference destroys the classic channel, which proves that the
    // messaging channel holds no owning reference to it.
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(1, orphan.write(&status, out, 1));
}

}  // namespace
