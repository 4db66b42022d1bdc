#ifndef INCLUDED_FUZZ_INPUT
#define INCLUDED_FUZZ_INPUT

// Helpers shared by the harnesses in fuzz/: a reader that takes the
// fuzzer's bytes apart into choices and texts, and the check that turns a
// violated round trip or reference comparison into a crash the fuzzer
// reports (and that stops the corpus test outside the fuzzing build).
//
// Every take from `FuzzInput` succeeds: past the end it yields zeros and
// empty texts, so that any input, however short, is a valid program.
//
//   FuzzInput   in(data, size);
//   int         base = in.takeInRange(2, 36);
//   std::string text = in.takeRest();

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

// Stops the program with a report when `condition` is false.
#define FUZZ_CHECK(condition)                                                 \
    do {                                                                      \
        if (!(condition)) {                                                   \
            std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", __FILE__,  \
                         __LINE__, #condition);                               \
            __builtin_trap();                                                 \
        }                                                                     \
    } while (false)

class FuzzInput {
  public:
    FuzzInput(const std::uint8_t *data, std::size_t size)
    : d_data(data)
    , d_size(size)
    {
    }

    std::size_t remaining() const { return d_size; }

    std::uint8_t takeByte()
    {
        if (0 == d_size) {
            return 0;
        }
        --d_size;
        return *d_data++;
    }

    bool takeBool() { return takeByte() & 1; }

    // An unsigned integer of the next `sizeof(T)` bytes (little endian).
    template <class T>
    T takeIntegral()
    {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            value |= std::uint64_t(takeByte()) << (8 * i);
        }
        return static_cast<T>(value);
    }

    // A value in [low, high] (low <= high), from as few bytes as the range
    // needs.
    int takeInRange(int low, int high)
    {
        const std::uint64_t span = std::uint64_t(std::int64_t(high) - low) + 1;
        std::uint64_t       value = 0;
        for (std::uint64_t reach = 1; reach < span; reach <<= 8) {
            value = (value << 8) | takeByte();
        }
        return int(std::int64_t(low) + std::int64_t(value % span));
    }

    double takeDouble()
    {
        const std::uint64_t bits = takeIntegral<std::uint64_t>();
        double              value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

    // The next `length` bytes, or fewer at the end.
    std::string takeBytes(std::size_t length)
    {
        if (length > d_size) {
            length = d_size;
        }
        std::string result(reinterpret_cast<const char *>(d_data), length);
        d_data += length;
        d_size -= length;
        return result;
    }

    // Bytes up to the next `separator` (dropped) or the end.
    std::string takeUntil(char separator)
    {
        const void *found = d_size ? std::memchr(d_data, separator, d_size) : nullptr;
        if (!found) {
            return takeRest();
        }
        const std::size_t length = static_cast<const std::uint8_t *>(found) - d_data;
        std::string       result = takeBytes(length);
        takeByte();
        return result;
    }

    std::string takeRest() { return takeBytes(d_size); }

  private:
    const std::uint8_t *d_data;
    std::size_t         d_size;
};

#endif
