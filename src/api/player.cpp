// The player (tonemill_player_* of include/tonemill.h): a recording of any format opened with the
// command line's options, its frames fed one at a time through the converter's own render sinks
// (core/conversion.hpp), so that every frame is the conversion's frame, fade and 16-bit form
// included; the state that carries from frame to frame kept every few seconds for seeking.
//
// A PSG stream is walked once at open and its writes kept; a YM or VTX file's frames are kept as
// read; a .ay song is played by its machine frame by frame, the machine's whole state (the Z80
// and its memory, the latches, the beeper) kept beside each checkpoint. The loops replay them as
// the converter's walk does (a PSG from its start, with the writes that came after its last
// frame end going into the next pass's first frame).
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <new>
#include <vector>

#include "api/open_with.hpp"
#include "api/player_probe.hpp"
#include "ay/ay_machine.hpp"
#include "chip/chip.hpp"
#include "core/conversion.hpp"
#include "core/psg_format.hpp"
#include "core/recording_decoder.hpp"
#include "core/stream_decoders.hpp"
#include "tonemill.h"

namespace tonemill {
namespace {

inline constexpr std::uint64_t CHECKPOINT_SECONDS = 5;
// A state is also kept at the start of the first frame after this many PSG writes since the last
// one, so that a seek never replays more of them before the target's frame, whatever a write
// costs (a write at an earlier time inside its frame: a skip of the chip's ticks, and at most a
// share of a rendering of the frame, see RewindLog).
inline constexpr std::uint64_t CHECKPOINT_WRITES = 20000;
// A .ay song's checkpoints carry its machine (a 64 KiB memory image each): at most this many, so
// that a song longer than (MAX_MACHINE_STATES - 1) x 5 seconds has them further apart.
inline constexpr std::uint64_t MAX_MACHINE_STATES = 64;

struct Write {
    std::uint32_t tstate;
    std::uint8_t reg;
    std::uint8_t value;
};

// A frame with the writes before writes_end, then frames - 1 frames without writes (a pause).
struct Run {
    std::uint32_t writes_end;
    std::uint32_t frames;
};

// Where the feeding stands: the next frame played, and for a PSG the run it lies in.
struct Cursor {
    std::uint64_t frame = 0;
    std::uint32_t run = 0;
    std::uint32_t in_run = 0;  // frames of the run already fed
    std::uint64_t writes = 0;  // a PSG's writes fed before the frame, loops included
};

// What carries from one frame to the next: the frame buffers are all handed out by then and
// rewritten by the next frame.
struct Checkpoint {
    Cursor cursor;
    EffectState effects;  // a YM file's effect timers, a digidrum's place
    ChipState chip;
    RateRenderer rate;
    std::array<DcBlocker, 2> stereo_blockers;
    std::array<DcBlocker, 3> stem_blockers;
    std::uint64_t frame_index;
    std::uint64_t sample_index;
};

static_assert(sizeof(Checkpoint) < 300, "the header promises states of under 300 bytes");

// Gathers the writes and frames of one pass of a PSG stream, as the converter's render walk sees them.
struct GatherSink : StreamSinkBase<GatherSink> {
    std::vector<Write>* writes;
    std::vector<Run>* runs;

    void write_register(std::uint8_t reg, std::uint8_t value, std::uint32_t tstate) {
        writes->push_back({tstate, reg, value});
    }
    bool emit_frame() {
        runs->push_back({static_cast<std::uint32_t>(writes->size()), 1});
        return true;
    }
    bool emit_further_frames(std::uint32_t count) {
        runs->push_back({static_cast<std::uint32_t>(writes->size()), count});
        return true;
    }
};

// Keeps the frame the render sink has just finished; its bytes stay valid until the next frame.
struct HeldFrame : FrameConsumerBase {
    FrameOutput frame;

    bool take_frame(const FrameOutput& out) {
        frame = out;
        return true;
    }
};

// The render and everything it needs: over 130 kB, made once at open (a .ay song's machine
// another 200 kB).
struct Render {
    OpenedWith opened;
    ConversionOptions options;
    ChipState chip{};
    ConversionState state{};
    HeldFrame held;
    std::unique_ptr<AyMachine> machine;  // a .ay song's
};

}  // namespace
}  // namespace tonemill

struct tonemill_player {
    tonemill::Render render;
    std::vector<tonemill::Write> writes;            // a PSG's one pass
    std::vector<tonemill::Run> runs;
    std::vector<tonemill::Checkpoint> checkpoints;  // of frames 0, interval, 2 x interval, ...: reserved at open
    std::vector<tonemill::AyMachineState> machine_states;  // a .ay song's, one a checkpoint: reserved at open
    std::uint64_t checkpoint_frames = 250;          // the interval: 5 seconds of frames
    std::uint64_t frames_rendered = 0;              // by reading and seeking, since open
    tonemill::Cursor cursor;
    tonemill::EffectState effects;    // a YM file's effects, as they stand at the cursor
    std::uint64_t frames = 0;         // played, loops included
    std::uint64_t samples = 0;        // of the whole output
    std::uint64_t position = 0;       // the next sample handed out
    std::uint64_t frame_start = 0;    // the first sample of the held frame
    std::size_t held_samples = 0;     // samples of the held frame (0: none held)
    std::int64_t loop_frame = -1;
    char* text = nullptr;

    ~tonemill_player() { tonemill_free(text); }
};

namespace tonemill {
namespace {

Checkpoint keep(const tonemill_player& p) {
    const ConversionState& s = p.render.state;
    return {p.cursor, p.effects, p.render.chip, s.rate, s.stereo_blockers, s.stem_blockers, s.frame_index, s.sample_index};
}

void go_back_to(tonemill_player& p, const Checkpoint& c, std::size_t index) {
    if (p.render.machine != nullptr) ay_machine_restore(*p.render.machine, p.machine_states[index]);
    ConversionState& s = p.render.state;
    p.render.chip = c.chip;
    s.rate = c.rate;
    // A kept state is of a frame's start, where nothing is kept after a move back.
    s.rewinds = {};
    s.rate_rewinds = {};
    s.stereo_blockers = c.stereo_blockers;
    s.stem_blockers = c.stem_blockers;
    s.frame_index = c.frame_index;
    s.sample_index = c.sample_index;
    p.cursor = c.cursor;
    p.effects = c.effects;
    p.position = c.sample_index;
    p.frame_start = c.sample_index;
    p.held_samples = 0;
}

// The writes of the frame at the cursor, then the frame's end, through the sink; the cursor moves on.
template <class Sink>
void feed_psg_frame(tonemill_player& p, Sink& sink) {
    Cursor& at = p.cursor;
    const Run& run = p.runs[at.run];
    const auto feed_writes = [&](std::size_t first, std::size_t end) {
        for (std::size_t i = first; i < end; ++i) {
            sink.write_register(p.writes[i].reg, p.writes[i].value, p.writes[i].tstate);
        }
        at.writes += end - first;
    };
    if (at.in_run == 0) {
        // A later pass begins with the writes the last pass made after its last frame end.
        if (at.run == 0 && at.frame > 0) feed_writes(p.runs.back().writes_end, p.writes.size());
        feed_writes(at.run == 0 ? 0 : p.runs[at.run - 1].writes_end, run.writes_end);
    }
    static_cast<void>(sink.emit_frame());
    if (++at.in_run == run.frames) {
        at.in_run = 0;
        if (++at.run == p.runs.size()) at.run = 0;
    }
}

// A YM or VTX file's frame: the played frame's place in the recording, its loops after its end.
template <class Sink>
void feed_recorded_frame(tonemill_player& p, Sink& sink) {
    const RegisterRecording& r = *p.render.opened.registers;
    write_recorded_frame(r, recorded_frame_index(r, p.cursor.frame), effect_timing(p.render.options.settings),
                         p.effects, sink);
    static_cast<void>(sink.emit_frame());
}

// Renders the next frame into the held frame, keeping a checkpoint at its start when it starts
// a new interval, or when CHECKPOINT_WRITES writes have been fed since the latest one. The
// checkpoints are kept in the order of their frames, each frame's once: the same frames whichever
// seeks led there.
void feed_frame(tonemill_player& p) {
    const Cursor& at = p.cursor;
    const Cursor& latest = p.checkpoints.back().cursor;
    if (at.frame > latest.frame &&
        (at.frame % p.checkpoint_frames == 0 || at.writes - latest.writes >= CHECKPOINT_WRITES)) {
        p.checkpoints.push_back(keep(p));  // within the capacity reserved at open
        if (p.render.machine != nullptr) ay_machine_save(*p.render.machine, p.machine_states.emplace_back());
    }
    ++p.frames_rendered;
    Render& r = p.render;
    p.frame_start = r.state.sample_index;
    const auto feed = [&](auto& sink) {
        if (r.machine != nullptr) {
            static_cast<void>(play_ay_frame(*r.machine, p.cursor.frame, sink));
        } else if (r.opened.registers != nullptr) {
            feed_recorded_frame(p, sink);
        } else {
            feed_psg_frame(p, sink);
        }
    };
    if (frame_renderer_renders(r.opened.recording, r.options.settings)) {
        detail::RenderSink<HeldFrame> sink(r.state, r.chip, r.options, r.held, r.opened.recording.frame_tstates);
        feed(sink);
    } else {
        detail::RateRenderSink<HeldFrame> sink(r.state, r.chip, r.options, r.held, r.opened.recording.frame_tstates);
        feed(sink);
    }
    ++p.cursor.frame;
    const std::size_t pair_bytes = r.options.format == SampleFormat::Signed16 ? 4 : 2;
    p.held_samples = r.held.frame.stereo.size() / pair_bytes;
}

// Hands out the next count samples (the caller has bounded count by the end).
void play(tonemill_player& p, std::size_t count, std::uint8_t* mix, const std::array<std::uint8_t*, 3>& stems) {
    const std::size_t width = p.render.options.format == SampleFormat::Signed16 ? 2 : 1;
    std::array<std::uint8_t*, 3> stem_out = stems;
    while (count > 0) {
        if (p.position == p.frame_start + p.held_samples) feed_frame(p);
        const auto offset = static_cast<std::size_t>(p.position - p.frame_start);
        const std::size_t take = std::min(count, p.held_samples - offset);
        const FrameOutput& frame = p.render.held.frame;
        if (mix != nullptr) {
            std::copy_n(frame.stereo.data() + 2 * width * offset, 2 * width * take, mix);
            mix += 2 * width * take;
        }
        for (std::size_t k = 0; k < 3; ++k) {
            if (stem_out[k] == nullptr) continue;
            std::copy_n(frame.stems[k].data() + width * offset, width * take, stem_out[k]);
            stem_out[k] += width * take;
        }
        p.position += take;
        count -= take;
    }
}

// Keeps one pass of a PSG stream's writes and frames.
void gather(tonemill_player& p) {
    const Recording& recording = p.render.opened.recording;
    GatherSink sink;
    sink.writes = &p.writes;
    sink.runs = &p.runs;
    std::int32_t position = 0;
    // At most one write a record or pair.
    p.writes.reserve(recording.bytes.size() / 2);
    if (recording.kind == StreamKind::Extended) {
        static_cast<void>(decode_extended_stream(recording.bytes, position, sink));
    } else {
        static_cast<void>(decode_standard_stream(recording.bytes, position, p.render.state.batch, sink));
    }
}

struct Config {
    SampleFormat format = SampleFormat::Unsigned8;
    bool stems = false;
    const tonemill_options* options = nullptr;
};

tonemill_status open(const std::uint8_t* input, std::size_t size, const Config& config, tonemill_player& p) {
    Render& r = p.render;
    open_with(input, size, config.options, r.opened);
    if (r.opened.status != TONEMILL_OK) return r.opened.status;
    const CountedWith counted = count_with(r.opened, config.format, false);
    if (counted.status != TONEMILL_OK) return counted.status;
    r.options = {.format = config.format, .stems = config.stems, .settings = r.opened.settings};
    p.frames = counted.played;
    p.samples = counted.samples;
    if (r.opened.registers != nullptr && r.opened.registers->loop_frame) {
        p.loop_frame = static_cast<std::int64_t>(*r.opened.registers->loop_frame);
    }
    p.checkpoint_frames = CHECKPOINT_SECONDS * r.opened.settings.frame_rate_hz;
    chip_init(r.chip);
    conversion_prepare(r.state, r.chip, r.opened.recording, r.opened.settings, counted.played);
    if (r.opened.ay != nullptr) {
        r.machine = std::make_unique<AyMachine>();
        ay_machine_start(*r.machine, *r.opened.ay);
        // Within MAX_MACHINE_STATES: frames / interval + 1 of them.
        p.checkpoint_frames = std::max(p.checkpoint_frames, (p.frames + MAX_MACHINE_STATES - 2) / (MAX_MACHINE_STATES - 1));
        p.machine_states.reserve(static_cast<std::size_t>(p.frames / p.checkpoint_frames + 1));
        ay_machine_save(*r.machine, p.machine_states.emplace_back());
    } else if (r.opened.registers == nullptr) {
        gather(p);
    }
    r.opened.recording.bytes = {};  // the caller's: the player keeps none of them
    // One a interval, and one for each CHECKPOINT_WRITES writes that the passes feed (at most one a frame).
    const std::uint64_t passes = std::max<std::uint64_t>(r.options.settings.loops, 1);
    const std::uint64_t by_writes = std::min<std::uint64_t>(p.frames, p.writes.size() * passes / CHECKPOINT_WRITES);
    p.checkpoints.reserve(static_cast<std::size_t>(p.frames / p.checkpoint_frames + 1 + by_writes));
    p.checkpoints.push_back(keep(p));  // frame 0: the start state, with its first writes
    return TONEMILL_OK;
}

// The description's text, as tonemill_describe (version 1) or tonemill_describe_with gives it.
tonemill_status describe(const std::uint8_t* input, std::size_t size, std::uint32_t version, const Config& config,
                         char** text) {
    const tonemill_format format = config.format == SampleFormat::Signed16 ? TONEMILL_FORMAT_PCM16 : TONEMILL_FORMAT_U8;
    if (version == 1) {
        tonemill_info info{};
        return tonemill_describe(input, size, format, &info, text);
    }
    return tonemill_describe_with(input, size, config.options, format, nullptr, text, nullptr);
}

}  // namespace
}  // namespace tonemill

extern "C" {

tonemill_status tonemill_player_open(const uint8_t* input, size_t input_size, const tonemill_player_config* config,
                                     tonemill_player** player) {
    using namespace tonemill;
    if (player == nullptr) return TONEMILL_INVALID_ARGUMENT;
    *player = nullptr;
    if (config == nullptr || config->version < 1 || config->version > TONEMILL_PLAYER_CONFIG_VERSION ||
        (config->format != TONEMILL_FORMAT_U8 && config->format != TONEMILL_FORMAT_PCM16) ||
        (config->stems != 0 && config->stems != 1)) {
        return TONEMILL_INVALID_ARGUMENT;
    }
    // Version 1's config ends before options: it plays PSG recordings alone, with the defaults.
    const Config wanted{.format = config->format == TONEMILL_FORMAT_PCM16 ? SampleFormat::Signed16
                                                                           : SampleFormat::Unsigned8,
                        .stems = config->stems == 1,
                        .options = config->version >= 2 ? config->options : nullptr};
    char* text = nullptr;
    const tonemill_status described = describe(input, input_size, config->version, wanted, &text);
    if (described != TONEMILL_OK) {
        tonemill_free(text);
        return described;
    }
    try {
        std::unique_ptr<tonemill_player> made(new tonemill_player());
        made->text = text;
        text = nullptr;
        const tonemill_status opened = tonemill::open(input, input_size, wanted, *made);
        if (opened != TONEMILL_OK) return opened;
        *player = made.release();
        return TONEMILL_OK;
    } catch (const std::bad_alloc&) {
        tonemill_free(text);
        return TONEMILL_NO_MEMORY;
    }
}

tonemill_status tonemill_player_describe(const tonemill_player* player, tonemill_player_info* info) {
    if (player == nullptr || info == nullptr) return TONEMILL_INVALID_ARGUMENT;
    *info = {player->samples, player->frames, player->loop_frame, player->text};
    return TONEMILL_OK;
}

tonemill_status tonemill_player_take(tonemill_player* player, size_t count, uint8_t* mix, uint8_t* const stems[3],
                                     size_t* given) {
    if (given != nullptr) *given = 0;
    if (player == nullptr || given == nullptr) return TONEMILL_INVALID_ARGUMENT;
    std::array<std::uint8_t*, 3> outs{};
    if (stems != nullptr) {
        if (!player->render.options.stems) return TONEMILL_INVALID_ARGUMENT;
        outs = {stems[0], stems[1], stems[2]};
    }
    const std::uint64_t left = player->samples - player->position;
    *given = static_cast<std::size_t>(std::min<std::uint64_t>(count, left));
    tonemill::play(*player, *given, mix, outs);
    return TONEMILL_OK;
}

size_t tonemill_player_read(tonemill_player* player, size_t count, uint8_t* mix, uint8_t* const stems[3]) {
    size_t given = 0;
    static_cast<void>(tonemill_player_take(player, count, mix, stems, &given));
    return given;
}

tonemill_status tonemill_player_seek(tonemill_player* player, uint64_t sample) {
    using namespace tonemill;
    if (player == nullptr) return TONEMILL_INVALID_ARGUMENT;
    const RenderSettings& settings = player->render.options.settings;
    const std::uint64_t target = std::min(sample, player->samples);
    // The frame that holds the target (the last frame's end for the end).
    std::uint64_t frame = target * settings.frame_rate_hz / settings.rate_hz;
    while (frame > 0 && frame_start_sample(settings, frame) > target) --frame;
    while (frame_start_sample(settings, frame + 1) <= target && frame + 1 < player->frames) ++frame;
    // Back to the last kept state at or before the target when the target lies behind, or when
    // that state lies ahead; then on, handing nothing out.
    const auto after = std::upper_bound(player->checkpoints.begin(), player->checkpoints.end(), frame,
                                        [](std::uint64_t f, const Checkpoint& c) { return f < c.cursor.frame; });
    const Checkpoint& state = *std::prev(after);  // frame 0's is always kept
    if (target < player->position || state.sample_index > player->position) {
        go_back_to(*player, state, static_cast<std::size_t>(std::prev(after) - player->checkpoints.begin()));
    }
    play(*player, static_cast<std::size_t>(target - player->position), nullptr, {});
    return TONEMILL_OK;
}

uint64_t tonemill_player_position(const tonemill_player* player) { return player == nullptr ? 0 : player->position; }

void tonemill_player_close(tonemill_player* player) { delete player; }

}  // extern "C"

std::uint64_t tonemill::player_frames_rendered(const tonemill_player& player) noexcept { return player.frames_rendered; }
