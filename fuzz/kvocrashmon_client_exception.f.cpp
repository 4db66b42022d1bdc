// The crash monitor's reading of a crashed client's exception out of its
// memory, on fabricated memory: the input is the client's memory at
// 0x10000 (its first four bytes, little-endian, also choose the
// exception-pointers address, so that it can point anywhere in or out of
// it).  The copy follows the record chain exactly as an independent walk
// does (a readable record, at most 64, no address twice), holds the bytes
// of the records and of the context it read, and the report's texts on the
// copy never pass their buffer.

#include <fuzz_input.h>

#include <kvocrashmon/crashmon/crashmon_dumpcallback.h>
#include <kvocrashmon/vibc/vibc_errorlogreport.h>

#include <winbase_lasterror.h>
#include <winbase_process.h>
#include <winbase_processmemory.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

namespace fuzz_kvocrashmon_client_exception {

namespace {

constexpr std::uint32_t k_BASE = 0x10000;

class InputMemory : public kvocrashmon::crashmon::ClientMemoryReader {
  public:
    InputMemory(const std::uint8_t *data, std::size_t size) : d_data(data), d_size(size) {}

    bool contains(std::uint32_t address, std::size_t size) const
    {
        return address >= k_BASE && std::uint64_t(address) - k_BASE + size <= d_size;
    }

    bool read(std::uint32_t address, void *target, std::size_t size, DWORD *error) const override
    {
        if (!contains(address, size)) {
            *error = ERROR_PARTIAL_COPY;
            return false;
        }
        std::memcpy(target, d_data + (address - k_BASE), size);
        return true;
    }

    std::uint32_t word(std::uint32_t address) const
    {
        std::uint32_t value = 0;
        std::memcpy(&value, d_data + (address - k_BASE), sizeof value);
        return value;
    }

    const std::uint8_t *at(std::uint32_t address) const { return d_data + (address - k_BASE); }

  private:
    const std::uint8_t *d_data;
    std::size_t         d_size;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 4 || size > (1u << 20)) {
        return 0;
    }
    const InputMemory   memory(data, size);
    const std::uint32_t pointers = memory.word(k_BASE);

    // The independent walk.
    std::size_t expectedRecords = 0;
    bool        expectCopy      = false;
    if (memory.contains(pointers, 8)) {
        const std::uint32_t first   = memory.word(pointers);
        const std::uint32_t context = memory.word(pointers + 4);
        std::set<std::uint32_t> seen;
        for (std::uint32_t next = first; 0 != next && expectedRecords < 64 && seen.insert(next).second;) {
            if (!memory.contains(next, 80)) {
                break;
            }
            ++expectedRecords;
            next = memory.word(next + 8);
        }
        expectCopy = 0 != first && expectedRecords > 0 && memory.contains(context, 716);
    }

    kvocrashmon::crashmon::ExceptionCopy copy;
    const int rc = kvocrashmon::crashmon::DumpCallback::readExceptionCopy(&copy, memory, pointers);
    FUZZ_CHECK((0 == rc) == expectCopy);
    if (0 != rc) {
        return 0;
    }
    FUZZ_CHECK(copy.records.size() == expectedRecords);
    FUZZ_CHECK(0 == std::memcmp(copy.records[0].data(), memory.at(memory.word(pointers)), 80));
    FUZZ_CHECK(0 == std::memcmp(copy.context.data(), memory.at(memory.word(pointers + 4)), 716));

    // The texts on the copy stay within their buffers.
    typedef kvocrashmon::vibc::ErrorLogReport Report;
    static std::vector<char> buffer(4096 + 64);
    for (int room : {0, 1, 60, 4096}) {
        std::memset(buffer.data(), 'Z', buffer.size());
        int n = Report::formatRegisters32(buffer.data(), room, copy.context.data());
        FUZZ_CHECK(n <= (room > 0 ? room - 1 : 0));
        n = Report::formatRawStack32(buffer.data(), room, GetCurrentProcess(), copy.context.data());
        FUZZ_CHECK(n <= (room > 0 ? room - 1 : 0));
        for (std::size_t i = static_cast<std::size_t>(room); i < buffer.size(); ++i) {
            FUZZ_CHECK('Z' == buffer[i]);
        }
    }
    return 0;
}

}  // namespace fuzz_kvocrashmon_client_exception
