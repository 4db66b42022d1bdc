/*
 * Checks the codec against a frame written out by hand, by round trips, and with frames damaged in
 * one place each. The hand-written bytes pin the layout itself, which round trips alone could not
 * do, as an error made alike in both directions would cancel out. Each damaged frame is matched
 * with the exact code it must give, so the order of the decoder's checks matters too.
 */
#include <ostrel_wirecodec.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using ostrel::Element;
using ostrel::Message;
using ostrel::WireCodec;

// Taking ints lets the tests write byte values above 127, such as 129, without a cast.
std::string bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values) {
        s.push_back(char(v));
    }
    return s;
}

TEST(OstrelWireCodec, LaysOutARequestByteForByte)
{
    Message m;
    m.opcode    = Message::e_REQUEST;
    m.sessionId = 0x01020304;
    m.requestId = 7;
    m.flags     = Message::e_NEW_SESSION;
    m.url       = "a/bc";                                 // 4 bytes: 2 words, pad 4
    m.options.push_back(Element::typed("t/x", "hi"));     // 1 + 1 + 1 words
    m.payloads.push_back(Element::plain(0, ""));          // 2 + 1 words
    // The length is 20 header + 8 URL + 12 option + 12 payload bytes = 52. The option's type byte
    // 129 is 128 + 1 type word, and its "hi" is filled up with two bytes of 2.
    const std::string expected =
        bytes({0, 0, 0, 52, 1, 5, 0, 3, 1, 2, 3, 4, 0, 0, 0, 7, 0, 2, 0, 1})
        + "a/bc" + bytes({4, 4, 4, 4})
        + bytes({0, 3, 1, 129}) + "t/x" + bytes({1}) + "hi" + bytes({2, 2})
        + bytes({0, 0, 0, 3, 0, 2, 0, 0, 4, 4, 4, 4});
    EXPECT_EQ(expected, WireCodec::encode(m));

    Message back;
    ASSERT_EQ(0, WireCodec::decode(&back, expected));
    EXPECT_EQ(m, back);
    EXPECT_FALSE(back.isCommand());
}

TEST(OstrelWireCodec, RoundTripsEveryKind)
{
    Message response;
    response.opcode    = Message::e_RESPONSE;
    response.sessionId = 3;
    response.requestId = 9;
    response.status    = 2;
    response.flags     = Message::e_FINAL | Message::e_CLOSE_SESSION;
    // The empty typed element is nothing but its two header words, while the 1000 bytes take 251
    // words with a pad of 4.
    response.payloads  = {Element::typed("application/json", "{\"a\":1}"),
                         Element::typed("", ""), Element::plain(2, std::string(1000, 'q'))};
    Message cancel;
    cancel.opcode    = Message::e_CANCEL_RESPONSE;
    cancel.sessionId = 1;
    cancel.requestId = 1;
    cancel.status    = 4;
    Message command;
    command.url = ".logon";
    command.payloads.push_back(Element::plain(2, "ber"));
    for (const Message &m : {response, cancel, command}) {
        const std::string frame = WireCodec::encode(m);
        ASSERT_EQ(0u, frame.size() % 4);
        Message back;
        ASSERT_EQ(0, WireCodec::decode(&back, frame)) << m.opcode;
        EXPECT_EQ(m, back) << m.opcode;
    }
    EXPECT_TRUE(command.isCommand());
    EXPECT_TRUE(Message().isCommand()) << "both ids 0";
    EXPECT_EQ("{\"a\":1}", response.firstPayload());

    Message tooLong;
    // 1020 bytes would need 256 words, one more than the header's byte can hold.
    tooLong.url = std::string(1020, 'u');
    EXPECT_EQ("", WireCodec::encode(tooLong));
}

TEST(OstrelWireCodec, RefusesDamagedFrames)
{
    Message m;
    m.opcode    = Message::e_REQUEST;
    m.sessionId = 1;
    m.requestId = 2;
    m.url       = "svc";
    m.payloads.push_back(Element::typed("text/plain", "body"));
    // This frame has 52 bytes: the header, the URL's single word at 20, and from 24 a payload of 7
    // words (2 header, 3 type, 2 data). The offsets patched below rely on that.
    const std::string good = WireCodec::encode(m);

    struct Case {
        const char *name;
        std::string frame;
        int         expected;
    };
    std::string badLength = good;
    badLength[3]          = char(good.size() + 4);
    std::string badOpcode = good;
    badOpcode[4]          = 9;
    std::string badPad    = good;
    badPad[20 + 3]        = 0;  // the URL's pad byte
    std::string badWords  = good;
    // 50 words are claimed where 7 remain.
    badWords[24 + 3]      = 50;  // the payload's word count
    std::string longUrl   = good;
    // 5 + 40 words exceed the 13 of the frame, which is found before any URL byte is read.
    longUrl[17]           = 40;
    const Case cases[] = {{"short", good.substr(0, 16), WireCodec::k_TRUNCATED},
                          {"length", badLength, WireCodec::k_BAD_LENGTH},
                          {"opcode", badOpcode, WireCodec::k_BAD_OPCODE},
                          {"pad", badPad, WireCodec::k_BAD_PADDING},
                          {"element", badWords, WireCodec::k_BAD_ELEMENT},
                          {"url words", longUrl, WireCodec::k_TRUNCATED}};
    for (const Case &c : cases) {
        Message out;
        EXPECT_EQ(c.expected, WireCodec::decode(&out, c.frame)) << c.name;
    }
}

}  // close unnamed namespace
