// Read by ThreadSanitizer builds only. The audio server's client library is not instrumented: it
// makes some of its mutexes lazily and publishes them through atomics the sanitizer cannot see, so
// every first lock of such a mutex from another thread reads as a race inside pa_mutex_lock itself.
extern "C" const char* __tsan_default_suppressions() { return "race:pa_mutex_lock\n"; }
