// Locks the compiler checks: Clang's thread-safety attributes, which state
// which mutex guards a member and which a function needs, and a mutex, lock
// and condition variable that carry them (libstdc++'s std::mutex does not,
// so members guarded by one could not be checked). Other compilers see
// plain code; Clang builds warn about every unguarded use (-Wthread-safety).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define PW_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define PW_THREAD_ANNOTATION(x)
#endif

// On a type: objects of it are locks.
#define CAPABILITY(x) PW_THREAD_ANNOTATION(capability(x))
// On a type: it holds a lock from its construction to its destruction.
#define SCOPED_CAPABILITY PW_THREAD_ANNOTATION(scoped_lockable)
// On a member: read or written only while holding `x`.
#define GUARDED_BY(x) PW_THREAD_ANNOTATION(guarded_by(x))
// On a function: callers hold the locks named.
#define REQUIRES(...) PW_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// On a function: callers do not hold the locks named (it takes them itself).
#define EXCLUDES(...) PW_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// On a function: it takes, or lets go of, the locks named (none: `this`).
#define ACQUIRE(...) PW_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) PW_THREAD_ANNOTATION(release_capability(__VA_ARGS__))

namespace pw {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() { mu_.lock(); }
  void Unlock() RELEASE() { mu_.unlock(); }

 private:
  friend class CondVar;
  std::mutex mu_;
};

// Holds `mu` for the enclosing scope.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex* mu) ACQUIRE(mu) : mu_(mu) { mu_->Lock(); }
  ~MutexLock() RELEASE() { mu_->Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex* const mu_;
};

// A condition variable waited on under a Mutex. The waits return on any
// wake-up, spurious ones included: callers test their condition in a loop,
// in their own code, where the analysis sees the lock held.
class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  void Wait(Mutex* mu) REQUIRES(mu) {
    std::unique_lock<std::mutex> lock(mu->mu_, std::adopt_lock);
    cv_.wait(lock);
    lock.release();  // still held: the caller's lock lets go of it
  }
  // False once `deadline` has passed.
  bool WaitUntil(Mutex* mu, std::chrono::steady_clock::time_point deadline) REQUIRES(mu) {
    std::unique_lock<std::mutex> lock(mu->mu_, std::adopt_lock);
    const bool woken = cv_.wait_until(lock, deadline) == std::cv_status::no_timeout;
    lock.release();
    return woken;
  }
  void Signal() { cv_.notify_one(); }
  void SignalAll() { cv_.notify_all(); }

 private:
  std::condition_variable cv_;
};

}  // namespace pw
