// A library that joins the program's request router as a peer, as a
// library loaded into Sorvel would: it finds the program's four entry
// points with dlsym in the global scope (never by linking to them) and
// passes its own receive function.  It knows nothing of routing messages:
// the test hands it the bytes to send, and it hands the test what it
// receives, flattened, with the number of scatter elements.

#include <dlfcn.h>

#include <string>

namespace {

typedef void (*Receive)(const char *const *, const int *, int);
typedef int (*Setup)();
typedef void (*Emp)(const char *const *, const int *, int, Receive);
typedef void (*Send)(const char *const *, const int *, int, Receive);
typedef void (*Stop)(Receive);
typedef void (*Sink)(const char *data, int length, int elements);

Setup s_setup = nullptr;
Emp   s_emp   = nullptr;
Send  s_send  = nullptr;
Stop  s_stop  = nullptr;
Sink  s_sink  = nullptr;

void receive(const char *const *buffers, const int *lengths, int count)
{
    std::string bytes;
    for (int i = 0; i < count; ++i) {
        bytes.append(buffers[i], std::size_t(lengths[i]));
    }
    if (s_sink) {
        s_sink(bytes.data(), int(bytes.size()), count);
    }
}

// The bytes in pieces of 8: the program must read a real scatter list.
void scatter(const char *data, int length, void (*call)(const char *const *, const int *, int))
{
    const char *buffers[64];
    int         lengths[64];
    int         count = 0;
    for (int at = 0; at < length && count < 64; at += 8, ++count) {
        buffers[count] = data + at;
        lengths[count] = length - at < 8 ? length - at : 8;
    }
    call(buffers, lengths, count);
}

}  // namespace

extern "C" {

// How many of the four entry points were found.
int testpeer_find()
{
    s_setup = reinterpret_cast<Setup>(::dlsym(RTLD_DEFAULT, "lakr_dll_setup"));
    s_emp   = reinterpret_cast<Emp>(::dlsym(RTLD_DEFAULT, "lakr_dll_emp"));
    s_send  = reinterpret_cast<Send>(::dlsym(RTLD_DEFAULT, "lakr_dll_sendMessage"));
    s_stop  = reinterpret_cast<Stop>(::dlsym(RTLD_DEFAULT, "lakr_dll_stop"));
    return (s_setup != nullptr) + (s_emp != nullptr) + (s_send != nullptr) + (s_stop != nullptr);
}

void testpeer_setSink(Sink sink) { s_sink = sink; }

int testpeer_setup() { return s_setup(); }

void testpeer_connect(const char *message, int length)
{
    scatter(message, length, [](const char *const *b, const int *l, int n) { s_emp(b, l, n, &receive); });
}

void testpeer_send(const char *message, int length)
{
    scatter(message, length, [](const char *const *b, const int *l, int n) { s_send(b, l, n, &receive); });
}

void testpeer_stop() { s_stop(&receive); }

}  // extern "C"
