/*
 * Checks the encoding of router commands at three levels: the exact bytes in the payload, the
 * message around them, and the value that comes back after decoding. Byte layouts are compared as
 * hex text, and decoded commands either with operator== or through their one-line print. One list
 * of sample commands serves both the round trip and the print tests, which pick entries by
 * position. The last two tests cover RouterCommand itself.
 */
#include <wybi_commandutil.h>

#include <wybi_routercommand.h>

#include <wybp_messageheader.h>
#include <wybp_messageutil.h>
#include <wybp_payloaditerator.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <moxu_blobposition.h>

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using wybi::CommandUtil;
using wybi::RouterCommand;

// Two digits per byte with single spaces between, so n bytes give 3 * n - 1 characters; the layout
// test uses this to compute a position.
std::string hex(const std::string &s)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // `unsigned char` keeps bytes from 80 upwards positive; a negative value would index outside
    // `digits`. For A0, c >> 4 is 10 and c & 15 is 0, giving "A0".
    for (unsigned char c : s) {
        if (!out.empty()) {
            out += ' ';
        }
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The content of the message's first payload, and its kind in `*kind`.
std::string payloadOf(const kuwb::Blob &message, int *kind)
{
    wybp::PayloadIterator it;
    EXPECT_EQ(0, it.init(message));
    if (!it.hasCurrent()) {
        // `*kind` is left unset on this path, so a caller can rely on it only when a payload was
        // found.
        return "<none>";
    }
    *kind = it.typeByte();
    std::string content(it.contentLength(), '\0');
    moxu::BlobPositionUtil::copyOut(content.data(), message,
                                    it.contentPosition(), it.contentLength());
    // An encoded command is expected to fill exactly one payload, so a second one fails the test.
    EXPECT_FALSE(it.next());
    return content;
}

std::vector<RouterCommand> everySelection()
{
    // Three logon variants come first, so from index 3 on the index is the selection id plus 2:
    // logoff, selection 1, is at 3, and disconnect, selection 13, at 15. The print test relies on
    // these positions, so new samples belong at the end.
    std::vector<RouterCommand> all(15);
    wybi::Logon &tcp = all[0].makeLogon();
    tcp.makeTcpIdentification().version = "1.2";
    tcp.tcpIdentification().processName = "sorvel";
    tcp.tcpIdentification().pid         = 4711;
    wybi::ClientIdentification &client =
        all[1].makeLogon().makeClientIdentification();
    // A negative number and one that needs more than one byte, to exercise the sign and length of
    // encoded integers.
    client.uuid = -5;
    client.luw  = 300000;
    all[2].makeLogon().makeLocalIdentification() = "local peer";
    all[3].makeLogoff().reason = "bye";
    wybi::RegisterAsUrlHandler &reg = all[4].makeRegisterAsUrlHandler();
    reg.urls     = {"svc/a", "svc/b"};
    // Zero is a value here and differs from an absent priority; the round trip must keep them
    // apart.
    reg.priority = 0;
    wybi::RegisterAsUrlHandlerResponse &response =
        all[5].makeRegisterAsUrlHandlerResponse();
    response.failedUrls.resize(2);
    response.failedUrls[0].url    = "svc/a";
    response.failedUrls[0].reason = "Already registered";
    // The reason stays empty on purpose: a plain string prints as "" where a nullable one would
    // print NULL.
    response.failedUrls[1].url    = "svc/b";
    all[6].makeUnregisterAsUrlHandler().urls = {"svc/c"};
    all[7].makeSuccess()                     = 17;
    all[8].makeFailure()                     = "no such thing";
    wybi::RegisterAsRemoteHandler &remote = all[9].makeRegisterAsRemoteHandler();
    remote.host     = "example.host";
    remote.priority = -2;
    wybi::UpdateUrlHandlerPriority &update =
        all[10].makeUpdateUrlHandlerPriority();
    update.url      = "svc/a";
    update.priority = 9;
    all[11].makeSetMaxOutstandingRequests().maxOutstandingRequests = 64;
    all[12].makeSetHealthStatusEnablement().enable                 = true;
    all[13].makeGetHealthStatus();
    all[14].makeSetHealthStatus().status = 55;
    all.emplace_back().makeDisconnect();
    all.emplace_back();  // no selection
    return all;
}

TEST(CommandUtilTest, AnswersAreResponsesCommandsAreRequests)
{
    kuwb::PooledBlobBufferFactory f(64);
    kuwb::Blob                    m(&f);
    RouterCommand                 command;
    command.makeSuccess() = 5;
    ASSERT_EQ(0, CommandUtil::encodeCommand(&m, &f, 0, 0, command));
    wybp::MessageHeader h;
    ASSERT_EQ(0, wybp::MessageUtil::loadHeader(&h, m));
    EXPECT_EQ(wybp::MessageHeader::e_RESPONSE, h.opcode);
    EXPECT_EQ(0, h.status);
    EXPECT_EQ(0, h.optionWords);
    EXPECT_EQ(0u, h.sessionId);
    int kind = -1;
    // Each length byte 80 opens an element of indefinite length that a pair of zero bytes closes.
    // Two are opened here, so the content ends in four zero bytes.
    EXPECT_EQ("30 80 A0 80 85 01 05 00 00 00 00", hex(payloadOf(m, &kind)));
    EXPECT_EQ(2, kind);

    struct Case {
        int         selection;
        const char *url;
        bool        answered;
    } cases[] = {
        {0, ".logon", true},
        {1, ".logoff", false},
        {2, ".registerAsUrlHandler", true},
        {4, ".unregisterAsUrlHandler", true},
        {7, ".registerAsRemoteHandler", false},
        {8, ".updateUrlHandlerPriority", true},
        {9, ".setMaxOutstandingRequests", true},
        {10, ".setHealthStatusEnablement", true},
        {11, ".getHealthStatus", false},
        {12, ".setHealthStatus", false},
        {13, ".disconnect", false},
    };
    // Selections 3, 5 and 6 are left out because they are answers and would come out as RESPONSEs.
    for (const Case &c : cases) {
        RouterCommand cmd;
        ASSERT_EQ(0, cmd.makeSelection(c.selection));
        ASSERT_EQ(0, CommandUtil::encodeCommand(&m, &f, 0, 0, cmd));
        ASSERT_EQ(0, wybp::MessageUtil::loadHeader(&h, m));
        EXPECT_EQ(wybp::MessageHeader::e_REQUEST, h.opcode);
        EXPECT_EQ(c.url, h.url);
        EXPECT_EQ(c.answered, CommandUtil::isAnsweredCommand(c.url)) << c.url;
    }
    // Near misses in case, leading dot and trailing space: the comparison takes the URL whole and
    // does not fold case.
    for (const char *url : {".Logon", "logon", ".logon ", "", ".LOGON",
                            ".registerasurlhandler"}) {
        EXPECT_FALSE(CommandUtil::isAnsweredCommand(url)) << url;
    }

    RouterCommand none;
    ASSERT_EQ(0, CommandUtil::encodeCommand(&m, &f, 0, 0, none));
    ASSERT_EQ(0, wybp::MessageUtil::loadHeader(&h, m));
    EXPECT_EQ(wybp::MessageHeader::e_RESPONSE, h.opcode);
    RouterCommand decoded;
    // Starts from a set selection, so that the -1 below proves decoding cleared it and did not
    // just leave a fresh object alone.
    decoded.makeSuccess();
    ASSERT_EQ(0, CommandUtil::decodeCommand(&decoded, m));
    EXPECT_EQ(-1, decoded.selectionId());
}

TEST(CommandUtilTest, LayoutOfNullablesArraysAndNestedChoice)
{
    kuwb::PooledBlobBufferFactory f(64);
    kuwb::Blob                    m(&f);
    int                           kind;

    RouterCommand reg;
    reg.makeRegisterAsUrlHandler().urls = {"a"};
    ASSERT_EQ(0, CommandUtil::encodeCommand(&m, &f, 0, 0, reg));
    const std::string nullPriority = hex(payloadOf(m, &kind));
    EXPECT_EQ(0u, nullPriority.find("30 80 A0 80 A2 80 A0 80 "));
    // The priority element starts with 81 and has a one-byte length, so its absence shows that a
    // null priority is left out and not written as an empty element.
    EXPECT_EQ(std::string::npos, nullPriority.find("81 01"));
    // Four elements are open, hence eight closing zero bytes. As text they take 8 * 3 - 1 = 23
    // characters, so searching from size - 23 can match only at the very end.
    EXPECT_NE(std::string::npos,
              nullPriority.find("00 00 00 00 00 00 00 00",
                                nullPriority.size() - 23));

    RouterCommand decoded;
    ASSERT_EQ(0, CommandUtil::decodeCommand(&decoded, m));
    EXPECT_FALSE(decoded.registerAsUrlHandler().priority.has_value());

    // Making the selection again clears the URLs set before, so this command carries a priority of
    // 0 and an empty list.
    reg.makeRegisterAsUrlHandler().priority = 0;
    ASSERT_EQ(0, CommandUtil::encodeCommand(&m, &f, 0, 0, reg));
    EXPECT_NE(std::string::npos, hex(payloadOf(m, &kind)).find("81 01 00"));
    ASSERT_EQ(0, CommandUtil::decodeCommand(&decoded, m));
    EXPECT_EQ(0, decoded.registerAsUrlHandler().priority.value_or(-1));

    // The nested choice is wrapped like the command: its selection tag,
    // then context 0, then its own selection.
    RouterCommand logon;
    logon.makeLogon().makeLocalIdentification() = "x";
    ASSERT_EQ(0, CommandUtil::encodeCommand(&m, &f, 0, 0, logon));
    // Position 0 makes this a prefix check. It covers the whole layout: four opened elements, the
    // one-character string, and four closing pairs.
    EXPECT_EQ(0u, hex(payloadOf(m, &kind)).find("30 80 A0 80 A0 80 A0 80 82 01 78 "
                                                "00 00 00 00 00 00 00 00"));
}

// Decodes fixed bytes that did not come from the encoder, so a mistake made alike in both
// directions would still show up here.
TEST(CommandUtilTest, DecodesTheDocumentedLayout)
{
    struct Case {
        const char *bytes;
        const char *printed;
    } cases[] = {
        {"30 80 A0 80 85 01 05 00 00 00 00", "[ success = 5 ]"},
        {"30 80 A0 80 86 03 62 61 64 00 00 00 00", "[ failure = \"bad\" ]"},
        {"30 80 A0 80 A0 80 A0 80 82 01 78 00 00 00 00 00 00 00 00",
         "[ logon = [ localIdentification = \"x\" ] ]"},
        {"30 80 A0 80 AA 80 80 01 FF 00 00 00 00 00 00",
         "[ setHealthStatusEnablement = [ enable = true ] ]"},
        {"30 80 A0 80 A1 80 00 00 00 00 00 00",
         "[ logoff = [ reason = NULL ] ]"},
        {"30 80 A0 80 00 00 00 00", "[ SELECTION UNDEFINED\n ]"},
    };
    // Buffers of 5 bytes split even the shortest content, so elements are read across buffer
    // borders.
    kuwb::PooledBlobBufferFactory f(5);
    for (const Case &c : cases) {
        std::string bytes;
        std::istringstream in(c.bytes);
        unsigned           byte;
        // Reading into an integer makes the stream parse "A0" as one number; a char target would
        // take a single character at a time.
        while (in >> std::hex >> byte) {
            bytes += char(byte);
        }
        kuwb::Blob content(&f), payloads(&f), m(&f), none;
        kuwb::BlobUtil::appendBytes(&content, bytes.data(), int(bytes.size()));
        wybp::MessageUtil::appendPayload(&payloads, 2, content);
        wybp::MessageUtil::buildResponse(&m, 0, 0, 0, none, payloads);
        RouterCommand command;
        ASSERT_EQ(0, CommandUtil::decodeCommand(&command, m)) << c.bytes;
        std::ostringstream out;
        command.print(out, 0, -1);
        EXPECT_EQ(c.printed, out.str());
    }
}

TEST(CommandUtilTest, EverySelectionRoundTrips)
{
    // With size 1 every byte sits in its own buffer, 7 puts borders at odd places, and 256 leaves
    // room for a small message in one piece.
    for (int size : {1, 7, 256}) {
        kuwb::PooledBlobBufferFactory f(size);
        for (const RouterCommand &command : everySelection()) {
            kuwb::Blob m(&f);
            ASSERT_EQ(0, CommandUtil::encodeCommand(&m, &f, 0, 0, command));
            RouterCommand decoded;
            ASSERT_EQ(0, CommandUtil::decodeCommand(&decoded, m));
            std::ostringstream text;
            command.print(text, 0, -1);
            // The printed command names the failing sample, as the loop has no index to report.
            EXPECT_TRUE(decoded == command) << text.str();
        }
    }
}

TEST(CommandUtilTest, DecodeFailures)
{
    kuwb::PooledBlobBufferFactory f(64);
    kuwb::Blob                    m(&f), none;
    wybp::MessageUtil::buildResponse(&m, 0, 0, 0, none, none);
    RouterCommand out;
    // The message is well formed but has no payload, which is a separate code from a message that
    // cannot be iterated.
    EXPECT_EQ(-2, CommandUtil::decodeCommand(&out, m));
    kuwb::Blob bad(&f);
    kuwb::BlobUtil::appendBytes(&bad, "junk", 4);
    // The payload iterator rejects the four bytes with -11, and -11 * 10 - 1 = -111.
    EXPECT_EQ(-111, CommandUtil::decodeCommand(&out, bad));

    // A fixed seed gives the same 200 inputs, of 1 to 40 bytes, on each run, so a failure can be
    // repeated.
    std::mt19937 random(7);
    for (int i = 0; i < 200; ++i) {
        std::string bytes(1 + random() % 40, '\0');
        for (char &c : bytes) {
            c = char(random());
        }
        kuwb::Blob content(&f), payloads(&f);
        kuwb::BlobUtil::appendBytes(&content, bytes.data(), int(bytes.size()));
        wybp::MessageUtil::appendPayload(&payloads, 2, content);
        wybp::MessageUtil::buildResponse(&m, 0, 0, 0, none, payloads);
        const int rc = CommandUtil::decodeCommand(&out, m);
        // Random bytes may happen to decode, so 0 is accepted too.
        if (rc != 0) {
            // The message itself is valid, which leaves the two decoder forms. A negative result r
            // gives r * 10 - 3, for example -13, whose last digit is 3; a positive one gives -2 -
            // 100 * r, for example -102 or -202.
            EXPECT_TRUE((rc < 0 && (-rc) % 10 == 3)
                        || (rc <= -102 && (-rc - 2) % 100 == 0))
                << rc;
        }
    }
}

TEST(RouterCommandTest, PrintsInAttributeStyle)
{
    struct Case {
        int         index;
        const char *text;
    } cases[] = {
        {0, "[ logon = [ tcpIdentification = [ version = \"1.2\" processName "
            "= \"sorvel\" pid = 4711 ] ] ]"},
        {3, "[ logoff = [ reason = \"bye\" ] ]"},
        {4, "[ registerAsUrlHandler = [ urls = [ \"svc/a\" \"svc/b\" ] "
            "priority = 0 ] ]"},
        {5, "[ registerAsUrlHandlerResponse = [ failedUrls = [ [ url = "
            "\"svc/a\" reason = \"Already registered\" ] [ url = \"svc/b\" "
            "reason = \"\" ] ] ] ]"},
        {7, "[ success = 17 ]"},
        {12, "[ setHealthStatusEnablement = [ enable = true ] ]"},
        {13, "[ getHealthStatus =  ]"},
        {16, "[ SELECTION UNDEFINED\n ]"},
    };
    // `index` is a position in this list, not a selection id.
    const std::vector<RouterCommand> all = everySelection();
    for (const Case &c : cases) {
        std::ostringstream out;
        all[c.index].print(out, 0, -1);
        EXPECT_EQ(c.text, out.str());
    }
    // A reason that was never set prints as NULL, while the sample at index 3 has one in quotes.
    RouterCommand logoff;
    logoff.makeLogoff();
    std::ostringstream out;
    logoff.print(out, 0, -1);
    EXPECT_EQ("[ logoff = [ reason = NULL ] ]", out.str());
    out.str("");
    // The last argument picks the style: -1 keeps everything on one line, as log lines need, while
    // 2 breaks lines and indents each level by two spaces.
    all[3].print(out, 0, 2);
    EXPECT_EQ("[\n  logoff = [\n    reason = \"bye\"\n  ]\n]", out.str());
}

TEST(RouterCommandTest, SelectionsResetAndCompare)
{
    RouterCommand a, b;
    EXPECT_TRUE(a.isUndefinedValue());
    EXPECT_TRUE(a == b);
    a.makeFailure() = "x";
    EXPECT_FALSE(a == b);
    EXPECT_EQ(RouterCommand::e_FAILURE, a.selectionId());
    // Making the selection that is already active still clears its value, so callers cannot use it
    // to reach an existing one.
    a.makeFailure();
    EXPECT_EQ("", a.failure());  // making a selection resets it
    // Lookup by name takes the length separately and is case-sensitive: the name begins with a
    // capital, unlike the lower-case form that print() shows, which fails below.
    EXPECT_EQ(0, a.makeSelection("SetHealthStatus", 15));
    EXPECT_TRUE(a.isSetHealthStatusValue());
    // The valid ids run from 0 to 13, so 14 is the first one past the end; the table lookup below
    // has the same limit.
    EXPECT_EQ(-1, a.makeSelection(14));
    EXPECT_EQ(-1, a.makeSelection("setHealthStatus", 15));
    a.reset();
    EXPECT_TRUE(a == b);
    EXPECT_EQ(nullptr, RouterCommand::lookupSelectionInfo(14));
    EXPECT_STREQ("Disconnect", RouterCommand::lookupSelectionInfo(13)->name);
}

}  // namespace
