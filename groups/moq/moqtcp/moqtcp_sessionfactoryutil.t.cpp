/*
 * Checks the feature-list utility through its public functions: words are encoded and compared,
 * decoded from hand-written lists, and sent through a real encoded control message into
 * `readFeatureList`. The fixture captures log records, so the tests pin severities and message
 * texts as well as return codes. The data centre tests use a temporary host file. The local
 * machine's data centre is computed once per process, so the tests compare it only with itself.
 */
#include <moqtcp_sessionfactoryutil.h>

#include <moqmsg_controlmessage.h>
#include <moqmsg_writeutil.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuwb_blob.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_testallocator.h>
#include <kypc_hvhost.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace moqtcp_sessionfactoryutil_test {
namespace {

using moqtcp::Features;
using moqtcp::SessionFactoryUtil;
typedef SessionFactoryUtil::FeatureWords Words;

// Copies the words into ordinary strings, because the expected lists are vectors of `std::string`,
// a different type from the allocator-aware words.
std::vector<std::string> plain(const Words &words)
{
    return std::vector<std::string>(words.begin(), words.end());
}

Words wordsOf(std::initializer_list<const char *> list)
{
    Words words;
    for (const char *w : list) {
        words.emplace_back(w);
    }
    return words;
}

// Member order matters: `logging` takes the address of `observer`, so the observer must be
// constructed before it and destroyed after it.
struct SessionFactoryUtilTest : ::testing::Test {
    kivl_TestObserver             observer;
    kivl_LoggerManager            logging{&observer, levels()};
    kuwb::PooledBlobBufferFactory factory{64};

    // Static, so that it can be called in a member initializer. The low thresholds let the INFO
    // record of a successful read reach the observer, where the tests count it.
    static kivl_LoggerManagerConfiguration levels()
    {
        kivl_LoggerManagerConfiguration c;
        c.setDefaultThresholdLevels(kivl_Severity::e_TRACE, kivl_Severity::e_TRACE, 0, 0);
        return c;
    }

    kuwb::Blob framed(const moqmsg::ControlMessage &message)
    {
        kuwb::Blob blob(&factory);
        // An EXPECT rather than an ASSERT, because the ASSERT macros return without a value and
        // cannot be used in a function that returns a blob.
        EXPECT_EQ(0, moqmsg::WriteUtil::writeControlMessage(&blob, message, &factory));
        return blob;
    }
};

TEST_F(SessionFactoryUtilTest, EncodeOrderAndConditions)
{
    Words words;
    SessionFactoryUtil::encodeFeatures(&words, Features());
    // A default record still yields two words: the empty name that holds position 0 and the
    // version, written even at 0.
    EXPECT_EQ((std::vector<std::string>{"", "ProtocolVer:0"}), plain(words));

    Features broker;
    broker.name            = "quintar";
    broker.pid             = 4711;
    broker.task            = "quintar.exe";
    broker.isBroker        = true;
    broker.isQuintar       = true;
    broker.protocolVersion = 1;
    broker.supportsOptions = true;
    words.clear();
    SessionFactoryUtil::encodeFeatures(&words, broker);
    EXPECT_EQ((std::vector<std::string>{"quintar", "PID:4711", "Task:quintar.exe", "Broker", "Quintar",
                                        "ProtocolVer:1", "SupportsOptions"}),
              plain(words));

    // The in-process broker's own record says the same, with this pid.
    SessionFactoryUtil::brokerFeatures(&broker);
    // Encoding appends, so without this the earlier seven words would stay in front of the new
    // ones.
    words.clear();
    SessionFactoryUtil::encodeFeatures(&words, broker);
    EXPECT_EQ((std::vector<std::string>{"quintar", "PID:" + std::to_string(::getpid()), "Task:quintar.exe",
                                        "Broker", "Quintar", "ProtocolVer:1", "SupportsOptions"}),
              plain(words));

    // Meets every condition at once, so the expected list pins the complete writing order.
    Features all;
    all.name = "n";
    all.pid = 1;
    all.task = "t";
    all.machineNumber = 2;
    all.machineName = "m";
    all.isBroker = all.isService = all.isQuintar = all.keepAliveHeartbeats = true;
    all.protocolVersion = 3;
    all.usesSessionPool = all.supportsModelResolution = all.supportsOptions = all.supportsStopSession = true;
    words.clear();
    SessionFactoryUtil::encodeFeatures(&words, all);
    EXPECT_EQ((std::vector<std::string>{"n", "PID:1", "Task:t", "MachineNumber:2", "MachineName:m", "Broker",
                                        "Service", "Quintar", "KeepAliveHeartbeats", "ProtocolVer:3",
                                        "UsesSessionPool", "SupportsModelResolution", "SupportsOptions",
                                        "SupportsStopSession"}),
              plain(words));

    // What was written reads back, except values that were not written.
    Features back;
    EXPECT_TRUE(SessionFactoryUtil::decodeFeatures(&back, words));
    EXPECT_TRUE(back == all);

    // Neither number is above 0, so no word is written for it. `back` still holds pid 1 and
    // machine number 2 from the previous round, so reading 0 also shows that decoding resets the
    // record.
    all.pid = -5;
    all.machineNumber = -1;
    // Written with its spaces and trimmed only when read, so the round trip gives "host".
    all.machineName = "  host ";
    words.clear();
    SessionFactoryUtil::encodeFeatures(&words, all);
    EXPECT_TRUE(SessionFactoryUtil::decodeFeatures(&back, words));
    EXPECT_EQ(0, back.pid);
    EXPECT_EQ(0, back.machineNumber);
    EXPECT_EQ("host", back.machineName);
}

TEST_F(SessionFactoryUtilTest, DecodeRules)
{
    Features f;
    EXPECT_FALSE(SessionFactoryUtil::decodeFeatures(&f, Words()));

    // A stale flag that must be gone after decoding a list holding just a name; the whole-record
    // comparison below catches any other leftover.
    f.isBroker = true;
    EXPECT_TRUE(SessionFactoryUtil::decodeFeatures(&f, wordsOf({"only"})));
    EXPECT_TRUE(f == [] { Features g; g.name = "only"; return g; }());

    // One word and the values expected after it; a field left at its default shows that no rule
    // touched it.
    struct Case {
        const char *word;
        bool        broker;
        int         pid;
        const char *task;
        int         machineNumber;
        const char *machineName;
    };
    // The flag words must match exactly, so a lower-case or indented "Broker" sets nothing.
    // "Task:PID" has no colon after PID, so it passes the pid rule and reaches the task rule.
    // "PID:-3x" gives -3: the reader accepts a negative pid although the encoder never writes one.
    const Case cases[] = {
        {"broker", false, 0, "", 0, ""},
        {" Broker", false, 0, "", 0, ""},
        {"Broker", true, 0, "", 0, ""},
        {"Task:xPID:12", false, 0, "", 0, ""},        // the pid rule wins; read from the 5th char
        {"Task:runPID:", false, 0, "", 0, ""},
        {"aPID:99", false, 0, "", 0, ""},              // read from the colon on: 0
        {"PID:  42", false, 42, "", 0, ""},
        {"PID:-3x", false, -3, "", 0, ""},
        {"Task:PID", false, 0, "PID", 0, ""},
        {"MachineNumber:17", false, 0, "", 17, ""},
        {"MachineName:  alpha ", false, 0, "", 0, "alpha"},
        {"Task: spaced ", false, 0, " spaced ", 0, ""},
    };
    // "n" fills the name position, so that the word under test is at index 1, where the rules
    // apply. One record serves all cases, which relies on the reset in `decodeFeatures`.
    for (const Case &c : cases) {
        ASSERT_TRUE(SessionFactoryUtil::decodeFeatures(&f, wordsOf({"n", c.word}))) << c.word;
        EXPECT_EQ(c.broker, f.isBroker) << c.word;
        EXPECT_EQ(c.pid, f.pid) << c.word;
        EXPECT_EQ(c.task, f.task) << c.word;
        EXPECT_EQ(c.machineNumber, f.machineNumber) << c.word;
        EXPECT_EQ(c.machineName, f.machineName) << c.word;
    }

    // A later word overwrites an earlier one.
    ASSERT_TRUE(SessionFactoryUtil::decodeFeatures(&f, wordsOf({"n", "ProtocolVer:1", "ProtocolVer:0"})));
    EXPECT_EQ(0, f.protocolVersion);
}

// Goes through the four outcomes in turn, clearing the observer between them so that publication
// indexes start at 0 each time.
TEST_F(SessionFactoryUtilTest, ReadFeatureList)
{
    moqmsg::ControlMessage message;
    message.makeFeatureList().features() = wordsOf({"svc", "Service", "PID:9"});
    Features peer;
    EXPECT_EQ(0, SessionFactoryUtil::readFeatureList(&peer, framed(message), "HUD"));
    EXPECT_TRUE(peer.isService);
    EXPECT_EQ(9, peer.pid);
    // Exactly one record: success logs the received words and nothing else.
    ASSERT_EQ(1, observer.numPublications());
    EXPECT_EQ(kivl_Severity::e_INFO, observer.publication(0).severity);
    EXPECT_EQ("MOQ.TCP.SESSIONFACTORYUTIL", observer.publication(0).category);
    EXPECT_EQ("Received feature list from peer: HUD. Features: [ features = [ \"svc\" \"Service\" \"PID:9\" ] ]",
              observer.publication(0).message);

    observer.clear();
    // Selects the feature list again without adding words, which gives the empty list that -3
    // stands for.
    message.makeFeatureList();
    EXPECT_EQ(-3, SessionFactoryUtil::readFeatureList(&peer, framed(message), "HUD"));
    // The list is logged at INFO before it is parsed, so the error is the second record, at index
    // 1.
    ASSERT_EQ(2, observer.numPublications());
    EXPECT_EQ(kivl_Severity::e_ERROR, observer.publication(1).severity);
    // A find result of 0 means the message begins with this text; what follows it is left open.
    EXPECT_EQ(0u, observer.publication(1).message.find("Couldn't parse features received from peer.  Peer: HUD"));

    observer.clear();
    // Decodes properly but is another kind of control message, so it fails the second check and
    // not the first.
    message.makeSubscribe();
    EXPECT_EQ(-2, SessionFactoryUtil::readFeatureList(&peer, framed(message), "HUD"));
    ASSERT_EQ(1, observer.numPublications());
    EXPECT_EQ(kivl_Severity::e_WARN, observer.publication(0).severity);
    EXPECT_EQ(0u, observer.publication(0).message.find(
                      "Wrong first message received from peer HUD. Expected feature list. Message: [ subscribe = "));

    // Not a control message: the reader's code times 10 minus 1.
    observer.clear();
    kuwb::Blob heartbeat(&factory);
    // The length is set first so that buffer 0 exists before the bytes are copied into it.
    heartbeat.setLength(8);
    const char bytes[8] = {0, 0, 0, 8, 1, 4, 8, 0};
    std::copy(bytes, bytes + 8, heartbeat.buffer(0).data());
    // The reader gives -2 for these bytes, and -2 * 10 - 1 is -21; the log text below shows the
    // unscaled -2.
    EXPECT_EQ(-21, SessionFactoryUtil::readFeatureList(&peer, heartbeat, "HUD"));
    ASSERT_EQ(1, observer.numPublications());
    EXPECT_EQ(0u, observer.publication(0).message.find(
                      "Couldn't decode schema message.  Ret: -2, Peer: HUD, Message:\n"));
}

TEST_F(SessionFactoryUtilTest, PeerName)
{
    std::string name;
    Features    peer;
    peer.task        = "svc";
    peer.pid         = 12;
    peer.machineName = "alpha";
    // Session id 3 is passed but must not appear, since this form uses the pid.
    SessionFactoryUtil::peerName(&name, peer, nullptr, 3);
    EXPECT_EQ("svc(12)@alpha", name);
    SessionFactoryUtil::peerName(&name, Features(), nullptr, 3);
    // Empty fields are not left out: the pid prints as 0 and the punctuation stays.
    EXPECT_EQ("(0)@", name);

    peer.isQuintar = true;
    // The pid is still 12, yet 3 is shown, because there is no identity.
    SessionFactoryUtil::peerName(&name, peer, nullptr, 3);
    EXPECT_EQ("Q+:(3)", name);
    moqtcp::Identity identity;
    identity.uuid = 555;
    SessionFactoryUtil::peerName(&name, peer, &identity, 3);
    EXPECT_EQ("Q+:555(12)", name);
    // With an identity but no pid the number falls back to the session id.
    peer.pid = 0;
    SessionFactoryUtil::peerName(&name, peer, &identity, 3);
    EXPECT_EQ("Q+:555(3)", name);

    Features named;
    // The flag stays false here, so the name alone selects the "Q+:" form.
    named.name = "quintar";
    SessionFactoryUtil::peerName(&name, named, nullptr, 8);
    EXPECT_EQ("Q+:(8)", name);
}

TEST_F(SessionFactoryUtilTest, DataCenterWithoutDatabase)
{
    // The missing database is noticed before the local result is computed, so this call cannot
    // spoil the loopback check in the next test.
    EXPECT_EQ(0, SessionFactoryUtil::dataCenterOf(nullptr, SessionFactoryUtil::k_LOOPBACK_HOST));
    EXPECT_EQ(0, SessionFactoryUtil::dataCenterOf(nullptr, "alpha"));
}

TEST_F(SessionFactoryUtilTest, DataCenterFromSiteWords)
{
    // Named after the process, so that copies running at once keep apart.
    const std::string path = ::testing::TempDir() + "moqtcp_sessionfactoryutil_hosts_"
                           + std::to_string(::getpid()) + ".lst";
    {
        // The inner block closes the stream, so the lines are in the file before the database
        // opens it.
        std::ofstream list(path);
        list << "alpha 17 rack site-b SITE-A\n"   // the first site word decides
                "beta 18 SITE-C other\n"          // the third field is not a site word
                "gamma 19 rack SITE-AB\n";        // whole words only
    }
    kypc::HvHostDatabase database(path, "");
    kypc::HvHost         host(&database, kypc::HvHost::e_NAME);
    // The fourth field, "site-b", matches the second site name without regard to case and gives 2,
    // although "SITE-A" follows.
    EXPECT_EQ(2, SessionFactoryUtil::dataCenterOf(&host, "alpha"));
    EXPECT_EQ(0, SessionFactoryUtil::dataCenterOf(&host, "beta"));
    EXPECT_EQ(0, SessionFactoryUtil::dataCenterOf(&host, "gamma"));
    // Has no line in the file, so this covers the path without an entry.
    EXPECT_EQ(0, SessionFactoryUtil::dataCenterOf(&host, "delta"));

    // The loopback name stands for the local machine, the same every time.
    const int local = SessionFactoryUtil::dataCenterOf(&host, SessionFactoryUtil::k_LOOPBACK_HOST);
    // The value depends on the machine that runs the test, so only its repeatability is checked.
    EXPECT_EQ(local, SessionFactoryUtil::dataCenterOf(&host, SessionFactoryUtil::k_LOOPBACK_HOST));
    // The checks above are EXPECTs, which do not leave the test on failure, so the file is removed
    // even then.
    std::remove(path.c_str());
}

}  // namespace
}  // namespace moqtcp_sessionfactoryutil_test
