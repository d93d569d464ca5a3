// The encoder's thread and its queue of blocks.
#include "files/encoder_thread.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

namespace tonemill {

// Unfinished: the blocks not yet written are dropped, and the encoder writes nothing more.
EncoderThread::~EncoderThread() { stop_thread(true); }

void EncoderThread::stop_thread(bool abandon) noexcept {
    // Not joinable when begin failed or finish has already joined the thread, so the destructor
    // then has nothing to do.
    if (!thread_.joinable()) return;
    {
        const std::lock_guard lock(mutex_);
        // Set under the mutex, or the thread could test its wait condition, miss the notify and
        // sleep on while join waits.
        closing_ = true;
        abandoned_ = abandon;
    }
    changed_.notify_all();
    thread_.join();
}

int EncoderThread::begin(const StreamFormat& format, ByteSink& sink) noexcept {
    if (const int err = inner_->begin(format, sink)) return err;
    try {
        blocks_.resize(BLOCKS);
        thread_ = std::thread([this] { run(); });
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    } catch (const std::system_error& e) {
        // A code of 0 would read as success, so EAGAIN stands in.
        return e.code().value() != 0 ? e.code().value() : EAGAIN;
    }
    return 0;
}

void EncoderThread::run() noexcept {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return taken_ < filled_ || closing_; });
        // Closing alone does not end the loop while taken_ is behind filled_, so finish still gets
        // its queued blocks written.
        if (abandoned_ || taken_ == filled_) return;
        Block& block = blocks_[taken_ % BLOCKS];
        lock.unlock();
        // Encoding runs unlocked so the caller can fill other blocks meanwhile. After an error,
        // blocks are counted as taken but not written, which keeps the queue moving.
        const int err = error_ == 0 ? inner_->write(std::span(block.bytes).first(block.size)) : 0;
        lock.lock();
        if (error_ == 0) error_ = err;
        ++taken_;
        changed_.notify_all();
    }
}

int EncoderThread::hand_over() noexcept {
    std::unique_lock lock(mutex_);
    ++filled_;
    changed_.notify_all();
    // The next block to fill must be one the thread is done with.
    changed_.wait(lock, [this] { return filled_ - taken_ < BLOCKS || error_ != 0; });
    // With filled_ 4 and taken_ 0 the caller waits, since block 4 % 4 = 0 is still queued; taken_
    // 1 frees it.
    blocks_[filled_ % BLOCKS].size = 0;
    return error_;
}

int EncoderThread::write(std::span<const std::uint8_t> samples) noexcept {
    if (!thread_.joinable()) return EIO;
    while (!samples.empty()) {
        Block& block = blocks_[filled_ % BLOCKS];
        const std::size_t take = std::min(samples.size(), BLOCK_BYTES - block.size);
        std::memcpy(block.bytes.data() + block.size, samples.data(), take);
        block.size += take;
        samples = samples.subspan(take);
        if (block.size == BLOCK_BYTES) {
            // The error may belong to an earlier block, as writes fail later than they are handed
            // over.
            if (const int err = hand_over()) return err;
        }
    }
    return 0;
}

int EncoderThread::finish() noexcept {
    if (!thread_.joinable()) return EIO;
    int err = blocks_[filled_ % BLOCKS].size > 0 ? hand_over() : 0;
    stop_thread(false);
    // Errors from the last queued blocks show only after the join, which also lets error_ be read
    // without the lock.
    if (err == 0) err = error_;
    return err != 0 ? err : inner_->finish();
}

}  // namespace tonemill
