/*
 * Checks at compile time that both buffer descriptors match the platform's `struct iovec` in size
 * and field offsets; a mismatch stops the build instead of letting system calls misread addresses
 * or lengths.
 */
#include <kuqso_iobuffer.h>

#include <sys/uio.h>

#include <cstddef>

// The descriptors are passed to readv and sendmsg as `struct iovec` arrays.
static_assert(sizeof(kuqso_IoBuffer) == sizeof(struct iovec));
static_assert(sizeof(kuqso_ConstIoBuffer) == sizeof(struct iovec));
static_assert(offsetof(kuqso_IoBuffer, d_buffer_p) ==
              offsetof(struct iovec, iov_base));
static_assert(offsetof(kuqso_IoBuffer, d_length) ==
              offsetof(struct iovec, iov_len));
static_assert(offsetof(kuqso_ConstIoBuffer, d_buffer_p) ==
              offsetof(struct iovec, iov_base));
static_assert(offsetof(kuqso_ConstIoBuffer, d_length) ==
              offsetof(struct iovec, iov_len));
