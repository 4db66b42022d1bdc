/*
 * Implements a stream buffer over a file descriptor in two layers. The lower one owns the
 * descriptor and, in text mode, turns CR LF into a newline on input and back on output, and ends
 * input at Ctrl-Z. The upper one moves between null, input, put-back, output and error states and
 * uses one buffer for both directions, or a mapped window when reading seekable binary files.
 * While reading, the file position is at the end of the get area, so a change of direction or a
 * relative seek must first allow for the unread characters. A successful seek, reset or release
 * returns it to the null state.
 */
#include <kems_fdstreambuf.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace kems {
namespace {

typedef FilesystemUtil Fs;

// Size of the stack block for newline translation. Since a newline takes two bytes, one block
// holds between 2048 and 4096 input characters.
const int k_TRANSLATION_BLOCK = 4096;

// read(2) and write(2), resumed after signals.
long readSome(int descriptor, char *buffer, std::size_t numBytes)
{
    ssize_t n;
    do {
        n = ::read(descriptor, buffer, numBytes);
    } while (n < 0 && errno == EINTR);
    return n;
}

long writeSome(int descriptor, const char *buffer, std::size_t numBytes)
{
    ssize_t n;
    do {
        n = ::write(descriptor, buffer, numBytes);
    } while (n < 0 && errno == EINTR);
    return n;
}

std::ptrdiff_t countNewlines(const char *begin, const char *end)
{
    return std::count(begin, end, '\n');
}

}  // close unnamed namespace

                        // -----------------------------
                        // class FdStreamBuf_FileHandler
                        // -----------------------------

FdStreamBuf_FileHandler::FdStreamBuf_FileHandler()
: d_descriptor(Fs::k_INVALID_FD)
, d_isOpened(false)
, d_isSeekable(false)
, d_mode(0)
, d_willCloseOnReset(false)
, d_hasReadAhead(false)
, d_readAhead(0)
{
}

FdStreamBuf_FileHandler::~FdStreamBuf_FileHandler()
{
    release();
}

// Lets go of the current descriptor, closing it only if it was taken with `willCloseOnReset`, and
// then takes the new one. A negative descriptor just leaves the handler empty, which is how
// `release` works.
int FdStreamBuf_FileHandler::reset(FileDescriptor descriptor,
                                   bool           writable,
                                   bool           willCloseOnReset,
                                   bool           binaryMode)
{
    int rc = 0;
    if (d_isOpened && d_willCloseOnReset) {
        // Whatever close reports, the descriptor is gone: keeping its number
        // would later close whatever file reuses it.
        if (0 != ::close(d_descriptor) && errno != EBADF) {
            rc = -1;
        }
    }
    d_descriptor       = Fs::k_INVALID_FD;
    d_isOpened         = false;
    d_isSeekable       = false;
    d_mode             = 0;
    d_willCloseOnReset = false;
    d_hasReadAhead     = false;
    // After a failed close the new descriptor is not taken, so it still belongs to the caller.
    if (rc != 0 || descriptor < 0) {
        return rc;
    }

    d_descriptor       = descriptor;
    d_isOpened         = true;
    // Probes by asking for the current position, which fails on pipes and sockets.
    d_isSeekable       = Fs::seek(descriptor, 0, Fs::e_SEEK_FROM_CURRENT) >= 0;
    d_willCloseOnReset = willCloseOnReset;
    d_mode = k_READABLE | (writable ? k_WRITABLE : 0)
           | (binaryMode ? k_BINARY : 0);
    return 0;
}

int FdStreamBuf_FileHandler::release()
{
    return reset(Fs::k_INVALID_FD, false, false, false);
}

// Returns the number of characters stored, 0 at the end of input and -1 on error. Text mode
// translates in place: output never gets ahead of input, because CR LF shrinks to one character
// and nothing grows.
int FdStreamBuf_FileHandler::read(char *buffer, int numBytes)
{
    KYRS_ASSERT(0 <= numBytes);
    if (numBytes < 0) {
        return -1;
    }
    if (isBinary()) {
        const long n = readSome(d_descriptor, buffer, std::size_t(numBytes));
        return n < 0 ? -1 : int(n);
    }

    // Text mode.  The character read ahead comes first; a Ctrl-Z stays
    // pending so that every later read ends there too.
    int numRaw = 0;
    if (d_hasReadAhead) {
        if (d_readAhead == k_CTRL_Z || numBytes == 0) {
            return 0;
        }
        buffer[numRaw++] = d_readAhead;
        d_hasReadAhead = false;
    }
    if (numRaw < numBytes) {
        const long n = readSome(d_descriptor, buffer + numRaw,
                                std::size_t(numBytes - numRaw));
        numRaw += n > 0 ? int(n) : 0;   // a failed read ends the input
    }

    int numOut = 0;
    for (int i = 0; i < numRaw; ++i) {
        const char c = buffer[i];
        if (c == k_CTRL_Z) {
            // Leave the file just past the Ctrl-Z, as for any read-ahead
            // character (a file that cannot seek keeps its position).
            const int beyond = numRaw - i - 1;
            if (beyond > 0) {
                Fs::seek(d_descriptor, -beyond, Fs::e_SEEK_FROM_CURRENT);
            }
            d_readAhead    = k_CTRL_Z;
            d_hasReadAhead = true;
            break;
        }
        if (c != '\r') {
            buffer[numOut++] = c;
        }
        else if (i + 1 < numRaw) {
            if (buffer[i + 1] == '\n') {
                // Skips the CR so that the pair yields one newline: the raw bytes "a\r\nb" come
                // out as the three characters "a\nb".
                ++i;
                buffer[numOut++] = '\n';
            }
            else {
                buffer[numOut++] = '\r';
            }
        }
        else {
            // A CR ends what was read: one more byte decides.
            char       next;
            // Without this look at the next byte, a CR LF split between two reads would come out
            // as a CR and a newline. A byte other than newline is kept for the next read, which
            // leaves the file one byte ahead of the reader.
            const long n = readSome(d_descriptor, &next, 1);
            if (n == 1 && next == '\n') {
                buffer[numOut++] = '\n';
            }
            else {
                buffer[numOut++] = '\r';
                if (n == 1) {
                    d_readAhead    = next;
                    d_hasReadAhead = true;
                }
            }
        }
    }
    return numOut;
}

// Translates as much as fits in one block, writes all of it, and returns how many input characters
// that covered, which can be fewer than `numBytes`; `write` loops over the rest.
int FdStreamBuf_FileHandler::writeTranslated(const char *buffer, int numBytes)
{
    char block[k_TRANSLATION_BLOCK];
    int  numOut      = 0;
    int  numConsumed = 0;
    while (numConsumed < numBytes) {
        const char c = buffer[numConsumed];
        if (c == '\n') {
            // A newline needs room for both bytes, so a pair is never split between blocks and
            // `numConsumed` stays exact.
            if (numOut + 2 > k_TRANSLATION_BLOCK) {
                break;
            }
            block[numOut++] = '\r';
        }
        else if (numOut + 1 > k_TRANSLATION_BLOCK) {
            break;
        }
        block[numOut++] = c;
        ++numConsumed;
    }
    for (int done = 0; done < numOut;) {
        const long n = writeSome(d_descriptor, block + done,
                                 std::size_t(numOut - done));
        if (n <= 0) {
            return -1;
        }
        done += int(n);
    }
    return numConsumed;
}

int FdStreamBuf_FileHandler::write(const char *buffer, int numBytes)
{
    KYRS_ASSERT(0 <= numBytes);
    // A pending read-ahead byte has been read from the file but not delivered. Stepping back over
    // it makes the output start where the reader stands.
    if (numBytes < 0 || 0 != dropReadAhead()) {
        return -1;
    }
    for (int done = 0; done < numBytes;) {
        const int  left = numBytes - done;
        const long n    = isBinary()
                        ? writeSome(d_descriptor, buffer + done,
                                    std::size_t(left))
                        : writeTranslated(buffer + done, left);
        if (n <= 0 || n > left) {
            return -1;
        }
        done += int(n);
    }
    return 0;
}

// Seeks as the reader sees the file, with any read-ahead byte counted as unread. Returns the new
// absolute position, or -1 with the read-ahead kept. Even a seek by 0 from the current position
// drops the read-ahead, and the byte is then read again from the file.
FdStreamBuf_FileHandler::Offset
FdStreamBuf_FileHandler::seek(Offset offset, int whence)
{
    switch (whence) {
      case Fs::e_SEEK_FROM_BEGINNING:
        if (offset < 0) {
            return -1;
        }
        break;
      case Fs::e_SEEK_FROM_CURRENT:
        if (d_hasReadAhead) {
            --offset;   // the file is one byte ahead of the reader
        }
        break;
      case Fs::e_SEEK_FROM_END:
        // Refuses a target before the start of the file: with a size of 10, an offset of -10 is
        // accepted and -11 is not.
        if (fileSize() + offset < 0) {
            return -1;
        }
        break;
      default:
        return -1;
    }
    const Offset position = Fs::seek(d_descriptor, offset, whence);
    if (position >= 0) {
        d_hasReadAhead = false;
    }
    return position;
}

int FdStreamBuf_FileHandler::dropReadAhead()
{
    if (!d_hasReadAhead) {
        return 0;
    }
    if (Fs::seek(d_descriptor, -1, Fs::e_SEEK_FROM_CURRENT) < 0) {
        return -1;
    }
    d_hasReadAhead = false;
    return 0;
}

// Maps part of the file for reading and moves the file position to the end of the window, as if
// those bytes had been read. That lets `unreadFileBytes` treat windows and ordinary buffers alike.
// The caller must unmap the result.
const char *FdStreamBuf_FileHandler::mapWindow(Offset      offset,
                                               std::size_t length)
{
    const Offset position = Fs::seek(d_descriptor, 0, Fs::e_SEEK_FROM_CURRENT);
    void        *address  = nullptr;
    if (0 != Fs::map(d_descriptor, &address, offset, length,
                     Fs::e_MAP_READ)) {
        Fs::seek(d_descriptor, position, Fs::e_SEEK_FROM_BEGINNING);
        return nullptr;
    }
    if (Fs::seek(d_descriptor, offset + Offset(length),
                 Fs::e_SEEK_FROM_BEGINNING) < 0) {
        Fs::unmap(address, length);
        return nullptr;
    }
    return static_cast<const char *>(address);
}

// Asks the system on each call, so growth of the file is noticed. Returns 0 if the size cannot be
// found.
FdStreamBuf_FileHandler::Offset FdStreamBuf_FileHandler::fileSize() const
{
    struct stat status;
    return 0 == ::fstat(d_descriptor, &status) ? Offset(status.st_size) : 0;
}

                            // -----------------
                            // class FdStreamBuf
                            // -----------------

FdStreamBuf::FdStreamBuf(FileDescriptor    descriptor,
                         bool              writable,
                         bool              willCloseOnReset,
                         bool              binaryMode,
                         kyrma::Allocator *basicAllocator)
: d_state(e_NULL)
, d_bufferOwned(false)
, d_putback()
, d_buffer_p(nullptr)
, d_bufferEnd_p(nullptr)
, d_savedBegin_p(nullptr)
, d_savedCurrent_p(nullptr)
, d_savedEnd_p(nullptr)
, d_window_p(nullptr)
, d_windowLength(0)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
    if (descriptor != Fs::k_INVALID_FD) {
        d_fileHandler.reset(descriptor, writable, willCloseOnReset,
                            binaryMode);
    }
}

FdStreamBuf::~FdStreamBuf()
{
    // Has to come before the buffer is freed, since it writes output still pending there. A buffer
    // supplied through `setbuf` stays with its owner.
    release();
    if (d_bufferOwned) {
        d_allocator_p->deallocate(d_buffer_p);
    }
}

// Writes pending output or moves the file back over unread input, then drops the buffers even if
// that failed, so the object ends in the null state either way.
int FdStreamBuf::clearBuffers()
{
    int rc = 0;
    if (isOpened()) {
        if (d_state == e_OUTPUT) {
            rc = writeOutput();
        }
        else if (d_state == e_INPUT || d_state == e_INPUT_PUTBACK) {
            restorePutback();
            rc = giveBackInput();
        }
    }
    discardBuffers();
    return rc;
}

int FdStreamBuf::release()
{
    // Both steps run whatever the first returns, so the descriptor is let go even when the last
    // write fails.
    const int cleared  = clearBuffers();
    const int released = d_fileHandler.release();
    return cleared == 0 && released == 0 ? 0 : -1;
}

int FdStreamBuf::reset(FileDescriptor descriptor,
                       bool           writable,
                       bool           willCloseOnReset,
                       bool           binaryMode)
{
    const int cleared = clearBuffers();
    const int taken   = d_fileHandler.reset(descriptor, writable,
                                            willCloseOnReset, binaryMode);
    return cleared == 0 && taken == 0 ? 0 : -1;
}

bool FdStreamBuf::ensureBuffer()
{
    if (d_buffer_p) {
        return true;
    }
    const std::size_t size = defaultBufferSize();
    char *buffer = static_cast<char *>(d_allocator_p->allocate(size));
    if (!buffer) {
        return false;
    }
    d_buffer_p    = buffer;
    d_bufferEnd_p = buffer + size;
    d_bufferOwned = true;
    return true;
}

int FdStreamBuf::switchToInput()
{
    if (d_state == e_INPUT) {
        return 0;
    }
    if (d_state == e_ERROR || !isOpened()) {
        return -1;
    }
    // Pending output must reach the file before the shared buffer is reused for input.
    if (d_state == e_OUTPUT && 0 != writeOutput()) {
        return -1;
    }
    if (!ensureBuffer()) {
        return -1;
    }
    setp(nullptr, nullptr);
    setg(d_buffer_p, d_buffer_p, d_buffer_p);
    d_state = e_INPUT;
    return 0;
}

int FdStreamBuf::switchToOutput()
{
    if (d_state == e_OUTPUT) {
        return 0;
    }
    if (d_state == e_ERROR || !isOpened() || !d_fileHandler.isWritable()) {
        return -1;
    }
    // The order matters: characters put back are dropped first, so that `giveBackInput` measures
    // the real get area and the first write lands at the reader's position.
    restorePutback();
    if (d_state == e_INPUT && 0 != giveBackInput()) {
        return -1;
    }
    if (!ensureBuffer()) {
        return -1;
    }
    setg(d_buffer_p, d_buffer_p, d_buffer_p);
    // One character stays free for the one `overflow` appends.
    setp(d_buffer_p, d_bufferEnd_p - 1);
    d_state = e_OUTPUT;
    return 0;
}

// Writes everything between `pbase` and `pptr` and empties the put area. After a failure the put
// area has no room and the error state refuses further reads and writes until the buffers are
// discarded, for example by a successful seek.
int FdStreamBuf::writeOutput()
{
    const std::ptrdiff_t pending = pptr() - pbase();
    if (pending > 0 && 0 != d_fileHandler.write(pbase(), int(pending))) {
        d_state = e_ERROR;
        setp(d_buffer_p, d_buffer_p);
        return -1;
    }
    setp(d_buffer_p, d_bufferEnd_p - 1);
    return 0;
}

// Counts how many file bytes the unread characters stand for. In translated text a newline counts
// as two bytes, so "ab\n" gives 4; mapped and binary input count one byte per character.
FdStreamBuf::Offset FdStreamBuf::unreadFileBytes() const
{
    const bool translated = !d_window_p && !d_fileHandler.isBinary();
    Offset     unread     = egptr() - gptr();
    if (translated) {
        unread += countNewlines(gptr(), egptr());
    }
    if (d_state == e_INPUT_PUTBACK) {
        // Reading from the put-back area: the saved get area is unread too.
        unread += d_savedEnd_p - d_savedCurrent_p;
        if (translated) {
            unread += countNewlines(d_savedCurrent_p, d_savedEnd_p);
        }
    }
    return unread;
}

int FdStreamBuf::giveBackInput()
{
    const Offset unread = unreadFileBytes();
    // Does not seek when there is nothing to give back, so a pipe whose input was fully consumed
    // can still pass through here.
    if (unread != 0 || d_fileHandler.hasReadAhead()) {
        if (d_fileHandler.seek(-unread, Fs::e_SEEK_FROM_CURRENT) < 0) {
            return -1;
        }
    }
    unmapWindow();
    setg(d_buffer_p, d_buffer_p, d_buffer_p);
    return 0;
}

void FdStreamBuf::restorePutback()
{
    if (d_state == e_INPUT_PUTBACK) {
        setg(d_savedBegin_p, d_savedCurrent_p, d_savedEnd_p);
        d_savedBegin_p = d_savedCurrent_p = d_savedEnd_p = nullptr;
        d_state = e_INPUT;
    }
}

void FdStreamBuf::unmapWindow()
{
    // The get area may still point into the window, so callers must set it anew before anything
    // reads from it.
    if (d_window_p) {
        Fs::unmap(const_cast<char *>(d_window_p), d_windowLength);
        d_window_p     = nullptr;
        d_windowLength = 0;
    }
}

// Forgets all positions without writing or seeking, but keeps the allocated or supplied buffer for
// the next use.
void FdStreamBuf::discardBuffers()
{
    unmapWindow();
    setg(nullptr, nullptr, nullptr);
    setp(nullptr, nullptr);
    d_savedBegin_p = d_savedCurrent_p = d_savedEnd_p = nullptr;
    d_state = e_NULL;
}

FdStreamBuf::int_type FdStreamBuf::overflow(int_type c)
{
    if (d_state != e_OUTPUT && 0 != switchToOutput()) {
        return traits_type::eof();
    }
    // Uses the slot that `setp` left free at the end, so the character always fits and goes out
    // with the rest. An end-of-file argument only flushes.
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    if (0 != writeOutput()) {
        return traits_type::eof();
    }
    return traits_type::not_eof(c);
}

FdStreamBuf::int_type FdStreamBuf::pbackfail(int_type c)
{
    if (d_state != e_INPUT && d_state != e_INPUT_PUTBACK) {
        return traits_type::eof();
    }
    const bool isEof = traits_type::eq_int_type(c, traits_type::eof());
    const char ch    = traits_type::to_char_type(c);
    // Stepping back inside the get area is enough when the character is already there or may be
    // overwritten. A mapped window is never written, so a different character has to go to the
    // put-back area.
    if (gptr() > eback()
        && (isEof || gptr()[-1] == ch || !d_window_p)) {
        gbump(-1);
        if (!d_window_p && !isEof) {
            *gptr() = ch;
        }
        return traits_type::to_int_type(*gptr());
    }
    if (isEof) {
        return traits_type::eof();
    }
    if (d_state == e_INPUT_PUTBACK) {
        if (gptr() == eback()) {
            return traits_type::eof();   // the put-back area is full
        }
        gbump(-1);
        *gptr() = ch;
        return c;
    }
    // A mapped window is read-only, and before the buffer's start there is
    // nothing: continue in the put-back area.
    d_savedBegin_p   = eback();
    d_savedCurrent_p = gptr();
    d_savedEnd_p     = egptr();
    // The area fills from its last slot downwards, so up to `k_PUTBACK_SIZE` characters fit. The
    // saved get area becomes current again once these are read or a switch or seek restores it.
    d_putback[k_PUTBACK_SIZE - 1] = ch;
    setg(d_putback, d_putback + k_PUTBACK_SIZE - 1, d_putback + k_PUTBACK_SIZE);
    d_state = e_INPUT_PUTBACK;
    return c;
}

std::streamsize FdStreamBuf::showmanyc()
{
    if (!isOpened() || d_state == e_OUTPUT || d_state == e_ERROR) {
        return -1;
    }
    if (d_state == e_INPUT_PUTBACK) {
        return egptr() - gptr();
    }
    // Estimates from the file itself: bytes between the reader's position and the end. A file that
    // cannot seek has no position and reports 0, meaning unknown.
    const Offset position =
                       d_fileHandler.seek(0, Fs::e_SEEK_FROM_CURRENT);
    const Offset left = d_fileHandler.fileSize() - position;
    return position >= 0 && left > 0 ? std::streamsize(left) : 0;
}

FdStreamBuf::int_type FdStreamBuf::underflow()
{
    // The put-back characters are used up, so reading resumes in the saved get area, which may
    // still hold input and then needs no refill.
    if (d_state == e_INPUT_PUTBACK) {
        restorePutback();
    }
    if (d_state == e_INPUT && gptr() < egptr()) {
        return traits_type::to_int_type(*gptr());
    }
    if (d_state != e_INPUT && 0 != switchToInput()) {
        return traits_type::eof();
    }

    if (d_fileHandler.isSeekable() && d_fileHandler.isBinary()) {
        unmapWindow();
        setg(d_buffer_p, d_buffer_p, d_buffer_p);
        d_fileHandler.dropReadAhead();
        const Offset position = d_fileHandler.seek(0, Fs::e_SEEK_FROM_CURRENT);
        const Offset size     = d_fileHandler.fileSize();
        if (position >= 0 && position < size) {
            const Offset granule = Fs::k_ALLOCATION_GRANULARITY;
            // Mappings must start at a multiple of the granularity. If that were 4096, position
            // 5000 would map from 4096 and start reading 904 bytes into the window; those earlier
            // bytes can then be stepped back over.
            const Offset start   = position - position % granule;
            const std::size_t length = std::size_t(
                         std::min<Offset>(size - start, Offset(k_MAX_WINDOW)));
            const char *window = d_fileHandler.mapWindow(start, length);
            if (window) {
                d_window_p     = window;
                d_windowLength = length;
                char *begin    = const_cast<char *>(window);
                setg(begin, begin + (position - start), begin + length);
                return traits_type::to_int_type(*gptr());
            }
            // Mapping can fail for a file that is still readable, so go back to the old position
            // and use ordinary reads below. If even that fails, the position is unknown and the
            // buffer enters the error state.
            if (d_fileHandler.seek(position, Fs::e_SEEK_FROM_BEGINNING)
                != position) {
                d_state = e_ERROR;
                return traits_type::eof();
            }
        }
    }

    const int numRead = d_fileHandler.read(
                       d_buffer_p, int(std::min<std::ptrdiff_t>(
                                         d_bufferEnd_p - d_buffer_p, INT_MAX)));
    // The state stays input with an empty get area, so a later call tries the file again, for
    // example after it has grown.
    if (numRead <= 0) {
        setg(d_buffer_p, d_buffer_p, d_buffer_p);
        return traits_type::eof();
    }
    setg(d_buffer_p, d_buffer_p, d_buffer_p + numRead);
    return traits_type::to_int_type(*gptr());
}

std::streamsize FdStreamBuf::xsgetn(char_type *buffer, std::streamsize count)
{
    std::streamsize done = 0;
    while (done < count) {
        const std::streamsize available = egptr() - gptr();
        if (available > 0) {
            const std::streamsize n = std::min(available, count - done);
            std::memcpy(buffer + done, gptr(), std::size_t(n));
            // Uses `setg` because `gbump` takes an int, while the amount here is a `streamsize`.
            setg(eback(), gptr() + n, egptr());
            done += n;
        }
        else if (traits_type::eq_int_type(underflow(), traits_type::eof())) {
            break;
        }
    }
    return done;
}

std::streamsize FdStreamBuf::xsputn(const char_type *buffer,
                                    std::streamsize  count)
{
    if (d_state != e_OUTPUT && 0 != switchToOutput()) {
        return 0;
    }
    std::streamsize done = 0;
    while (done < count) {
        const std::streamsize room = epptr() - pptr();
        if (room > 0) {
            const std::streamsize n = std::min(room, count - done);
            std::memcpy(pptr(), buffer + done, std::size_t(n));
            pbump(int(n));
            done += n;
        }
        else if (traits_type::eq_int_type(
                     overflow(traits_type::to_int_type(buffer[done])),
                     traits_type::eof())) {
            break;
        }
        else {
            ++done;
        }
    }
    return done;
}

FdStreamBuf::pos_type FdStreamBuf::seekoff(off_type                offset,
                                           std::ios_base::seekdir  direction,
                                           std::ios_base::openmode)
{
    const pos_type failure(off_type(-1));
    if ((direction != std::ios_base::beg && direction != std::ios_base::cur
         && direction != std::ios_base::end)
        || !isOpened()) {
        return failure;
    }

    // "Tell" while writing: nothing is flushed.
    if (direction == std::ios_base::cur && offset == 0 && d_state == e_OUTPUT) {
        const Offset position = d_fileHandler.seek(0, Fs::e_SEEK_FROM_CURRENT);
        if (position < 0) {
            return failure;
        }
        // The position the next character will have: with the file at 100 and "ab\n" pending, text
        // mode gives 104, as the newline will take two bytes.
        Offset pending = pptr() - pbase();
        if (!d_fileHandler.isBinary()) {
            pending += countNewlines(pbase(), pptr());
        }
        return pos_type(off_type(position + pending));
    }

    if (d_state == e_OUTPUT) {
        // Pending output belongs at the old position, so it must be written before the file moves.
        if (0 != writeOutput()) {
            return failure;
        }
    }

    Offset result;
    if (direction == std::ios_base::cur
        && (d_state == e_INPUT || d_state == e_INPUT_PUTBACK)) {
        // Put-back characters are unread input before the saved get area:
        // they count in the position, and a "tell" keeps them.
        const Offset unread = unreadFileBytes();
        if (offset == 0) {
            // "Tell" while reading: the buffered input stays.  Characters
            // put back before the start of the file have no position.
            const Offset position =
                              d_fileHandler.seek(0, Fs::e_SEEK_FROM_CURRENT);
            return position < 0 || position < unread
                       ? failure
                       : pos_type(off_type(position - unread));
        }
        restorePutback();
        // The file is `unread` bytes ahead of the reader: with 30 unread, moving 10 forward means
        // moving the file by -20. The count was taken before the put-back area was dropped, since
        // it includes those characters.
        result = d_fileHandler.seek(offset - unread, Fs::e_SEEK_FROM_CURRENT);
    }
    else {
        restorePutback();
        const int whence = direction == std::ios_base::beg
                         ? Fs::e_SEEK_FROM_BEGINNING
                         : direction == std::ios_base::cur
                         ? Fs::e_SEEK_FROM_CURRENT
                         : Fs::e_SEEK_FROM_END;
        result = d_fileHandler.seek(offset, whence);
    }
    if (result < 0) {
        return failure;
    }
    // Only after the seek has succeeded, so a refused seek leaves the get area readable. The next
    // read or write sets up its buffers at the new position.
    discardBuffers();
    return pos_type(off_type(result));
}

// Works like `seekoff` from the beginning: pending output is written first, put-back characters
// are dropped, and buffers go only once the seek has succeeded.
FdStreamBuf::pos_type FdStreamBuf::seekpos(pos_type position,
                                           std::ios_base::openmode)
{
    const pos_type failure(off_type(-1));
    const Offset   target = off_type(position);
    if (target < 0 || !isOpened()) {
        return failure;
    }
    if (d_state == e_OUTPUT) {
        if (0 != writeOutput()) {
            return failure;
        }
    }
    else {
        restorePutback();
    }
    const Offset result = d_fileHandler.seek(target,
                                             Fs::e_SEEK_FROM_BEGINNING);
    if (result < 0) {
        return failure;
    }
    discardBuffers();
    return pos_type(off_type(result));
}

std::streambuf *FdStreamBuf::setbuf(char_type *buffer, std::streamsize size)
{
    // Accepted only before any transfer and while there is no buffer yet. The size limit exists
    // because lengths are passed to the file handler as int.
    if (d_state != e_NULL || d_buffer_p || size > INT_MAX) {
        return nullptr;
    }
    // The caller keeps ownership, so the memory must outlive this object. A null pointer or a size
    // of 0 leads to an allocated buffer instead, of the given size if positive and of the default
    // size otherwise.
    if (buffer && size > 0) {
        d_buffer_p    = buffer;
        d_bufferEnd_p = buffer + size;
        d_bufferOwned = false;
        return this;
    }
    const std::size_t length = size > 0 ? std::size_t(size)
                                        : defaultBufferSize();
    char *owned = static_cast<char *>(d_allocator_p->allocate(length));
    if (!owned) {
        return nullptr;
    }
    d_buffer_p    = owned;
    d_bufferEnd_p = owned + length;
    d_bufferOwned = true;
    return this;
}

// Flushes output only; buffered input is left alone and reported as success.
int FdStreamBuf::sync()
{
    return d_state == e_OUTPUT && 0 != writeOutput() ? -1 : 0;
}

void FdStreamBuf::imbue(const std::locale &locale)
{
    // Accepts only a locale equal to the current global one, as the newline translation here takes
    // nothing from a locale.
    if (!(locale == std::locale())) {
        KYRS_ASSERT(!"Changing locales not supported\n");
    }
}

}  // namespace kems
