// Lock discipline that the compiler checks: clang's thread-safety analysis
// (-Wthread-safety, which scripts/test.sh runs with -Werror over the
// application's library) reads these attributes; other compilers see
// nothing.
//
//   XB_GUARDED_BY(lock)    on a member that is read or written only with
//                          `lock` held
//   XB_REQUIRES(lock)      on a function that must be called with it held
//   XB_ACQUIRE / XB_RELEASE / XB_TRY_ACQUIRE   on what takes and gives back
//                          a lock
//   XB_CAPABILITY(name)    on a lock type; XB_SCOPED_CAPABILITY on a type
//                          that holds a lock for its lifetime
//   XB_NO_THREAD_SAFETY_ANALYSIS   on a function the analysis cannot
//                          follow; a comment beside it says why it is right
#ifndef XB_PROMETHEUS_THREAD_ANNOTATIONS_H
#define XB_PROMETHEUS_THREAD_ANNOTATIONS_H

#if defined(__clang__)
#define XB_TSA(x) __attribute__((x))
#else
#define XB_TSA(x)
#endif

#define XB_CAPABILITY(name) XB_TSA(capability(name))
#define XB_SCOPED_CAPABILITY XB_TSA(scoped_lockable)
#define XB_GUARDED_BY(lock) XB_TSA(guarded_by(lock))
#define XB_REQUIRES(...) XB_TSA(requires_capability(__VA_ARGS__))
#define XB_ACQUIRE(...) XB_TSA(acquire_capability(__VA_ARGS__))
#define XB_RELEASE(...) XB_TSA(release_capability(__VA_ARGS__))
#define XB_TRY_ACQUIRE(...) XB_TSA(try_acquire_capability(__VA_ARGS__))
#define XB_NO_THREAD_SAFETY_ANALYSIS XB_TSA(no_thread_safety_analysis)

#endif  // XB_PROMETHEUS_THREAD_ANNOTATIONS_H
