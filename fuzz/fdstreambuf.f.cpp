// The file stream buffer (kems::FdStreamBuf) over fuzzed file contents in
// a memory file and in a pipe (which cannot seek), read in text mode (and
// in binary mode) by a fuzzed mix of
// single characters, blocks, put-backs and seeks, through a buffer of a
// fuzzed size; and fuzzed text written in text mode.  Text reads give the
// contents with CR LF as LF, up to the first Ctrl-Z; binary reads give the
// contents; a position told and sought again continues the same text; a
// text write reaches the file with every LF as CR LF.
//
// Input: a byte choosing the buffer size, a byte seeding the read and write
// steps, then the contents.

#include <fuzz_input.h>

#include <kems_fdstreambuf.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz_fdstreambuf {

namespace {

using kems::FdStreamBuf;
using Traits = std::char_traits<char>;

// A source of small step choices.
class Steps {
  public:
    explicit Steps(unsigned seed) : d_state(seed * 2654435761u + 1) {}

    unsigned next(unsigned limit)
    {
        d_state = d_state * 1103515245u + 12345u;
        return (d_state >> 16) % limit;
    }

  private:
    unsigned d_state;
};

// A memory file holding `contents`, positioned at its start.
int makeFile(const std::string &contents)
{
    const int fd = memfd_create("fuzz", 0);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(ssize_t(contents.size()) == pwrite(fd, contents.data(), contents.size(), 0));
    return fd;
}

// What a text-mode reader sees of `contents`; `fileOffsets[k]` is the file
// offset after the first k characters.
std::string textOf(const std::string &contents, std::vector<std::size_t> *fileOffsets)
{
    std::string text;
    fileOffsets->assign(1, 0);
    for (std::size_t i = 0; i < contents.size() && contents[i] != 0x1A; ++i) {
        if ('\r' == contents[i] && i + 1 < contents.size() && '\n' == contents[i + 1]) {
            ++i;
        }
        text += contents[i];
        fileOffsets->push_back(i + 1);
    }
    return text;
}

// Reads everything left from `buffer` by fuzzed steps, checking against
// `expected` from `*position` on, and, when `canSeek`, telling, seeking
// and reading on as the same text.
void readChecked(FdStreamBuf                    *buffer,
                 const std::string              &expected,
                 const std::vector<std::size_t> &fileOffsets,
                 std::size_t                     position,
                 bool                            canSeek,
                 Steps                          *steps)
{
    // A few seeks, so that the reading always reaches the end.
    int seeksLeft = 8;
    for (int guard = 0;; ++guard) {
        FUZZ_CHECK(guard <= int(expected.size()) * 40 + 400);
        unsigned step = steps->next(6);
        if (step >= 4 && (!canSeek || 0 == seeksLeft--)) {
            step = 0;
        }
        switch (step) {
          case 0: {   // one character
            const Traits::int_type c = buffer->sbumpc();
            if (position == expected.size()) {
                FUZZ_CHECK(Traits::eof() == c);
                return;
            }
            FUZZ_CHECK(Traits::to_int_type(expected[position]) == c);
            ++position;
          } break;
          case 1: {   // a block
            char                  block[40];
            const std::streamsize wanted = 1 + steps->next(sizeof block);
            const std::streamsize got    = buffer->sgetn(block, wanted);
            const std::size_t     left   = expected.size() - position;
            FUZZ_CHECK(std::size_t(got) == std::min<std::size_t>(left, std::size_t(wanted)));
            FUZZ_CHECK(0 == expected.compare(position, std::size_t(got), block, std::size_t(got)));
            position += std::size_t(got);
            if (0 == got) {
                return;
            }
          } break;
          case 2: {   // peek
            const Traits::int_type c = buffer->sgetc();
            FUZZ_CHECK(position == expected.size() ? Traits::eof() == c
                                                   : Traits::to_int_type(expected[position]) == c);
            FUZZ_CHECK(buffer->in_avail() >= -1);
          } break;
          case 3:   // put back the character just read
            if (position > 0) {
                const Traits::int_type c = buffer->sputbackc(expected[position - 1]);
                if (Traits::eof() != c) {
                    --position;
                    FUZZ_CHECK(Traits::to_int_type(expected[position]) == c);
                }
            }
            break;
          case 4: {   // tell, and seek back there
            const std::streamoff told = buffer->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
            FUZZ_CHECK(std::streamoff(fileOffsets[position]) == told);
            FUZZ_CHECK(told == buffer->pubseekpos(told, std::ios_base::in));
          } break;
          default: {   // seek to a character boundary and read on from there
            const std::size_t target = steps->next(unsigned(expected.size()) + 1);
            const std::streamoff at = std::streamoff(fileOffsets[target]);
            FUZZ_CHECK(at == buffer->pubseekpos(at, std::ios_base::in));
            position = target;
          } break;
        }
    }
}

// A pipe holding `contents` (at most a pipe's capacity), closed behind
// them: a file that cannot seek.
int makePipe(const std::string &contents)
{
    int ends[2];
    FUZZ_CHECK(0 == pipe(ends));
    FUZZ_CHECK(ssize_t(contents.size()) == write(ends[1], contents.data(), contents.size()));
    close(ends[1]);
    return ends[0];
}

void checkRead(const std::string &contents, bool binary, bool piped, int bufferSize, unsigned seed)
{
    std::vector<std::size_t> fileOffsets;
    std::string              expected;
    if (binary) {
        expected = contents;
        for (std::size_t i = 0; i <= contents.size(); ++i) {
            fileOffsets.push_back(i);
        }
    }
    else {
        expected = textOf(contents, &fileOffsets);
    }
    // Positions count each buffered LF as CR LF, which is exact only when
    // every LF of the file comes after a CR.
    bool bareLf = false;
    for (std::size_t i = 0; i < contents.size(); ++i) {
        bareLf = bareLf || ('\n' == contents[i] && (0 == i || '\r' != contents[i - 1]));
    }

    std::vector<char> own(std::size_t(bufferSize > 0 ? bufferSize : 1));
    FdStreamBuf       buffer(piped ? makePipe(contents) : makeFile(contents), false, true, binary);
    if (bufferSize > 0) {
        FUZZ_CHECK(&buffer == buffer.pubsetbuf(own.data(), bufferSize));
    }
    Steps steps(seed);
    readChecked(&buffer, expected, fileOffsets, 0, !piped && (binary || !bareLf), &steps);
    if (piped) {
        FUZZ_CHECK(-1 == buffer.pubseekpos(0, std::ios_base::in));
    }
    else {
        // From the start again: the same text.
        FUZZ_CHECK(0 == buffer.pubseekpos(0, std::ios_base::in));
        readChecked(&buffer, expected, fileOffsets, 0, false, &steps);
    }
    // A pipe cannot take back what was buffered after a Ctrl-Z: releasing
    // it may report that.
    const int  released = buffer.release();
    const bool ctrlZ    = std::string::npos != contents.find('\x1a');
    FUZZ_CHECK(0 == released || (piped && !binary && ctrlZ && -1 == released));
    FUZZ_CHECK(!buffer.isOpened());
}

void checkWrite(const std::string &contents, int bufferSize, unsigned seed)
{
    const int         fd = makeFile(std::string());
    std::vector<char> own(std::size_t(bufferSize > 0 ? bufferSize : 1));
    {
        FdStreamBuf buffer(fd, true, false, false);
        if (bufferSize > 0) {
            FUZZ_CHECK(&buffer == buffer.pubsetbuf(own.data(), bufferSize));
        }
        Steps       steps(seed);
        std::size_t written = 0;
        while (written < contents.size()) {
            if (steps.next(2)) {
                FUZZ_CHECK(Traits::to_int_type(contents[written]) == buffer.sputc(contents[written]));
                ++written;
            }
            else {
                const std::size_t length = std::min<std::size_t>(1 + steps.next(40), contents.size() - written);
                FUZZ_CHECK(std::streamsize(length) == buffer.sputn(contents.data() + written, std::streamsize(length)));
                written += length;
            }
        }
        FUZZ_CHECK(0 == buffer.pubsync());
    }
    std::string expected;
    for (char c : contents) {
        expected += '\n' == c ? std::string("\r\n") : std::string(1, c);
    }
    std::string onDisk(expected.size() + 1, '\0');
    FUZZ_CHECK(ssize_t(expected.size()) == pread(fd, onDisk.data(), onDisk.size(), 0));
    onDisk.resize(expected.size());
    FUZZ_CHECK(expected == onDisk);
    close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput         in(data, size);
    const int         sizeChoice = in.takeByte();
    const unsigned    seed       = in.takeByte();
    const std::string contents   = in.takeRest();

    // 0: the default buffer; else a small one, so that CR LF pairs,
    // put-backs and seeks meet its edges.
    const int bufferSize = sizeChoice < 64 ? sizeChoice % 17 : 0;
    checkRead(contents, false, false, bufferSize, seed);
    checkRead(contents, true, false, bufferSize, seed);
    if (contents.size() <= 4096) {   // within a pipe's capacity
        checkRead(contents, false, true, bufferSize, seed);
        checkRead(contents, true, true, bufferSize, seed);
    }
    checkWrite(contents, bufferSize, seed);
    return 0;
}

}  // namespace fuzz_fdstreambuf
