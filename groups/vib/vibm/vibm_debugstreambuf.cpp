#include <vibm_debugstreambuf.h>

#include <winbase_debugoutput.h>

namespace vibm {

DebugStreamBuf::DebugStreamBuf()
{
    setp(d_buffer, d_buffer + k_BUFFER_SIZE - 1);
}

DebugStreamBuf::int_type DebugStreamBuf::overflow(int_type ch)
{
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
        // The put area ends one byte before the buffer's end: room for it.
        *pptr() = traits_type::to_char_type(ch);
        pbump(1);
    }
    sync();
    return ch;
}

int DebugStreamBuf::sync()
{
    if (pptr() > pbase()) {
        *pptr() = '\0';  // the text ends where the pending characters do
        OutputDebugStringA(pbase());
        setp(d_buffer, d_buffer + k_BUFFER_SIZE - 1);
    }
    return 0;
}

}  // namespace vibm
