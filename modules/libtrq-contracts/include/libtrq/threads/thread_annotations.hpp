#pragma once

#include <mutex>

/// Clang's thread-safety attributes, and a mutex and lock that carry them, so that the compiler
/// checks which mutex guards which member (scripts/thread_safety.sh builds with
/// -Wthread-safety -Werror). Other compilers see plain std::mutex and std::lock_guard.
#if defined(__clang__)
#define LIBTRQ_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define LIBTRQ_THREAD_ANNOTATION(x)
#endif

#define LIBTRQ_CAPABILITY(name) LIBTRQ_THREAD_ANNOTATION(capability(name))
#define LIBTRQ_SCOPED_CAPABILITY LIBTRQ_THREAD_ANNOTATION(scoped_lockable)
#define LIBTRQ_GUARDED_BY(mutex) LIBTRQ_THREAD_ANNOTATION(guarded_by(mutex))
#define LIBTRQ_PT_GUARDED_BY(mutex) LIBTRQ_THREAD_ANNOTATION(pt_guarded_by(mutex))
#define LIBTRQ_REQUIRES(...) LIBTRQ_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define LIBTRQ_EXCLUDES(...) LIBTRQ_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define LIBTRQ_ACQUIRE(...) LIBTRQ_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define LIBTRQ_RELEASE(...) LIBTRQ_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define LIBTRQ_TRY_ACQUIRE(...) LIBTRQ_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define LIBTRQ_ASSERT_CAPABILITY(mutex) LIBTRQ_THREAD_ANNOTATION(assert_capability(mutex))
#define LIBTRQ_RETURN_CAPABILITY(mutex) LIBTRQ_THREAD_ANNOTATION(lock_returned(mutex))

namespace libtrq::threads {

/// std::mutex as a capability the analysis tracks.
class LIBTRQ_CAPABILITY("mutex") Mutex {
 public:
  void lock() LIBTRQ_ACQUIRE() { mutex_.lock(); }
  void unlock() LIBTRQ_RELEASE() { mutex_.unlock(); }
  bool try_lock() LIBTRQ_TRY_ACQUIRE(true) { return mutex_.try_lock(); }
  /// Tells the analysis that the caller holds this mutex (taken where it cannot follow, such as
  /// a lock object kept in a container); checks nothing at run time.
  void assertHeld() const LIBTRQ_ASSERT_CAPABILITY(this) {}

 private:
  std::mutex mutex_;
};

/// Holds a Mutex for its scope (std::lock_guard, seen by the analysis).
class LIBTRQ_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) LIBTRQ_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() LIBTRQ_RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

}  // namespace libtrq::threads
