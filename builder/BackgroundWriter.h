// Writes files on a thread of its own, in the order asked, so that creating and writing many
// files overlaps with decompressing them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pack/FileIo.h"

class BackgroundWriter {
public:
    BackgroundWriter();
    ~BackgroundWriter();  // waits for the thread; what was not finished is dropped
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;

    // Each call queues one step and may wait while too much is queued. A failure of an earlier
    // step is raised by the next call.
    void Create(const std::string& path);  // creates the file and the folders above it
    void Write(const void* data, size_t n);  // to the file created last (the bytes are copied)
    void Close();
    // Waits until every step is done; raises the first failure.
    void Finish();

private:
    struct Step {
        enum Kind { Create, Write, Close } kind;
        std::string path;
        std::vector<unsigned char> bytes;
    };
    void Queue(Step step);
    void Run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Step> steps_;
    size_t queuedBytes_ = 0;
    bool busy_ = false;
    bool stopping_ = false;
    std::exception_ptr failure_;
    std::unique_ptr<FileSink> file_;  // used by the thread only
    std::thread thread_;
};
