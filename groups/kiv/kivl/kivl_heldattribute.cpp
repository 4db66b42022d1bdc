/*
 * Compares and prints through a temporary kivl_Attribute built from the held name and value on
 * each call, so equality and text format are those of kivl_Attribute itself.
 */
#include <kivl_heldattribute.h>

#include <kivl_attribute.h>

#include <kemb_printutil.h>

#include <ostream>

bool kivl_HeldAttribute::hasValue(const kivl_Attribute &attribute) const
{
    return attribute == kivl_Attribute(d_name_p, d_value);
}

std::ostream &kivl_HeldAttribute::print(std::ostream &stream,
                                        int           level,
                                        int           spacesPerLevel) const
{
    kemb::PrintUtil::indent(stream, level, spacesPerLevel);
    stream << "[ ";
    kivl_Attribute(d_name_p, d_value).print(stream);
    stream << ' ' << ']' << (spacesPerLevel >= 0 ? '\n' : ' ');
    return stream;
}
