// The chip as a stream: its frames rendered write by write, handed out in blocks of any size, and
// the C calls of tonemill_chip_* on it (include/tonemill.h).
#include "api/stream_chip.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <span>
#include <type_traits>

#include "chip/state_check.hpp"
#include "core/wav_format.hpp"
#include "tonemill.h"

namespace tonemill {

std::uint32_t stream_frame_samples(const StreamConfig& config, std::uint64_t k) noexcept {
    if (stream_frame_renderer(config)) return SAMPLES_PER_FRAME;
    if (!config.machine) return config.frame_samples;
    // The converter's frame k at 50 frames a second: its samples add up to the rate exactly.
    RenderSettings machine;
    machine.rate_hz = config.rate_hz;
    machine.frame_rate_hz = PSG_FRAME_RATE_HZ;
    return frame_samples(machine, k);
}

std::uint32_t stream_open_samples(const StreamChip& c) noexcept {
    return stream_frame_samples(c.config, c.state.frame_index);
}

namespace {

// The open frame's buffers for the rate renderer.
std::span<std::uint8_t> rate_stereo(StreamChip& c) {
    return std::span(c.state.rate_frame).first(2 * std::size_t{stream_open_samples(c)});
}

StemSpans rate_stems(StreamChip& c) {
    StemSpans spans;
    for (std::size_t k = 0; k < 3; ++k) spans[k] = std::span(c.state.rate_channels[k]).first(stream_open_samples(c));
    return spans;
}

ChannelFrames* machine_stems(StreamChip& c) { return c.config.stems ? &c.state.channels : nullptr; }

// The time in the rate renderer's units at which a write takes effect: a machine's T-state at the
// sample the converter puts it, or the clock timing's chip clocks as they are.
std::uint64_t rate_time(const StreamChip& c, std::uint32_t time) {
    const RateRenderer& r = c.state.rate;
    if (!c.config.machine) return rate_at_clock(r, time);
    const auto frame_tstates = static_cast<std::uint64_t>(c.config.frame_tstates);
    return rate_at_sample(r, psg_write_sample(time, frame_tstates, stream_open_samples(c)));
}

// Stores into the chip what it hears of a write: a muted channel's volume as 0.
void store(StreamChip& c, std::uint32_t time, std::uint8_t reg, std::uint8_t value) {
    StreamState& s = c.state;
    if (reg < 16) s.written[reg] = value;
    const bool volume = reg >= 8 && reg <= 10;
    const std::uint8_t heard = volume && (unsigned{s.muted} >> (reg - 8U) & 1U) != 0 ? 0 : value;
    if (stream_frame_renderer(c.config)) {
        chip_write_at(s.chip, c.sample_map, s.frame, reg, heard, time, machine_stems(c));
    } else {
        const StemSpans stems = rate_stems(c);
        rate_write(s.chip, s.rate, rate_stereo(c), c.config.stems ? &stems : nullptr, reg, heard, rate_time(c, time));
    }
}

// Copies count samples of a frame onto the end of the queue, across the ring's end.
void enqueue(StreamState& s, const std::uint8_t* stereo, const std::array<const std::uint8_t*, 3>& stems,
             std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const std::size_t at = (std::size_t{s.first} + s.queued) % STREAM_QUEUE_SAMPLES;
        const std::size_t take = std::min(count - done, STREAM_QUEUE_SAMPLES - at);
        std::memcpy(s.queue_stereo.data() + 2 * at, stereo + 2 * done, 2 * take);
        for (std::size_t k = 0; k < 3; ++k) {
            if (stems[k] != nullptr) std::memcpy(s.queue_stems[k].data() + at, stems[k] + done, take);
        }
        s.queued += static_cast<std::uint32_t>(take);
        done += take;
    }
}

void close_frame(StreamChip& c) {
    StreamState& s = c.state;
    const std::size_t samples = stream_open_samples(c);
    std::array<const std::uint8_t*, 3> stems{};
    if (stream_frame_renderer(c.config)) {
        chip_finish_frame(s.chip, s.frame, machine_stems(c));
        if (c.config.stems) {
            stems = {s.channels.channel[0].data(), s.channels.channel[1].data(), s.channels.channel[2].data()};
        }
        enqueue(s, s.frame.data(), stems, samples);
    } else {
        const StemSpans spans = rate_stems(c);
        rate_finish_frame(s.chip, s.rate, rate_stereo(c), c.config.stems ? &spans : nullptr);
        if (c.config.stems) {
            stems = {s.rate_channels[0].data(), s.rate_channels[1].data(), s.rate_channels[2].data()};
        }
        enqueue(s, s.rate_frame.data(), stems, samples);
    }
    ++s.frame_index;
}

void put16(std::uint8_t* out, std::int16_t value) {
    put_le16(std::span<std::uint8_t, 2>(out, 2), static_cast<std::uint16_t>(value));
}

// Hands out the first count queued samples (the caller keeps them within the ring's end), in the
// config's format. The 16-bit form's filters run over every sample, handed out or dropped, so
// that what a caller takes never depends on what it dropped.
void hand_out(StreamChip& c, std::size_t count, std::uint8_t* mix, const std::array<std::uint8_t*, 3>& stems) {
    StreamState& s = c.state;
    const std::uint8_t* stereo = s.queue_stereo.data() + 2 * std::size_t{s.first};
    const bool wide = c.config.format == SampleFormat::Signed16;
    if (!wide) {
        if (mix != nullptr) std::memcpy(mix, stereo, 2 * count);
    } else {
        for (std::size_t i = 0; i < 2 * count; ++i) {
            const std::int16_t y = dc_block(s.stereo_blockers[i & 1], stereo[i]);
            if (mix != nullptr) put16(mix + 2 * i, y);
        }
    }
    if (c.config.stems) {
        for (std::size_t k = 0; k < 3; ++k) {
            const std::uint8_t* mono = s.queue_stems[k].data() + s.first;
            if (!wide) {
                if (stems[k] != nullptr) std::memcpy(stems[k], mono, count);
                continue;
            }
            for (std::size_t i = 0; i < count; ++i) {
                const std::int16_t y = dc_block(s.stem_blockers[k], mono[i]);
                if (stems[k] != nullptr) put16(stems[k] + 2 * i, y);
            }
        }
    }
    s.first = static_cast<std::uint32_t>((s.first + count) % STREAM_QUEUE_SAMPLES);
    s.queued -= static_cast<std::uint32_t>(count);
}

}  // namespace

void stream_chip_start(StreamChip& c, const StreamConfig& config) noexcept {
    c.config = config;
    c.state = StreamState{};
    chip_init(c.state.chip, config.chip);
    if (stream_frame_renderer(config)) {
        chip_build_sample_map(c.sample_map, config.frame_tstates);
    } else {
        rate_start(c.state.rate, config.clock_hz, config.rate_hz, config.layout);
    }
    // As the converter starts every recording: the envelope restarts at the first tick.
    for (std::uint8_t reg = 0; reg <= 13; ++reg) store(c, 0, reg, 0);
}

void stream_chip_write(StreamChip& c, std::uint32_t time, std::uint8_t reg, std::uint8_t value) noexcept {
    // The chip has no register 16 or above: such a write is nothing, as in a stream (a record of
    // code 16 to 254), and renders nothing up to its time either.
    if (reg < 16) store(c, time, reg, value);
}

// Only channels whose bit differs get a write. From muted = 1 to mask = 3, changed is 2, so
// register 9 alone is stored again.
void stream_chip_mute(StreamChip& c, std::uint32_t time, std::uint8_t mask) noexcept {
    const std::uint8_t changed = static_cast<std::uint8_t>((c.state.muted ^ mask) & ALL_MUTED);
    // Set before the stores below, because store reads muted to decide what the chip hears.
    c.state.muted = static_cast<std::uint8_t>(mask & ALL_MUTED);
    for (std::uint8_t k = 0; k < 3; ++k) {
        if ((unsigned{changed} >> k & 1U) != 0) {
            const auto reg = static_cast<std::uint8_t>(8 + k);
            store(c, time, reg, c.state.written[reg]);
        }
    }
}

bool stream_chip_end_frame(StreamChip& c) noexcept {
    if (std::size_t{c.state.queued} + stream_open_samples(c) > STREAM_QUEUE_SAMPLES) return false;
    close_frame(c);
    return true;
}

void stream_chip_render(StreamChip& c, std::size_t count, std::uint8_t* mix,
                        const std::array<std::uint8_t*, 3>& stems) noexcept {
    const std::size_t mix_bytes = c.config.format == SampleFormat::Signed16 ? 4 : 2;
    const std::size_t stem_bytes = mix_bytes / 2;
    std::array<std::uint8_t*, 3> stem_out = stems;
    while (count > 0) {
        StreamState& s = c.state;
        if (s.queued == 0) close_frame(c);
        const std::size_t take = std::min<std::size_t>({count, s.queued, STREAM_QUEUE_SAMPLES - s.first});
        hand_out(c, take, mix, stem_out);
        count -= take;
        if (mix != nullptr) mix += take * mix_bytes;
        for (std::uint8_t*& out : stem_out) {
            if (out != nullptr) out += take * stem_bytes;
        }
    }
}

}  // namespace tonemill

// ---- The C calls ----

struct tonemill_chip {
    tonemill::StreamChip impl;
};

namespace {

using tonemill::StreamConfig;

// A config's fields as the blob carries them.
constexpr std::size_t CONFIG_WORDS = 10;
constexpr std::uint32_t BLOB_MAGIC = 0x31534D54;  // "TMS1"
constexpr std::uint32_t BLOB_VERSION = 3;         // 2: the queue of closed frames; 3: field by field
constexpr std::size_t BLOB_HEADER_BYTES = 4 * (2 + CONFIG_WORDS);

bool in_range(std::uint32_t value, std::uint32_t low, std::uint32_t high) { return value >= low && value <= high; }

// Each reading below gives the field that refuses a config and why, in the words of
// tonemill_chip_config_problem, or nullptr for a field it takes.
using Problem = const char*;

// The fields every timing shares: chip, layout, format, stems and the frames' mode within their enums.
Problem read_common_fields(const tonemill_chip_config& in, StreamConfig& out) {
    using namespace tonemill;
    if (in.version != 1 && in.version != TONEMILL_CHIP_CONFIG_VERSION) return "version: neither 1 nor 2";
    if (in.chip < 0 || in.chip > TONEMILL_CHIP_YM) return "chip: neither 0 nor a TONEMILL_CHIP_*";
    if (in.stereo < 0 || in.stereo > TONEMILL_STEREO_CBA) return "stereo: neither 0 nor a TONEMILL_STEREO_*";
    if (in.format != TONEMILL_FORMAT_U8 && in.format != TONEMILL_FORMAT_PCM16) return "format: not a tonemill_format";
    if (in.stems != 0 && in.stems != 1) return "stems: neither 0 nor 1";
    // Version 1's config ends before explicit_frames: its frames close as renders need them.
    const std::int32_t explicit_frames = in.version >= 2 ? in.explicit_frames : 0;
    if (explicit_frames != 0 && explicit_frames != 1) return "explicit_frames: neither 0 nor 1";
    out.chip = in.chip == TONEMILL_CHIP_YM ? ChipType::ym2149 : ChipType::ay8910;
    if (in.stereo != 0) out.layout = static_cast<StereoLayout>(in.stereo - TONEMILL_STEREO_MONO);
    out.format = in.format == TONEMILL_FORMAT_PCM16 ? SampleFormat::Signed16 : SampleFormat::Unsigned8;
    out.stems = in.stems == 1;
    out.ended_frames_only = explicit_frames == 1;
    return nullptr;
}

// The clock and the rate, at any value within the limits, in every timing.
Problem read_clock_and_rate(const tonemill_chip_config& in, StreamConfig& out) {
    if (in.clock_hz != 0 && !in_range(in.clock_hz, TONEMILL_MIN_CLOCK_HZ, TONEMILL_MAX_CLOCK_HZ)) {
        return "clock_hz: neither 0 nor within 100000 to 10000000";
    }
    if (in.rate_hz != 0 && !in_range(in.rate_hz, TONEMILL_MIN_RATE_HZ, TONEMILL_MAX_RATE_HZ)) {
        return "rate_hz: neither 0 nor within 8000 to 192000";
    }
    if (in.clock_hz != 0) out.clock_hz = in.clock_hz;
    if (in.rate_hz != 0) out.rate_hz = in.rate_hz;
    return nullptr;
}

// A machine's timing: frames of its T-states, 50 a second, each holding the converter's samples
// of that frame at the rate. frame_samples is 0, or that length when every frame has it.
Problem read_machine_timing(const tonemill_chip_config& in, StreamConfig& out) {
    using namespace tonemill;
    out.machine = true;
    out.frame_tstates = in.timing == TONEMILL_TIMING_ZX128 ? 70909 : 71680;
    out.frame_samples = 0;
    const bool whole = out.rate_hz % PSG_FRAME_RATE_HZ == 0;
    if (in.frame_samples != 0 && !(whole && in.frame_samples == out.rate_hz / PSG_FRAME_RATE_HZ)) {
        return "frame_samples: a machine's frames follow the rate (give 0)";
    }
    return nullptr;
}

// The clock's timing: frames of frame_samples, at most 4096.
Problem read_clock_timing(const tonemill_chip_config& in, StreamConfig& out) {
    using namespace tonemill;
    out.machine = false;
    if (in.frame_samples > STREAM_MAX_FRAME_SAMPLES) return "frame_samples: above 4096";
    out.frame_samples = in.frame_samples != 0 ? in.frame_samples : out.rate_hz / 50;
    return nullptr;
}

// The checked config, or the field that refuses it.
Problem read_config(const tonemill_chip_config& in, StreamConfig& out) {
    out = StreamConfig{};
    if (const Problem p = read_common_fields(in, out)) return p;
    if (const Problem p = read_clock_and_rate(in, out)) return p;
    if (in.timing == TONEMILL_TIMING_ZX128 || in.timing == TONEMILL_TIMING_PENTAGON) return read_machine_timing(in, out);
    if (in.timing != TONEMILL_TIMING_CLOCK) return "timing: not a TONEMILL_TIMING_*";
    return read_clock_timing(in, out);
}

std::array<std::uint32_t, CONFIG_WORDS> config_words(const StreamConfig& c) {
    return {c.machine ? 1U : 0U,
            static_cast<std::uint32_t>(c.frame_tstates),
            static_cast<std::uint32_t>(c.chip),
            static_cast<std::uint32_t>(c.layout),
            c.clock_hz,
            c.rate_hz,
            c.frame_samples,
            static_cast<std::uint32_t>(c.format),
            c.stems ? 1U : 0U,
            c.ended_frames_only ? 1U : 0U};
}

std::uint64_t fnv1a(const std::uint8_t* bytes, std::size_t size) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 0x100000001b3ULL;
    return hash;
}

void put_word(std::uint8_t* out, std::uint32_t value) {
    tonemill::put_le32(std::span<std::uint8_t, 4>(out, 4), value);
}

std::uint32_t get_word(const std::uint8_t* in) {
    // Each byte is widened before its shift: as an int, a top byte of 0x80 or more would run into
    // the sign bit.
    return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
           static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

// ---- The saved state: every field that moves, one after another, each little-endian ----
//
// The config and what it sets up (the chip's type, the rate renderer's units, rate and roles) are
// not in the blob: a restore keeps the chip's own, and the blob's config words must match them.
// Every field that is in it is checked against the range of the code that produces it before
// anything is taken, so that a blob a chip of this config could not have saved is refused.

// Calls field(f) for each moving field of a state's positions, in the blob's order.
template <class Positions, class Field>
constexpr void each_moving_field(Positions& s, Field&& field) {
    auto& c = s.chip;
    field(c.regs), field(c.tone_counter), field(c.tone_flipflop), field(c.short_period);
    auto& e = c.envelope;
    field(e.restart_pending), field(e.counter), field(e.step), field(e.continues), field(e.hold_amplitude);
    field(e.level), field(e.alternates), field(e.amplitude);
    field(c.noise_output), field(c.noise_period), field(c.noise_generator), field(c.noise_counter);
    field(c.channel_level), field(c.current_sample), field(c.target_sample), field(c.owed_sample);
    auto& r = s.rate;
    field(r.position), field(r.first_tick), field(r.next_tick), field(r.sample), field(r.sums);
    field(s.written), field(s.muted), field(s.frame_index);
    for (auto& b : s.stereo_blockers) field(b.x_previous), field(b.y_previous);
    for (auto& b : s.stem_blockers) field(b.x_previous), field(b.y_previous);
    field(s.first), field(s.queued);
}

// A tripwire: a field added to the chip's, the renderer's or the stream's state is lost by a save
// until it joins each_moving_field (and positions_fit its range); then these sizes change too.
static_assert(sizeof(tonemill::ChipState) == 54 && sizeof(tonemill::RateRenderer) == 88 &&
                  sizeof(tonemill::StreamPositions) == 224,
              "a field of the state outside the saved state");

// Writes a field (an integer, or an array of them) at `at` and moves past it.
struct FieldWriter {
    std::uint8_t* at;
    template <class T>
    void operator()(const T& value) {
        if constexpr (std::is_integral_v<T>) {
            const auto bits = static_cast<std::make_unsigned_t<T>>(value);
            for (std::size_t i = 0; i < sizeof(T); ++i) *at++ = static_cast<std::uint8_t>(bits >> (8 * i));
        } else {
            for (const auto& element : value) (*this)(element);
        }
    }
};

// Reads a field the writer wrote.
struct FieldReader {
    const std::uint8_t* at;
    template <class T>
    void operator()(T& value) {
        if constexpr (std::is_integral_v<T>) {
            std::make_unsigned_t<T> bits = 0;
            for (std::size_t i = 0; i < sizeof(T); ++i) bits = static_cast<decltype(bits)>(bits | decltype(bits){*at++} << (8 * i));
            value = static_cast<T>(bits);
        } else {
            for (auto& element : value) (*this)(element);
        }
    }
};

// Counts the bytes the writer writes.
struct FieldCounter {
    std::size_t bytes = 0;
    template <class T>
    constexpr void operator()(const T& value) {
        if constexpr (std::is_integral_v<T>) {
            bytes += sizeof(T);
        } else {
            for (const auto& element : value) (*this)(element);
        }
    }
};

constexpr std::size_t positions_bytes() {
    tonemill::StreamPositions s;
    FieldCounter counter;
    each_moving_field(s, counter);
    return counter.bytes;
}

// The sample buffers, after the positions, as the bytes they hold, each with the highest byte a
// chip of the config puts there (0 for a buffer it never writes: the other renderer's, and the
// channels' without stems).
template <class Byte>
struct SampleBuffer {
    std::span<Byte> bytes;
    std::uint8_t highest;
};

template <class State>
auto sample_buffers(const StreamConfig& config, State& s) {
    using namespace tonemill;
    using Byte = std::conditional_t<std::is_const_v<State>, const std::uint8_t, std::uint8_t>;
    using Buffer = SampleBuffer<Byte>;
    const bool frame_renderer = stream_frame_renderer(config);
    const std::uint8_t stereo = highest_stereo_byte(config.layout);
    const std::uint8_t stem = config.stems ? HIGHEST_CHANNEL_BYTE : 0;
    const auto only = [](bool used, std::uint8_t highest) { return used ? highest : std::uint8_t{0}; };
    return std::array{Buffer{s.frame, only(frame_renderer, stereo)},
                      Buffer{s.channels.channel[0], only(frame_renderer, stem)},
                      Buffer{s.channels.channel[1], only(frame_renderer, stem)},
                      Buffer{s.channels.channel[2], only(frame_renderer, stem)},
                      Buffer{s.rate_frame, only(!frame_renderer, stereo)},
                      Buffer{s.rate_channels[0], only(!frame_renderer, stem)},
                      Buffer{s.rate_channels[1], only(!frame_renderer, stem)},
                      Buffer{s.rate_channels[2], only(!frame_renderer, stem)},
                      Buffer{s.queue_stereo, stereo},
                      Buffer{s.queue_stems[0], stem},
                      Buffer{s.queue_stems[1], stem},
                      Buffer{s.queue_stems[2], stem}};
}

// The bytes of every buffer sample_buffers lists.
constexpr std::size_t SAMPLE_BUFFER_BYTES =
    sizeof(tonemill::StreamState::frame) + sizeof(tonemill::StreamState::channels) +
    sizeof(tonemill::StreamState::rate_frame) + sizeof(tonemill::StreamState::rate_channels) +
    sizeof(tonemill::StreamState::queue_stereo) + sizeof(tonemill::StreamState::queue_stems);
static_assert(sizeof(tonemill::ChannelFrames) == 3 * tonemill::SAMPLES_PER_FRAME, "no padding among the bytes");
constexpr std::size_t BLOB_BYTES = BLOB_HEADER_BYTES + positions_bytes() + SAMPLE_BUFFER_BYTES + 8;

// What the registers hold given what was written and muted: a muted channel's volume as 0.
bool registers_follow_writes(const tonemill::StreamPositions& s) {
    for (std::size_t reg = 0; reg < 16; ++reg) {
        const bool muted = reg >= 8 && reg <= 10 && (unsigned{s.muted} >> (reg - 8) & 1U) != 0;
        if (s.chip.regs[reg] != (muted ? 0 : s.written[reg])) return false;
    }
    return true;
}

// The 16-bit form's filters: reachable, and still at rest where nothing runs them.
bool blockers_fit(const StreamConfig& config, const tonemill::StreamPositions& s) {
    using namespace tonemill;
    const bool wide = config.format == SampleFormat::Signed16;
    const auto fits = [](const DcBlocker& b, bool runs) {
        return runs ? dc_blocker_reachable(b) : b.x_previous == 0 && b.y_previous == 0;
    };
    return std::all_of(s.stereo_blockers.begin(), s.stereo_blockers.end(), [&](const DcBlocker& b) { return fits(b, wide); }) &&
           std::all_of(s.stem_blockers.begin(), s.stem_blockers.end(),
                       [&](const DcBlocker& b) { return fits(b, wide && config.stems); });
}

// The positions of a state, each within what a chip of the config leads to.
bool positions_fit(const StreamConfig& config, const tonemill::StreamPositions& s) {
    using namespace tonemill;
    if (s.muted > ALL_MUTED || !registers_follow_writes(s) || !chip_tick_state_valid(s.chip)) return false;
    if (s.first >= STREAM_QUEUE_SAMPLES || s.queued > STREAM_QUEUE_SAMPLES || !blockers_fit(config, s)) return false;
    // Far beyond any chip's life (61,000 years at 192 kHz), the frame's first sample would wrap.
    if (s.frame_index >= UINT64_MAX / config.rate_hz) return false;
    const ChipState& c = s.chip;
    const RateRenderer& r = s.rate;
    if (stream_frame_renderer(config)) {
        // The rate renderer never runs: it stays as the start left it.
        const bool rate_at_rest = r.position == 0 && r.first_tick == 0 && r.next_tick == 0 && r.sample == 0 &&
                                  r.sums == std::array<std::uint64_t, 3>{};
        return rate_at_rest && chip_frame_position_valid(c);
    }
    // The frame renderer's position never moves.
    const bool frame_at_rest = c.current_sample == 0 && c.target_sample == 0 && c.owed_sample == 0;
    return frame_at_rest && rate_position_valid(r, stream_frame_samples(config, s.frame_index));
}

// The outputs of a render, checked: stems only for a chip made with them.
bool outputs_of(const tonemill::StreamChip& chip, uint8_t* const stems[3], std::array<std::uint8_t*, 3>& outs) {
    outs = {};
    if (stems == nullptr) return true;
    if (!chip.config.stems) return false;
    outs = {stems[0], stems[1], stems[2]};
    return true;
}

}  // namespace

extern "C" {

tonemill_status tonemill_chip_new(const tonemill_chip_config* config, tonemill_chip** chip) {
    if (chip == nullptr) return TONEMILL_INVALID_ARGUMENT;
    *chip = nullptr;
    StreamConfig checked;
    if (config == nullptr || read_config(*config, checked) != nullptr) return TONEMILL_INVALID_ARGUMENT;
    auto* made = new (std::nothrow) tonemill_chip;
    if (made == nullptr) return TONEMILL_NO_MEMORY;
    tonemill::stream_chip_start(made->impl, checked);
    *chip = made;
    return TONEMILL_OK;
}

const char* tonemill_chip_config_problem(const tonemill_chip_config* config) {
    if (config == nullptr) return "config: NULL";
    StreamConfig checked;
    const Problem problem = read_config(*config, checked);
    return problem == nullptr ? "" : problem;
}

tonemill_status tonemill_chip_write(tonemill_chip* chip, uint32_t time, uint8_t reg, uint8_t value) {
    if (chip == nullptr) return TONEMILL_INVALID_ARGUMENT;
    tonemill::stream_chip_write(chip->impl, time, reg, value);
    return TONEMILL_OK;
}

tonemill_status tonemill_chip_mute(tonemill_chip* chip, uint32_t time, unsigned mask) {
    if (chip == nullptr || mask > tonemill::ALL_MUTED) return TONEMILL_INVALID_ARGUMENT;
    tonemill::stream_chip_mute(chip->impl, time, static_cast<std::uint8_t>(mask));
    return TONEMILL_OK;
}

tonemill_status tonemill_chip_render(tonemill_chip* chip, size_t count, uint8_t* mix, uint8_t* const stems[3]) {
    if (chip == nullptr) return TONEMILL_INVALID_ARGUMENT;
    std::array<std::uint8_t*, 3> outs{};
    if (!outputs_of(chip->impl, stems, outs)) return TONEMILL_INVALID_ARGUMENT;
    // With explicit frames a render never closes the open frame: its writes may not be done.
    if (chip->impl.config.ended_frames_only && count > chip->impl.state.queued) return TONEMILL_FRAME_NOT_ENDED;
    tonemill::stream_chip_render(chip->impl, count, mix, outs);
    return TONEMILL_OK;
}

tonemill_status tonemill_chip_take(tonemill_chip* chip, size_t count, uint8_t* mix, uint8_t* const stems[3],
                                   size_t* given) {
    if (given != nullptr) *given = 0;
    if (chip == nullptr || given == nullptr) return TONEMILL_INVALID_ARGUMENT;
    std::array<std::uint8_t*, 3> outs{};
    if (!outputs_of(chip->impl, stems, outs)) return TONEMILL_INVALID_ARGUMENT;
    const std::size_t closed = std::min<std::size_t>(count, chip->impl.state.queued);
    tonemill::stream_chip_render(chip->impl, closed, mix, outs);
    *given = closed;
    return TONEMILL_OK;
}

tonemill_status tonemill_chip_end_frame(tonemill_chip* chip) {
    if (chip == nullptr) return TONEMILL_INVALID_ARGUMENT;
    return tonemill::stream_chip_end_frame(chip->impl) ? TONEMILL_OK : TONEMILL_QUEUE_FULL;
}

size_t tonemill_chip_buffered(const tonemill_chip* chip) { return chip == nullptr ? 0 : chip->impl.state.queued; }

size_t tonemill_chip_frame_samples(const tonemill_chip* chip) {
    return chip == nullptr ? 0 : tonemill::stream_open_samples(chip->impl);
}

tonemill_status tonemill_chip_reset(tonemill_chip* chip) {
    if (chip == nullptr) return TONEMILL_INVALID_ARGUMENT;
    // A copy, since stream_chip_start writes to the chip's config while it reads the one passed
    // in. The state starts anew, mutes included.
    const StreamConfig config = chip->impl.config;
    tonemill::stream_chip_start(chip->impl, config);
    return TONEMILL_OK;
}

size_t tonemill_chip_state_size(const tonemill_chip* chip) { return chip == nullptr ? 0 : BLOB_BYTES; }

tonemill_status tonemill_chip_save(const tonemill_chip* chip, void* blob, size_t size) {
    if (chip == nullptr || blob == nullptr || size < BLOB_BYTES) return TONEMILL_INVALID_ARGUMENT;
    auto* out = static_cast<std::uint8_t*>(blob);
    put_word(out, BLOB_MAGIC);
    put_word(out + 4, BLOB_VERSION);
    const auto words = config_words(chip->impl.config);
    for (std::size_t i = 0; i < CONFIG_WORDS; ++i) put_word(out + 8 + 4 * i, words[i]);
    FieldWriter writer{out + BLOB_HEADER_BYTES};
    each_moving_field(static_cast<const tonemill::StreamPositions&>(chip->impl.state), writer);
    for (const auto& buffer : sample_buffers(chip->impl.config, chip->impl.state)) {
        std::memcpy(writer.at, buffer.bytes.data(), buffer.bytes.size());
        writer.at += buffer.bytes.size();
    }
    const std::uint64_t sum = fnv1a(out, BLOB_BYTES - 8);
    put_word(out + BLOB_BYTES - 8, static_cast<std::uint32_t>(sum));
    put_word(out + BLOB_BYTES - 4, static_cast<std::uint32_t>(sum >> 32));
    return TONEMILL_OK;
}

tonemill_status tonemill_chip_restore(tonemill_chip* chip, const void* blob, size_t size) {
    if (chip == nullptr || blob == nullptr || size != BLOB_BYTES) return TONEMILL_INVALID_ARGUMENT;
    const auto* in = static_cast<const std::uint8_t*>(blob);
    if (get_word(in) != BLOB_MAGIC || get_word(in + 4) != BLOB_VERSION) return TONEMILL_INVALID_ARGUMENT;
    const auto words = config_words(chip->impl.config);
    for (std::size_t i = 0; i < CONFIG_WORDS; ++i) {
        if (get_word(in + 8 + 4 * i) != words[i]) return TONEMILL_INVALID_ARGUMENT;
    }
    const std::uint64_t sum = fnv1a(in, BLOB_BYTES - 8);
    if (get_word(in + BLOB_BYTES - 8) != static_cast<std::uint32_t>(sum) ||
        get_word(in + BLOB_BYTES - 4) != static_cast<std::uint32_t>(sum >> 32)) {
        return TONEMILL_INVALID_ARGUMENT;
    }
    // Everything is checked on the blob and a copy of the positions before the state is touched.
    tonemill::StreamState& state = chip->impl.state;
    tonemill::StreamPositions positions = state;  // the config's own fields, which the blob does not hold
    FieldReader reader{in + BLOB_HEADER_BYTES};
    each_moving_field(positions, reader);
    if (!positions_fit(chip->impl.config, positions)) return TONEMILL_INVALID_ARGUMENT;
    const auto buffers = sample_buffers(chip->impl.config, state);
    const std::uint8_t* at = reader.at;
    for (const auto& buffer : buffers) {
        const auto* end = at + buffer.bytes.size();
        if (std::any_of(at, end, [&](std::uint8_t b) { return b > buffer.highest; })) return TONEMILL_INVALID_ARGUMENT;
        at = end;
    }
    static_cast<tonemill::StreamPositions&>(state) = positions;
    at = reader.at;
    for (const auto& buffer : buffers) {
        std::memcpy(buffer.bytes.data(), at, buffer.bytes.size());
        at += buffer.bytes.size();
    }
    return TONEMILL_OK;
}

void tonemill_chip_free(tonemill_chip* chip) { delete chip; }

}  // extern "C"
