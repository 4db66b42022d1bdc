#include <kemcc_asymmetricfence.h>

#if defined(__linux__)
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace kemcc {
namespace {

#if defined(__linux__) && defined(SYS_membarrier)
long membarrier(int command)
{
    return syscall(SYS_membarrier, command, 0, 0);
}

// Registers the process for private expedited barriers: true when the
// system offers them and accepted the registration.
bool registerExpedited()
{
    const long commands = membarrier(MEMBARRIER_CMD_QUERY);
    if (commands < 0 || !(commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED)) {
        return false;
    }
    return membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
}
#else
bool registerExpedited()
{
    return false;
}
#endif

}  // close unnamed namespace

std::atomic<bool> AsymmetricFence::s_expedited{false};
std::atomic<bool> AsymmetricFence::s_registered{false};

void AsymmetricFence::prepare()
{
    // A function-local static: one registration, and every caller returns
    // after it.
    static const bool expedited = [] {
        const bool registered = registerExpedited();
        s_registered.store(registered, std::memory_order_relaxed);
        s_expedited.store(registered, std::memory_order_relaxed);
        return registered;
    }();
    (void)expedited;
}

void AsymmetricFence::forceReadModifyWrite(bool force)
{
    prepare();
    s_expedited.store(!force && s_registered.load(std::memory_order_relaxed),
                      std::memory_order_relaxed);
}

void AsymmetricFence::heavy(std::atomic<int> *word)
{
#if defined(__linux__) && defined(SYS_membarrier)
    if (s_expedited.load(std::memory_order_relaxed)) {
        // Registered: the command cannot fail, and the kernel fences the
        // calling thread on entry and on return as well.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        return;
    }
#endif
    word->fetch_add(0, std::memory_order_seq_cst);
}

}  // namespace kemcc
