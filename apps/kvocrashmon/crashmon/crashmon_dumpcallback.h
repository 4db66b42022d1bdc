#ifndef INCLUDED_KVOCRASHMON_CRASHMON_DUMPCALLBACK
#define INCLUDED_KVOCRASHMON_CRASHMON_DUMPCALLBACK

// The crash monitor's dump callback: when a registered client sets its
// dump-requested event, the server calls `generateDumpCallback`, which
// reads the client's 36-byte crash-data block out of the client's memory,
// names the files ("crash-<image>-<guid>" without a client base name, the
// last component of the client's base name otherwise, "noncrash-..." when
// that cannot be read), writes the error log (preamble, the monitor's
// lines, first extra data, details, second extra data) and then the
// minidump, as the block's flags ask (bit 0 log, bit 1 or 2 dump, bit 2
// full memory), and hands "crash-" sets to the clean-up.  Everything runs
// under the crash lock, so dumps of several clients and the monitor's own
// crash follow one another.
//
// Three faults of the plain reading are mended: the exception chain stops
// at 64 records or at an address met before (a cyclic chain loops
// otherwise); extra data is copied in 64 KiB pieces (a client-given length
// of up to 4 GiB would otherwise grow a buffer and could fail the
// monitor); a generated name that would pass 259 characters is shortened in
// its image part, so that the names still end in ".log" and ".dmp".
//
// The local copies keep the 32-bit layouts; their next-record fields are
// not rewritten to the copies' addresses (which do not fit 32 bits): the
// report reads the first record only.
//
// Messages go to the category "CRASHMON"; system errors in decimal,
// addresses as eight upper-case hexadecimal digits.
//
// Thread safety: any thread; calls serialise on the crash lock.
//
//   CrashGenerationServer server(pipeName, &DumpCallback::generateDumpCallback);

#include <kvocrashmon/vibc/vibc_crashgenerationserver.h>
#include <kvocrashmon/vibc/vibc_crashmonprotocol.h>
#include <kvocrashmon/vibc/vibc_errorlogreport.h>

#include <winbase_types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kvocrashmon {
namespace crashmon {

// Reads a client's memory at 32-bit addresses.
class ClientMemoryReader {
  public:
    virtual ~ClientMemoryReader();
    // True with `size` bytes at `address` in `target`; false with the
    // system error in `*error`.
    virtual bool read(std::uint32_t address, void *target, std::size_t size, DWORD *error) const = 0;
};

// The reader over `ReadProcessMemory` of a process handle.
class ProcessMemoryReader : public ClientMemoryReader {
  public:
    explicit ProcessMemoryReader(HANDLE process) : d_process(process) {}
    bool read(std::uint32_t address, void *target, std::size_t size, DWORD *error) const override;

  private:
    HANDLE d_process;
};

// The local copies of a client's exception: its records along the chain
// and its context.
struct ExceptionCopy {
    std::vector<std::array<unsigned char, vibc::ClientException::k_RECORD_SIZE>> records;
    std::array<unsigned char, vibc::ClientException::k_CONTEXT_SIZE>             context{};

    vibc::ClientException exception() const { return {records.front().data(), context.data()}; }
};

struct DumpCallback {
    static constexpr int         k_MAX_CHAIN_RECORDS  = 64;
    static constexpr std::size_t k_EXTRA_DATA_PIECE   = 65536;
    static constexpr int         k_NAME_SIZE          = 260;

    // The server's dump callback (see the class comment).
    static void generateDumpCallback(const std::shared_ptr<vibc::ClientInfo> &client);

    // The image name of the client: its main module's file name without
    // directory and from its first "." on; "kvo" when that cannot be had.
    static std::string getProcessImageName(const vibc::ClientInfo &client);

    // The image-name rule on a module file name.
    static std::string imageNameOf(std::string_view moduleFileName);

    // The part of a client's base name after its last "\", "/" or ":".
    static std::string_view lastComponent(std::string_view baseName);

    // `prefix` + image + "-" + guid, the image shortened so that the name
    // plus a four-character extension stays within 259 characters.
    static std::string generatedBaseName(const char *prefix, const std::string &image, const char *guid);

    // Copies the exception the block's exception-pointers address
    // describes: 0 when at least the first record and the context were
    // read; -1 (logged, unless the record address is 0) otherwise.
    static int readExceptionCopy(ExceptionCopy            *copy,
                                 const ClientMemoryReader &reader,
                                 std::uint32_t             exceptionPointers);

    // Writes the error-log file `logName` (nothing when the exception
    // cannot be copied or the file cannot be created).
    static void writeErrorLog(HANDLE                    process,
                              const ClientMemoryReader &reader,
                              const vibc::CrashData    &block,
                              const char               *guid,
                              const char               *logName,
                              const char               *dumpName);

    // Appends `length` bytes of the client at `address` to the file `fd`,
    // piece by piece.
    static void copyExtraData(int fd, const ClientMemoryReader &reader, std::uint32_t address, std::uint32_t length);

    // Writes the minidump file `dumpName` of the client.
    static void writeDump(const vibc::ClientInfo &client,
                          DWORD                   threadId,
                          std::uint32_t           exceptionPointers,
                          const char             *dumpName,
                          bool                    fullMemory);

    // The whole callback on a given reader (the server's form reads the
    // client's process).
    static void handleRequest(const vibc::ClientInfo &client, const ClientMemoryReader &reader);
};

}  // namespace crashmon
}  // namespace kvocrashmon

#endif
