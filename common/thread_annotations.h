// Lock rules the compiler checks: clang's thread-safety analysis reads these
// attributes (build with -Wthread-safety); other compilers see nothing. A
// member written `GUARDED_BY(mu_)` may be read or written only while `mu_` is
// held; a function marked `REQUIRES(mu_)` is called with it held and one
// marked `EXCLUDES(mu_)` without; `ACQUIRED_BEFORE` states a lock order once,
// where the locks are declared.
//
//   Mutex mu_;
//   int count_ GUARDED_BY(mu_) = 0;
//   void bump() REQUIRES(mu_) { ++count_; }
#pragma once

#if defined(__clang__)
#define PALLIX_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define PALLIX_THREAD_ATTRIBUTE(x)
#endif

// A class whose objects are locks (its argument names the kind: "mutex").
#define CAPABILITY(x) PALLIX_THREAD_ATTRIBUTE(capability(x))
// A class that takes a lock for the scope of its objects.
#define SCOPED_CAPABILITY PALLIX_THREAD_ATTRIBUTE(scoped_lockable)

// Data read or written only under the lock; for a pointer, PT_ guards what it
// points to.
#define GUARDED_BY(x) PALLIX_THREAD_ATTRIBUTE(guarded_by(x))
#define PT_GUARDED_BY(x) PALLIX_THREAD_ATTRIBUTE(pt_guarded_by(x))

// Lock order: the lock so marked is taken before (after) the named ones.
#define ACQUIRED_BEFORE(...) PALLIX_THREAD_ATTRIBUTE(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) PALLIX_THREAD_ATTRIBUTE(acquired_after(__VA_ARGS__))

// The caller holds (does not hold) the named locks.
#define REQUIRES(...) PALLIX_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) PALLIX_THREAD_ATTRIBUTE(requires_shared_capability(__VA_ARGS__))
#define EXCLUDES(...) PALLIX_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))

// The function takes (lets go of) the named locks; with no argument, the
// object itself.
#define ACQUIRE(...) PALLIX_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) PALLIX_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) PALLIX_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))

// Tells the analysis the lock is held here (it is checked no further).
#define ASSERT_CAPABILITY(x) PALLIX_THREAD_ATTRIBUTE(assert_capability(x))
// The function returns (a reference to) the named lock.
#define RETURN_CAPABILITY(x) PALLIX_THREAD_ATTRIBUTE(lock_returned(x))

// A function whose locking the analysis cannot follow; say why beside it.
#define NO_THREAD_SAFETY_ANALYSIS PALLIX_THREAD_ATTRIBUTE(no_thread_safety_analysis)
