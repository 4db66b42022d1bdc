#include <wybp_flatview.h>

#include <kuwb_blob.h>

namespace wybp {

FlatView::FlatView(const kuwb::Blob &blob)
{
    const int buffers = blob.numDataBuffers();
    if (buffers > 0) {
        d_data_p = reinterpret_cast<const unsigned char *>(blob.buffer(0).data());
        d_length = buffers == 1 ? blob.lastDataBufferLength()
                                : blob.buffer(0).size();
    }
}

}  // namespace wybp
