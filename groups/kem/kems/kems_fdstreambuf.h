#ifndef INCLUDED_KEMS_FDSTREAMBUF
#define INCLUDED_KEMS_FDSTREAMBUF

// A stream buffer of the standard I/O streams over a file descriptor (such
// as one from `kems::FilesystemUtil::open`), so that ordinary input and
// output streams read and write files, pipes and devices.
//
// - Binary mode passes bytes unchanged.  Text mode, which the caller
//   chooses, keeps files in the CR LF convention: CR LF read becomes LF (a
//   lone CR stays), a Ctrl-Z (0x1A) ends the input for good (until a seek),
//   and every LF written reaches the file as CR LF.
// - Binary reads of seekable files go through read-only mapped windows of
//   at most 1 MiB, aligned to `FilesystemUtil::k_ALLOCATION_GRANULARITY`,
//   instead of read calls; everything else goes through one buffer
//   (`defaultBufferSize()` bytes from the allocator unless `setbuf` gave
//   one), taken at the first read or write.
// - Put-back works anywhere in the current buffer; where it cannot (the
//   start of a buffer, or a different character in a mapped window) an
//   8-character put-back area takes up to 8 consecutive characters.
// - Positions are file offsets.  In text mode a position computed while
//   characters are buffered counts each buffered LF as the two bytes CR LF.
// - A failed write puts the buffer in an error state in which reading and
//   writing fail until a seek or `clearBuffers`; the unwritten output is
//   dropped.
//
// Requires: a mapped file is not shortened while a window of it is mapped
// (reading the lost part would raise SIGBUS).
// Thread safety: none; one buffer serves one stream on one thread at a
// time.
//
//   kems::FdStreamBuf buffer(fd, true, true, false);   // owns fd, text mode
//   std::ostream out(&buffer);
//   out << "line\n";  out.flush();                     // "line\r\n" on disk

#include <kems_filesystemutil.h>

#include <cstddef>
#include <streambuf>

namespace kyrma {
class Allocator;
}  // namespace kyrma

namespace kems {

// The file side of `FdStreamBuf`: a descriptor with its mode, the text-mode
// line-end translation, and the one character read ahead when a CR ends a
// read (the file position is then one byte past the logical position).
class FdStreamBuf_FileHandler {
  public:
    typedef FilesystemUtil::FileDescriptor FileDescriptor;
    typedef FilesystemUtil::Offset         Offset;

    // Mode bits.
    enum { k_READABLE = 1, k_WRITABLE = 2, k_BINARY = 32 };

    static constexpr char k_CTRL_Z = 0x1A;

    // An empty handler (no descriptor).
    FdStreamBuf_FileHandler();
    FdStreamBuf_FileHandler(const FdStreamBuf_FileHandler &) = delete;
    FdStreamBuf_FileHandler &operator=(const FdStreamBuf_FileHandler &) =
                                                                       delete;

    // Releases the descriptor (see `reset`).
    ~FdStreamBuf_FileHandler();

    // Releases the current descriptor, closing it when it is open and
    // `willCloseOnReset()` (a descriptor that is already closed is
    // tolerated), then takes `descriptor` with the given mode; an invalid
    // descriptor leaves the handler empty.  Returns 0, or -1 when closing
    // failed: the old descriptor is then gone all the same (the system
    // releases it) and `descriptor` is not taken.
    int reset(FileDescriptor descriptor,
              bool           writable,
              bool           willCloseOnReset,
              bool           binaryMode);

    // `reset` with no descriptor.
    int release();

    // Reads up to `numBytes` (>= 0) characters into `buffer`, translating
    // line ends in text mode.  Returns the number of characters produced,
    // 0 at the end of the input (in text mode also at a Ctrl-Z and after a
    // failed read), or -1 when a binary read fails.
    int read(char *buffer, int numBytes);

    // Writes `numBytes` (>= 0) bytes, each LF as CR LF in text mode, after
    // dropping a read-ahead character.  Returns 0 when everything was
    // written, else -1.
    int write(const char *buffer, int numBytes);

    // Moves the file position (`FilesystemUtil::Whence`) as seen by the
    // reader: a read-ahead character is dropped, a relative move counted
    // from the logical position.  A negative position from the beginning,
    // a position before the start from the end, or an unknown `whence` is
    // refused.  Returns the new position, or -1 with nothing changed.
    Offset seek(Offset offset, int whence);

    // Moves the file position back over a read-ahead character, if any;
    // 0, or -1 when that move fails (the character is then kept).
    int dropReadAhead();

    // Maps [offset, offset + length) of the file read-only and leaves the
    // file position at its end.  Returns the address, or null with the file
    // position unchanged (as far as it can be restored).  Release with
    // `FilesystemUtil::unmap(address, length)`.
    const char *mapWindow(Offset offset, std::size_t length);

    // The size of the file, 0 when it cannot be had.
    Offset fileSize() const;

    FileDescriptor fileDescriptor() const { return d_descriptor; }
    bool           isOpened() const { return d_isOpened; }
    bool           isSeekable() const { return d_isSeekable; }
    bool           isWritable() const { return d_mode & k_WRITABLE; }
    bool           isBinary() const { return d_mode & k_BINARY; }
    int            mode() const { return d_mode; }
    bool           willCloseOnReset() const { return d_willCloseOnReset; }
    bool           hasReadAhead() const { return d_hasReadAhead; }

  private:
    // Text-mode write of a prefix of [buffer, buffer + numBytes) through a
    // 4096-byte block; returns the number of input bytes consumed, or -1.
    int writeTranslated(const char *buffer, int numBytes);

    FileDescriptor d_descriptor;
    bool           d_isOpened;
    bool           d_isSeekable;
    int            d_mode;
    bool           d_willCloseOnReset;
    bool           d_hasReadAhead;
    char           d_readAhead;
};

class FdStreamBuf : public std::streambuf {
  public:
    typedef FilesystemUtil::FileDescriptor FileDescriptor;
    typedef FilesystemUtil::Offset         Offset;

    enum State {
        e_NULL          = 0,  // no area active
        e_INPUT         = 1,
        e_INPUT_PUTBACK = 2,  // reading from the put-back area
        e_OUTPUT        = 3,
        e_ERROR         = 4
    };

    static constexpr int         k_PUTBACK_SIZE = 8;
    static constexpr std::size_t k_MAX_WINDOW   = 1048576;
    static constexpr std::size_t k_MIN_BUFFER   = 4096;

    // The smallest multiple of the allocation granularity that is at least
    // `k_MIN_BUFFER` bytes.
    static constexpr std::size_t defaultBufferSize()
    {
        const std::size_t granule = FilesystemUtil::k_ALLOCATION_GRANULARITY;
        return (k_MIN_BUFFER + granule - 1) / granule * granule;
    }

    // A buffer over `descriptor` (none when it is `k_INVALID_FD`): output is
    // refused unless `writable`; the descriptor is closed by `release`,
    // `reset` and the destructor when `willCloseOnReset`; `binaryMode`
    // chooses binary rather than text mode.  Memory comes from
    // `basicAllocator` (the default allocator when null).
    FdStreamBuf(FileDescriptor    descriptor,
                bool              writable,
                bool              willCloseOnReset = true,
                bool              binaryMode       = false,
                kyrma::Allocator *basicAllocator   = nullptr);
    FdStreamBuf(const FdStreamBuf &) = delete;
    FdStreamBuf &operator=(const FdStreamBuf &) = delete;

    // Releases the descriptor (flushing output) and frees an owned buffer.
    ~FdStreamBuf() override;

    // Flushes pending output, or gives unread input back to the file (its
    // position becomes the logical one), then empties every area; state
    // `e_NULL`.  Returns 0, or -1 when the flush or the repositioning
    // failed (the areas are emptied all the same).
    int clearBuffers();

    // `clearBuffers`, then releases the descriptor (closed when owned; one
    // closed behind the buffer's back is tolerated).  0, or -1 when either
    // step failed.  The buffer holds no file afterwards.
    int release();

    // Empties the buffers as `clearBuffers` does, releases the old
    // descriptor as `release` does, and takes `descriptor` as the
    // constructor does.  Returns 0; -1 when pending output could not be
    // written or the old descriptor could not be closed (in that case
    // `descriptor` is not taken).
    int reset(FileDescriptor descriptor,
              bool           writable,
              bool           willCloseOnReset = true,
              bool           binaryMode       = false);

    FileDescriptor fileDescriptor() const
    {
        return d_fileHandler.fileDescriptor();
    }
    bool  isOpened() const { return d_fileHandler.isOpened(); }
    State state() const { return d_state; }
    const FdStreamBuf_FileHandler &fileHandler() const
    {
        return d_fileHandler;
    }
    kyrma::Allocator *allocator() const { return d_allocator_p; }

  protected:
    // Appends `c` (unless EOF) to pending output and writes it all out.
    // Returns `c` (0 for EOF), or EOF when output is refused or fails (the
    // failure puts the buffer in `e_ERROR`).
    int_type overflow(int_type c) override;

    // Puts `c` back (EOF: the previous character) before the read
    // position; returns the character now current, or EOF when the
    // put-back area is full or nothing is being read.
    int_type pbackfail(int_type c) override;

    // The number of bytes surely readable: -1 when no file is open or while
    // writing or in error; the put-back characters left; otherwise the
    // bytes between the file position and the end of the file (0 for a
    // file that cannot tell).
    std::streamsize showmanyc() override;

    // The current character, reading or mapping more of the file when the
    // get area is empty; EOF at the end of the input or on a failure.
    int_type underflow() override;

    // Copies up to `count` characters to `buffer`; returns the number
    // copied (fewer at the end of the input).
    std::streamsize xsgetn(char_type *buffer, std::streamsize count) override;

    // Writes up to `count` characters; returns the number accepted (fewer
    // when output is refused or fails).
    std::streamsize xsputn(const char_type *buffer,
                           std::streamsize  count) override;

    // Moves (or, with offset 0 from the current position, tells) the
    // position; see the class comment for text mode.  Returns the new
    // position, or -1.
    pos_type seekoff(off_type                offset,
                     std::ios_base::seekdir  direction,
                     std::ios_base::openmode mode) override;

    // Moves to the non-negative `position` from the beginning; returns it,
    // or -1.
    pos_type seekpos(pos_type position, std::ios_base::openmode mode)
                                                                     override;

    // Before the first read or write only (else returns null): a non-null
    // `buffer` with `size` > 0 is used as it is (the caller keeps it);
    // otherwise a buffer of `size` bytes (`defaultBufferSize()` for a size
    // below 1) comes from the allocator.  Returns this buffer.
    std::streambuf *setbuf(char_type *buffer, std::streamsize size) override;

    // Writes pending output; 0, or -1 when that fails.
    int sync() override;

    // Only the global locale is supported; any other is a contract
    // violation and is otherwise ignored.
    void imbue(const std::locale &locale) override;

  private:
    // Takes the buffer from the allocator when there is none; false when
    // the allocator gives nothing.
    bool ensureBuffer();

    // Enter reading or writing; 0 or -1 (nothing changed).
    int switchToInput();
    int switchToOutput();

    // Writes pending output; on failure the state becomes `e_ERROR`, the
    // put area is emptied and the result is -1.
    int writeOutput();

    // The number of file bytes behind the unread characters of the get
    // area (text mode: each LF counted as CR LF).
    Offset unreadFileBytes() const;

    // Moves the file back over the unread input and releases the window;
    // 0, or -1 with nothing changed.
    int giveBackInput();

    // Returns from the put-back area to the saved get area; state e_INPUT.
    void restorePutback();

    // Releases the mapped window, if any.
    void unmapWindow();

    // Empties both areas and releases the window; state `e_NULL`.
    void discardBuffers();

    FdStreamBuf_FileHandler d_fileHandler;
    State                   d_state;
    bool                    d_bufferOwned;
    char                    d_putback[k_PUTBACK_SIZE];
    char                   *d_buffer_p;
    char                   *d_bufferEnd_p;
    char                   *d_savedBegin_p;    // get area saved while
    char                   *d_savedCurrent_p;  // reading put-back
    char                   *d_savedEnd_p;      // characters
    const char             *d_window_p;
    std::size_t             d_windowLength;
    kyrma::Allocator       *d_allocator_p;
};

}  // namespace kems

#endif
