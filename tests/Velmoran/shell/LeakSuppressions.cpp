// The font library under the toolkit keeps its caches for the life of the process; the leak checker of
// the address-sanitizer build is told so, and still reports any other leak.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
