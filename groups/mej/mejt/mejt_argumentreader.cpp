#include <mejt_argumentreader.h>

#include <zuku_argumentconverter.h>

#include <kemd_datum.h>

namespace mejt {

zuku::Reader ArgumentReader::read(int                index,
                                  const kemd::Datum &argument,
                                  kyrma::Allocator  *allocator)
{
    // The binding layer's reader argument puts the path, which the reader
    // and the errors it raises refer to, on `allocator` (the call's arena):
    // nothing of it may live on a shorter-lived buffer.
    alignas(zuku::Reader) unsigned char storage[sizeof(zuku::Reader)];
    zuku::Reader *converted = zuku::ArgumentConverter<zuku::Reader>::convert(
                                          storage, index, &argument, allocator);
    const zuku::Reader reader(*converted);
    converted->~Reader();
    return reader;
}

}  // namespace mejt
