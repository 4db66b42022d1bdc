/*
 * Turns ciphertext from a derived class into a readable and, for the ECB kinds, seekable stream of
 * plaintext. The derived constructor calls `probe`, which decrypts the tail to learn size and
 * padding, and then rewinds the source. `underflow` pulls chunks through the decrypter into
 * `d_output`, which backs the get area. Seeks place the source on a block boundary, restart the
 * decrypter and discard characters up to the target. Source position, decrypter state, get area
 * and `d_position` must therefore change together.
 */
#include <nire_aesdecryptbufbase.h>

#include <nire_cipherutil.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>

namespace nire {
namespace {

const int            k_CHUNK = 4096;
const std::streamoff k_BLOCK = 16;  // the seekable kinds' block

// ECB blocks decrypt independently, so reading can start at any block. CBC needs the preceding
// block and RC4 its key stream from the beginning.
bool isSeekable(std::uint32_t kind)
{
    return epht::EncryptionScheme::k_AES_256_ECB == kind
        || epht::EncryptionScheme::k_AES_128_ECB == kind;
}

int tailLength(std::uint32_t kind)
{
    switch (kind) {
    case epht::EncryptionScheme::k_AES_256_ECB:
    case epht::EncryptionScheme::k_AES_128_ECB: return 16;
    // The block before the last is the last one's initialisation vector.
    case epht::EncryptionScheme::k_AES_256_CBC: return 32;
    case epht::EncryptionScheme::k_RC4: return 1;
    // With no tail to read, `probe` reports size 0 for such a kind if the source can tell its
    // position.
    default: return 0;
    }
}

}  // namespace

// `d_output` starts with one byte so that the get area has a real address. The block size is at
// least 1, which keeps it usable as a divisor and as extra room.
AesDecryptBufBase::AesDecryptBufBase(const epht::EncryptionScheme &scheme,
                                     kyrma::Allocator             *allocator)
: d_scheme(scheme, allocator)
, d_decrypter(d_scheme, 0, 0, allocator)
, d_extraRoom(1)
, d_chunk(k_CHUNK, 0, kyrma::DefaultAllocator::orDefault(allocator))
, d_output(1, 0, kyrma::DefaultAllocator::orDefault(allocator))
, d_endOfData(false)
, d_position(0)
, d_padding(0)
, d_size(0)
, d_blockSize(std::max(CipherUtil::blockSizeForKind(scheme.kind()), 1))
{
    emptyGetArea();
}

AesDecryptBufBase::~AesDecryptBufBase() = default;

// For 40 bytes in a 48-byte CBC file the tail starts at 16, and its 32 bytes decrypt to 24. The
// padding is then 32 - 24 = 8 and the size 16 + 24 = 40. The tail's first block comes out as
// garbage, but only its length matters.
bool AesDecryptBufBase::probe(bool shortReadIsOneBlock, bool retryOneBlock)
{
    int n = tailLength(d_scheme.kind());
    if (seekSource(-n, std::ios_base::end) < 0 && retryOneBlock
        && epht::EncryptionScheme::k_AES_256_CBC == d_scheme.kind()) {
        n = 16;
        seekSource(-n, std::ios_base::end);
    }
    // Asked separately because the seek above may have failed on a short file, which is then read
    // from wherever the source stands.
    const std::streamoff start = seekSource(0, std::ios_base::cur);
    unsigned char        tail[32] = {};
    const int            got = n > 0 ? readSource(tail, n) : 0;
    if (got <= 0 || start < 0) {
        // Nothing to read is an empty content of size 0; a failed read or an unknown position is
        // -1.
        d_size    = got < 0 || start < 0 ? -1 : 0;
        d_padding = 0;
        return d_size == 0;
    }
    if (d_blockSize > 1 && (start + got) % d_blockSize != 0) {
        // A block cipher's file is whole blocks: a cut one cannot decrypt,
        // even when its last bytes happen to end in valid padding.
        d_size    = -1;
        d_padding = 0;
        return false;
    }
    if (got < n && shortReadIsOneBlock) {
        // Otherwise the missing block would be counted as 16 bytes of padding below.
        n = 16;
    }
    std::pmr::vector<unsigned char> plain(d_chunk.get_allocator());
    if (0 != EvpDecrypter::decryptAll(tail, std::size_t(std::min(got, n)),
                                      &plain, d_scheme,
                                      int(d_scheme.key().size()))) {
        d_size = -1;
        return false;
    }
    d_padding = n - int(plain.size());
    d_size    = start + std::streamoff(plain.size());
    return true;
}

void AesDecryptBufBase::emptyGetArea()
{
    char *start = reinterpret_cast<char *>(d_output.data());
    setg(start, start, start);
}

// Never shrinks. Resizing can move the storage, so the get area is reset before old pointers can
// be used.
void AesDecryptBufBase::growOutput(std::size_t size)
{
    if (d_output.size() < size) {
        d_output.resize(size);
    }
    emptyGetArea();
}

// Loops until a chunk yields plaintext or the data ends. A short chunk is the last one and
// triggers `finalize`; if that fails, what `update` made of the same chunk is dropped too.
AesDecryptBufBase::int_type AesDecryptBufBase::underflow()
{
    if (gptr() < egptr()) {
        return traits_type::to_int_type(*gptr());
    }
    if (d_endOfData) {
        return traits_type::eof();
    }
    int produced = 0;
    for (;;) {
        const int got = readSource(d_chunk.data(), k_CHUNK);
        if (got < 0) {
            d_endOfData = true;
            return traits_type::eof();
        }
        // The decrypter may release a block held back from the previous chunk on top of this one.
        growOutput(std::size_t(got) + d_blockSize + d_extraRoom);
        produced = d_decrypter.update(d_output.data(), d_chunk.data(),
                                      std::size_t(got));
        if (produced < 0) {
            d_endOfData = true;
            return traits_type::eof();
        }
        if (got < k_CHUNK) {
            d_endOfData = true;
            // `resize` keeps the bytes `update` has already written; the final block goes right
            // behind them.
            growOutput(d_output.size() + d_blockSize);
            const int last = d_decrypter.finalize(d_output.data() + produced);
            if (last < 0) {
                return traits_type::eof();
            }
            produced += last;
            if (0 == produced) {
                return traits_type::eof();
            }
            break;
        }
        if (produced > 0) {
            break;
        }
        // The library held the whole chunk back: read on.
    }
    // `d_position` is the plaintext offset of the get area's end, not of the next character.
    d_position += produced;
    char *start = reinterpret_cast<char *>(d_output.data());
    setg(start, start, start + produced);
    return traits_type::to_int_type(*start);
}

AesDecryptBufBase::pos_type
AesDecryptBufBase::seekoff(off_type                offset,
                           std::ios_base::seekdir  direction,
                           std::ios_base::openmode which)
{
    if (!isSeekable(d_scheme.kind()) || !(which & std::ios_base::in)) {
        return pos_type(off_type(-1));
    }
    if (std::ios_base::cur == direction) {
        const std::streamoff available = egptr() - gptr();
        // With 4080 bytes delivered and 4000 of them unread, the reader stands at 80.
        const std::streamoff current   = d_position - available;
        if (0 == offset) {
            return pos_type(current);
        }
        // A move inside the get area needs neither the source nor the decrypter.
        if (offset >= -(gptr() - eback()) && offset < available) {
            gbump(int(offset));
            return pos_type(current + offset);
        }
        return pos_type(seekAbsolute(current + offset));
    }
    if (std::ios_base::end == direction) {
        if (offset < 0) {
            return pos_type(seekFromEnd(offset));
        }
        const std::streamoff end = seekSource(0, std::ios_base::end);
        if (end < 0) {
            return pos_type(off_type(-1));
        }
        emptyGetArea();
        d_decrypter.reset();
        d_position = end - d_padding;
        // A positive offset also moves to the end but is answered with -1.
        return pos_type(0 == offset ? d_position : off_type(-1));
    }
    return pos_type(seekAbsolute(offset));
}

AesDecryptBufBase::pos_type
AesDecryptBufBase::seekpos(pos_type position, std::ios_base::openmode which)
{
    return seekoff(off_type(position), std::ios_base::beg, which);
}

// Plaintext and ciphertext offsets agree, as the file has no header. Target 35 seeks to 32 and
// discards 3 characters; a negative target becomes 0.
std::streamoff AesDecryptBufBase::seekAbsolute(std::streamoff target)
{
    if (target < 0) {
        target = 0;
    }
    const std::streamoff skip = target % k_BLOCK;
    if (seekSource(target - skip, std::ios_base::beg) < 0) {
        return -1;
    }
    return restartAt(target - skip, skip) < 0 ? -1 : target;
}

// The end of the source includes the padding. With 48 bytes and 8 of padding, offset -5 seeks 13
// before the end to 35, which is 40 - 5. Going back beyond the start fails here instead of
// becoming 0.
std::streamoff AesDecryptBufBase::seekFromEnd(std::streamoff offset)
{
    const std::streamoff target =
        seekSource(offset - d_padding, std::ios_base::end);
    if (target < 0) {
        return -1;
    }
    const std::streamoff skip = target % k_BLOCK;
    if (skip && seekSource(target - skip, std::ios_base::beg) < 0) {
        return -1;
    }
    return restartAt(target - skip, skip) < 0 ? -1 : target;
}

// The source must already stand at `blockStart`. Resetting the decrypter discards a block held
// from the old position, and the emptied get area makes `underflow` read anew. Fails when the
// content ends before `skip` characters are consumed.
std::streamoff AesDecryptBufBase::restartAt(std::streamoff blockStart,
                                            std::streamoff skip)
{
    d_decrypter.reset();
    d_endOfData = false;
    d_position  = blockStart;
    emptyGetArea();
    while (skip > 0) {
        if (traits_type::eq_int_type(underflow(), traits_type::eof())) {
            return -1;
        }
        const std::streamoff available = egptr() - gptr();
        const std::streamoff step      = std::min(available, skip);
        gbump(int(step));
        skip -= step;
    }
    return 0;
}

}  // namespace nire
