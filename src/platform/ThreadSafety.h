#pragma once
// What each lock guards, said so that the compiler checks it: clang's thread-safety analysis
// (-Wthread-safety, on in every clang build, such as the fuzz preset) reads these annotations;
// other compilers ignore them. TMutex is std::mutex as a capability the analysis knows, and
// TMutexLock its scoped lock, which also hands condition variables the lock they wait with.
#include <mutex>

#if defined(__clang__)
#define DOORLOCK_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define DOORLOCK_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) DOORLOCK_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY DOORLOCK_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) DOORLOCK_THREAD_ANNOTATION(guarded_by(x))
#define REQUIRES(...) DOORLOCK_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) DOORLOCK_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) DOORLOCK_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define EXCLUDES(...) DOORLOCK_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

namespace platform {

class CAPABILITY("mutex") TMutex {
 public:
  void lock() ACQUIRE() { Mutex_.lock(); }
  void unlock() RELEASE() { Mutex_.unlock(); }
  std::mutex& Native() { return Mutex_; }

 private:
  std::mutex Mutex_;
};

class SCOPED_CAPABILITY TMutexLock {
 public:
  explicit TMutexLock(TMutex& mutex) ACQUIRE(mutex) : Lock_(mutex.Native()) {}
  ~TMutexLock() RELEASE() {}
  TMutexLock(const TMutexLock&) = delete;
  TMutexLock& operator=(const TMutexLock&) = delete;

  // Lets go of the lock for a while, and takes it again.
  void Unlock() RELEASE() { Lock_.unlock(); }
  void Lock() ACQUIRE() { Lock_.lock(); }

  // For a condition variable's wait; the lock is held again whenever the wait returns.
  std::unique_lock<std::mutex>& Native() { return Lock_; }

 private:
  std::unique_lock<std::mutex> Lock_;
};

}  // namespace platform
