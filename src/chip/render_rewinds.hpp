// The bookkeeping of a RewindLog (chip.hpp), shared by the frame renderer and the rate renderer:
// which kept ranges and writes a move back drops, and where a range's writes lie. Rendering a
// range is each renderer's own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>

#include "chip/chip.hpp"

namespace tonemill::render {

// Whether the frame keeps its samples: a move back has come in it.
template <typename From, typename Time>
constexpr bool keeps(const RewindLog<From, Time>* log) noexcept {
    return log != nullptr && log->ranges_kept > 0;
}

template <typename From, typename Time>
constexpr bool is_open(const typename RewindLog<From, Time>::Range& range) noexcept {
    return range.end == std::numeric_limits<Time>::max();
}

// A move back to `to`: every sample from there on is rendered again later, so the kept ranges
// that start there or later go, with their writes, and the one it cuts ends there, without its
// writes from there on (a write at `to` changes nothing before it). start_of(from) gives a
// range's start.
template <typename From, typename Time, typename StartOf>
void drop_from(RewindLog<From, Time>& log, Time to, StartOf start_of) noexcept {
    while (log.ranges_kept > 0 && start_of(log.ranges[log.ranges_kept - 1].from) >= to) {
        log.writes_kept = log.ranges[log.ranges_kept - 1].first_write;
        --log.ranges_kept;
    }
    if (log.ranges_kept == 0) return;
    auto& cut = log.ranges[log.ranges_kept - 1];
    cut.end = std::min(cut.end, to);
    while (log.writes_kept > cut.first_write && log.writes[log.writes_kept - 1].at >= to) --log.writes_kept;
}

// Opens a range at `from`, the write there already stored in it; the ranges must have room.
template <typename From, typename Time>
void open_range(RewindLog<From, Time>& log, const From& from) noexcept {
    log.ranges[log.ranges_kept++] = {from, std::numeric_limits<Time>::max(), log.writes_kept};
}

template <typename From, typename Time>
constexpr bool ranges_full(const RewindLog<From, Time>& log) noexcept {
    return log.ranges_kept == RewindLog<From, Time>::MOST_RANGES;
}

template <typename From, typename Time>
constexpr bool writes_full(const RewindLog<From, Time>& log) noexcept {
    return log.writes_kept == RewindLog<From, Time>::MOST_WRITES;
}

// Keeps a write of the open range; the writes must have room.
template <typename From, typename Time>
void keep_write(RewindLog<From, Time>& log, Time at, std::uint8_t reg, std::uint8_t value) noexcept {
    log.writes[log.writes_kept++] = {at, reg, value};
}

// Calls render(range, writes) for every kept range in order, then empties the log.
template <typename From, typename Time, typename Render>
void render_and_forget(RewindLog<From, Time>& log, Render render) noexcept {
    for (std::uint32_t i = 0; i < log.ranges_kept; ++i) {
        const auto& range = log.ranges[i];
        const std::uint32_t end = i + 1 < log.ranges_kept ? log.ranges[i + 1].first_write : log.writes_kept;
        render(range, std::span(log.writes).subspan(range.first_write, end - range.first_write));
    }
    log.ranges_kept = 0;
    log.writes_kept = 0;
}

}  // namespace tonemill::render
