// The player (tonemill_player_* of include/tonemill.h): a recording's writes, gathered once by the
// command line's own decoder walk, fed frame by frame into a chip as a stream; the chip's state
// kept every few seconds for seeking.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "api/stream_chip.hpp"
#include "core/conversion.hpp"
#include "core/psg_format.hpp"
#include "core/stream_decoders.hpp"
#include "tonemill.h"

namespace tonemill {
namespace {

inline constexpr std::uint64_t CHECKPOINT_FRAMES = 250;  // 5 seconds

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

// Where the feeding stands: the next frame to feed and the run it lies in.
struct Cursor {
    std::uint64_t frame = 0;
    std::uint32_t run = 0;
    std::uint32_t in_run = 0;  // frames of the run already fed
};

// What a frame start needs of the chip to go on from there: its buffers are all handed out and
// rewritten by the next frame.
struct Checkpoint {
    Cursor cursor;
    ChipState chip;
    std::array<std::uint8_t, 16> written;
    std::array<DcBlocker, 2> stereo_blockers;
    std::array<DcBlocker, 3> stem_blockers;
};

static_assert(sizeof(Checkpoint) < 200, "the header promises states of under 200 bytes");

// Gathers the writes and frames of a recording, as the converter's render walk sees them.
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

}  // namespace
}  // namespace tonemill

struct tonemill_player {
    tonemill::StreamChip chip;
    std::vector<tonemill::Write> writes;
    std::vector<tonemill::Run> runs;
    std::vector<tonemill::Checkpoint> checkpoints;  // of frames 0, 250, 500, ...: reserved at open
    tonemill::Cursor cursor;
    std::uint64_t frames = 0;
    std::uint64_t position = 0;  // the next sample handed out
    char* text = nullptr;

    ~tonemill_player() { tonemill_free(text); }
};

namespace tonemill {
namespace {

Checkpoint keep(const tonemill_player& p) {
    const StreamState& s = p.chip.state;
    return {p.cursor, s.chip, s.written, s.stereo_blockers, s.stem_blockers};
}

void go_back_to(tonemill_player& p, const Checkpoint& c) {
    StreamState& s = p.chip.state;
    s.chip = c.chip;
    s.written = c.written;
    s.stereo_blockers = c.stereo_blockers;
    s.stem_blockers = c.stem_blockers;
    s.next = 0;
    s.closed = 0;
    p.cursor = c.cursor;
    p.position = c.cursor.frame * SAMPLES_PER_FRAME;
}

// Puts the next frame's writes into the chip's open frame, keeping a checkpoint at its start.
void feed_frame(tonemill_player& p) {
    Cursor& at = p.cursor;
    if (at.run >= p.runs.size()) return;  // never: the runs hold the described frames
    if (at.frame % CHECKPOINT_FRAMES == 0 && at.frame / CHECKPOINT_FRAMES == p.checkpoints.size()) {
        p.checkpoints.push_back(keep(p));  // within the capacity reserved at open
    }
    const Run& run = p.runs[at.run];
    if (at.in_run == 0) {
        const std::uint32_t first = at.run == 0 ? 0 : p.runs[at.run - 1].writes_end;
        for (std::uint32_t i = first; i < run.writes_end; ++i) {
            const Write& w = p.writes[i];
            stream_chip_write(p.chip, w.tstate, w.reg, w.value);
        }
    }
    ++at.frame;
    if (++at.in_run == run.frames) {
        ++at.run;
        at.in_run = 0;
    }
}

// Hands out the next count samples (the caller has bounded count by the end).
void play(tonemill_player& p, std::size_t count, std::uint8_t* mix, const std::array<std::uint8_t*, 3>& stems) {
    const std::size_t mix_bytes = p.chip.config.format == SampleFormat::Signed16 ? 4 : 2;
    std::array<std::uint8_t*, 3> stem_out = stems;
    while (count > 0) {
        std::size_t buffered = p.chip.state.closed - p.chip.state.next;
        if (buffered == 0) {
            feed_frame(p);
            buffered = SAMPLES_PER_FRAME;  // the render below closes the frame just fed
        }
        const std::size_t take = std::min(count, buffered);
        stream_chip_render(p.chip, take, mix, stem_out);
        p.position += take;
        count -= take;
        if (mix != nullptr) mix += take * mix_bytes;
        for (std::uint8_t*& out : stem_out) {
            if (out != nullptr) out += take * mix_bytes / 2;
        }
    }
}

tonemill_status gather(const std::uint8_t* input, std::size_t size, tonemill_player& p) {
    const std::span<const std::uint8_t> bytes(input, size);
    const HeaderClass header = classify_header(bytes);
    GatherSink sink;
    sink.writes = &p.writes;
    sink.runs = &p.runs;
    std::int32_t position = 0;
    try {
        // At most one write a record or pair and one run a frame end or pause.
        p.writes.reserve(size / 2);
        if (header.kind == StreamKind::Extended) {
            static_cast<void>(decode_extended_stream(bytes, position, sink));
        } else {
            const std::unique_ptr<WriteBatch> batch(new WriteBatch());
            static_cast<void>(decode_standard_stream(bytes, position, *batch, sink));
        }
        p.checkpoints.reserve(p.frames / CHECKPOINT_FRAMES + 1);
    } catch (const std::bad_alloc&) {
        return TONEMILL_NO_MEMORY;
    }
    StreamConfig config = p.chip.config;
    config.frame_tstates = header.frame_tstates;
    stream_chip_start(p.chip, config);
    p.checkpoints.push_back(keep(p));  // frame 0: the start state, with its first writes
    return TONEMILL_OK;
}

}  // namespace
}  // namespace tonemill

extern "C" {

tonemill_status tonemill_player_open(const uint8_t* input, size_t input_size, const tonemill_player_config* config,
                                     tonemill_player** player) {
    using namespace tonemill;
    if (player == nullptr) return TONEMILL_INVALID_ARGUMENT;
    *player = nullptr;
    if (config == nullptr || config->version != TONEMILL_PLAYER_CONFIG_VERSION ||
        (config->format != TONEMILL_FORMAT_U8 && config->format != TONEMILL_FORMAT_PCM16) ||
        (config->stems != 0 && config->stems != 1)) {
        return TONEMILL_INVALID_ARGUMENT;
    }
    const auto format = static_cast<tonemill_format>(config->format);
    tonemill_info info{};
    char* text = nullptr;
    const tonemill_status described = tonemill_describe(input, input_size, format, &info, &text);
    if (described != TONEMILL_OK) {
        tonemill_free(text);
        return described;
    }
    std::unique_ptr<tonemill_player> made(new (std::nothrow) tonemill_player());
    if (made == nullptr) {
        tonemill_free(text);
        return TONEMILL_NO_MEMORY;
    }
    made->text = text;
    made->frames = info.frames;
    made->chip.config.format = format == TONEMILL_FORMAT_PCM16 ? SampleFormat::Signed16 : SampleFormat::Unsigned8;
    made->chip.config.stems = config->stems == 1;
    const tonemill_status gathered = gather(input, input_size, *made);
    if (gathered != TONEMILL_OK) return gathered;
    *player = made.release();
    return TONEMILL_OK;
}

tonemill_status tonemill_player_describe(const tonemill_player* player, tonemill_player_info* info) {
    if (player == nullptr || info == nullptr) return TONEMILL_INVALID_ARGUMENT;
    *info = {player->frames * tonemill::SAMPLES_PER_FRAME, player->frames, -1, player->text};
    return TONEMILL_OK;
}

size_t tonemill_player_read(tonemill_player* player, size_t count, uint8_t* mix, uint8_t* const stems[3]) {
    if (player == nullptr) return 0;
    std::array<std::uint8_t*, 3> outs{};
    if (stems != nullptr) {
        if (!player->chip.config.stems) return 0;
        outs = {stems[0], stems[1], stems[2]};
    }
    const std::uint64_t left = player->frames * tonemill::SAMPLES_PER_FRAME - player->position;
    const auto given = static_cast<std::size_t>(std::min<std::uint64_t>(count, left));
    tonemill::play(*player, given, mix, outs);
    return given;
}

tonemill_status tonemill_player_seek(tonemill_player* player, uint64_t sample) {
    using namespace tonemill;
    if (player == nullptr) return TONEMILL_INVALID_ARGUMENT;
    const std::uint64_t target = std::min<std::uint64_t>(sample, player->frames * SAMPLES_PER_FRAME);
    const std::uint64_t frame = target / SAMPLES_PER_FRAME;
    // Back to the last kept state at or before the target when the target lies behind, or when
    // that state lies ahead; then on, handing nothing out.
    const std::size_t kept = std::min<std::size_t>(frame / CHECKPOINT_FRAMES, player->checkpoints.size() - 1);
    if (target < player->position || kept * CHECKPOINT_FRAMES * SAMPLES_PER_FRAME > player->position) {
        go_back_to(*player, player->checkpoints[kept]);
    }
    play(*player, static_cast<std::size_t>(target - player->position), nullptr, {});
    return TONEMILL_OK;
}

uint64_t tonemill_player_position(const tonemill_player* player) { return player == nullptr ? 0 : player->position; }

void tonemill_player_close(tonemill_player* player) { delete player; }

}  // extern "C"
