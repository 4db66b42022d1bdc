#include <konm_sequenceutil.h>

#include <kemb_bitstringutil.h>

void konm_SequenceUtil::growNullBits(std::pmr::vector<std::uint32_t> *nullBits,
                                     int                              length)
{
    const int words = wordsFor(length);
    if (words > int(nullBits->size())) {
        nullBits->resize(words, 0);
    }
}

void konm_SequenceUtil::insertBits(std::uint32_t *bits,
                                   int            length,
                                   int            index,
                                   int            count,
                                   bool           value)
{
    if (count == 1 && index == length) {
        // One item appended (a decoder growing a table row by row): no
        // bits move.
        const std::uint32_t mask = std::uint32_t(1) << (index % 32);
        bits[index / 32] = value ? (bits[index / 32] | mask)
                                 : (bits[index / 32] & ~mask);
        return;
    }
    kemb::BitstringUtil::copyBackward(bits, index + count, bits, index,
                                      length - index);
    kemb::BitstringUtil::assign(bits, index, value, count);
}

void konm_SequenceUtil::removeBits(std::uint32_t *bits,
                                   int            length,
                                   int            index,
                                   int            count)
{
    kemb::BitstringUtil::copy(bits, index, bits, index + count,
                              length - index - count);
    kemb::BitstringUtil::assign(bits, length - count, false, count);
}
