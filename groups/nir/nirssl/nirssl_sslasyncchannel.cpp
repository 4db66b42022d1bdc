#include <nirssl_sslasyncchannel.h>

#include <kivl_logstream.h>

#include <openssl/ssl.h>

#include <atomic>

namespace nirssl {
namespace {

KIVL_LOG_SET_CATEGORY("nirssl.SslAsyncChannel");

std::atomic<int> s_asyncChannelIndex{-1};

}  // close unnamed namespace

int SslAsyncChannel::setAsyncChannelIndex()
{
    // The name is only a label for the library's diagnostics.
    static char label[] = "SslAsyncChannel";
    const int   index   = SSL_get_ex_new_index(0, label, nullptr, nullptr, nullptr);
    if (-1 == index) {
        KIVL_LOG_ERROR << "Failed to get index for SSL application specific data";
        return -1;
    }
    s_asyncChannelIndex.store(index);
    return 0;
}

int SslAsyncChannel::asyncChannelIndex()
{
    return s_asyncChannelIndex.load();
}

}  // namespace nirssl
