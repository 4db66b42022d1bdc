#ifndef INCLUDED_OSTREL_WIRECODEC
#define INCLUDED_OSTREL_WIRECODEC

// The stand-in host's own reading and writing of routing messages: the
// 20-byte header (length, opcode, header words, option words, session id,
// request id, reserved byte, URL words or status, flags), the padded URL of
// a REQUEST, option elements (1 header word) and payload elements (2
// header words), each plain (a kind code below 128) or typed (a padded
// content-type string).  Every item of n > 0 bytes is padded with 1 to 4
// bytes holding the pad count; an empty URL, content type or typed content
// takes no word, the empty content of a plain element one word of pad.
//
// It shares no code with the system's own message layer, so that a fault
// there cannot hide behind the same fault here.
//
// Thread safety: stateless.
//
//   ostrel::Message m;
//   m.opcode = ostrel::Message::e_RESPONSE;
//   m.payloads.push_back(ostrel::Element::typed("application/json", "{}"));
//   std::string frame = ostrel::WireCodec::encode(m);

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

struct Element {
    bool        isTyped = false;
    int         kind    = 0;   // plain elements: the kind code
    std::string contentType;   // typed elements
    std::string data;

    static Element typed(std::string_view contentType, std::string_view data);
    static Element plain(int kind, std::string_view data);

    friend bool operator==(const Element &, const Element &) = default;
};

struct Message {
    enum Opcode { e_REQUEST = 1, e_RESPONSE = 2, e_CANCEL_REQUEST = 3, e_CANCEL_RESPONSE = 4 };
    enum { e_NEW_SESSION = 1, e_ONE_WAY = 2 };          // REQUEST flags
    enum { e_FINAL = 1, e_CLOSE_SESSION = 2 };          // RESPONSE flags

    int                  opcode    = e_REQUEST;
    std::uint32_t        sessionId = 0;
    std::uint32_t        requestId = 0;
    std::uint16_t        flags     = 0;
    int                  status    = 0;   // RESPONSE and CANCEL_RESPONSE
    std::string          url;             // REQUEST
    std::vector<Element> options;
    std::vector<Element> payloads;

    // A router command: a URL beginning with "." or both ids 0.
    bool isCommand() const;

    // The data of the first payload (empty without one).
    std::string firstPayload() const;

    friend bool operator==(const Message &, const Message &) = default;
};

struct WireCodec {
    enum {
        k_TRUNCATED     = -1,  // fewer bytes than an item needs
        k_BAD_LENGTH    = -2,  // length word not the frame's size, or not * 4
        k_BAD_OPCODE    = -3,
        k_BAD_ELEMENT   = -4,  // an element's word count that does not fit
        k_BAD_PADDING   = -5   // a pad count of 0 or above 4, or too long
    };

    // The whole frame of `message`; empty when an item is too large for
    // its field (URL above 1019 bytes, content type above 507, options
    // above 65535 words).
    static std::string encode(const Message &message);

    // Reads one whole frame: 0, or a code above.
    static int decode(Message *result, std::string_view frame);
};

}  // namespace ostrel

#endif
