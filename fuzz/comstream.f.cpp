// The COM stream adapters under any sequence of operations (image decoders
// drive them with positions taken from untrusted files): each operation is
// checked against a plain model of the data and the position, and no read
// or write may reach outside the data (the sanitizers watch the memory).

#include <vusm_fixedistream.h>
#include <vusm_managedistream.h>

#include <vibm_comptr.h>

#include <fuzz_input.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <algorithm>
#include <vector>

namespace fuzz_comstream {

namespace {

// The model: data, and a 32-bit signed position.
struct Model {
    std::vector<char> data;
    // May be negative or past the end, since a seek stores whatever 32-bit value results; no
    // operation clamps it.
    std::int32_t      position = 0;

    std::size_t available() const
    {
        // Outside the data the count is 0, so callers that clamp to it never use such a position
        // as an offset. With 10 bytes, position 4 gives 6, and positions 10, 11 and -1 give 0.
        if (position < 0 || std::size_t(position) > data.size()) {
            return 0;
        }
        return data.size() - std::size_t(position);
    }
};

// Needs `model` to match the stream on entry. `bytes` is called only when `writable`, and afresh
// after each step, because growth may move the storage.
void run(FuzzInput &in, IStream *stream, Model &model, bool writable,
         const std::function<const char *()> &bytes)
{
    char source[256];
    for (std::size_t i = 0; i < sizeof source; ++i) {
        source[i] = char(i);
    }
    for (int step = 0; step < 64 && in.remaining() > 0; ++step) {
        switch (in.takeInRange(0, 4)) {
          case 0: {  // Read
            const ULONG count = ULONG(in.takeInRange(0, 300));
            // The extra byte keeps a '#' behind a full read, so buffer[n] is valid and shows an
            // overrun even when n equals count.
            std::vector<char> buffer(count + 1, '#');
            ULONG n = 99;
            FUZZ_CHECK(stream->Read(buffer.data(), count, &n) == S_OK);
            const std::size_t expected = std::min<std::size_t>(count, model.available());
            FUZZ_CHECK(n == expected);
            FUZZ_CHECK(buffer[n] == '#');
            // The test of n comes first because the position may lie outside the data when nothing
            // was read.
            FUZZ_CHECK(n == 0
                       || std::memcmp(buffer.data(), model.data.data() + model.position, n) == 0);
            model.position += std::int32_t(n);
          } break;
          case 1: {  // Write
            const ULONG count = ULONG(in.takeInRange(0, 255));
            ULONG       n     = 99;
            const HRESULT hr  = stream->Write(source, count, &n);
            if (!writable) {
                FUZZ_CHECK(hr == E_FAIL);
                break;
            }
            FUZZ_CHECK(hr == S_OK);
            // Only a write starting exactly at the end grows the data; one starting earlier is cut
            // short. With 10 bytes and position 8, writing 5 stores 2 and stops at 10; the next
            // write of 5 grows the data to 15.
            if (count && model.position >= 0 && std::size_t(model.position) == model.data.size()) {
                model.data.resize(model.data.size() + count);
            }
            // Taken after the growth, so that the new bytes count as available.
            const std::size_t expected = std::min<std::size_t>(count, model.available());
            FUZZ_CHECK(n == expected);
            if (expected) {
                std::memcpy(model.data.data() + model.position, source, expected);
            }
            model.position += std::int32_t(expected);
          } break;
          case 2: {  // Seek
            LARGE_INTEGER move;
            move.QuadPart       = in.takeIntegral<std::int64_t>();
            const DWORD origin  = DWORD(in.takeInRange(0, 3));
            ULARGE_INTEGER out;
            out.QuadPart        = 12345;
            const HRESULT hr    = stream->Seek(move, origin, &out);
            // Origin 3 is none of set, current and end: the seek must fail and leave both the
            // output and the position alone.
            if (origin == 3) {
                FUZZ_CHECK(hr == E_FAIL);
                FUZZ_CHECK(out.QuadPart == 12345);
                break;
            }
            const std::uint32_t base = origin == 0 ? 0
                                       : origin == 1 ? std::uint32_t(model.position)
                                                     : std::uint32_t(model.data.size());
            // Unsigned arithmetic wraps where signed would overflow, and only the low 32 bits of
            // the move count. From position 5, a move of -7 gives 0xFFFFFFFE, which is -2; the
            // reported position is that value sign-extended to 64 bits.
            model.position = std::int32_t(base + std::uint32_t(move.QuadPart));
            FUZZ_CHECK(hr == S_OK);
            FUZZ_CHECK(out.QuadPart == ULONGLONG(LONGLONG(model.position)));
          } break;
          case 3: {  // SetSize
            ULARGE_INTEGER size;
            // Random high bits check that only the low half sets the size, which stays at 600 or
            // less.
            size.QuadPart = (in.takeIntegral<std::uint64_t>() & ~0xFFFFFFFFull)
                            | std::uint64_t(in.takeInRange(0, 600));
            const HRESULT hr = stream->SetSize(size);
            if (!writable) {
                FUZZ_CHECK(hr == E_FAIL);
                break;
            }
            FUZZ_CHECK(hr == S_OK);
            // The position stays put, so shrinking can leave it past the end. Added bytes are zero
            // here, and the comparison below demands the same of the stream.
            model.data.resize(size.LowPart);
          } break;
          case 4: {  // Stat
            STATSTG stat;
            FUZZ_CHECK(stream->Stat(&stat, 0) == S_OK);
            FUZZ_CHECK(stat.cbSize.QuadPart == model.data.size());
            FUZZ_CHECK(stat.pwcsName == nullptr && stat.type == 0);
          } break;
        }
        if (writable) {
            const char *now = bytes();
            FUZZ_CHECK(model.data.empty() || std::memcmp(now, model.data.data(), model.data.size()) == 0);
        }
    }
}

}  // close unnamed namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput in(data, size);
    if (in.takeBool()) {
        vibm::ComPtr<IStream> stream(vibm::ComObjectUtil::create<vusm::ManagedIStream>(nullptr));
        auto *managed = static_cast<vusm::ManagedIStream *>(stream.get());
        Model model;
        run(in, stream.get(), model, true, [managed] { return managed->data(); });
        // Catches a wrong length that no Stat step happened to observe.
        FUZZ_CHECK(managed->length() == model.data.size());
    }
    else {
        // The range is a heap block of its own, so a read past it is caught.
        const std::size_t length = std::size_t(in.takeInRange(0, 200));
        // Declared before the stream, so it is destroyed after it.
        std::vector<char> range(length);
        for (std::size_t i = 0; i < length; ++i) {
            // Multiples of 7 stay distinct modulo 256 over 200 bytes, so a read from a wrong
            // offset shows.
            range[i] = char(i * 7);
        }
        Model model;
        model.data = range;
        vibm::ComPtr<IStream> stream(
            vibm::ComObjectUtil::create<vusm::FixedIStream>(nullptr, range.data(), range.size()));
        run(in, stream.get(), model, false, [] { return nullptr; });
    }
    return 0;
}

}  // namespace fuzz_comstream
