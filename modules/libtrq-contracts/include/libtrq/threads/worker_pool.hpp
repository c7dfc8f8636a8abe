#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "libtrq/threads/thread_annotations.hpp"

namespace libtrq::threads {

/// How WorkerPool::run shares one job out.
struct JobShape {
  /// Fewest items worth a thread of their own: a job of fewer than two threads' worth runs on
  /// the caller alone, without waking a worker, and a larger one takes at most
  /// count / min_items_per_thread threads. 0 counts as 1.
  std::size_t min_items_per_thread = 1;
  /// Items handed out at a time; 0 hands out shrinking chunks, each half of what is left over
  /// the taking threads: few hand-outs while much is left, and the threads finish close together
  /// even when the machine slows one down or some items are slow.
  std::size_t chunk = 0;
};

/// A fixed set of threads that share out the items of one job at a time; the calling thread
/// works along. Jobs on one pool run one after the other. Between jobs a worker spins briefly
/// before it sleeps, so that jobs coming in quick succession (one simulation step after the
/// other) start without a wake-up through the system; the caller waits for the last chunk the
/// same way. Which thread runs which chunk varies from job to job: a task whose result must not
/// depend on the thread count keeps its partial results per item (or per chunk of fixed size),
/// never per thread.
class WorkerPool {
 public:
  /// Task over the half-open item range [begin, end).
  using Task = std::function<void(std::size_t begin, std::size_t end)>;

  /// Starts one thread running `work` and hands it over; throws std::system_error when the
  /// system refuses a thread (a process, thread or address-space limit).
  using ThreadStarter = std::function<std::thread(std::function<void()> work)>;

  /// threads counts the caller too: 1 runs every job on the caller alone. When the system
  /// refuses one of the threads, the ones already started are stopped and joined, and a
  /// std::system_error says which thread failed and why.
  explicit WorkerPool(unsigned threads, const ThreadStarter& start = startThread);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  unsigned threads() const { return static_cast<unsigned>(workers_.size()) + 1; }

  /// Threads that a job of `count` items shaped so takes, the caller included (1: the caller alone).
  unsigned threadsFor(std::size_t count, JobShape shape = {}) const;

  /// Runs task over [0, count) in chunks on up to threadsFor(count, shape) threads and returns
  /// when all are done. The first exception a chunk throws is rethrown here after the chunks in
  /// progress have finished; chunks not handed out by then do not run.
  void run(std::size_t count, const Task& task, JobShape shape = {});

 private:
  static std::thread startThread(std::function<void()> work) { return std::thread(std::move(work)); }
  void stopWorkers();
  void workLoop();
  /// Takes chunks of the current job until none is left; a worker first takes a seat (false:
  /// the job has all the threads it wants).
  void workOnJob(bool worker);
  /// Spins for a short while until ready() holds; false when it still does not.
  template <class Ready>
  static bool spinUntil(Ready&& ready);

  std::vector<std::thread> workers_;
  Mutex run_mutex_;  // one job at a time
  Mutex mutex_;
  std::condition_variable_any wake_;
  std::condition_variable_any done_;
  const Task* task_ LIBTRQ_GUARDED_BY(mutex_) = nullptr;
  std::size_t count_ LIBTRQ_GUARDED_BY(mutex_) = 0;
  std::size_t chunk_ LIBTRQ_GUARDED_BY(mutex_) = 0;   // 0: shrinking
  unsigned taking_ LIBTRQ_GUARDED_BY(mutex_) = 1;
  std::size_t next_ LIBTRQ_GUARDED_BY(mutex_) = 0;   // first item not handed out yet
  std::size_t seats_ LIBTRQ_GUARDED_BY(mutex_) = 0;  // workers the job still takes
  // Written under mutex_; read without it while spinning.
  std::atomic<std::size_t> generation_{0};
  std::atomic<std::size_t> outstanding_{0};  // chunks handed out and not finished
  std::atomic<bool> stopping_{false};
  std::size_t sleeping_workers_ LIBTRQ_GUARDED_BY(mutex_) = 0;  // blocked on wake_
  bool caller_sleeping_ LIBTRQ_GUARDED_BY(mutex_) = false;      // blocked on done_
  std::exception_ptr failure_ LIBTRQ_GUARDED_BY(mutex_);
};

}  // namespace libtrq::threads
