/*
 * Gives the abstract buffer protocol's virtual destructor its out-of-line definition.
 */
#include <kivl_recordbuffer.h>

kivl_RecordBuffer::~kivl_RecordBuffer() = default;
