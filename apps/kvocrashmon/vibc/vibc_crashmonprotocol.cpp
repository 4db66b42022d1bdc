/*
 * Translates the three records shared by the crash monitor and its clients between host structs
 * and arrays of little-endian words, and judges whether a decoded request or reply is acceptable.
 * One word reader and one word writer serve the decoders and encoders, so both directions agree on
 * byte order. A decoder checks only the pointer and the exact size, so a receiver decodes first
 * and then asks the matching validity check. The crash-data block has no such check; its own
 * methods interpret the flags and cap the name length.
 */
#include <kvocrashmon/vibc/vibc_crashmonprotocol.h>

namespace kvocrashmon {
namespace vibc {

namespace {

// Fixed little-endian words, whatever the host's byte order.
std::uint32_t readWord(const unsigned char *at)
{
    // Each byte is widened before its shift; left as a promoted int, a top byte of 0x80 or more
    // shifted by 24 would reach the sign bit. The bytes 04 03 02 01 give 0x01020304, and reading
    // bytewise needs no alignment.
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

void writeWord(unsigned char *at, std::uint32_t value)
{
    // The narrowing casts keep the low eight bits, so 0xDEADBEEF goes out as EF BE AD DE.
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
    at[2] = static_cast<unsigned char>(value >> 16);
    at[3] = static_cast<unsigned char>(value >> 24);
}

}  // namespace

bool CrashData::wantsErrorLog() const
{
    return 0 != (flags & CrashMonProtocolUtil::k_FLAG_ERROR_LOG);
}

bool CrashData::wantsDump() const
{
    return 0 != (flags & (CrashMonProtocolUtil::k_FLAG_DUMP | CrashMonProtocolUtil::k_FLAG_FULL_MEMORY));
}

bool CrashData::wantsFullMemory() const
{
    return 0 != (flags & CrashMonProtocolUtil::k_FLAG_FULL_MEMORY);
}

std::uint32_t CrashData::usedBaseNameLength() const
{
    // The cap applies on use and not on decoding, so the block keeps the client's own number: 300
    // gives 244 here while the field stays 300.
    return baseNameLength < CrashMonProtocolUtil::k_MAX_BASE_NAME_LENGTH
               ? baseNameLength
               : CrashMonProtocolUtil::k_MAX_BASE_NAME_LENGTH;
}

int CrashMonProtocolUtil::decodeRequest(CrashMonRequest *result, const void *data, std::size_t size)
{
    // This must come before the reads, since readWord checks no bounds. On -1 the result is left
    // untouched.
    if (size != k_MESSAGE_SIZE || nullptr == data) {
        return -1;
    }
    const auto *bytes = static_cast<const unsigned char *>(data);
    result->version     = readWord(bytes + 0);
    result->tag         = readWord(bytes + 4);
    result->pid         = readWord(bytes + 8);
    result->crashData_p = readWord(bytes + 12);
    for (int i = 0; i < 3; ++i) {
        // The words sit at 16, 20 and 24, the last ending at byte 28. They are kept so that
        // encoding the request again gives the same bytes.
        result->reserved[i] = readWord(bytes + 16 + 4 * i);
    }
    return 0;
}

void CrashMonProtocolUtil::encodeRequest(unsigned char (&out)[k_MESSAGE_SIZE], const CrashMonRequest &request)
{
    writeWord(out + 0, request.version);
    writeWord(out + 4, request.tag);
    writeWord(out + 8, request.pid);
    writeWord(out + 12, request.crashData_p);
    for (int i = 0; i < 3; ++i) {
        writeWord(out + 16 + 4 * i, request.reserved[i]);
    }
}

bool CrashMonProtocolUtil::isValidRequest(const CrashMonRequest &request, std::uint32_t peerPid)
{
    // The test for 0 is needed beside the comparison: with a peerPid of 0, a request naming pid 0
    // would otherwise match.
    return k_VERSION == request.version && k_TAG_REGISTRATION == request.tag && 0 != request.pid &&
           request.pid == peerPid && 0 != request.crashData_p;
}

void CrashMonProtocolUtil::encodeReply(unsigned char (&out)[k_MESSAGE_SIZE], const CrashMonReply &reply)
{
    writeWord(out + 0, reply.version);
    writeWord(out + 4, reply.tag);
    writeWord(out + 8, reply.serverPid);
    writeWord(out + 12, reply.reserved);
    writeWord(out + 16, reply.dumpRequestedEvent);
    writeWord(out + 20, reply.dumpGeneratedEvent);
    writeWord(out + 24, reply.serverProcess);
}

int CrashMonProtocolUtil::decodeReply(CrashMonReply *result, const void *data, std::size_t size)
{
    if (size != k_MESSAGE_SIZE || nullptr == data) {
        return -1;
    }
    const auto *bytes          = static_cast<const unsigned char *>(data);
    result->version            = readWord(bytes + 0);
    result->tag                = readWord(bytes + 4);
    result->serverPid          = readWord(bytes + 8);
    result->reserved           = readWord(bytes + 12);
    result->dumpRequestedEvent = readWord(bytes + 16);
    result->dumpGeneratedEvent = readWord(bytes + 20);
    result->serverProcess      = readWord(bytes + 24);
    return 0;
}

bool CrashMonProtocolUtil::isValidReply(const CrashMonReply &reply)
{
    // Requests and replies have the same size, so the tag is what tells them apart. The pid and
    // handle words are not looked at.
    return k_VERSION == reply.version && k_TAG_REGISTRATION_REPLY == reply.tag;
}

int CrashMonProtocolUtil::decodeCrashData(CrashData *result, const void *data, std::size_t size)
{
    if (size != k_CRASH_DATA_SIZE || nullptr == data) {
        return -1;
    }
    const auto *bytes           = static_cast<const unsigned char *>(data);
    result->flags               = readWord(bytes + 0);
    result->threadId            = readWord(bytes + 4);
    // This and the other addresses are taken as plain numbers; nothing is followed here.
    result->d_exceptionPointers = readWord(bytes + 8);
    result->extraData1Address   = readWord(bytes + 12);
    result->extraData1Length    = readWord(bytes + 16);
    result->extraData2Address   = readWord(bytes + 20);
    result->extraData2Length    = readWord(bytes + 24);
    result->baseNameAddress     = readWord(bytes + 28);
    result->baseNameLength      = readWord(bytes + 32);
    return 0;
}

void CrashMonProtocolUtil::encodeCrashData(unsigned char (&out)[k_CRASH_DATA_SIZE], const CrashData &block)
{
    // The offsets mirror decodeCrashData. A new field has to be added to both and to
    // k_CRASH_DATA_SIZE, which is nine words of 4 bytes.
    writeWord(out + 0, block.flags);
    writeWord(out + 4, block.threadId);
    writeWord(out + 8, block.d_exceptionPointers);
    writeWord(out + 12, block.extraData1Address);
    writeWord(out + 16, block.extraData1Length);
    writeWord(out + 20, block.extraData2Address);
    writeWord(out + 24, block.extraData2Length);
    writeWord(out + 28, block.baseNameAddress);
    writeWord(out + 32, block.baseNameLength);
}

}  // namespace vibc
}  // namespace kvocrashmon
