#ifndef INCLUDED_KOFBER_BERUTIL
#define INCLUDED_KOFBER_BERUTIL

// The octet-level pieces of BER that the encoder and decoder put together:
// identifier octets, length octets, end-of-contents octets, and the length
// and contents octets of every scalar the codecs carry (integers, boolean,
// char, REAL, strings, byte vectors, decimal64 and the six date and time
// types).  Writing goes to a stream buffer's put area and reading comes
// from its get area, one octet at a time.
//
// Every function returns 0 for success and -1 for failure (a refused or
// short write or read, or a value rule); nothing logs.  Readers of contents
// take the contents length already read (-1, the indefinite length, fails
// for every scalar).  Strings and byte vectors grow in bounded pieces as
// octets arrive, so that a length announced by a few input octets cannot
// make them allocate more than the input holds.
//
// Stateless; the stream buffers belong to the caller.
//
//   kofber::BerUtil::putIdentifierOctets(sb, kofber::BerConstants::e_CONTEXT,
//                                        kofber::BerConstants::e_PRIMITIVE, 0);
//   kofber::BerUtil::putValue(sb, 128);          // 02 00 80

#include <kofber_berconstants.h>
#include <kofber_bertypeutil.h>

#include <cstdint>
#include <streambuf>
#include <string>
#include <type_traits>
#include <vector>

namespace kemdfp {
class Decimal_Type64;
using Decimal64 = Decimal_Type64;
}  // namespace kemdfp

namespace kofber {

class BerEncoderOptions;

struct BerUtil {
    // Identifiers, lengths, end of contents

    // The identifier of (`tagClass`, `tagType`, `tagNumber`): one octet up
    // to 30, else the high-tag-number form; a negative number fails.
    static int putIdentifierOctets(std::streambuf *streamBuffer,
                                   int             tagClass,
                                   int             tagType,
                                   int             tagNumber);

    // The shortest definite length octets; a negative length fails.
    static int putLength(std::streambuf *streamBuffer, int length);
    static int putIndefiniteLengthOctet(std::streambuf *streamBuffer);
    static int putEndOfContentOctets(std::streambuf *streamBuffer);

    // Reads an identifier (at most 5 continuation octets), adding every
    // octet read to `*consumed`.
    static int getIdentifierOctets(std::streambuf *streamBuffer,
                                   int            *tagClass,
                                   int            *tagType,
                                   int            *tagNumber,
                                   int            *consumed);

    // Reads a length: -1 for the indefinite form, 1 to 4 long-form octets
    // otherwise; a value above 2^31 - 1 fails (it would read as negative).
    // `*consumed` grows by every octet once the length is complete.
    static int getLength(std::streambuf *streamBuffer,
                         int            *length,
                         int            *consumed);

    // Reads the octets 00 00; `*consumed` grows by 2.
    static int getEndOfContentOctets(std::streambuf *streamBuffer,
                                     int            *consumed);

    // Writing length and contents octets

    static int putValue(std::streambuf *streamBuffer, bool value);
    static int putValue(std::streambuf *streamBuffer, char value);
    static int putValue(std::streambuf *streamBuffer, signed char value);
    static int putValue(std::streambuf *streamBuffer, unsigned char value);
    static int putValue(std::streambuf *streamBuffer, short value);
    static int putValue(std::streambuf *streamBuffer, unsigned short value);
    static int putValue(std::streambuf *streamBuffer, int value);
    static int putValue(std::streambuf *streamBuffer, unsigned int value);
    static int putValue(std::streambuf *streamBuffer, long value);
    static int putValue(std::streambuf *streamBuffer, unsigned long value);
    static int putValue(std::streambuf *streamBuffer, long long value);
    static int putValue(std::streambuf *streamBuffer,
                        unsigned long long value);
    static int putValue(std::streambuf *streamBuffer, float value);
    static int putValue(std::streambuf *streamBuffer, double value);
    static int putValue(std::streambuf *streamBuffer, kemdfp::Decimal64 value);
    static int putValue(std::streambuf *streamBuffer,
                        const char     *data,
                        int             length);
    template <class TRAITS, class ALLOC>
    static int putValue(std::streambuf                                 *sb,
                        const std::basic_string<char, TRAITS, ALLOC> &value)
    {
        return putStringValue(sb, value.data(), value.size());
    }
    template <class ALLOC>
    static int putValue(std::streambuf *sb, const std::vector<char, ALLOC> &v)
    {
        return putStringValue(sb, v.data(), v.size());
    }

    // Date and time types: binary when `options` asks for it, else ISO 8601
    // text at the options' precision (6 without options).  An invalid
    // value fails before any octet is written.
    static int putValue(std::streambuf          *streamBuffer,
                        const kemt::Date        &value,
                        const BerEncoderOptions *options);
    static int putValue(std::streambuf          *streamBuffer,
                        const kemt::Time        &value,
                        const BerEncoderOptions *options);
    static int putValue(std::streambuf          *streamBuffer,
                        const kemt::Datetime    &value,
                        const BerEncoderOptions *options);
    static int putValue(std::streambuf          *streamBuffer,
                        const kemt::DateTz      &value,
                        const BerEncoderOptions *options);
    static int putValue(std::streambuf          *streamBuffer,
                        const kemt::TimeTz      &value,
                        const BerEncoderOptions *options);
    static int putValue(std::streambuf          *streamBuffer,
                        const kemt::DatetimeTz  &value,
                        const BerEncoderOptions *options);

    // Reading contents octets of `length` octets

    static int getValue(std::streambuf *streamBuffer, bool *value, int length);
    static int getValue(std::streambuf *streamBuffer, char *value, int length);
    static int getValue(std::streambuf *sb, signed char *value, int length);
    static int getValue(std::streambuf *sb, unsigned char *value, int length);
    static int getValue(std::streambuf *sb, short *value, int length);
    static int getValue(std::streambuf *sb, unsigned short *value, int length);
    static int getValue(std::streambuf *sb, int *value, int length);
    static int getValue(std::streambuf *sb, unsigned int *value, int length);
    static int getValue(std::streambuf *sb, long *value, int length);
    static int getValue(std::streambuf *sb, unsigned long *value, int length);
    static int getValue(std::streambuf *sb, long long *value, int length);
    static int getValue(std::streambuf     *sb,
                        unsigned long long *value,
                        int                 length);
    static int getValue(std::streambuf *sb, float *value, int length);
    static int getValue(std::streambuf *sb, double *value, int length);
    static int getValue(std::streambuf    *sb,
                        kemdfp::Decimal64 *value,
                        int                length);
    static int getValue(std::streambuf *sb, kemt::Date *value, int length);
    static int getValue(std::streambuf *sb, kemt::Time *value, int length);
    static int getValue(std::streambuf *sb, kemt::Datetime *value, int length);
    static int getValue(std::streambuf *sb, kemt::DateTz *value, int length);
    static int getValue(std::streambuf *sb, kemt::TimeTz *value, int length);
    static int getValue(std::streambuf   *sb,
                        kemt::DatetimeTz *value,
                        int               length);

    // A string: a length of 0 leaves `*value` untouched; exactly `length`
    // octets are read, in bounded pieces.
    template <class TRAITS, class ALLOC>
    static int getValue(std::streambuf                           *sb,
                        std::basic_string<char, TRAITS, ALLOC> *value,
                        int                                       length)
    {
        return getBytes(sb, value, length);
    }

    // The bytes of a byte vector, as for strings.
    template <class ALLOC>
    static int getValue(std::streambuf           *sb,
                        std::vector<char, ALLOC> *value,
                        int                       length)
    {
        return getBytes(sb, value, length);
    }

    // Reads a 16-bit integer (the same rule as `getValue` for short).
    static int getShortValue(std::streambuf *sb, short *value, int length)
    {
        return getValue(sb, value, length);
    }

    // Building blocks

    // The contents octets of a signed (minimal two's complement) integer
    // and their count, written without a length.
    static int numSignedOctets(long long value);
    static int putSignedOctets(std::streambuf *sb, long long value, int n);

    // Reads `length` (1 to 8) octets as a signed big-endian integer.
    static int getSignedOctets(std::streambuf *sb,
                               long long      *value,
                               int             length);

  private:
    static int putStringValue(std::streambuf *sb,
                              const char     *data,
                              std::size_t     length);
    static int putSigned(std::streambuf *sb, long long value);
    static int putUnsigned(std::streambuf *sb, unsigned long long value);
    static int getSigned(std::streambuf *sb,
                         long long      *value,
                         int             length,
                         int             width);
    static int getUnsigned(std::streambuf     *sb,
                           unsigned long long *value,
                           int                 length,
                           int                 width);

    // Reads `length` octets into `*target`, growing it piece by piece.
    template <class CONTAINER>
    static int getBytes(std::streambuf *sb, CONTAINER *target, int length)
    {
        if (length < 0) {
            return -1;
        }
        if (length == 0) {
            return 0;
        }
        constexpr int k_PIECE = 65536;
        target->clear();
        int remaining = length;
        while (remaining > 0) {
            const int         piece = remaining < k_PIECE ? remaining : k_PIECE;
            const std::size_t old   = target->size();
            target->resize(old + piece);
            const std::streamsize got = sb->sgetn(target->data() + old, piece);
            if (got != piece) {
                target->resize(old + (got > 0 ? std::size_t(got) : 0));
                return -1;
            }
            remaining -= piece;
        }
        return 0;
    }
};

}  // namespace kofber

#endif
