#include "upgrade_log/log_reader.h"

#include <utility>

namespace zel::upgrade_log {

namespace {

// Batches a reading thread may get ahead of the caller by, per log.
constexpr std::size_t kBatchesAhead = 4;

}  // namespace

struct LogReader::Job {
    FoundLog log;
    std::string problem;  // a walk's problem: nothing to read
    bool is_problem = false;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::vector<Run>> batches;  // under mutex
    bool finished = false;                 // under mutex
    bool abandoned = false;                // under mutex: nobody hands it on any more
    LogEnd end;                            // written before finished
};

LogReader::LogReader(int jobs, std::size_t head, std::size_t tail, LogSink sink)
    : head_(head), tail_(tail), sink_(std::move(sink)) {
    splitter_.KeepLines(head_, tail_);
    if (jobs <= 1) return;
    window_ = 4 * static_cast<std::size_t>(jobs);
    for (int i = 0; i < jobs; ++i) threads_.emplace_back([this] { Work(); });
}

LogReader::~LogReader() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        waiting_.clear();
    }
    work_.notify_all();
    // A thread blocked on a log that is no longer handed on is released.
    for (auto const& job : in_order_) {
        std::lock_guard<std::mutex> lock(job->mutex);
        job->abandoned = true;
        job->batches.clear();
        job->changed.notify_all();
    }
    for (std::thread& thread : threads_) thread.join();
}

void LogReader::Add(FoundLog& log) {
    if (threads_.empty()) {
        Job job;
        job.log.fd = std::move(log.fd);
        job.log.size = log.size;
        Read(job, splitter_, [&log, this](std::vector<Run> const& runs) {
            sink_.runs(log.path, log.router, runs);
        });
        sink_.end(log.path, log.router, job.end);
        return;
    }
    auto job = std::make_shared<Job>();
    job->log = std::move(log);
    in_order_.push_back(job);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        waiting_.push_back(std::move(job));
    }
    work_.notify_one();
    while (in_order_.size() > window_) HandOnFirst();
}

void LogReader::Problem(std::string const& path, std::string const& why) {
    auto job = std::make_shared<Job>();
    job->log.path = path;
    job->problem = why;
    job->is_problem = true;
    job->finished = true;
    in_order_.push_back(std::move(job));
    if (threads_.empty()) HandOnFirst();
}

void LogReader::Finish() {
    while (!in_order_.empty()) HandOnFirst();
}

void LogReader::Work() {
    RunSplitter splitter;
    splitter.KeepLines(head_, tail_);
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            work_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
            if (waiting_.empty()) return;
            job = std::move(waiting_.front());
            waiting_.pop_front();
        }
        Job& to_read = *job;
        Read(to_read, splitter, [&to_read](std::vector<Run> runs) {
            // Jobs are taken in the order found, so the log handed on next
            // is always being read: a thread that waits here for room waits
            // on a later log.
            std::unique_lock<std::mutex> lock(to_read.mutex);
            if (to_read.abandoned) return;
            to_read.batches.push_back(std::move(runs));
            to_read.changed.notify_all();
            to_read.changed.wait(lock, [&to_read] {
                return to_read.abandoned || to_read.batches.size() <= kBatchesAhead;
            });
        });
        std::lock_guard<std::mutex> lock(to_read.mutex);
        to_read.finished = true;
        to_read.changed.notify_all();
    }
}

void LogReader::Read(Job& job, RunSplitter& splitter, RunSink const& deliver) {
    auto const take = [&job, &deliver](std::vector<Run> runs) {
        if (runs.empty()) return;
        job.end.runs += static_cast<long>(runs.size());
        deliver(std::move(runs));
    };
    std::string error;
    bool const ok = ReadLog(job.log, splitter, error, take);
    job.end.junk_lines = splitter.JunkLines();
    std::vector<Run> rest = splitter.Finish();
    // A log that could not be read at all hands nothing on.
    if (ok || job.end.runs > 0) take(std::move(rest));
    job.end.ok = ok;
    job.end.error = std::move(error);
}

void LogReader::HandOnFirst() {
    std::shared_ptr<Job> const job = std::move(in_order_.front());
    in_order_.pop_front();
    if (job->is_problem) {
        sink_.problem(job->log.path, job->problem);
        return;
    }
    for (;;) {
        std::vector<Run> batch;
        {
            std::unique_lock<std::mutex> lock(job->mutex);
            job->changed.wait(lock, [&job] { return job->finished || !job->batches.empty(); });
            if (job->batches.empty()) break;  // finished, all handed on
            batch = std::move(job->batches.front());
            job->batches.pop_front();
            job->changed.notify_all();
        }
        sink_.runs(job->log.path, job->log.router, batch);
    }
    sink_.end(job->log.path, job->log.router, job->end);
}

}  // namespace zel::upgrade_log
