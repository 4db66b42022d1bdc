#include <mefs_obfuscatingformatter.h>

#include <mefs_memoutstream.h>
#include <mefs_obfuscationutil.h>

#include <kemma_localsequentialallocator.h>

#include <ostream>

namespace mefs {

ObfuscatingFormatter::ObfuscatingFormatter(const RecordFormatter &inner)
: d_inner(inner)
{
}

void ObfuscatingFormatter::operator()(std::ostream      &stream,
                                      const kivl_Record &record) const
{
    kemma::LocalSequentialAllocator<1024> scratch;
    MemOutStream text(&scratch);
    // The inner formatter sees a stream with the target's locale.
    text.imbue(stream.getloc());
    d_inner(text, record);
    ObfuscationUtil::obfuscate(stream, text.str());
    stream.flush();
}

}  // namespace mefs
