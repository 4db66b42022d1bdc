/*
 * Turns a message into one frame, most significant byte first, and back. Encoding builds the
 * option and payload areas before anything else, because the header carries sizes taken from them,
 * and then joins header, URL, options and payloads. Decoding checks the lengths first, computes
 * from the header where each area starts, and reads the areas in the same order. Both directions
 * share the padding rule and tell options from payloads by one flag. No state is kept between
 * calls, and the decoder's result is written only after the whole frame has been read.
 */
#include <ostrel_wirecodec.h>

namespace ostrel {
namespace {

// Each conversion to char keeps the low eight bits of the shifted value, so 0x01020304 goes out as
// the bytes 1, 2, 3, 4.
void put32(std::string *out, std::uint32_t v)
{
    out->push_back(char(v >> 24));
    out->push_back(char(v >> 16));
    out->push_back(char(v >> 8));
    out->push_back(char(v));
}

// Only the low 16 bits are written, so callers check the range first: the encoder refuses larger
// option counts before it gets here.
void put16(std::string *out, std::uint32_t v)
{
    out->push_back(char(v >> 8));
    out->push_back(char(v));
}

// Checks no bounds: the caller makes sure that four bytes exist at `at`. The step through uint8_t
// keeps bytes of 0x80 and above from being sign-extended where char is signed.
std::uint32_t get32(std::string_view s, std::size_t at)
{
    return std::uint32_t(std::uint8_t(s[at])) << 24 | std::uint32_t(std::uint8_t(s[at + 1])) << 16
           | std::uint32_t(std::uint8_t(s[at + 2])) << 8 | std::uint32_t(std::uint8_t(s[at + 3]));
}

std::uint32_t get16(std::string_view s, std::size_t at)
{
    return std::uint32_t(std::uint8_t(s[at])) << 8 | std::uint32_t(std::uint8_t(s[at + 1]));
}

// Words of a padded item of n bytes: none for 0 when `emptyTakesNone`.
std::size_t paddedWords(std::size_t n, bool emptyTakesNone)
{
    // The + 1 leaves room for at least one pad byte: 3 bytes take 1 word, 4 bytes take 2.
    return n == 0 && emptyTakesNone ? 0 : n / 4 + 1;
}

void putPadded(std::string *out, std::string_view item, bool emptyTakesNone)
{
    const std::size_t words = paddedWords(item.size(), emptyTakesNone);
    if (words == 0) {
        return;
    }
    // Always 1 to 4, because the word count exceeds n / 4. An item of 4 bytes in 2 words gets four
    // bytes of value 4.
    const std::size_t pad = words * 4 - item.size();
    out->append(item);
    out->append(pad, char(pad));
}

// The item that fills `words` words at `at`: its bytes without the pad.
int getPadded(std::string *item, std::string_view s, std::size_t at, std::size_t words)
{
    item->clear();
    // An item of no words has no pad byte, so reading one would look at the byte before the item.
    if (words == 0) {
        return 0;
    }
    if (at + words * 4 > s.size()) {
        return WireCodec::k_TRUNCATED;
    }
    // The last byte of the item tells how much to cut off, so `words` words yield between words *
    // 4 - 4 and words * 4 - 1 bytes.
    const std::size_t pad = std::uint8_t(s[at + words * 4 - 1]);
    if (pad == 0 || pad > 4) {
        return WireCodec::k_BAD_PADDING;
    }
    item->assign(s.substr(at, words * 4 - pad));
    return 0;
}

// Options (1 header word, 16-bit word count) or payloads (2 header
// words, 32-bit word count).
std::string encodeElements(const std::vector<Element> &elements, bool options)
{
    std::string out;
    for (const Element &e : elements) {
        const std::size_t typeWords = e.isTyped ? paddedWords(e.contentType.size(), true) : 0;
        // For a typed "t/x" holding "hi" this gives 1 type word and 1 data word: 3 words in all as
        // an option, 4 as a payload.
        const std::size_t dataWords = paddedWords(e.data.size(), e.isTyped);
        const std::size_t header    = options ? 1 : 2;
        const std::size_t words     = header + typeWords + dataWords;
        // The type byte has room for 128 + 127 at most, and an option's count for 16 bits. A
        // complete area is always whole words, so the caller can recognise the single byte
        // returned here by its size.
        if (typeWords > 127 || (options && words > 0xffff)) {
            return std::string(1, '\0');  // not a multiple of 4: refused
        }
        // Values from 128 up mark a typed element and carry its type words; a plain element writes
        // its kind, which has to stay below 128 to be read back as plain.
        const int type = e.isTyped ? int(128 + typeWords) : e.kind;
        if (options) {
            put16(&out, std::uint32_t(words));
            out.push_back(char(1));
            out.push_back(char(type));
        }
        else {
            put32(&out, std::uint32_t(words));
            out.push_back(char(0));
            out.push_back(char(2));
            out.push_back(char(0));
            out.push_back(char(type));
        }
        if (e.isTyped) {
            putPadded(&out, e.contentType, true);
        }
        putPadded(&out, e.data, e.isTyped);
    }
    return out;
}

int decodeElements(std::vector<Element> *elements, std::string_view area, bool options)
{
    elements->clear();
    std::size_t at = 0;
    while (at < area.size()) {
        const std::size_t header = options ? 1 : 2;
        if (at + header * 4 > area.size()) {
            return WireCodec::k_TRUNCATED;
        }
        const std::size_t words = options ? get16(area, at) : get32(area, at);
        // The type is the last byte of the header in both layouts, which is why one expression
        // serves options and payloads.
        const int         type  = std::uint8_t(area[at + header * 4 - 1]);
        Element           e;
        e.isTyped                   = type >= 128;
        const std::size_t typeWords = e.isTyped ? std::size_t(type - 128) : 0;
        // The lower bound keeps the data word count below from wrapping and also makes every round
        // advance, as a count of 0 would loop forever. The upper bound divides the remaining bytes
        // instead of multiplying the count read from the frame, so it cannot overflow.
        if (words < header + typeWords || words > (area.size() - at) / 4) {
            return WireCodec::k_BAD_ELEMENT;
        }
        if (e.isTyped) {
            if (const int rc = getPadded(&e.contentType, area, at + header * 4, typeWords)) {
                return rc;
            }
        }
        else {
            e.kind = type;
        }
        // Whatever the header and type words leave over is content; zero words read as empty
        // content.
        const std::size_t dataWords = words - header - typeWords;
        if (const int rc = getPadded(&e.data, area, at + (header + typeWords) * 4, dataWords)) {
            return rc;
        }
        elements->push_back(std::move(e));
        at += words * 4;
    }
    return 0;
}

}  // close unnamed namespace

Element Element::typed(std::string_view contentType, std::string_view data)
{
    Element e;
    e.isTyped     = true;
    e.contentType = contentType;
    e.data        = data;
    return e;
}

Element Element::plain(int kind, std::string_view data)
{
    Element e;
    e.kind = kind;
    e.data = data;
    return e;
}

// The URL test holds for requests only, while two zero ids make a message of any opcode a command,
// a default-constructed one included.
bool Message::isCommand() const
{
    return (opcode == e_REQUEST && !url.empty() && url[0] == '.')
           || (sessionId == 0 && requestId == 0);
}

std::string Message::firstPayload() const
{
    return payloads.empty() ? std::string() : payloads.front().data;
}

std::string WireCodec::encode(const Message &message)
{
    // Other opcodes never write their URL, because the header byte for its word count holds their
    // status.
    const bool  hasUrl = message.opcode == Message::e_REQUEST && !message.url.empty();
    const std::string options  = encodeElements(message.options, true);
    const std::string payloads = encodeElements(message.payloads, false);
    const std::size_t urlWords = hasUrl ? paddedWords(message.url.size(), true) : 0;
    // 255 URL words hold 1019 bytes and a pad byte. The tests for whole words catch the one-byte
    // area that stands for a refused element.
    if (urlWords > 255 || options.size() % 4 != 0 || payloads.size() % 4 != 0
        || options.size() / 4 > 0xffff) {
        return std::string();
    }
    std::string out;
    // The length counts the 20 header bytes too: a URL of 2 words with 12 bytes each of options
    // and payloads gives 20 + 8 + 12 + 12 = 52.
    put32(&out, std::uint32_t(20 + urlWords * 4 + options.size() + payloads.size()));
    out.push_back(char(message.opcode));
    out.push_back(char(5));
    put16(&out, std::uint32_t(options.size() / 4));
    put32(&out, message.sessionId);
    put32(&out, message.requestId);
    out.push_back(char(0));
    out.push_back(char(hasUrl ? urlWords : std::size_t(message.status)));
    put16(&out, message.flags);
    if (hasUrl) {
        putPadded(&out, message.url, true);
    }
    return out + options + payloads;
}

int WireCodec::decode(Message *result, std::string_view frame)
{
    if (frame.size() < 20) {
        return k_TRUNCATED;
    }
    // The view must hold exactly one frame: missing bytes and trailing bytes are both refused.
    if (get32(frame, 0) != frame.size() || frame.size() % 4 != 0) {
        return k_BAD_LENGTH;
    }
    Message m;
    m.opcode = std::uint8_t(frame[4]);
    if (m.opcode < Message::e_REQUEST || m.opcode > Message::e_CANCEL_RESPONSE) {
        return k_BAD_OPCODE;
    }
    // The header may say it is longer than five words; the offsets below start from this count, so
    // the extra words are skipped.
    const std::size_t headerWords = std::uint8_t(frame[5]);
    const std::size_t optionWords = get16(frame, 6);
    m.sessionId                   = get32(frame, 8);
    m.requestId                   = get32(frame, 12);
    const int byte17              = std::uint8_t(frame[17]);
    m.flags                       = std::uint16_t(get16(frame, 18));
    std::size_t urlWords          = 0;
    if (m.opcode == Message::e_REQUEST) {
        urlWords = std::size_t(byte17);
    }
    else if (m.opcode != Message::e_CANCEL_REQUEST) {
        m.status = byte17;
    }
    // This has to come before the areas are cut out, since substr throws when its start lies
    // beyond the end. The three counts come from 8 and 16 bit fields, so their sum cannot
    // overflow.
    if (headerWords < 5 || (headerWords + urlWords + optionWords) * 4 > frame.size()) {
        return k_TRUNCATED;
    }
    if (const int rc = getPadded(&m.url, frame, headerWords * 4, urlWords)) {
        return rc;
    }
    const std::size_t optionsAt  = (headerWords + urlWords) * 4;
    const std::size_t payloadsAt = optionsAt + optionWords * 4;
    if (const int rc = decodeElements(&m.options, frame.substr(optionsAt, optionWords * 4),
                                      true)) {
        return rc;
    }
    // Payloads have no count in the header: they take all that follows the options.
    if (const int rc = decodeElements(&m.payloads, frame.substr(payloadsAt), false)) {
        return rc;
    }
    *result = std::move(m);
    return 0;
}

}  // namespace ostrel
