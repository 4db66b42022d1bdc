/*
 * Pulls XML nodes one at a time from a stream, a memory block or a file. The current node's
 * strings lie mostly in the reader's own buffer, where delimiters are overwritten with NUL and
 * entities are decoded in place. readNext() first applies the effects of the node reported before,
 * then marks the first byte to keep and parses on; refill() slides or grows the buffer and shifts
 * the pointers into it. Namespace declarations are bound while their tag is read and unbound once
 * the reader moves past the element. After a failure, reading resumes only through close() and a
 * new open.
 */
#include <kofxml_minireader.h>

#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <cstring>

namespace kofxml {
namespace {

// e_EXHAUSTED makes refill() return 0 at once; it is set when a read delivers nothing and also
// while the reader is closed. e_ROOT_CLOSED is set by commit() when the outermost element ends,
// and from then on another start tag is refused.
enum StatusBits { e_EXHAUSTED = 1, e_ROOT_CLOSED = 2 };

// Code points at or above this never produce bytes; saturating the
// accumulation here keeps a huge reference from wrapping into range.
constexpr unsigned k_CODE_POINT_SATURATION = 0x110000;

// One flag per byte value, so that scanName() needs a single lookup per character. NUL and the
// four blanks stop every scan. The NUL entry matters most: the buffer ends in NUL, so the scan
// loop needs no separate bounds check.
struct StopTable {
    bool stop[256] = {};
    constexpr StopTable(const char *stops)
    {
        stop[0]                  = true;
        stop[int(' ')]           = true;
        stop[int('\t')]          = true;
        stop[int('\r')]          = true;
        stop[int('\n')]          = true;
        for (const char *p = stops; *p; ++p) {
            stop[static_cast<unsigned char>(*p)] = true;
        }
    }
};

// With '/' as a stop, "a/>" yields the name "a" and the delimiter '/', which marks a self-closing
// tag. The other tables do not stop at '/'.
constexpr StopTable k_ELEMENT_NAME_STOPS("/>");
constexpr StopTable k_ATTRIBUTE_NAME_STOPS("=>");
constexpr StopTable k_END_NAME_STOPS(">");
constexpr StopTable k_PI_TARGET_STOPS("?");

inline bool isBlank(int c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Writes the UTF-8 form of `code` (at most 0x10FFFF, not a surrogate) at
// `out`; returns the end.
char *putUtf8(char *out, unsigned code)
{
    // Worked example for the three-byte form: 0x20AC gives 0xE0 | 2, 0x80 | 2 and 0x80 | 0x2C,
    // that is E2 82 AC.
    if (code < 0x80) {
        *out++ = char(code);
    }
    else if (code < 0x800) {
        *out++ = char(0xC0 | (code >> 6));
        *out++ = char(0x80 | (code & 0x3F));
    }
    else if (code < 0x10000) {
        *out++ = char(0xE0 | (code >> 12));
        *out++ = char(0x80 | ((code >> 6) & 0x3F));
        *out++ = char(0x80 | (code & 0x3F));
    }
    else {
        *out++ = char(0xF0 | (code >> 18));
        *out++ = char(0x80 | ((code >> 12) & 0x3F));
        *out++ = char(0x80 | ((code >> 6) & 0x3F));
        *out++ = char(0x80 | (code & 0x3F));
    }
    return out;
}

// Returns -1 for anything that is not a hex digit, including NUL, so a digit loop ends at the end
// of the string.
int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes the numeric reference whose text starts after "&#" at `in`.
// Returns the position after its ';' and the code point in `*code`, or null
// when it is not a well-formed reference.
const char *numericReference(const char *in, unsigned *code)
{
    // For "x41;" the base is 16 and the digits give 4, then 4 * 16 + 1 = 65, the letter 'A'. Only
    // a lower-case 'x' selects base 16.
    const unsigned base = *in == 'x' ? 16 : 10;
    if (base == 16) {
        ++in;
    }
    unsigned    value  = 0;
    const char *digits = in;
    for (;; ++in) {
        int digit = base == 16 ? hexValue(*in)
                               : (*in >= '0' && *in <= '9' ? *in - '0' : -1);
        if (digit < 0) {
            break;
        }
        // This cannot overflow: value is at most 0x110000 beforehand, so the result is at most
        // 0x110000F.
        value = value * base + unsigned(digit);
        if (value > k_CODE_POINT_SATURATION) {
            value = k_CODE_POINT_SATURATION;
        }
    }
    // Refuses a reference without digits, one without ';' and one for code point 0, whose NUL byte
    // would cut the decoded string short. The caller then leaves the text as it was.
    if (in == digits || *in != ';' || value == 0) {
        return nullptr;
    }
    *code = value;
    return in + 1;
}

// The name includes the ';' and length leaves out the terminating NUL, so strncmp() matches the
// start of longer text, and "&lt" without its ';' is not taken as a reference.
struct NamedReference {
    const char *name;
    std::size_t length;
    char        character;
};

const NamedReference k_NAMED[] = {
    {"lt;", 3, '<'},
    {"gt;", 3, '>'},
    {"amp;", 4, '&'},
    {"apos;", 5, '\''},
    {"quot;", 5, '"'},
};

// Replaces the entity references of the NUL-terminated `text` in place.
// Anything after '&' that is not a recognised reference stays as it is.
void decodeEntities(char *text)
{
    char *in = std::strchr(text, '&');
    if (!in) {
        return;
    }
    // Decoding in place works because a reference is at least as long as the bytes it produces:
    // four characters as in "&#9;" give one byte, and a four-byte result needs at least five
    // digits. So out does not overtake in.
    char *out = in;
    while (*in) {
        if (*in != '&') {
            *out++ = *in++;
            continue;
        }
        const char *after = nullptr;
        if (in[1] == '#') {
            unsigned code = 0;
            after         = numericReference(in + 2, &code);
            if (after) {
                // Values above the Unicode range and surrogates (which
                // would make invalid UTF-8) produce no bytes.
                if (code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF)) {
                    out = putUtf8(out, code);
                }
            }
        }
        else {
            for (const NamedReference &named : k_NAMED) {
                if (0 == std::strncmp(in + 1, named.name, named.length)) {
                    *out++ = named.character;
                    after  = in + 1 + named.length;
                    break;
                }
            }
        }
        // Scanning goes on after the reference and does not look at the produced character again.
        // "&amp;lt;" therefore becomes "&lt;" and stays so, rather than turning into '<'.
        if (after) {
            in = const_cast<char *>(after);
        }
        else {
            *out++ = *in++;
        }
    }
    *out = 0;
}

// Shifts the pointer by delta if it points into the old buffer of size bytes at from, or just past
// it. Null and pointers to strings held elsewhere, such as a namespace URI, stay as they are. The
// comparison uses integers because ordering pointers into unrelated objects is unspecified in C++.
void movePointer(const char **pointer, const char *from, std::size_t size,
                 std::ptrdiff_t delta)
{
    std::uintptr_t p = std::uintptr_t(*pointer);
    std::uintptr_t f = std::uintptr_t(from);
    if (*pointer && p >= f && p <= f + size) {
        *pointer += delta;
    }
}

void movePointer(char **pointer, const char *from, std::size_t size,
                 std::ptrdiff_t delta)
{
    const char *p = *pointer;
    movePointer(&p, from, size, delta);
    *pointer = const_cast<char *>(p);
}

}  // namespace

MiniReader::MiniReader(kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_buffer(d_allocator_p)
, d_registry(d_allocator_p)
, d_ownBindings(&d_registry, d_allocator_p)
, d_bindings_p(&d_ownBindings)
, d_attributes(d_allocator_p)
, d_unresolved(d_allocator_p)
, d_elements(d_allocator_p)
, d_url(d_allocator_p)
, d_encoding(d_allocator_p)
{
    // Same status as after close(): there is no input until open() clears the flag.
    d_status = e_EXHAUSTED;
}

MiniReader::~MiniReader()
{
    close();
}

// Null selects the reader's own bindings again. The object passed in is merely pointed to, so it
// must outlive its use here. The choice also decides how an undefined prefix is treated, see
// bindingProblem().
void MiniReader::setPrefixBindings(PrefixBindings *bindings)
{
    d_bindings_p = bindings ? bindings : &d_ownBindings;
}

void MiniReader::setEntityResolver(const EntityResolver &resolver)
{
    d_resolver = resolver;
}

PrefixBindings *MiniReader::prefixBindings() const
{
    return d_bindings_p == &d_ownBindings ? nullptr : d_bindings_p;
}

// Fails without disturbing the current document if the reader is not closed. The stream buffer is
// read in pieces as nodes are requested, so it must stay alive until close(), which forgets it but
// does not close it.
int MiniReader::openStream(std::streambuf *streamBuffer,
                           const char     *url,
                           const char     *encoding)
{
    if (d_state != e_CLOSED || !streamBuffer) {
        return -1;
    }
    d_streamBuffer_p = streamBuffer;
    return open(url, encoding);
}

int MiniReader::openBuffer(const char  *data,
                           std::size_t  size,
                           const char  *url,
                           const char  *encoding)
{
    if (d_state != e_CLOSED || !data || size == 0) {
        return -1;
    }
    // The block is not parsed where it lies: refill() copies it piece by piece into d_buffer,
    // because parsing writes NULs into the text. The caller's bytes must therefore stay valid
    // while nodes are being read.
    d_memory_p   = data;
    d_memoryLeft = size;
    return open(url, encoding);
}

int MiniReader::openFile(const char *path, const char *encoding)
{
    if (d_state != e_CLOSED) {
        return -1;
    }
    if (!d_file.open(path, std::ios_base::in | std::ios_base::binary)) {
        close();
        return -1;
    }
    d_streamBuffer_p = &d_file;
    return open(path, encoding);
}

// Common tail of the open functions, called once the input source is set. It resets what the
// previous document left behind and reads the first block. Empty input counts as a failure and
// closes the reader again.
int MiniReader::open(const char *url, const char *encoding)
{
    clearNode();
    d_error.reset();
    // Only the reader's own bindings are emptied. Bindings supplied by the caller keep what they
    // hold from one document to the next.
    d_ownBindings.reset();
    d_registry.reset();
    d_elements.clear();
    d_depth = 0;
    d_buffer.assign(k_INITIAL_BUFFER_SIZE, 0);
    // Taken after assign(), which may have moved the storage. All four being equal means that
    // nothing is buffered and nothing needs to be kept.
    d_start = d_end = d_cursor = d_mark = d_buffer.data();
    d_tokenStart = d_attrNameStart = d_attrValueStart = nullptr;
    d_lineStart   = std::intptr_t(d_start);
    d_numNewlines = 0;
    // Must precede refill(), which reads nothing while e_EXHAUSTED is set.
    d_status      = 0;
    d_state       = e_INITIAL;
    d_url.assign(url ? url : "");
    d_encoding.assign(encoding ? encoding : "");
    if (refill() == 0) {
        close();
        return -1;
    }
    return 0;
}

// May be called in any state and more than once. It closes the file the reader opened itself and
// drops the other sources. The buffer, the last node and the last error are left alone until the
// next open.
void MiniReader::close()
{
    if (d_file.is_open()) {
        d_file.close();
    }
    d_streamBuffer_p = nullptr;
    d_memory_p       = nullptr;
    d_memoryLeft     = 0;
    d_status |= e_EXHAUSTED;
    d_state = e_CLOSED;
}

// Forgets the current node but does not undo its bindings, so commit() has to unbind before it
// calls this. The attribute records stay allocated; the zero count just makes them free for reuse.
void MiniReader::clearNode()
{
    d_kind            = e_NODE_TYPE_NONE;
    d_name            = nullptr;
    d_prefix          = nullptr;
    d_localName       = nullptr;
    d_value           = nullptr;
    d_namespaceId     = -1;
    d_namespaceUri    = nullptr;
    d_selfClosing     = false;
    d_elementBindings = 0;
    d_numAttributes   = 0;
    d_numDeclarations = 0;
}

// ---- input

std::size_t MiniReader::refill()
{
    if (d_status & e_EXHAUSTED) {
        return 0;
    }
    // With a 100-byte buffer and 30 bytes to keep, 100 - 30 - 1 = 69 bytes are asked for and the
    // size stays the same. If that is less than k_MIN_READ_SIZE, the minimum is used instead and
    // the buffer has to grow.
    const std::size_t retained = std::size_t(d_end - d_mark);
    const std::size_t oldSize  = d_buffer.size();
    // The block fills the buffer, leaving room for the terminating NUL.
    std::size_t readSize = oldSize > retained + 1 ? oldSize - retained - 1 : 0;
    if (readSize < std::size_t(k_MIN_READ_SIZE)) {
        readSize = k_MIN_READ_SIZE;
    }
    const std::size_t needed  = retained + readSize + 1;
    char             *oldBase = d_buffer.data();
    char             *oldMark = d_mark;
    if (needed > oldSize) {
        // Grow at least twofold, so that a node read in many small pieces
        // costs linear, not quadratic, copying.
        std::pmr::vector<char> grown(std::max(needed, 2 * oldSize), 0,
                                     d_allocator_p);
        std::memcpy(grown.data(), oldMark, retained);
        // Both vectors use d_allocator_p, as swapping pmr containers requires equal allocators.
        d_buffer.swap(grown);
    }
    else {
        // Source and target may overlap here, so memcpy() would not do.
        std::memmove(oldBase, oldMark, retained);
    }
    char          *newBase = d_buffer.data();
    std::ptrdiff_t delta   = newBase - oldMark;
    // Every pointer into the old region moves by the same distance.
    movePointer(&d_name, oldBase, oldSize, delta);
    movePointer(&d_localName, oldBase, oldSize, delta);
    movePointer(&d_prefix, oldBase, oldSize, delta);
    movePointer(&d_value, oldBase, oldSize, delta);
    movePointer(&d_namespaceUri, oldBase, oldSize, delta);
    movePointer(&d_cursor, oldBase, oldSize, delta);
    movePointer(&d_tokenStart, oldBase, oldSize, delta);
    movePointer(&d_attrNameStart, oldBase, oldSize, delta);
    movePointer(&d_attrValueStart, oldBase, oldSize, delta);
    for (int i = 0; i < d_numAttributes; ++i) {
        d_attributes[std::size_t(i)].relocate(oldBase, oldSize, delta);
    }
    // An integer rather than a pointer, since the line may have begun in bytes already discarded.
    // With the line at 100, the cursor at 130 and the mark at 120, a move to offset 0 gives -20
    // and 10, and the column is 31 before and after.
    d_lineStart += delta;
    d_start = newBase;
    d_mark  = newBase;

    char       *target = newBase + retained;
    std::size_t got    = 0;
    if (d_streamBuffer_p) {
        // A stream buffer may deliver less than asked before its end: read
        // on until the block is full or the input ends.
        while (got < readSize) {
            std::streamsize n = d_streamBuffer_p->sgetn(
                target + got, std::streamsize(readSize - got));
            if (n <= 0) {
                break;
            }
            got += std::size_t(n);
        }
    }
    else if (d_memory_p) {
        got = d_memoryLeft < readSize ? d_memoryLeft : readSize;
        std::memcpy(target, d_memory_p, got);
        d_memory_p += got;
        d_memoryLeft -= got;
    }
    // d_end does not count the NUL written there, for which readSize left one byte. Scans rely on
    // that NUL, and so does a token that runs up to the end of the input.
    d_end  = target + got;
    *d_end = 0;
    if (got == 0) {
        d_status |= e_EXHAUSTED;
    }
    return got;
}

// Makes *d_cursor readable, and returns false once the input has ended. Call it before looking at
// the next byte wherever the cursor may have reached d_end.
bool MiniReader::ensure()
{
    while (d_cursor >= d_end) {
        if (refill() == 0) {
            return false;
        }
    }
    return true;
}

// Returns false if fewer than count bytes are left in the whole input. The bytes that are there
// stay buffered, so a shorter lookahead can still succeed afterwards.
bool MiniReader::ensure(std::size_t count)
{
    while (std::size_t(d_end - d_cursor) < count) {
        if (refill() == 0) {
            return false;
        }
    }
    return true;
}

// Moves the cursor forward to position, which must lie between d_cursor and d_end, and counts the
// line feeds passed. After "ab\ncd" from the start of a document, the line is 2 and the column is
// 2 + 1 = 3.
void MiniReader::consumeTo(char *position)
{
    const char *p = d_cursor;
    while (const char *lf = static_cast<const char *>(
               std::memchr(p, '\n', std::size_t(position - p)))) {
        ++d_numNewlines;
        p           = lf + 1;
        d_lineStart = std::intptr_t(p);
    }
    d_cursor = position;
}

// Steps over a delimiter that scanName() has replaced by NUL. A line feed can no longer be seen in
// the buffer, so the value scanName() returned is what keeps the line count right.
void MiniReader::consumeDelimiter(int delimiter)
{
    ++d_cursor;
    if (delimiter == '\n') {
        ++d_numNewlines;
        d_lineStart = std::intptr_t(d_cursor);
    }
}

int MiniReader::skipBlanks()
{
    int skipped = 0;
    for (;;) {
        if (d_cursor >= d_end && !ensure()) {
            return skipped;
        }
        char c = *d_cursor;
        if (c == '\n') {
            ++d_numNewlines;
            d_lineStart = std::intptr_t(d_cursor + 1);
        }
        else if (c != ' ' && c != '\t' && c != '\r') {
            return skipped;
        }
        ++d_cursor;
        ++skipped;
    }
}

// Scans up to the first stop byte, overwrites it with NUL and returns its former value, leaving
// the cursor on it. The name then starts at d_tokenStart. The result is -1 if the input ends
// first, and 0 if the data itself holds a NUL.
int MiniReader::scanName(const bool *stops)
{
    d_tokenStart = d_cursor;
    for (;;) {
        char *p = d_cursor;
        while (!stops[static_cast<unsigned char>(*p)]) {
            ++p;
        }
        d_cursor = p;
        // A stop before d_end is a real byte of the input. At d_end it is the buffer's own NUL, so
        // more input is read and the scan resumes from d_cursor, which refill() has moved along
        // with the text.
        if (p < d_end) {
            int delimiter = static_cast<unsigned char>(*p);
            *p            = 0;
            return delimiter;
        }
        if (refill() == 0) {
            return -1;
        }
    }
}

bool MiniReader::findChar(char c)
{
    for (;;) {
        char *found = static_cast<char *>(
            std::memchr(d_cursor, c, std::size_t(d_end - d_cursor)));
        if (found) {
            consumeTo(found);
            return true;
        }
        // What has been searched is consumed before reading on, so it is not searched again and
        // its line feeds are counted once. It stays in the buffer because it lies behind d_mark.
        consumeTo(d_end);
        if (refill() == 0) {
            return false;
        }
    }
}

bool MiniReader::findSequence(const char *sequence, std::size_t length)
{
    for (;;) {
        char *p = d_cursor;
        while (std::size_t(d_end - p) >= length) {
            char *found = static_cast<char *>(
                std::memchr(p, sequence[0], std::size_t(d_end - p)));
            if (!found || std::size_t(d_end - found) < length) {
                break;
            }
            if (0 == std::memcmp(found, sequence, length)) {
                consumeTo(found);
                return true;
            }
            p = found + 1;
        }
        // Keep the last length - 1 bytes: the sequence may straddle.
        char *keep = d_end - (length - 1);
        if (keep > d_cursor) {
            consumeTo(keep);
        }
        if (refill() == 0) {
            consumeTo(d_end);
            return false;
        }
    }
}

bool MiniReader::lookingAt(const char *text, std::size_t length)
{
    return ensure(length) && 0 == std::memcmp(d_cursor, text, length);
}

int MiniReader::lineNumber() const
{
    return int(d_numNewlines + 1);
}

// Counts bytes from 1, not characters: a two-byte UTF-8 character moves the column by 2.
int MiniReader::columnNumber() const
{
    return int(std::intptr_t(d_cursor) - d_lineStart + 1);
}

// ---- problems

int MiniReader::fail(const char *message,
                     const char *context,
                     std::size_t contextLength)
{
    // The message is built first because context may point into the node that clearNode() drops.
    // Position and URL go into d_error, and e_FAILED makes later readNext() calls return -1. The
    // result is -1 as well, so callers can return it directly.
    std::string text(message);
    if (context) {
        text += ": '";
        text.append(context, contextLength == std::size_t(-1)
                                 ? std::strlen(context)
                                 : contextLength);
        text += '\'';
    }
    d_error.set(ReaderError::e_ERROR, lineNumber(), columnNumber(), d_url,
                text);
    clearNode();
    d_state = e_FAILED;
    return -1;
}

// An undefined prefix is an error when the caller supplied the bindings. With the reader's own
// bindings it is a warning: the result is 0, and the node is still reported with namespace id -1.
int MiniReader::bindingProblem(const std::string &message)
{
    if (d_bindings_p != &d_ownBindings) {
        return fail(message.c_str());
    }
    d_error.set(ReaderError::e_WARNING, lineNumber(), columnNumber(), d_url,
                message);
    return 0;
}

// ---- steps

int MiniReader::readNext()
{
    switch (d_state) {
      case e_FAILED:
      case e_CLOSED:
        return -1;
      // In these states a node may have been reported whose effects are still to be applied. In
      // e_INITIAL there is none yet.
      case e_AFTER_LT:
      case e_AFTER_TAG:
      case e_END:
        commit();
        break;
      default:
        break;
    }
    for (;;) {
        // Allows refill() to discard whatever lies before the cursor. It is set again after a
        // skipped declaration, so a long one need not stay in the buffer.
        d_mark = d_cursor;
        int rc;
        switch (d_state) {
          case e_AFTER_LT:
            rc = readMarkup();
            break;
          case e_END:
            return reportEnd();
          default:
            rc = readContent();
            break;
        }
        if (rc != k_RESTART) {
            return rc;
        }
    }
}

// Applies what the reported node changes, delayed until the caller asks for the next one. This way
// the bindings of a self-closing element, and those of an element whose end tag is current, stay
// in force while the caller looks at the node.
void MiniReader::commit()
{
    if (d_kind == e_NODE_TYPE_ELEMENT) {
        if (d_selfClosing) {
            bindings().unbind(d_elementBindings);
            if (d_depth == 0) {
                d_status |= e_ROOT_CLOSED;
            }
        }
        else {
            // d_depth is the number of open elements, while d_elements.size() is only the room for
            // them. Entries above d_depth are kept, so their strings can be reused by later
            // elements.
            if (d_depth == int(d_elements.size())) {
                // Room for 20 open elements first, then 2 more at a time.
                std::size_t room = d_elements.empty() ? 20
                                                      : d_elements.size() + 2;
                while (d_elements.size() < room) {
                    d_elements.push_back(OpenElement{
                        std::pmr::string(d_allocator_p), 0});
                }
            }
            OpenElement &top = d_elements[std::size_t(d_depth)];
            // The name is copied because its bytes in the buffer are given up after this step,
            // whereas readEndTag() needs it much later.
            top.name.assign(d_name);
            top.numBindings = d_elementBindings;
            ++d_depth;
        }
    }
    else if (d_kind == e_NODE_TYPE_END_ELEMENT && d_depth > 0) {
        --d_depth;
        // Removes as many bindings as the matching start tag added, so the enclosing element's
        // bindings apply again.
        bindings().unbind(d_elements[std::size_t(d_depth)].numBindings);
        if (d_depth == 0) {
            d_status |= e_ROOT_CLOSED;
        }
    }
    clearNode();
    d_error.reset();
}

// Tells a complete document from a truncated one. Open elements are a failure that names the
// innermost one, and so is input without a root. Otherwise the result is 1, and further calls give
// 1 again because the state stays e_END.
int MiniReader::reportEnd()
{
    d_state = e_END;
    if (d_depth > 0) {
        return fail("No End Element tags for the Element",
                    d_elements[std::size_t(d_depth - 1)].name.c_str());
    }
    if (d_status & e_ROOT_CLOSED) {
        clearNode();
        return 1;
    }
    return fail("Root Element not found");
}

int MiniReader::readContent()
{
    // A NUL byte in the data is treated like the end of the input.
    if (!ensure() || *d_cursor == 0) {
        return reportEnd();
    }
    // The state is left alone here, so readProcessingInstruction() can still tell that nothing
    // came before an XML declaration.
    if (*d_cursor == '<') {
        ++d_cursor;
        return readMarkup();
    }
    d_tokenStart = d_cursor;
    d_kind       = e_NODE_TYPE_WHITESPACE;
    skipBlanks();
    const bool more = ensure();
    // The '<' is overwritten to terminate the value. The state e_AFTER_LT records that it was
    // there, and the next call goes straight to readMarkup().
    if (more && *d_cursor == '<') {
        *d_cursor = 0;
        d_value   = d_tokenStart;
        ++d_cursor;
        d_state = e_AFTER_LT;
        return 0;
    }
    // Checked before the end of input, so a document made of blanks alone fails here instead of
    // giving a whitespace node.
    if (d_state == e_INITIAL) {
        return fail("No root element");
    }
    if (!more) {
        // No delimiter is left to overwrite; the NUL that refill() puts at d_end terminates the
        // value.
        d_value = d_tokenStart;
        d_state = e_END;
        return 0;
    }
    // The value starts at d_tokenStart, so blanks before the first other character belong to the
    // text.
    if (findChar('<')) {
        d_kind    = e_NODE_TYPE_TEXT;
        *d_cursor = 0;
        d_value   = d_tokenStart;
        ++d_cursor;
        // Decoded only after the '<' has been found, so "&lt;" in the text cannot be mistaken for
        // markup. The text may shrink, but the cursor is already past it and stays put.
        decodeEntities(d_tokenStart);
        d_state = e_AFTER_LT;
        return 0;
    }
    return fail("Text out of root element");
}

int MiniReader::readMarkup()
{
    if (!ensure() || *d_cursor == 0) {
        return fail("Syntax error - Unexpected End of Data");
    }
    const char c = *d_cursor;
    switch (c) {
      case '!':
        ++d_cursor;
        return readBang();
      case '/':
        ++d_cursor;
        return readEndTag();
      case '?':
        ++d_cursor;
        return readProcessingInstruction();
      default:
        break;
    }
    if (isBlank(c)) {
        return fail("Invalid tag character", &c, 1);
    }
    // Comments and processing instructions were dispatched above, so they remain allowed after the
    // root element.
    if (d_status & e_ROOT_CLOSED) {
        return fail("Only one root element is allowed", &c, 1);
    }
    return readStartTag();
}

int MiniReader::readBang()
{
    // Both forms are read alike: check the opener, then take everything up to a three-byte closer
    // as the value. Entities are not decoded in either of them.
    struct Enclosed {
        const char *opener;
        std::size_t openerLength;
        const char *closer;
        int         kind;
        const char *missing;
    };
    static const Enclosed k_ENCLOSED[] = {
        {"--", 2, "-->", e_NODE_TYPE_COMMENT, "No closing tag for comment"},
        {"[CDATA[", 7, "]]>", e_NODE_TYPE_CDATA, "No closing tag for CDATA"},
    };
    for (const Enclosed &form : k_ENCLOSED) {
        if (!lookingAt(form.opener, form.openerLength)) {
            continue;
        }
        d_cursor += form.openerLength;
        d_tokenStart = d_cursor;
        if (!findSequence(form.closer, 3)) {
            return fail(form.missing);
        }
        *d_cursor = 0;
        d_kind    = form.kind;
        d_value   = d_tokenStart;
        d_cursor += 3;
        d_state = e_AFTER_TAG;
        return 0;
    }
    static const char *const k_DECLARATIONS[] = {
        "NOTATION", "ENTITY", "ATTRLIST", "ELEMENT", "DOCTYPE"};
    // These declarations are skipped up to the first '>' without being reported. k_RESTART makes
    // readNext() go on to the node that follows.
    for (const char *keyword : k_DECLARATIONS) {
        if (lookingAt(keyword, std::strlen(keyword))) {
            if (!findChar('>')) {
                return fail("No closing tag for ");
            }
            ++d_cursor;
            d_state = e_AFTER_TAG;
            return k_RESTART;
        }
    }
    // The context is the word after "<!".
    int delimiter = scanName(k_END_NAME_STOPS.stop);
    (void)delimiter;
    std::string word(d_tokenStart);
    return fail("Unrecognized construst", word.c_str());
}

int MiniReader::readProcessingInstruction()
{
    // Captured before the state changes below. Blanks in front of the declaration have already
    // moved the state to e_AFTER_LT, so an XML declaration is accepted only at the very start.
    const bool initial   = d_state == e_INITIAL;
    int        delimiter = scanName(k_PI_TARGET_STOPS.stop);
    if (delimiter < 0) {
        return fail("Invalid PI name");
    }
    d_kind = e_NODE_TYPE_PROCESSING_INSTRUCTION;
    d_name = d_tokenStart;
    if (delimiter == 0) {
        return fail("Invalid PI name");
    }
    consumeDelimiter(delimiter);
    // A '?' straight after the target means there is no value, and d_value stays null. Otherwise
    // the value runs from the first non-blank to the next '?', which must be followed by '>'.
    if (delimiter != '?') {
        skipBlanks();
        if (!ensure()) {
            return fail("Invalid PI value");
        }
        if (*d_cursor == '?') {
            ++d_cursor;
        }
        else {
            d_tokenStart = d_cursor;
            if (!findChar('?')) {
                return fail("Invalid PI value");
            }
            *d_cursor = 0;
            d_value   = d_tokenStart;
            ++d_cursor;
        }
    }
    if (!ensure() || *d_cursor != '>') {
        std::string target(d_name);
        return fail("No closing tag for PI", target.c_str());
    }
    ++d_cursor;
    d_state = e_AFTER_TAG;
    if (0 == std::strcmp(d_name, "xml")) {
        d_kind = e_NODE_TYPE_XML_DECLARATION;
        if (!initial) {
            return fail("The XML declaration is unexpected");
        }
    }
    return 0;
}

int MiniReader::readStartTag()
{
    d_kind        = e_NODE_TYPE_ELEMENT;
    int delimiter = scanName(k_ELEMENT_NAME_STOPS.stop);
    if (delimiter < 0) {
        std::string name(d_tokenStart);
        return fail("Unexpected end of document, expected >", name.c_str());
    }
    d_name = d_tokenStart;
    int c  = delimiter;
    // scanName() has overwritten the delimiter, so c stands in for it. After attributes, c is read
    // from the buffer instead, where readAttributes() has left '/' or '>' in place.
    if (isBlank(c)) {
        consumeDelimiter(c);
        if (0 != readAttributes()) {
            return -1;
        }
        c = static_cast<unsigned char>(*d_cursor);
    }
    ++d_cursor;
    if (c == '/') {
        d_selfClosing = true;
        if (!ensure() || *d_cursor != '>') {
            std::string name(d_name);
            return fail("No '>' for Element", name.c_str());
        }
        ++d_cursor;
    }
    else if (c != '>') {
        // Reached when a NUL byte ended the name. Stepping back makes the reported column point at
        // that byte.
        --d_cursor;
        std::string name(d_name);
        return fail("No '>' for Element", name.c_str());
    }
    d_state = e_AFTER_TAG;
    // Namespaces are resolved only now, when the declarations of the whole tag are bound. They
    // apply to the element's own prefix as well.
    if (0 != resolveAttributes()) {
        return -1;
    }
    return resolveElementNamespace();
}

int MiniReader::readAttributes()
{
    d_unresolved.clear();
    bool first = true;
    for (;;) {
        int skipped = skipBlanks();
        if (!ensure()) {
            return fail("Unexpected end of document, expected >");
        }
        if (*d_cursor == '/' || *d_cursor == '>') {
            return 0;
        }
        // Name and value starts are members rather than locals so that refill() can shift them
        // while the rest of the attribute is read.
        d_attrNameStart = d_cursor;
        int delimiter   = scanName(k_ATTRIBUTE_NAME_STOPS.stop);
        if (delimiter < 0) {
            return fail("Invalid Attribute Name");
        }
        // The blank before the first attribute was consumed by readStartTag(), so skipped may be 0
        // there. Later attributes need one: in x="1"y="2" the second is refused.
        if (!first && skipped == 0) {
            std::string name(d_attrNameStart);
            return fail("No space before attribute ", name.c_str());
        }
        first = false;
        if (delimiter != '=') {
            if (!isBlank(delimiter)) {
                return fail("No '=' after Attribute Name");
            }
            consumeDelimiter(delimiter);
            skipBlanks();
            if (!ensure() || *d_cursor != '=') {
                return fail("No '=' after Attribute Name");
            }
        }
        // Steps over the '=', which scanName() has overwritten if it came right after the name and
        // which is still there if blanks came first.
        ++d_cursor;
        skipBlanks();
        if (!ensure() || (*d_cursor != '"' && *d_cursor != '\'')) {
            return fail("Attribute value must start with ' or \"");
        }
        const char quote = *d_cursor++;
        d_attrValueStart = d_cursor;
        if (!findChar(quote)) {
            return fail("Attribute value must end with ' or \"");
        }
        *d_cursor++ = 0;
        // The closing quote is searched for in the raw text, so "&quot;" inside a value does not
        // end it.
        decodeEntities(d_attrValueStart);
        if (d_numAttributes == int(d_attributes.size())) {
            d_attributes.emplace_back();
        }
        AttributeRecord &record = d_attributes[std::size_t(d_numAttributes)];
        ++d_numAttributes;
        // Records are reused from tag to tag, so whatever the last use left in one has to be reset
        // first.
        record.reset(d_bindings_p, d_attrNameStart, d_attrValueStart);
        if (0 != classifyAttribute(&record)) {
            return -1;
        }
    }
}

int MiniReader::classifyAttribute(AttributeRecord *record)
{
    const char *name = record->qualifiedName();
    // The sixth character is checked so that a name like "xmlnsx" stays an ordinary attribute. For
    // xmlns:p="u" the prefix p is bound to u; plain xmlns binds the empty prefix, which is the
    // default namespace.
    if (0 == std::strncmp(name, "xmlns", 5) &&
        (name[5] == 0 || name[5] == ':')) {
        const char *declared = name[5] == ':' ? name + 6 : "";
        record->setFlags(AttributeRecord::e_NAMESPACE_DECLARATION);
        record->setPrefix("xmlns");
        record->setLocalName(name[5] == ':' ? name + 6 : name);
        record->setNamespaceId(bindings().lookupNamespaceId("xmlns"));
        record->setNamespaceUri(
            NamespaceRegistry::predefinedUri(NamespaceRegistry::e_XMLNS));
        bindings().bind(declared, record->value());
        // commit() later unbinds this many, so the count has to match the bind() calls of the tag.
        ++d_elementBindings;
        ++d_numDeclarations;
        return 0;
    }
    if (0 == std::strncmp(name, "xsi:", 4)) {
        record->setFlags(AttributeRecord::e_XSI_PREFIX);
        record->setPrefix("xsi");
        record->setLocalName(name + 4);
        record->setNamespaceId(bindings().lookupNamespaceId("xsi"));
        record->setNamespaceUri(NamespaceRegistry::k_XSI_URI);
        return 0;
    }
    const char *colon = std::strchr(name, ':');
    if (colon) {
        // Resolved once the whole tag is read: a declaration later in the
        // same tag applies.
        record->setLocalName(colon + 1);
        // Stores the index, because a pointer to the record would dangle if a later attribute made
        // d_attributes grow.
        d_unresolved.push_back(d_numAttributes - 1);
        return 0;
    }
    // An attribute without a prefix gets an empty URI; unlike an element, it does not take the
    // default namespace.
    record->setPrefix("");
    record->setLocalName(name);
    record->setNamespaceUri("");
    return 0;
}

int MiniReader::resolveAttributes()
{
    // A tag without attributes can arrive here without readAttributes() having cleared
    // d_unresolved, so indices left by an earlier failed tag must not be used.
    if (d_numAttributes == 0) {
        return 0;
    }
    for (int index : d_unresolved) {
        AttributeRecord &record = d_attributes[std::size_t(index)];
        const char      *name   = record.qualifiedName();
        std::string_view prefix(name, std::strchr(name, ':') - name);
        int              id = bindings().lookupNamespaceId(prefix);
        // The ':' stays in the buffer to keep the qualified name whole, so the prefix has no NUL
        // of its own there. A terminated copy is taken from the bindings instead.
        record.setPrefix(bindings().canonicalPrefix(prefix));
        record.setNamespaceId(id);
        record.setNamespaceUri(bindings().namespaceUri(id));
        if (id == -1) {
            if (0 != bindingProblem(std::string("Prefix is not defined: '") +
                                    name + "'")) {
                return -1;
            }
        }
    }
    d_unresolved.clear();
    return 0;
}

int MiniReader::readEndTag()
{
    d_kind        = e_NODE_TYPE_END_ELEMENT;
    int delimiter = scanName(k_END_NAME_STOPS.stop);
    if (delimiter < 0) {
        return fail("Unexpected end of document, expected >");
    }
    d_name = d_tokenStart;
    if (isBlank(delimiter)) {
        consumeDelimiter(delimiter);
        skipBlanks();
        if (!ensure() || *d_cursor != '>') {
            return fail("No '>' for Element");
        }
    }
    else if (delimiter != '>') {
        return fail("No '>' for Element");
    }
    ++d_cursor;
    d_state = e_AFTER_TAG;
    if (d_depth == 0) {
        return fail("no opening tag for closing tag");
    }
    // Compares qualified names as written, so both tags must use the same prefix even if two
    // prefixes share one URI. The element stays on the stack, with its bindings in force, until
    // the next commit().
    if (d_elements[std::size_t(d_depth - 1)].name != d_name) {
        std::string name(d_name);
        return fail("Opening and closing tag mismatch'", name.c_str());
    }
    return resolveElementNamespace();
}

int MiniReader::resolveElementNamespace()
{
    const char *colon = std::strchr(d_name, ':');
    if (colon) {
        std::string_view prefix(d_name, std::size_t(colon - d_name));
        d_localName   = colon + 1;
        d_namespaceId = bindings().lookupNamespaceId(prefix);
        d_prefix      = bindings().canonicalPrefix(prefix);
        d_namespaceUri = bindings().namespaceUri(d_namespaceId);
        if (d_namespaceId == -1) {
            return bindingProblem(
                std::string("Undefined namespace for prefix: '") + d_name +
                "'");
        }
        return 0;
    }
    d_localName    = d_name;
    // Elements without a prefix take the default namespace. If none is bound, that is no problem
    // to report, and d_prefix stays null.
    d_namespaceId  = bindings().lookupNamespaceId("");
    d_namespaceUri = bindings().namespaceUri(d_namespaceId);
    return 0;
}

// ---- node access

bool MiniReader::currentHasValue() const
{
    switch (d_kind) {
      case e_NODE_TYPE_TEXT:
      case e_NODE_TYPE_CDATA:
      case e_NODE_TYPE_PROCESSING_INSTRUCTION:
      case e_NODE_TYPE_COMMENT:
      case e_NODE_TYPE_DOCUMENT_TYPE:
      case e_NODE_TYPE_WHITESPACE:
      case e_NODE_TYPE_SIGNIFICANT_WHITESPACE:
      case e_NODE_TYPE_XML_DECLARATION:
        return true;
      default:
        return false;
    }
}

// Start and end tag of an element give the same depth. For a root with one child, the child's
// start tag has d_depth 1 and gives 1 + 1 = 2; at its end tag d_depth is 2 and nothing is added.
// Text inside the child gives 3.
int MiniReader::currentDepth() const
{
    const bool counts =
        d_kind != e_NODE_TYPE_NONE && d_kind != e_NODE_TYPE_END_ELEMENT;
    return d_depth + (counts ? 1 : 0);
}

// The overloads return the first match in tag order with result 0. If there is none they return 1
// and leave *result alone. This one compares the local name and the namespace id, so the prefix
// used in the document does not matter.
int MiniReader::findAttribute(AttributeRecord *result,
                              const char      *localName,
                              int              namespaceId) const
{
    for (int i = 0; i < d_numAttributes; ++i) {
        const AttributeRecord &record = d_attributes[std::size_t(i)];
        if (0 == std::strcmp(record.localName(), localName) &&
            record.namespaceId() == namespaceId) {
            *result = record;
            return 0;
        }
    }
    return 1;
}

int MiniReader::findAttribute(AttributeRecord *result,
                              const char      *localName,
                              const char      *namespaceUri) const
{
    for (int i = 0; i < d_numAttributes; ++i) {
        const AttributeRecord &record = d_attributes[std::size_t(i)];
        if (0 == std::strcmp(record.localName(), localName) &&
            0 == std::strcmp(record.namespaceUri(), namespaceUri)) {
            *result = record;
            return 0;
        }
    }
    return 1;
}

// Matches the name as written, prefix included, so no namespace is taken into account.
int MiniReader::findAttribute(AttributeRecord *result,
                              const char      *qualifiedName) const
{
    for (int i = 0; i < d_numAttributes; ++i) {
        const AttributeRecord &record = d_attributes[std::size_t(i)];
        if (0 == std::strcmp(record.qualifiedName(), qualifiedName)) {
            *result = record;
            return 0;
        }
    }
    return 1;
}

int MiniReader::attributeAt(AttributeRecord *result, int index) const
{
    if (index < 0 || index >= d_numAttributes) {
        return 1;
    }
    *result = d_attributes[std::size_t(index)];
    return 0;
}

}  // namespace kofxml
