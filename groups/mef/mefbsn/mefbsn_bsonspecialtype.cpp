/*
 * Prints a special binary's record, the subtype widened to unsigned so that it appears as 148, not
 * a character.
 */
#include <mefbsn_bsonspecialtype.h>

#include <ostream>

namespace mefbsn {

std::ostream &operator<<(std::ostream &stream, const BsonSpecialType &value)
{
    return stream << "[ subtype = " << unsigned(value.subtype)
                  << " offset = " << value.offset
                  << " length = " << value.length << " ]";
}

}  // namespace mefbsn
