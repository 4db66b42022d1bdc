/*
 * Shifts packed null bits when items enter or leave a sequence: an overlapping bit copy first,
 * then an assignment over the vacated range.
 */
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
    // The backward copy suits a destination above an overlapping source. Assigning first would
    // overwrite bits still to be moved.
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
    // For length 6, index 0 and count 2, bits 2..5 land in 0..3 and bits 4..5 are cleared.
    kemb::BitstringUtil::assign(bits, length - count, false, count);
}
