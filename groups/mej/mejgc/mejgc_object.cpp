/*
 * Defines the two members with bodies; without an override, an object reports no script wrapper.
 */
#include <mejgc_object.h>

namespace mejgc {

Object::~Object() = default;

zukp::ScriptObject *Object::scriptObject() const
{
    return nullptr;
}

}  // namespace mejgc
