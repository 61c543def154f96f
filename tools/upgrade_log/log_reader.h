// Reading the logs a walk finds, on the calling thread or on several, with
// each log's runs handed on in the order the logs were found: the reports
// are the same whatever the number of threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "upgrade_log/log_files.h"
#include "upgrade_log/log_runs.h"

namespace zel::upgrade_log {

/// How a log's reading ended; its runs were handed on before.
struct LogEnd {
    bool ok = false;
    std::string error;  // when not ok
    long junk_lines = 0;
    long runs = 0;  // handed on, before and after an error
};

struct LogSink {
    /// The runs of a log, in order, in any number of calls.
    std::function<void(std::string const& path, std::string const& router,
                       std::vector<Run> const& runs)>
        runs;
    /// Once a log is read, or could not be.
    std::function<void(std::string const& path, std::string const& router, LogEnd const& end)> end;
    /// Something the walk could not look at.
    std::function<void(std::string const& path, std::string const& why)> problem;
};

class LogReader {
  public:
    /// `jobs` threads read (1: the caller's own); each run keeps its first
    /// `head` and last `tail` lines.
    LogReader(int jobs, std::size_t head, std::size_t tail, LogSink sink);
    ~LogReader();
    LogReader(LogReader const&) = delete;
    LogReader& operator=(LogReader const&) = delete;

    void Add(FoundLog& log);
    void Problem(std::string const& path, std::string const& why);
    /// Hands on everything still read or being read.
    void Finish();

  private:
    struct Job;
    void Work();
    /// Reads a log, handing its runs to `deliver`; fills in its end.
    static void Read(Job& job, RunSplitter& splitter, RunSink const& deliver);
    void HandOnFirst();

    std::size_t head_, tail_;
    LogSink sink_;
    RunSplitter splitter_;                       // with one job
    std::deque<std::shared_ptr<Job>> in_order_;  // the caller's: found, not yet handed on
    std::size_t window_ = 0;
    std::mutex mutex_;
    std::condition_variable work_;
    std::deque<std::shared_ptr<Job>> waiting_;  // under mutex_
    bool stopping_ = false;                     // under mutex_
    std::vector<std::thread> threads_;
};

}  // namespace zel::upgrade_log
