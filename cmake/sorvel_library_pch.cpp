// Builds the standard headers' precompiled header that every package library
// reuses (cmake/SorvelBuildSpeed.cmake); the library itself is never linked.
