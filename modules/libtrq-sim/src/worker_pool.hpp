#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace libtrq::sim {

/// A fixed set of threads that share out the items of one job at a time; the calling thread
/// works along. Jobs on one pool run one after the other. Between jobs a worker spins briefly
/// before it sleeps, so that jobs coming in quick succession (one simulation step after the
/// other) start without a wake-up through the system; the caller waits for the last chunk the
/// same way.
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

  /// Runs task over [0, count) in chunks on every thread and returns when all are done. The
  /// first exception a chunk throws is rethrown here after the others have finished.
  void run(std::size_t count, const Task& task);

 private:
  static std::thread startThread(std::function<void()> work) { return std::thread(std::move(work)); }
  void stopWorkers();
  void workLoop();
  void workOnJob();
  /// Spins for a short while until ready() holds; false when it still does not.
  template <class Ready>
  static bool spinUntil(Ready&& ready);

  std::vector<std::thread> workers_;
  std::mutex run_mutex_;  // one job at a time
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  const Task* task_ = nullptr;
  std::size_t count_ = 0;
  std::size_t chunk_ = 1;
  std::size_t next_ = 0;  // first item not handed out yet
  // Written under mutex_; read without it while spinning.
  std::atomic<std::size_t> generation_{0};
  std::atomic<std::size_t> outstanding_{0};  // chunks handed out and not finished
  std::atomic<bool> stopping_{false};
  std::size_t sleeping_workers_ = 0;  // blocked on wake_
  bool caller_sleeping_ = false;      // blocked on done_
  std::exception_ptr failure_;
};

}  // namespace libtrq::sim
