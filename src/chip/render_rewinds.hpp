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

// A move back to `to`: every sample from there on is rendered again later, so the kept ranges
// that start there or later go, with their writes, and the one it cuts ends there, without its
// writes from there on (a write at `to` changes nothing before it). start_of(from) gives a
// range's start; now() the renderer's state, which the open range keeps when it is cut while
// still the renderer's own.
template <typename From, typename Time, typename StartOf, typename Now>
void drop_from(RewindLog<From, Time>& log, Time to, StartOf start_of, Now now) noexcept {
    if (log.ranges_kept == 0) return;
    if (log.open_is_live && start_of(log.ranges[log.ranges_kept - 1].from) < to) {
        log.ranges[log.ranges_kept - 1].from = now();
    }
    log.open_is_live = false;
    while (log.ranges_kept > 0 && start_of(log.ranges[log.ranges_kept - 1].from) >= to) {
        log.writes_kept = log.ranges[log.ranges_kept - 1].first_write;
        --log.ranges_kept;
    }
    if (log.ranges_kept == 0) return;
    auto& cut = log.ranges[log.ranges_kept - 1];
    cut.end = std::min(cut.end, to);
    while (log.writes_kept > cut.first_write && log.writes[log.writes_kept - 1].at >= to) --log.writes_kept;
}

// Opens a range at the renderer's own state, the write there already stored in it, of which
// set_start(from) stores the start alone; the ranges must have room.
template <typename From, typename Time, typename SetStart>
void open_range(RewindLog<From, Time>& log, SetStart set_start) noexcept {
    auto& range = log.ranges[log.ranges_kept++];
    set_start(range.from);
    range.end = std::numeric_limits<Time>::max();
    range.first_write = log.writes_kept;
    log.open_is_live = true;
}

// Copies the renderer's own state into the open range while it is still the range's start:
// before the chip moves on from there.
template <typename From, typename Time, typename Now>
void save_open_state(RewindLog<From, Time>& log, Now now) noexcept {
    if (!log.open_is_live) return;
    log.ranges[log.ranges_kept - 1].from = now();
    log.open_is_live = false;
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

// Calls render(from, end, writes) for every kept range in order, its state (now, the renderer's
// own, for the open range while it is still its start), its end (Time's maximum for the open
// range) and its writes; then empties the log.
template <typename From, typename Time, typename Render>
void render_and_forget(RewindLog<From, Time>& log, const From& now, Render render) noexcept {
    for (std::uint32_t i = 0; i < log.ranges_kept; ++i) {
        const auto& range = log.ranges[i];
        const bool last = i + 1 == log.ranges_kept;
        const std::uint32_t end = last ? log.writes_kept : log.ranges[i + 1].first_write;
        render(last && log.open_is_live ? now : range.from, range.end,
               std::span(log.writes).subspan(range.first_write, end - range.first_write));
    }
    log.ranges_kept = 0;
    log.writes_kept = 0;
    log.open_is_live = false;
}

}  // namespace tonemill::render
