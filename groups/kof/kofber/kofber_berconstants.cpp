/*
 * Maps universal tag numbers to printed names and checks raw integers before they become enum
 * values. toString and isKnown each hold their own list of the numbers, so a new tag must be added
 * to both.
 */
#include <kofber_berconstants.h>

namespace kofber {

const char *BerUniversalTagNumber::toString(int number)
{
    switch (number) {
      case e_BOOL:           return "BOOL";
      case e_INT:            return "INT";
      case e_OCTET_STRING:   return "OCTET_STRING";
      case e_REAL:           return "REAL";
      case e_ENUMERATION:    return "ENUMERATION";
      case e_UTF8_STRING:    return "UTF8_STRING";
      case e_SEQUENCE:       return "SEQUENCE";
      case e_VISIBLE_STRING: return "VISIBLE_STRING";
    }
    return "(* UNKNOWN *)";
}

bool BerUniversalTagNumber::isKnown(int number)
{
    switch (number) {
      case e_BOOL: case e_INT: case e_OCTET_STRING: case e_REAL:
      case e_ENUMERATION: case e_UTF8_STRING: case e_SEQUENCE:
      case e_VISIBLE_STRING:
        return true;
    }
    return false;
}

int BerUniversalTagNumber::fromInt(Value *result, int number)
{
    // A refused number leaves `*result` as it was.
    if (!isKnown(number)) {
        return -1;
    }
    *result = Value(number);
    return 0;
}

}  // namespace kofber
