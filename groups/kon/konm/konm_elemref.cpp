/*
 * Reads, prints and assigns one element through its descriptor; the reading methods test for a
 * missing descriptor first, so they also work on an unbound reference.
 */
#include <konm_elemref.h>

#include <konm_descriptor.h>
#include <konm_elemtype.h>

#include <kyrs_assert.h>

#include <ostream>

int konm_ConstElemRef::type() const
{
    return d_descriptor_p ? d_descriptor_p->type() : konm_ElemType::VOID;
}

bool konm_ConstElemRef::isBound() const
{
    return d_descriptor_p && d_descriptor_p->type() != konm_ElemType::VOID;
}

std::ostream &konm_ConstElemRef::print(std::ostream &stream) const
{
    if (!isBound()) {
        stream << "unbound";
    }
    else if (isNull()) {
        stream << "NULL";
    }
    else {
        d_descriptor_p->print(d_data_p, stream, 0, -1);
    }
    return stream;
}

void konm_ElemRef::replaceValue(const konm_ConstElemRef &source) const
{
    KYRS_ASSERT(d_descriptor_p && d_descriptor_p->d_assign);
    KYRS_ASSERT(!source.descriptor()
                || source.descriptor()->type() == d_descriptor_p->type());
    // The value is assigned even when the source is null; a source without a null word then clears
    // this element's bit.
    d_descriptor_p->assign(d_data_p, source.data());
    setNullBit(source.isNull());
}
