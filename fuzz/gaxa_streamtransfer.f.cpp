// The stream transfers of gaxa::StreamBufferUtil (copyBytes, readUtf8,
// writeUtf8) on fuzzed bytes, limits and delimiters, through an input that
// delivers its bytes in fuzzed pieces and an output that may refuse bytes
// after a fuzzed number.  Checks: counts never pass the limit; what is
// taken or put is a prefix of the source; copyBytes puts exactly the bytes
// it counts and leaves the rest in the input; readUtf8 appends exactly the
// bytes it took (the delimiter excepted) and counts whole characters only;
// writeUtf8 puts a prefix of the text whose whole characters it counts.
//
// Input: a mode byte (0: copy, 1: read, 2: write), a limit byte (255: none,
// else value - 8), a delimiter byte and a flag, a piece-size byte, a room
// byte (255: unlimited), then the data.

#include <fuzz_input.h>

#include <gaxa_streambuffer.h>

#include <zukt_callcontext.h>

#include <kemma_localsequentialallocator.h>

#include <cstdint>
#include <string>

namespace fuzz_gaxa_streamtransfer {

namespace {

// Delivers `d_data` `d_piece` bytes at a time.
class PieceBuf : public std::streambuf {
  public:
    PieceBuf(const std::string &data, std::size_t piece)
    : d_data(data), d_piece(piece ? piece : 1), d_next(0)
    {
    }

    std::size_t taken() const { return d_next - (egptr() - gptr()); }

  protected:
    int_type underflow() override
    {
        if (d_next >= d_data.size()) {
            return traits_type::eof();
        }
        const std::size_t n = std::min(d_piece, d_data.size() - d_next);
        char *begin = d_data.data() + d_next;
        setg(begin, begin, begin + n);
        d_next += n;
        return traits_type::to_int_type(*begin);
    }

  private:
    std::string d_data;
    std::size_t d_piece;
    std::size_t d_next;
};

// Collects up to `room` bytes (-1: any number), then refuses.
class RoomBuf : public std::streambuf {
  public:
    explicit RoomBuf(long room) : d_room(room) {}
    std::string d_out;

  protected:
    int_type overflow(int_type c) override
    {
        if (d_room == 0 || traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::eof();
        }
        if (d_room > 0) {
            --d_room;
        }
        d_out.push_back(traits_type::to_char_type(c));
        return c;
    }

  private:
    long d_room;
};

// Whole characters in `bytes` by lead byte, or -1 when a lead is invalid
// or the last sequence is cut.
std::int64_t characters(const std::string &bytes)
{
    std::int64_t count = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        const int n = gaxa::StreamBufferUtil::sequenceLength(
                                         static_cast<unsigned char>(bytes[i]));
        if (!n || i + n > bytes.size()) {
            return -1;
        }
        i += n;
        ++count;
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t         size)
{
    FuzzInput            input(data, size);
    const int            mode      = input.takeByte() % 3;
    const int            limitByte = input.takeByte();
    const char           delimiterByte = char(input.takeByte());
    const bool           withDelimiter = input.takeBool();
    const std::size_t    piece         = input.takeByte() % 17;
    const int            roomByte      = input.takeByte();
    const std::string    source        = input.takeRest();

    gaxa::StreamBufferUtil::Limit limit;
    if (limitByte != 255) {
        limit = limitByte - 8;
    }
    const long bound = limit ? long(std::max<std::int64_t>(*limit, 0)) : -1;
    RoomBuf    out(roomByte == 255 ? -1 : roomByte);

    if (mode == 0) {
        PieceBuf           in(source, piece);
        bool               failed = false;
        const std::int64_t count =
            gaxa::StreamBufferUtil::copyBytes(limit, &in, &out, &failed);
        FUZZ_CHECK(bound < 0 || count <= bound);
        FUZZ_CHECK(std::size_t(count) == out.d_out.size());
        FUZZ_CHECK(in.taken() == out.d_out.size());
        FUZZ_CHECK(source.compare(0, out.d_out.size(), out.d_out) == 0);
        FUZZ_CHECK(failed || count == bound
                   || std::size_t(count) == source.size()
                   || (limit && *limit <= 0));
    }
    else if (mode == 1) {
        PieceBuf           in(source, piece);
        kemma::LocalSequentialAllocator<1024> arena;
        zukt::CallContext  context(&arena);
        std::pmr::string   target;
        std::optional<char> delimiter;
        if (withDelimiter) {
            delimiter = delimiterByte;
        }
        const std::int64_t count = gaxa::StreamBufferUtil::readUtf8(
                                  &context, &target, delimiter, &in, limit);
        const std::string got(target);
        FUZZ_CHECK(bound < 0 || count <= bound);
        FUZZ_CHECK(source.compare(0, got.size(), got) == 0);
        const bool delimited =
            in.taken() == got.size() + 1 && delimiter
            && source[got.size()] == *delimiter;
        FUZZ_CHECK(in.taken() == got.size() || delimited);
        if (!context.hasError()) {
            FUZZ_CHECK(characters(got) == count);
        }
    }
    else {
        kemma::LocalSequentialAllocator<1024> arena;
        zukt::CallContext  context(&arena);
        const std::int64_t count =
            gaxa::StreamBufferUtil::writeUtf8(&context, source, limit, &out);
        FUZZ_CHECK(bound < 0 || count <= bound);
        FUZZ_CHECK(source.compare(0, out.d_out.size(), out.d_out) == 0);
        if (!context.hasError()) {
            FUZZ_CHECK(characters(out.d_out) == count);
        }
    }
    return 0;
}

}  // namespace fuzz_gaxa_streamtransfer
