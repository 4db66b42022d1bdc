#ifndef INCLUDED_KYRS_STATICTLS
#define INCLUDED_KYRS_STATICTLS

// Declares a per-thread variable for state read on hot paths: constant
// initialised, at an offset from the thread pointer fixed when the program
// is linked.
//
//   KYRS_STATIC_TLS int t_depth = 0;
//   struct Router { static inline KYRS_STATIC_TLS const void *s_current = nullptr; };
//
// The libraries are position-independent, where the default model reaches
// a thread-local through `__tls_get_addr`: the linker relaxes that away in
// a program, but only after the compiler took it for a call, so that code
// reading one kept its values in saved registers around every read.  Here
// a read is one instruction (`%fs:offset`), with no register held for the
// offset either, as the "initial-exec" model would.
//
// Only for code linked into programs: the libraries are static and no
// shared library links them (a library that did would fail to link, not
// misbehave).  The variable must be constant initialised (`constinit` is
// part of the macro, so that a dynamic initialiser does not compile); one
// with a destructor still passes the thread's guard on its first use.

#define KYRS_STATIC_TLS __attribute__((tls_model("local-exec"))) constinit thread_local

#endif
