// What the sanitizers must be told about the libraries this program uses
// that come from Debian uninstrumented. A process has one set of these
// hooks, so they live here, and common/CMakeLists.txt makes every program
// link this file in sanitizer builds (nothing calls it but the runtime).

// The symbol the link asks for to bring this file in: the hooks' own names
// would not, as the sanitizer runtimes define weak defaults of them.
extern "C" const int pallix_sanitizer_hooks = 1;
#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer cannot see the synchronisation inside uninstrumented
// libraries and reports their own memory accesses as races: cpp-httplib's
// connection threads, Pango, which has fontconfig load its configuration on
// a thread of its own and waits for it with GLib's mutexes, and Cairo and
// HarfBuzz, whose shared caches (freed pools, language tags) several
// threads drawing on canvases of their own reach through atomic operations.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libcpp-httplib.so\n"
         "race:libfontconfig.so\n"
         "race:libpangoft2-1.0.so\n"
         "race:libglib-2.0.so\n"
         "race:libcairo.so\n"
         "race:libharfbuzz.so\n";
}
#endif

#if defined(__SANITIZE_ADDRESS__)
// Fontconfig and Pango keep their font caches (patterns, font sets, each
// thread's default font map) for the life of the process and never free
// them.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libpango-1.0.so\n"
         "leak:libpangoft2-1.0.so\n"
         "leak:libpangocairo-1.0.so\n";
}
#endif
