// A writer thread for kvpak extract (see BackgroundWriter.h).
#include "BackgroundWriter.h"

#include <filesystem>

namespace {
// The limit is 8 MiB, compared in Queue with the bytes of steps queued or running. Paths and the
// steps themselves are not counted.
constexpr size_t kMostQueuedBytes = 8u << 20;  // memory stays bounded whatever the package size
}

// The class declares thread_ last, so the mutex, queue and flags that Run uses exist before the
// thread starts.
BackgroundWriter::BackgroundWriter() : thread_(&BackgroundWriter::Run, this) {}

BackgroundWriter::~BackgroundWriter()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void BackgroundWriter::Create(const std::string& path) { Queue({Step::Create, path, {}}); }

void BackgroundWriter::Write(const void* data, size_t n)
{
    const auto* p = static_cast<const unsigned char*>(data);
    Queue({Step::Write, {}, std::vector<unsigned char>(p, p + n)});
}

void BackgroundWriter::Close() { Queue({Step::Close, {}, {}}); }

void BackgroundWriter::Queue(Step step)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The test looks at what is queued before this step is added, so even a step larger than the
    // limit gets in: with 7 MiB queued, a 3 MiB write is accepted and the total reaches 10 MiB.
    changed_.wait(lock, [&] { return failure_ || queuedBytes_ < kMostQueuedBytes; });
    if (failure_) std::rethrow_exception(failure_);
    queuedBytes_ += step.bytes.size();
    steps_.push_back(std::move(step));
    lock.unlock();
    changed_.notify_all();
}

void BackgroundWriter::Finish()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // An empty queue is not enough, since Run takes a step off it before carrying it out; busy_
    // covers that last one.
    changed_.wait(lock, [&] { return failure_ || (steps_.empty() && !busy_); });
    if (failure_) std::rethrow_exception(failure_);
}

void BackgroundWriter::Run()
{
    for (;;) {
        Step step;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // After a failure no further step starts and the thread sleeps until the destructor
            // sets stopping_.
            changed_.wait(lock, [&] { return stopping_ || (!steps_.empty() && !failure_); });
            if (stopping_) return;
            step = std::move(steps_.front());
            steps_.pop_front();
            busy_ = true;
        }
        std::exception_ptr failure;
        try {
            switch (step.kind) {
            case Step::Create:
                std::filesystem::create_directories(std::filesystem::path(step.path).parent_path());
                file_ = std::make_unique<FileSink>(step.path);
                break;
            case Step::Write:
                file_->Write(step.bytes.data(), step.bytes.size());
                break;
            case Step::Close:
                file_->Close();
                file_.reset();
                break;
            }
        } catch (...) {
            // An exception leaving the thread's function would end the process, so it is kept for
            // the next Queue or Finish to rethrow.
            failure = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Subtracted only now, so bytes still being written count towards the limit.
            queuedBytes_ -= step.bytes.size();
            busy_ = false;
            if (failure && !failure_) failure_ = failure;
        }
        changed_.notify_all();
    }
}
