// An encoder on a thread of its own: the samples a run renders are handed over in blocks through
// a small bounded queue, so that rendering and encoding (FLAC's costs as much as the rendering)
// overlap; memory stays bounded whatever the length, and the file's bytes are those of the
// encoder alone. The encoder's sink is used by one thread at a time: begin and finish on the
// caller's, the writes on the encoder's thread in between.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "core/output_encoder.hpp"

namespace tonemill {

class EncoderThread final : public OutputEncoder {
public:
    explicit EncoderThread(std::unique_ptr<OutputEncoder> inner) : inner_(std::move(inner)) {}
    ~EncoderThread() override;
    EncoderThread(const EncoderThread&) = delete;
    EncoderThread& operator=(const EncoderThread&) = delete;

    [[nodiscard]] int begin(const StreamFormat& format, ByteSink& sink) noexcept override;
    [[nodiscard]] int write(std::span<const std::uint8_t> samples) noexcept override;
    [[nodiscard]] int finish() noexcept override;

private:
    static constexpr std::size_t BLOCK_BYTES = 65536;
    static constexpr std::size_t BLOCKS = 4;

    struct Block {
        std::array<std::uint8_t, BLOCK_BYTES> bytes;
        std::size_t size = 0;
    };

    void run() noexcept;
    // Hands the block being filled to the thread, waiting for room. Returns the thread's error.
    int hand_over() noexcept;
    // Ends the thread once it has written every block handed over, or at once when abandon is set.
    void stop_thread(bool abandon) noexcept;

    std::unique_ptr<OutputEncoder> inner_;
    std::vector<Block> blocks_;    // a ring: the thread takes from taken_, the caller fills at filled_
    std::size_t filled_ = 0;       // blocks handed over, in all
    std::size_t taken_ = 0;        // blocks the thread has written, in all
    bool closing_ = false;         // no more blocks come
    bool abandoned_ = false;       // the blocks not yet written are dropped
    int error_ = 0;                // the first write that failed on the thread
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread thread_;
};

}  // namespace tonemill
