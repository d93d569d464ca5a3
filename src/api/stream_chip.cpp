// The chip as a stream: its frames rendered write by write, handed out in blocks of any size, and
// the C calls of tonemill_chip_* on it (include/tonemill.h).
#include "api/stream_chip.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <span>

#include "core/wav_format.hpp"
#include "tonemill.h"

namespace tonemill {
namespace {



// The open frame's buffers.
std::span<std::uint8_t> rate_stereo(StreamChip& c) {
    // The array holds the largest frame allowed, so the span is cut to the frame in use, two bytes
    // a sample: 882 samples give 1764 bytes.
    return std::span(c.state.rate_frame[c.state.open]).first(2 * std::size_t{c.config.frame_samples});
}

StemSpans rate_stems(StreamChip& c) {
    StemSpans spans;
    for (std::size_t k = 0; k < 3; ++k) {
        spans[k] = std::span(c.state.rate_channels[c.state.open][k]).first(c.config.frame_samples);
    }
    return spans;
}

ChannelFrames* machine_stems(StreamChip& c) { return c.config.stems ? &c.state.channels[c.state.open] : nullptr; }

// Stores into the chip what it hears of a write: a muted channel's volume as 0.
void store(StreamChip& c, std::uint32_t time, std::uint8_t reg, std::uint8_t value) {
    StreamState& s = c.state;
    // Kept as written even while the channel is muted: stream_chip_mute stores it again when the
    // channel is let back in.
    if (reg < 16) s.written[reg] = value;
    const bool volume = reg >= 8 && reg <= 10;
    // With muted = 2 and a write to register 9, 2 >> 1 & 1 is 1, so the chip hears 0. The test of
    // volume has to come first: below register 8 the shift count would wrap round to a huge
    // number.
    const std::uint8_t heard = volume && (unsigned{s.muted} >> (reg - 8U) & 1U) != 0 ? 0 : value;
    if (c.config.machine) {
        chip_write_at(s.chip, c.sample_map, s.frame[s.open], reg, heard, time, machine_stems(c));
    } else {
        const StemSpans stems = rate_stems(c);
        rate_write(s.chip, s.rate, rate_stereo(c), c.config.stems ? &stems : nullptr, reg, heard,
                   rate_at_clock(s.rate, time));
    }
}

// Finishes the open frame and makes it the closed one. Call it only when next equals closed: the
// buffers it opens for writing are those of the frame handed out till now, and what was left there
// would be overwritten.
void close_frame(StreamChip& c) {
    StreamState& s = c.state;
    if (c.config.machine) {
        chip_finish_frame(s.chip, s.frame[s.open], machine_stems(c));
    } else {
        const StemSpans stems = rate_stems(c);
        rate_finish_frame(s.chip, s.rate, rate_stereo(c), c.config.stems ? &stems : nullptr);
    }
    // Only after the finish above, whose buffers are found through open.
    s.open ^= 1;
    s.next = 0;
    s.closed = c.config.frame_samples;
}

void put16(std::uint8_t* out, std::int16_t value) {
    put_le16(std::span<std::uint8_t, 2>(out, 2), static_cast<std::uint16_t>(value));
}

// Hands out samples first to first + count of the closed frame, in the config's format. The
// 16-bit form's filters run over every sample, handed out or dropped, so that what a caller
// takes never depends on what it dropped.
void hand_out(StreamChip& c, std::size_t first, std::size_t count, std::uint8_t* mix,
              const std::array<std::uint8_t*, 3>& stems) {
    StreamState& s = c.state;
    const std::size_t done = s.open ^ 1U;  // the closed frame's buffers
    const std::uint8_t* stereo = c.config.machine ? s.frame[done].data() : s.rate_frame[done].data();
    const bool wide = c.config.format == SampleFormat::Signed16;
    if (!wide) {
        // Two bytes a sample, side by side: first = 100 and count = 50 copy 100 bytes from offset
        // 200.
        if (mix != nullptr) std::memcpy(mix, stereo + 2 * first, 2 * count);
    } else {
        for (std::size_t i = 0; i < 2 * count; ++i) {
            // 2 * first is even, so the parity of i names the same side of the mix in every block,
            // and each filter sees its own side without a gap.
            const std::int16_t y = dc_block(s.stereo_blockers[i & 1], stereo[2 * first + i]);
            if (mix != nullptr) put16(mix + 2 * i, y);
        }
    }
    if (!c.config.stems) return;
    for (std::size_t k = 0; k < 3; ++k) {
        const std::uint8_t* mono = (c.config.machine ? s.channels[done].channel[k].data() : s.rate_channels[done][k].data()) + first;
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

}  // namespace

// Serves a new chip and a reset alike. The order matters: store, at the end, needs the state
// cleared (nothing muted, no sample closed) and the sample map or the rate renderer set up.
void stream_chip_start(StreamChip& c, const StreamConfig& config) noexcept {
    c.config = config;
    c.state = StreamState{};
    chip_init(c.state.chip, config.chip);
    if (config.machine) {
        chip_build_sample_map(c.sample_map, config.frame_tstates);
    } else {
        rate_start(c.state.rate, config.clock_hz, config.rate_hz, config.layout);
    }
    // As the converter starts every recording: the envelope restarts at the first tick.
    for (std::uint8_t reg = 0; reg <= 13; ++reg) store(c, 0, reg, 0);
}

void stream_chip_write(StreamChip& c, std::uint32_t time, std::uint8_t reg, std::uint8_t value) noexcept {
    store(c, time, reg, value);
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

void stream_chip_render(StreamChip& c, std::size_t count, std::uint8_t* mix,
                        const std::array<std::uint8_t*, 3>& stems) noexcept {
    const std::size_t mix_bytes = c.config.format == SampleFormat::Signed16 ? 4 : 2;
    const std::size_t stem_bytes = mix_bytes / 2;
    std::array<std::uint8_t*, 3> stem_out = stems;
    while (count > 0) {
        StreamState& s = c.state;
        // Both are 0 on a fresh chip, so the first render closes a frame at once. With next at 800
        // of 882, a count of 1000 takes 82, then a full 882, then 36, closing the open frame
        // twice.
        if (s.next == s.closed) close_frame(c);
        const std::size_t take = std::min<std::size_t>(count, s.closed - s.next);
        hand_out(c, s.next, take, mix, stem_out);
        s.next += static_cast<std::uint32_t>(take);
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
constexpr std::size_t CONFIG_WORDS = 9;
constexpr std::uint32_t BLOB_MAGIC = 0x31534D54;  // "TMS1"
// The state is copied as memory, so a change in its layout that keeps its size shows nowhere but
// here.
constexpr std::uint32_t BLOB_VERSION = 1;
constexpr std::size_t BLOB_HEADER_BYTES = 4 * (2 + CONFIG_WORDS);
constexpr std::size_t BLOB_BYTES = BLOB_HEADER_BYTES + sizeof(tonemill::StreamState) + 8;

bool in_range(std::uint32_t value, std::uint32_t low, std::uint32_t high) { return value >= low && value <= high; }

// The checked config, or false when a field is outside its limits.
bool read_config(const tonemill_chip_config& in, StreamConfig& out) {
    using namespace tonemill;
    if (in.version != TONEMILL_CHIP_CONFIG_VERSION) return false;
    if (in.chip < 0 || in.chip > TONEMILL_CHIP_YM || in.stereo < 0 || in.stereo > TONEMILL_STEREO_CBA) return false;
    if ((in.format != TONEMILL_FORMAT_U8 && in.format != TONEMILL_FORMAT_PCM16) || (in.stems != 0 && in.stems != 1)) {
        return false;
    }
    out = StreamConfig{};
    out.chip = in.chip == TONEMILL_CHIP_YM ? ChipType::ym2149 : ChipType::ay8910;
    out.format = in.format == TONEMILL_FORMAT_PCM16 ? SampleFormat::Signed16 : SampleFormat::Unsigned8;
    out.stems = in.stems == 1;
    if (in.timing == TONEMILL_TIMING_ZX128 || in.timing == TONEMILL_TIMING_PENTAGON) {
        // The frame renderer: the PSG's clock, rate, layout and frame of 882 samples.
        out.machine = true;
        out.frame_tstates = in.timing == TONEMILL_TIMING_ZX128 ? 70909 : 71680;
        // The machine timings leave no choice here: each field is 0 or repeats the fixed value, so
        // out's defaults already hold.
        return (in.clock_hz == 0 || in.clock_hz == PSG_CLOCK_HZ) && (in.rate_hz == 0 || in.rate_hz == PSG_RATE_HZ) &&
               (in.stereo == 0 || in.stereo == TONEMILL_STEREO_ACB) &&
               (in.frame_samples == 0 || in.frame_samples == SAMPLES_PER_FRAME);
    }
    if (in.timing != TONEMILL_TIMING_CLOCK) return false;
    out.machine = false;
    if (in.stereo != 0) out.layout = static_cast<StereoLayout>(in.stereo - TONEMILL_STEREO_MONO);
    if (in.clock_hz != 0 && !in_range(in.clock_hz, TONEMILL_MIN_CLOCK_HZ, TONEMILL_MAX_CLOCK_HZ)) return false;
    if (in.rate_hz != 0 && !in_range(in.rate_hz, TONEMILL_MIN_RATE_HZ, TONEMILL_MAX_RATE_HZ)) return false;
    // The rate buffers are arrays of this many samples a channel.
    if (in.frame_samples > STREAM_MAX_FRAME_SAMPLES) return false;
    if (in.clock_hz != 0) out.clock_hz = in.clock_hz;
    if (in.rate_hz != 0) out.rate_hz = in.rate_hz;
    // Reads out.rate_hz, so the rate must be set first: 48000 Hz without a frame length gives 960
    // samples, a fiftieth of a second.
    out.frame_samples = in.frame_samples != 0 ? in.frame_samples : out.rate_hz / 50;
    return true;
}

// Every field of StreamConfig, in the blob's order. A new field must be added here and to
// CONFIG_WORDS, or a restore would take a state saved under another value of it.
std::array<std::uint32_t, CONFIG_WORDS> config_words(const StreamConfig& c) {
    return {c.machine ? 1U : 0U,
            static_cast<std::uint32_t>(c.frame_tstates),
            static_cast<std::uint32_t>(c.chip),
            static_cast<std::uint32_t>(c.layout),
            c.clock_hz,
            c.rate_hz,
            c.frame_samples,
            static_cast<std::uint32_t>(c.format),
            c.stems ? 1U : 0U};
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

// The positions a restored state indexes its buffers with, inside them.
bool positions_fit(const StreamConfig& config, const tonemill::StreamState& s) {
    using namespace tonemill;
    if (s.chip.type != config.chip || s.muted > ALL_MUTED || s.open > 1) return false;
    // closed - next is taken as an unsigned count of samples, so next may not pass closed: 883
    // against 882 would wrap to 4294967295.
    if (s.next > s.closed || (s.closed != 0 && s.closed != config.frame_samples)) return false;
    if (config.machine) {
        return s.chip.current_sample <= LAST_SAMPLE && s.chip.owed_sample <= s.chip.current_sample &&
               s.chip.target_sample <= LAST_SAMPLE;
    }
    const RateRenderer& r = s.rate;
    // The rate, the clock and the tick length repeat the config's, so a renderer state made for
    // another setup fails here.
    return r.sample <= config.frame_samples && r.rate_hz == config.rate_hz && r.sample_units == config.clock_hz &&
           r.tick_units == CLOCKS_PER_TICK * std::uint64_t{config.rate_hz} &&
           r.position <= r.sample_units * (std::uint64_t{r.sample} + 1) && r.first_tick <= r.next_tick;
}

}  // namespace

extern "C" {

// Checks the config before anything is allocated; *chip is null after every failure that can set
// it.
tonemill_status tonemill_chip_new(const tonemill_chip_config* config, tonemill_chip** chip) {
    if (chip == nullptr) return TONEMILL_INVALID_ARGUMENT;
    *chip = nullptr;
    StreamConfig checked;
    if (config == nullptr || !read_config(*config, checked)) return TONEMILL_INVALID_ARGUMENT;
    // The nothrow form, as an exception must not reach a C caller: a failure becomes a status.
    auto* made = new (std::nothrow) tonemill_chip;
    if (made == nullptr) return TONEMILL_NO_MEMORY;
    tonemill::stream_chip_start(made->impl, checked);
    *chip = made;
    return TONEMILL_OK;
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
    if (stems != nullptr) {
        // Refused rather than ignored: without config.stems nothing is rendered per channel, and
        // the buffers would come back unfilled.
        if (!chip->impl.config.stems) return TONEMILL_INVALID_ARGUMENT;
        outs = {stems[0], stems[1], stems[2]};
    }
    tonemill::stream_chip_render(chip->impl, count, mix, outs);
    return TONEMILL_OK;
}

size_t tonemill_chip_buffered(const tonemill_chip* chip) {
    return chip == nullptr ? 0 : chip->impl.state.closed - chip->impl.state.next;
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
    // A larger buffer will do, only its first BLOB_BYTES are written; tonemill_chip_restore wants
    // the exact size.
    if (chip == nullptr || blob == nullptr || size < BLOB_BYTES) return TONEMILL_INVALID_ARGUMENT;
    auto* out = static_cast<std::uint8_t*>(blob);
    put_word(out, BLOB_MAGIC);
    put_word(out + 4, BLOB_VERSION);
    const auto words = config_words(chip->impl.config);
    for (std::size_t i = 0; i < CONFIG_WORDS; ++i) put_word(out + 8 + 4 * i, words[i]);
    // The header's words go out byte by byte, the state just as it lies in memory, so a blob fits
    // only a build with the same layout and byte order.
    std::memcpy(out + BLOB_HEADER_BYTES, &chip->impl.state, sizeof(tonemill::StreamState));
    const std::uint64_t sum = fnv1a(out, BLOB_BYTES - 8);
    put_word(out + BLOB_BYTES - 8, static_cast<std::uint32_t>(sum));
    put_word(out + BLOB_BYTES - 4, static_cast<std::uint32_t>(sum >> 32));
    return TONEMILL_OK;
}

// Every check comes before the chip is touched, so a refused blob leaves it playing as it was.
tonemill_status tonemill_chip_restore(tonemill_chip* chip, const void* blob, size_t size) {
    if (chip == nullptr || blob == nullptr || size != BLOB_BYTES) return TONEMILL_INVALID_ARGUMENT;
    const auto* in = static_cast<const std::uint8_t*>(blob);
    if (get_word(in) != BLOB_MAGIC || get_word(in + 4) != BLOB_VERSION) return TONEMILL_INVALID_ARGUMENT;
    const auto words = config_words(chip->impl.config);
    // The chip keeps its own config and sample map; the saved words must agree with that config,
    // as the state's buffers and positions depend on it.
    for (std::size_t i = 0; i < CONFIG_WORDS; ++i) {
        if (get_word(in + 8 + 4 * i) != words[i]) return TONEMILL_INVALID_ARGUMENT;
    }
    const std::uint64_t sum = fnv1a(in, BLOB_BYTES - 8);
    if (get_word(in + BLOB_BYTES - 8) != static_cast<std::uint32_t>(sum) ||
        get_word(in + BLOB_BYTES - 4) != static_cast<std::uint32_t>(sum >> 32)) {
        return TONEMILL_INVALID_ARGUMENT;
    }
    // Copied out first: the blob may lie at any address, and the positions are checked before they
    // replace the chip's. The rate buffers alone take 40960 bytes, here on the stack.
    tonemill::StreamState state;
    std::memcpy(&state, in + BLOB_HEADER_BYTES, sizeof state);
    if (!positions_fit(chip->impl.config, state)) return TONEMILL_INVALID_ARGUMENT;
    chip->impl.state = state;
    return TONEMILL_OK;
}

void tonemill_chip_free(tonemill_chip* chip) { delete chip; }

}  // extern "C"
