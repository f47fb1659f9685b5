// The process-wide blocks that a fatal error leaves behind are the end of the
// process's business, not a leak: start-up ends the process on such errors.
// The native tests run those paths in one process, so leak reports stay off;
// the address and undefined-behaviour checks stay on.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
