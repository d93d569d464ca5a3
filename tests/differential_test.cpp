// Differential test: the renderer of src/chip against the plain tick-by-tick reference chip
// (reference_chip.hpp), on the AY-3-8910 and on the YM2149, on seeded random streams of register
// writes. After every chip_write_at and every chip_finish_frame the two chips must hold the same
// state (after a write that leaves samples owed, the same registers and position), and after
// every frame the same 1764 bytes (and, when the stream asks for them, the same per-channel
// bytes). The chip's own plain definition (chip_tick, through the rate renderer with its faster
// paths off) runs beside them and must agree with the reference too: it calls every rule in its
// home, so a rule changed there alone, and not in a fast path's copy, fails here.
//
// The streams reach every register and shape, R13 restarts, noise periods 0 to 31, tone periods
// 0 to 4095, envelope periods 0 to 65535, writes at any T-state (also far beyond the frame's
// end), moves back inside a frame (by turns with writes near its end, back to one point or to a
// point that climbs, and one move back followed by more writes than a frame keeps after it: in
// three streams in four the renderers keep the samples after a move back, RewindLog), both frame
// lengths, and a few start states that the run never
// makes itself (tone counters near their wrap, counters past their period, a noise generator
// off its start cycle), and, in one stream in eight, states set in the middle of the stream that
// the chip never reaches from chip_init (envelope levels above 15, envelope steps other than 0,
// +1 and -1, flip-flops other than 0 and 0xFF). StatesBeyondTheScheduleGuard sets each state
// that the renderer's fast path leaves to chip_tick where taking it would go wrong.
//
// TONEMILL_DIFF_FRAMES sets how many frames to run (whole streams, at least that many frames;
// by default 20000, and 4000 under AddressSanitizer; CTest's MillionFrames tests, labelled long,
// run each comparison on random streams with 1000000);
// TONEMILL_DIFF_SEED the seed of the first stream. Every stream depends on its own seed alone,
// so a failure names the seed to rerun: TONEMILL_DIFF_SEED=<seed> TONEMILL_DIFF_FRAMES=1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "chip/chip.hpp"
#include "reference_chip.hpp"

namespace tonemill {
namespace {

// Under AddressSanitizer a frame costs some twenty times as much; both builds run in CI.
#if defined(__SANITIZE_ADDRESS__)
#define TONEMILL_DIFF_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TONEMILL_DIFF_SANITIZED 1
#endif
#endif
#ifdef TONEMILL_DIFF_SANITIZED
constexpr std::uint64_t DEFAULT_FRAMES = 4000;
#else
constexpr std::uint64_t DEFAULT_FRAMES = 20000;
#endif
constexpr std::uint64_t DEFAULT_SEED = 1;

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    return std::strtoull(text, nullptr, 10);
}

// Runs seeded streams one after another, from TONEMILL_DIFF_SEED on, until at least
// TONEMILL_DIFF_FRAMES frames (default_frames without it) agree; run(seed, failure) returns the
// frames it ran and sets failure at the first disagreement, which ends the test.
template <typename RunStream>
void run_seeded_streams(std::uint64_t default_frames, RunStream run) {
    const std::uint64_t wanted = env_number("TONEMILL_DIFF_FRAMES", default_frames);
    const std::uint64_t first_seed = env_number("TONEMILL_DIFF_SEED", DEFAULT_SEED);
    std::uint64_t frames = 0;
    std::uint64_t streams = 0;
    for (std::uint64_t seed = first_seed; frames < wanted; ++seed) {
        std::string failure;
        frames += run(seed, failure);
        ++streams;
        ASSERT_TRUE(failure.empty()) << failure;
    }
    std::cout << "[ differential ] " << frames << " frames in " << streams << " streams agree, seeds " << first_seed
              << " to " << first_seed + streams - 1 << "\n";
}

// splitmix64: the same numbers on every platform and standard library.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }
    // 0 to n - 1.
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }
    bool chance(std::uint32_t in) { return below(in) == 0; }
    std::uint8_t byte() { return static_cast<std::uint8_t>(next()); }

private:
    std::uint64_t state_;
};

struct Write {
    std::uint8_t reg;
    std::uint8_t value;
    std::uint32_t tstate;
};

unsigned tone_period(Random& rnd) {
    switch (rnd.below(5)) {
        case 0: return rnd.below(5);        // held at half level
        case 1: return 5 + rnd.below(8);    // the shortest tones
        case 2: return 13 + rnd.below(300);
        case 3: return 4095 - rnd.below(8);
        default: return rnd.below(4096);
    }
}

unsigned envelope_period(Random& rnd) {
    switch (rnd.below(5)) {
        case 0: return rnd.below(4);  // a step at every tick or nearly
        case 1: return 4 + rnd.below(20);
        case 2: return 24 + rnd.below(1000);
        case 3: return 65535 - rnd.below(4);
        default: return rnd.below(65536);
    }
}

// The writes of one musical change: a tone period, the noise period, the mixer, a volume, the
// envelope period or shape, or a store without effect.
void add_change(Random& rnd, std::vector<Write>& writes) {
    const auto add = [&writes](unsigned reg, unsigned value) {
        writes.push_back({static_cast<std::uint8_t>(reg), static_cast<std::uint8_t>(value), 0});
    };
    switch (rnd.below(9)) {
        case 0:
        case 1: {
            const unsigned k = rnd.below(3);
            const unsigned p = tone_period(rnd);
            const unsigned high = rnd.chance(4) ? rnd.below(16) << 4 : 0;  // bits the chip ignores
            if (!rnd.chance(4)) add(2 * k, p & 255);
            if (!rnd.chance(4)) add(2 * k + 1, (p >> 8) | high);
            break;
        }
        case 2: add(6, rnd.chance(3) ? rnd.byte() : rnd.below(4)); break;
        case 3: add(7, rnd.chance(2) ? rnd.byte() : rnd.below(64)); break;
        case 4:
        case 5: add(8 + rnd.below(3), rnd.chance(8) ? rnd.byte() : rnd.below(32)); break;
        case 6: {
            const unsigned e = envelope_period(rnd);
            if (!rnd.chance(4)) add(11, e & 255);
            if (!rnd.chance(4)) add(12, e >> 8);
            break;
        }
        case 7: add(13, rnd.chance(4) ? rnd.byte() : rnd.below(16)); break;
        default: add(rnd.chance(2) ? 14 + rnd.below(2) : 16 + rnd.below(240), rnd.byte()); break;
    }
}

// T-states for the writes of one frame, in one of several patterns.
void place(Random& rnd, std::vector<Write>& writes, std::uint32_t frame_tstates) {
    const auto anywhere = [&rnd, frame_tstates]() -> std::uint32_t {
        switch (rnd.below(16)) {
            case 0: return rnd.below(8);                                   // sample 0
            case 1: return frame_tstates - rnd.below(16);                  // the frame's end
            case 2: return frame_tstates + rnd.below(0x1000000 - frame_tstates);  // beyond it
            default: return rnd.below(frame_tstates);
        }
    };
    switch (rnd.below(6)) {
        case 0:  // in order, spread over the frame
        case 1: {
            std::uint32_t t = 0;
            const std::uint32_t gap = frame_tstates / static_cast<std::uint32_t>(writes.size() + 1);
            for (Write& w : writes) {
                t += rnd.below(2 * gap + 1);
                w.tstate = rnd.chance(32) ? anywhere() : t;
            }
            break;
        }
        case 2:  // anywhere: moves back and forth
            for (Write& w : writes) w.tstate = anywhere();
            break;
        case 4: {  // by turns near the frame's end and back to a point that stays or climbs
            std::uint32_t low = rnd.chance(2) ? 0 : rnd.below(frame_tstates / 2);
            const std::uint32_t climb = rnd.chance(2) ? 0 : rnd.below(frame_tstates / static_cast<std::uint32_t>(writes.size() + 1) + 1);
            for (std::size_t i = 0; i < writes.size(); ++i) {
                if (i % 2 == 0) {
                    writes[i].tstate = frame_tstates - rnd.below(2000);
                } else {
                    writes[i].tstate = low;
                    low += climb;
                }
            }
            break;
        }
        case 5: {  // the first at the frame's end, then in order from its start: a long way after a move back
            std::uint32_t t = 0;
            const std::uint32_t gap = frame_tstates / static_cast<std::uint32_t>(writes.size() + 1);
            for (Write& w : writes) {
                w.tstate = t;
                t += rnd.below(gap + 1);
            }
            writes.front().tstate = frame_tstates;
            break;
        }
        default: {  // clustered near a few points, as players write
            const std::uint32_t base = rnd.below(frame_tstates);
            for (Write& w : writes) w.tstate = rnd.chance(8) ? anywhere() : base + rnd.below(600);
            break;
        }
    }
}

std::vector<Write> frame_writes(Random& rnd, std::uint32_t frame_tstates) {
    std::vector<Write> writes;
    std::uint32_t changes = 0;
    switch (rnd.below(10)) {
        case 0:
        case 1: changes = 0; break;  // a quiet frame
        case 2:
            // Busy; in one in three, more writes than a frame keeps room for after a move back.
            changes = rnd.chance(3) ? 150 + rnd.below(300) : 20 + rnd.below(200);
            break;
        default: changes = 1 + rnd.below(12); break;
    }
    for (std::uint32_t c = 0; c < changes; ++c) add_change(rnd, writes);
    if (!writes.empty()) place(rnd, writes, frame_tstates);
    return writes;
}

// The renderer at any clock and rate, at the PSG's clock and rate: its faster path, or with fast
// false its plain definition, chip_tick by chip_tick.
struct RateSide {
    ChipState chip{};
    RateRenderer r;
    SampleMap map{};
    FrameBuffer frame{};
    ChannelFrames channels{};
    StemSpans stems{std::span<std::uint8_t>(channels.channel[0]), std::span<std::uint8_t>(channels.channel[1]),
                    std::span<std::uint8_t>(channels.channel[2])};

    void start(ChipType type, std::uint32_t frame_tstates, bool fast = true) {
        chip_init(chip, type);
        rate_start(r, PSG_CLOCK_HZ, PSG_RATE_HZ, PSG_LAYOUT);
        r.fast = fast;
        chip_build_sample_map(map, static_cast<std::int32_t>(frame_tstates));
    }
    RateRewindLog* rewinds = nullptr;  // the samples after a move back kept, when given

    void write(const Write& w, bool with_stems) {
        const std::uint16_t sample = map[std::min<std::uint32_t>(w.tstate >> 3, SAMPLE_MAP_ENTRIES - 1)];
        rate_write(chip, r, frame, with_stems ? &stems : nullptr, w.reg, w.value, rate_at_sample(r, sample), rewinds);
        chip.current_sample = chip.target_sample = sample;  // the position, for the comparison
    }
    void finish(bool with_stems) {
        rate_finish_frame(chip, r, frame, with_stems ? &stems : nullptr, rewinds);
        chip.current_sample = 0;
    }
};

// The renderer under test and the reference, side by side; with `plain`, also the chip's own
// plain definition (the rate renderer with its faster paths off, ticking with chip_tick), which
// calls the rules in their homes: where the renderer's fast path restates a rule, a change of the
// rule in its home alone shows as a difference of the plain definition from the other two.
struct Pair {
    ChipState chip{};
    SampleMap map{};
    FrameBuffer frame{};
    ChannelFrames channels{};
    reference::ChipState ref{};
    reference::SampleMap ref_map{};
    reference::FrameBuffer ref_frame{};
    reference::ChannelFrames ref_channels{};
    bool with_plain = false;
    RateSide plain;
    // Given to the renderer in three streams in four: the samples after a move back kept.
    FrameRewindLog rewinds;
    bool keeps = false;
};

// Calls check(name, mine, theirs) for every member of the two states.
template <class Check>
void for_each_member(const ChipState& c, const reference::ChipState& r, Check check) {
    for (std::size_t i = 0; i < 16; ++i) check("register", c.regs[i], r.regs[i]);
    for (std::size_t k = 0; k < 3; ++k) {
        check("tone_counter", c.tone_counter[k], r.tone_counter[k]);
        check("tone_flipflop", c.tone_flipflop[k], r.tone_flipflop[k]);
        check("short_period", c.short_period[k], r.short_period[k]);
        check("channel_level", c.channel_level[k], r.channel_level[k]);
    }
    check("envelope.restart_pending", c.envelope.restart_pending, r.envelope.restart_pending);
    check("envelope.counter", c.envelope.counter, r.envelope.counter);
    check("envelope.step", c.envelope.step, r.envelope.step);
    check("envelope.continues", c.envelope.continues, r.envelope.continues);
    check("envelope.hold_amplitude", c.envelope.hold_amplitude, r.envelope.hold_amplitude);
    check("envelope.level", c.envelope.level, r.envelope.level);
    check("envelope.alternates", c.envelope.alternates, r.envelope.alternates);
    check("envelope.amplitude", c.envelope.amplitude, r.envelope.amplitude);
    check("noise_output", c.noise_output, r.noise_output);
    check("noise_period", c.noise_period, r.noise_period);
    check("noise_generator", c.noise_generator, r.noise_generator);
    check("noise_counter", c.noise_counter, r.noise_counter);
    check("current_sample", c.current_sample, r.current_sample);
    check("target_sample", c.target_sample, r.target_sample);
}

// The registers and counters of a state, for a failure message.
std::string describe(const reference::ChipState& r) {
    std::ostringstream out;
    out << "  before it: registers";
    for (const std::uint8_t value : r.regs) out << " " << +value;
    out << "; tone counters " << r.tone_counter[0] << " " << r.tone_counter[1] << " " << r.tone_counter[2]
        << ", flip-flops " << +r.tone_flipflop[0] << " " << +r.tone_flipflop[1] << " " << +r.tone_flipflop[2]
        << "; noise counter " << +r.noise_counter << ", generator " << r.noise_generator << ", output "
        << +r.noise_output << "; envelope counter " << r.envelope.counter << ", level " << +r.envelope.level
        << ", step " << +r.envelope.step << ", amplitude " << +r.envelope.amplitude << ", restart "
        << +r.envelope.restart_pending << "; levels " << +r.channel_level[0] << " " << +r.channel_level[1] << " "
        << +r.channel_level[2] << "; position " << r.current_sample << "\n";
    return out.str();
}

// The members in which the two states differ, one line each; empty when they agree.
// A chip's tick state as the reference's record (the renderer's position left at zero).
reference::ChipState as_reference_record(const ChipState& chip) {
    reference::ChipState r{};
    r.regs = chip.regs;
    r.tone_counter = chip.tone_counter;
    r.tone_flipflop = chip.tone_flipflop;
    r.short_period = chip.short_period;
    r.envelope = {chip.envelope.restart_pending, chip.envelope.counter,    chip.envelope.step,
                  chip.envelope.continues,       chip.envelope.hold_amplitude, chip.envelope.level,
                  chip.envelope.alternates,      chip.envelope.amplitude};
    r.noise_output = chip.noise_output;
    r.noise_period = chip.noise_period;
    r.noise_generator = chip.noise_generator;
    r.noise_counter = chip.noise_counter;
    r.channel_level = chip.channel_level;
    return r;
}

std::string state_difference(const ChipState& c, const reference::ChipState& r) {
    bool same = true;
    for_each_member(c, r, [&same](const char*, auto mine, auto theirs) { same = same && mine == theirs; });
    if (same) return {};
    std::ostringstream out;
    for_each_member(c, r, [&out](const char* name, auto mine, auto theirs) {
        if (mine != theirs) out << "  " << name << ": renderer " << +mine << ", reference " << +theirs << "\n";
    });
    return out.str();
}

// The same for the members that do not wait for the owed samples.
std::string owed_difference(const ChipState& c, const reference::ChipState& r) {
    std::ostringstream out;
    for (std::size_t i = 0; i < 16; ++i) {
        if (c.regs[i] != r.regs[i]) out << "  register " << i << ": renderer " << +c.regs[i] << ", reference " << +r.regs[i] << "\n";
    }
    if (c.current_sample != r.current_sample || c.target_sample != r.target_sample) {
        out << "  position: renderer " << c.current_sample << " (target " << c.target_sample << "), reference "
            << r.current_sample << " (target " << r.target_sample << ")\n";
    }
    if (c.owed_sample > c.current_sample) out << "  owed from " << c.owed_sample << ", past the position\n";
    return out.str();
}

std::string bytes_difference(const std::uint8_t* mine, const std::uint8_t* theirs, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        if (mine[i] != theirs[i]) {
            std::ostringstream out;
            out << "  first difference at byte " << i << ": renderer " << +mine[i] << ", reference "
                << +theirs[i] << "\n";
            return out.str();
        }
    }
    return {};
}

// A start state that the run does not make itself but that the chip can reach, set in both.
void perturb(Random& rnd, Pair& p) {
    for (std::size_t k = 0; k < 3; ++k) {
        const auto counter = static_cast<std::uint16_t>(rnd.chance(2) ? 65535 - rnd.below(6) : rnd.below(65536));
        p.chip.tone_counter[k] = p.ref.tone_counter[k] = counter;
        p.chip.tone_flipflop[k] = p.ref.tone_flipflop[k] = rnd.chance(2) ? 0xFF : 0;
    }
    const auto noise_counter = static_cast<std::uint8_t>(rnd.below(32));
    p.chip.noise_counter = p.ref.noise_counter = noise_counter;
    const auto envelope_counter = static_cast<std::uint16_t>(rnd.below(65536));
    p.chip.envelope.counter = p.ref.envelope.counter = envelope_counter;
    if (rnd.chance(4)) {  // on one of the generator's other cycles, or anywhere
        const auto generator = static_cast<std::uint16_t>(rnd.chance(2) ? rnd.below(8) : rnd.below(65536));
        p.chip.noise_generator = p.ref.noise_generator = generator;
    }
}

// A state that the chip never reaches from chip_init but that a test can set, set in both
// chips in the middle of a stream: an envelope level above 15, an envelope step other than 0, +1
// and -1, a flip-flop other than 0 and 0xFF, a noise generator anywhere. The renderer takes some
// of these with its schedules and leaves the others to chip_tick; either way both must agree.
void perturb_beyond(Random& rnd, Pair& p) {
    switch (rnd.below(4)) {
        case 0: {
            const auto level = static_cast<std::uint8_t>(16 + rnd.below(240));
            p.chip.envelope.level = p.ref.envelope.level = level;
            break;
        }
        case 1: {
            auto step = rnd.byte();
            if (step == 0 || step == 1 || step == 0xFF) step = 2;
            p.chip.envelope.step = p.ref.envelope.step = step;
            break;
        }
        case 2: {
            const std::size_t k = rnd.below(3);
            auto flipflop = rnd.byte();
            if (flipflop == 0 || flipflop == 0xFF) flipflop = 0x0F;
            p.chip.tone_flipflop[k] = p.ref.tone_flipflop[k] = flipflop;
            break;
        }
        default: {
            const auto generator = static_cast<std::uint16_t>(rnd.below(65536));
            p.chip.noise_generator = p.ref.noise_generator = generator;
            break;
        }
    }
}

// Renders one frame's writes and its end in both chips; returns a description of the first
// difference, or nothing.
std::string run_frame(Pair& p, const std::vector<Write>& writes, bool stems) {
    ChannelFrames* channels = stems ? &p.channels : nullptr;
    reference::ChannelFrames* ref_channels = stems ? &p.ref_channels : nullptr;
    for (std::size_t w = 0; w < writes.size(); ++w) {
        const Write& wr = writes[w];
        const reference::ChipState before = p.ref;
        chip_write_at(p.chip, p.map, p.frame, wr.reg, wr.value, wr.tstate, channels, p.keeps ? &p.rewinds : nullptr);
        reference::chip_write_at(p.ref, p.ref_map, p.ref_frame, wr.reg, wr.value, wr.tstate, ref_channels);
        // While samples are owed the renderer's tick state lags behind the reference's; its
        // registers and position may not.
        const bool owes = p.chip.owed_sample != p.chip.current_sample;
        std::string diff = owes ? owed_difference(p.chip, p.ref) : state_difference(p.chip, p.ref);
        if (p.with_plain) {
            p.plain.write(wr, stems);
            const std::string plain = state_difference(p.plain.chip, p.ref);
            if (!plain.empty()) diff += "  the plain definition (as \"renderer\"):\n" + plain;
        }
        if (!diff.empty()) {
            std::ostringstream what;
            what << "after write " << w << " (R" << +wr.reg << " = " << +wr.value << " at T-state " << wr.tstate
                 << "):\n";
            return what.str() + describe(before) + diff;
        }
    }
    const reference::ChipState before = p.ref;
    chip_finish_frame(p.chip, p.frame, channels, p.keeps ? &p.rewinds : nullptr);
    reference::chip_finish_frame(p.ref, p.ref_frame, ref_channels);
    std::string diff =
        state_difference(p.chip, p.ref) + bytes_difference(p.frame.data(), p.ref_frame.data(), p.frame.size());
    for (std::size_t k = 0; stems && k < 3; ++k) {
        diff += bytes_difference(p.channels.channel[k].data(), p.ref_channels[k].data(), p.ref_channels[k].size());
    }
    if (p.with_plain) {
        p.plain.finish(stems);
        std::string plain = state_difference(p.plain.chip, p.ref) +
                            bytes_difference(p.plain.frame.data(), p.ref_frame.data(), p.ref_frame.size());
        for (std::size_t k = 0; stems && k < 3; ++k) {
            plain += bytes_difference(p.plain.channels.channel[k].data(), p.ref_channels[k].data(),
                                      p.ref_channels[k].size());
        }
        if (!plain.empty()) diff += "  the plain definition (as \"renderer\"):\n" + plain;
    }
    return diff.empty() ? diff : "at the frame's end:\n" + describe(before) + diff;
}

void start(Pair& p, std::uint32_t frame_tstates, ChipType type = ChipType::ay8910) {
    chip_init(p.chip, type);
    reference::chip_init(p.ref, type == ChipType::ym2149);
    chip_build_sample_map(p.map, static_cast<std::int32_t>(frame_tstates));
    reference::chip_build_sample_map(p.ref_map, static_cast<std::int32_t>(frame_tstates));
    p.plain.start(type, frame_tstates, false);
}

// After a state was set in the renderer's chip and the reference, between frames: the same in
// the plain definition's.
void copy_to_plain(Pair& p) { p.plain.chip = p.chip; }

// The run's start-up writes: 0 into R0 to R13 at T-state 0.
std::vector<Write> start_up_writes() {
    std::vector<Write> writes;
    for (std::uint8_t reg = 0; reg <= 13; ++reg) writes.push_back({reg, 0, 0});
    return writes;
}

// Runs the stream of one seed; returns the frames run, or a description of the first
// difference.
std::uint64_t run_stream(ChipType type, std::uint64_t seed, std::string& failure) {
    Random rnd(seed);
    // Its own numbers, so that the streams' writes do not depend on the states set beyond.
    Random beyond(seed ^ 0xB5AD4ECEDA1CE2A9u);
    const bool perturbs_beyond = beyond.chance(8);
    auto p = std::make_unique<Pair>();
    p->with_plain = true;
    p->keeps = seed % 4 != 0;  // from the seed alone: the stream stays the same
    const std::uint32_t frame_tstates = rnd.chance(2) ? 70909 : 71680;
    const bool stems = rnd.chance(4);
    const std::uint32_t frames = rnd.chance(4) ? 1 + rnd.below(8) : 20 + rnd.below(60);

    start(*p, frame_tstates, type);
    if (rnd.chance(8)) perturb(rnd, *p);
    copy_to_plain(*p);

    std::vector<Write> writes = start_up_writes();
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        if (frame > 0) writes = frame_writes(rnd, frame_tstates);
        if (perturbs_beyond && frame > 0 && beyond.chance(4)) {
            perturb_beyond(beyond, *p);
            copy_to_plain(*p);
        }
        const std::string diff = run_frame(*p, writes, stems);
        if (!diff.empty()) {
            std::ostringstream out;
            out << (type == ChipType::ym2149 ? "YM2149, " : "") << "seed " << seed
                << " (rerun: TONEMILL_DIFF_SEED=" << seed << " TONEMILL_DIFF_FRAMES=1), frame length "
                << frame_tstates << ", frame " << frame << ", ";
            failure = out.str() + diff;
            return frame;
        }
    }
    return frames;
}

void run_streams(ChipType type) {
    run_seeded_streams(DEFAULT_FRAMES, [type](std::uint64_t seed, std::string& failure) {
        return run_stream(type, seed, failure);
    });
}

TEST(Differential, RendererMatchesTheReferenceChipOnRandomStreams) { run_streams(ChipType::ay8910); }

// The YM2149's frames go tick by tick with chip_tick_ym2149, its plain definition, against the
// reference's YM2149; the faster paths of the rate renderer meet it through the tests below.
TEST(Differential, RendererMatchesTheReferenceChipOnRandomStreamsOnTheYm2149) { run_streams(ChipType::ym2149); }


// ---------------------------------------------------------------------------------------------
// The plain renderer at any clock and rate (rate_write, rate_finish_frame), at the PSG's clock
// and rate, on the same streams: against the reference chip on both chips, and on the YM2149
// also against the frame renderer running chip_tick_ym2149. Writes go in at the start of the
// sample that the frame renderer's SampleMap gives them.

// The other side: the reference chip, or the frame renderer (on the YM2149).
struct OtherSide {
    ChipType type = ChipType::ay8910;
    bool reference = true;
    reference::ChipState ref{};
    reference::SampleMap ref_map{};
    reference::FrameBuffer ref_frame{};
    reference::ChannelFrames ref_channels{};
    ChipState chip{};
    SampleMap map{};
    FrameBuffer frame{};
    ChannelFrames channels{};

    void start(std::uint32_t frame_tstates) {
        reference::chip_init(ref, type == ChipType::ym2149);
        reference::chip_build_sample_map(ref_map, static_cast<std::int32_t>(frame_tstates));
        chip_init(chip, type);
        chip_build_sample_map(map, static_cast<std::int32_t>(frame_tstates));
    }
    void write(const Write& w, bool stems) {
        if (reference) {
            reference::chip_write_at(ref, ref_map, ref_frame, w.reg, w.value, w.tstate, stems ? &ref_channels : nullptr);
        } else {
            chip_write_at(chip, map, frame, w.reg, w.value, w.tstate, stems ? &channels : nullptr);
        }
    }
    void finish(bool stems) {
        if (reference) {
            reference::chip_finish_frame(ref, ref_frame, stems ? &ref_channels : nullptr);
        } else {
            chip_finish_frame(chip, frame, stems ? &channels : nullptr);
        }
    }
    // The state to compare, as the reference's record.
    reference::ChipState state() const {
        if (reference) return ref;
        reference::ChipState r = as_reference_record(chip);
        // The frame renderer's position after every write (no write of the YM2149 is owed: its
        // ranges go tick by tick, and a write that cannot change the sound still moves it).
        r.current_sample = chip.current_sample;
        r.target_sample = chip.target_sample;
        return r;
    }
    const std::uint8_t* bytes() const { return reference ? ref_frame.data() : frame.data(); }
    const std::uint8_t* stem(std::size_t k) const {
        return reference ? ref_channels[k].data() : channels.channel[k].data();
    }
};

std::string rate_frame(RateSide& mine, OtherSide& other, const std::vector<Write>& writes, bool stems) {
    for (std::size_t w = 0; w < writes.size(); ++w) {
        const reference::ChipState before = other.state();
        mine.write(writes[w], stems);
        other.write(writes[w], stems);
        // The frame renderer may still owe samples after a write the sound cannot hear.
        const bool owes = !other.reference && other.chip.owed_sample != other.chip.current_sample;
        const std::string diff = owes ? owed_difference(mine.chip, other.state())
                                      : state_difference(mine.chip, other.state());
        if (!diff.empty()) {
            std::ostringstream what;
            what << "after write " << w << " (R" << +writes[w].reg << " = " << +writes[w].value << " at T-state "
                 << writes[w].tstate << "):\n";
            return what.str() + describe(before) + diff;
        }
    }
    const reference::ChipState before = other.state();
    mine.finish(stems);
    other.finish(stems);
    std::string diff =
        state_difference(mine.chip, other.state()) + bytes_difference(mine.frame.data(), other.bytes(), FRAME_BYTES);
    for (std::size_t k = 0; stems && k < 3; ++k) {
        diff += bytes_difference(mine.channels.channel[k].data(), other.stem(k), SAMPLES_PER_FRAME);
    }
    return diff.empty() ? diff : "at the frame's end:\n" + describe(before) + diff;
}

// Runs the stream of one seed through both; returns the frames run, or the first difference.
std::uint64_t run_rate_stream(ChipType type, bool against_reference, std::uint64_t seed, std::string& failure) {
    Random rnd(seed);
    auto mine = std::make_unique<RateSide>();
    auto mine_rewinds = std::make_unique<RateRewindLog>();
    if (seed % 4 != 0) mine->rewinds = mine_rewinds.get();
    auto other = std::make_unique<OtherSide>();
    other->type = type;
    other->reference = against_reference;
    const std::uint32_t frame_tstates = rnd.chance(2) ? 70909 : 71680;
    const bool stems = rnd.chance(4);
    const std::uint32_t frames = rnd.chance(4) ? 1 + rnd.below(8) : 20 + rnd.below(60);
    mine->start(type, frame_tstates);
    other->start(frame_tstates);
    std::vector<Write> writes = start_up_writes();
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        if (frame > 0) writes = frame_writes(rnd, frame_tstates);
        const std::string diff = rate_frame(*mine, *other, writes, stems);
        if (!diff.empty()) {
            std::ostringstream out;
            out << "seed " << seed << " (rerun: TONEMILL_DIFF_SEED=" << seed
                << " TONEMILL_DIFF_FRAMES=1), frame length " << frame_tstates << ", frame " << frame << ", ";
            failure = out.str() + diff;
            return frame;
        }
    }
    return frames;
}

void run_rate_streams(ChipType type, bool against_reference = true) {
    run_seeded_streams(DEFAULT_FRAMES, [type, against_reference](std::uint64_t seed, std::string& failure) {
        return run_rate_stream(type, against_reference, seed, failure);
    });
}

// ---------------------------------------------------------------------------------------------
// The rate renderer's faster path against its plain definition (RateRenderer::fast false) at
// random clocks, rates, layouts and frame rates, on both chips, on the same streams with their
// T-states spread over each frame's units (writes inside samples, at their ends, before the
// position, beyond the frame). Frames of a rate and frame rate that do not divide hold
// alternately fewer and more samples, as a converter makes them. By default a quarter of the
// frames of the tests above: a frame here holds up to 3,840 samples.

struct RateTwin {
    ChipState chip{};
    RateRenderer r;
    std::vector<std::uint8_t> stereo;
    std::array<std::vector<std::uint8_t>, 3> stem_bytes;
    StemSpans stems;
    RateRewindLog rewinds;
    bool keeps = false;  // given the log: then the sample in progress is unsummed while it keeps
    RateRewindLog* log() { return keeps ? &rewinds : nullptr; }

    void start(ChipType type, std::uint32_t clock_hz, std::uint32_t rate_hz, StereoLayout layout, bool fast) {
        chip_init(chip, type);
        rate_start(r, clock_hz, rate_hz, layout);
        r.fast = fast;
    }
    void frame_of(std::size_t samples) {
        stereo.assign(2 * samples, 0);
        for (std::size_t k = 0; k < 3; ++k) {
            stem_bytes[k].assign(samples, 0);
            stems[k] = stem_bytes[k];
        }
    }
};

// The members in which the two sides differ, renderer included; empty when they agree.
std::string twin_difference(const RateTwin& fast, const RateTwin& plain) {
    const reference::ChipState as_reference = as_reference_record(plain.chip);
    std::string diff = state_difference(fast.chip, as_reference);
    std::ostringstream out;
    const RateRenderer& a = fast.r;
    const RateRenderer& b = plain.r;
    const bool kept = fast.keeps && fast.rewinds.ranges_kept > 0;
    if (a.position != b.position || a.next_tick != b.next_tick || a.first_tick != b.first_tick ||
        (!kept && (a.sample != b.sample || a.sums != b.sums))) {
        out << "  renderer: fast at " << a.position << " (sample " << a.sample << ", next tick " << a.next_tick
            << ", first " << a.first_tick << "), plain at " << b.position << " (sample " << b.sample
            << ", next tick " << b.next_tick << ", first " << b.first_tick << ")\n";
    }
    return diff + out.str();
}

std::uint64_t run_twin_stream(ChipType type, std::uint64_t seed, std::string& failure) {
    Random rnd(seed);
    constexpr std::array<std::uint32_t, 6> CLOCKS = {1'000'000, 1'750'000, 1'773'400, 1'789'772, 2'000'000, 1'764'000};
    constexpr std::array<std::uint32_t, 6> RATES = {8'000, 22'050, 44'100, 48'000, 96'000, 192'000};
    constexpr std::array<std::uint32_t, 5> FRAME_RATES = {50, 50, 56, 60, 200};
    const std::uint32_t clock_hz = rnd.chance(4) ? 300'000 + rnd.below(3'700'000) : CLOCKS[rnd.below(6)];
    const std::uint32_t rate_hz = rnd.chance(4) ? 8'000 + rnd.below(184'001) : RATES[rnd.below(6)];
    const std::uint32_t frame_rate = FRAME_RATES[rnd.below(5)];
    const auto layout = static_cast<StereoLayout>(rnd.below(7));
    const bool stems = rnd.chance(4);
    const std::uint32_t frames = rnd.chance(4) ? 1 + rnd.below(8) : 10 + rnd.below(30);
    const std::uint32_t frame_tstates = 71680;
    // Odd seeds: the writes in batches, cut where a generator of their own says (the streams are
    // those of the writes one at a time).
    const bool batches = seed % 2 == 1;
    Random cuts(seed ^ 0x5EED);
    auto fast = std::make_unique<RateTwin>();
    auto plain = std::make_unique<RateTwin>();
    fast->start(type, clock_hz, rate_hz, layout, true);
    fast->keeps = seed % 4 != 0;
    plain->start(type, clock_hz, rate_hz, layout, false);
    std::ostringstream where;
    where << "seed " << seed << " (rerun: TONEMILL_DIFF_SEED=" << seed << " TONEMILL_DIFF_FRAMES=1), clock " << clock_hz
          << " Hz, rate " << rate_hz << " Hz, " << frame_rate << " frames a second, layout "
          << static_cast<int>(layout) << (batches ? ", writes in batches" : "") << ", ";
    std::vector<Write> writes = start_up_writes();
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        if (frame > 0) writes = frame_writes(rnd, frame_tstates);
        const std::uint64_t samples = std::uint64_t{frame + 1} * rate_hz / frame_rate - std::uint64_t{frame} * rate_hz / frame_rate;
        fast->frame_of(samples);
        plain->frame_of(samples);
        const std::uint64_t frame_units = samples * clock_hz;
        // In a stream of batches, the fast twin takes the writes in runs of random length at once
        // (rate_write_all), and the two are compared after each run.
        std::vector<RateWrite> batch;
        for (std::size_t w = 0; w < writes.size(); ++w) {
            const std::uint64_t at = std::uint64_t{writes[w].tstate} * frame_units / frame_tstates;
            batch.push_back({at, writes[w].reg, writes[w].value});
            if (batches && w + 1 < writes.size() && !cuts.chance(8)) continue;
            if (batches) {
                rate_write_all(fast->chip, fast->r, fast->stereo, stems ? &fast->stems : nullptr, batch, fast->log());
            } else {
                rate_write(fast->chip, fast->r, fast->stereo, stems ? &fast->stems : nullptr, writes[w].reg,
                           writes[w].value, at, fast->log());
            }
            for (const RateWrite& b : batch) {
                rate_write(plain->chip, plain->r, plain->stereo, stems ? &plain->stems : nullptr, b.reg, b.value, b.at);
            }
            batch.clear();
            const std::string diff = twin_difference(*fast, *plain);
            if (!diff.empty()) {
                std::ostringstream what;
                what << "frame " << frame << ", after write " << w << " (R" << +writes[w].reg << " = " << +writes[w].value
                     << " at unit " << at << "):\n";
                failure = where.str() + what.str() + diff;
                return frame;
            }
        }
        rate_finish_frame(fast->chip, fast->r, fast->stereo, stems ? &fast->stems : nullptr, fast->log());
        rate_finish_frame(plain->chip, plain->r, plain->stereo, stems ? &plain->stems : nullptr);
        std::string diff = twin_difference(*fast, *plain) +
                           bytes_difference(fast->stereo.data(), plain->stereo.data(), fast->stereo.size());
        for (std::size_t k = 0; stems && k < 3; ++k) {
            diff += bytes_difference(fast->stem_bytes[k].data(), plain->stem_bytes[k].data(), samples);
        }
        if (!diff.empty()) {
            failure = where.str() + "at the end of frame " + std::to_string(frame) + ":\n" + diff;
            return frame;
        }
    }
    return frames;
}

void run_twin_streams(ChipType type) {
    run_seeded_streams(DEFAULT_FRAMES / 4, [type](std::uint64_t seed, std::string& failure) {
        return run_twin_stream(type, seed, failure);
    });
}

TEST(Differential, RateRendererFastPathMatchesItsPlainDefinitionOnTheAy) { run_twin_streams(ChipType::ay8910); }
TEST(Differential, RateRendererFastPathMatchesItsPlainDefinitionOnTheYm2149) { run_twin_streams(ChipType::ym2149); }

TEST(Differential, RateRendererAtThePsgTimingMatchesTheReferenceChip) { run_rate_streams(ChipType::ay8910); }

TEST(Differential, RateRendererAtThePsgTimingMatchesTheFrameRendererOnTheYm2149) {
    run_rate_streams(ChipType::ym2149, false);
}

TEST(Differential, RateRendererAtThePsgTimingMatchesTheReferenceChipOnTheYm2149) {
    run_rate_streams(ChipType::ym2149);
}

}  // namespace
}  // namespace tonemill

namespace tonemill {
namespace {

// A state of the noise generator off the cycle through its start value 0x5A5D.
std::uint16_t generator_off_the_start_cycle() {
    std::vector<bool> on_cycle(65536);
    std::uint16_t state = 0x5A5D;
    do {
        on_cycle[state] = true;
        ChipState probe{};  // all registers 0: a draw at every tick
        probe.noise_generator = state;
        chip_tick(probe);
        state = probe.noise_generator;
    } while (state != 0x5A5D);
    std::uint16_t off = 0;
    while (on_cycle[off]) ++off;
    return off;
}

// A state set in both chips after a frame under the given registers.
struct StateCase {
    const char* what;
    std::vector<std::uint8_t> registers;  // R0 to R13
    void (*set)(ChipState&, reference::ChipState&);
};

// Starts both chips at a frame of 71680 T-states and renders a frame that writes the run's
// start-up zeros, then `registers` into R0 onwards; returns the first difference, or nothing.
std::string start_with_registers(Pair& p, const std::vector<std::uint8_t>& registers) {
    start(p, 71680);
    std::vector<Write> writes = start_up_writes();
    for (std::size_t reg = 0; reg < registers.size(); ++reg) {
        writes.push_back({static_cast<std::uint8_t>(reg), registers[reg], 0});
    }
    return run_frame(p, writes, false);
}

// The states that the renderer's fast path does not take, each set after a frame that has served
// the envelope restart, with the registers under which it would go wrong: each case fails if the
// renderer took that state with its schedules (the clause of its guard deleted). The last case is
// a state that it does take.
TEST(Differential, StatesBeyondTheScheduleGuard) {
    using Case = StateCase;
    const std::vector<std::uint8_t> triangle_on_a = {0, 0, 0, 0, 0, 0, 0, 0x3F, 0x10, 0, 0, 1, 0, 14};
    const std::vector<Case> cases = {
        {"an envelope step of +2, on an envelope of period 1 (its cycle does not fold every 32 steps)",
         triangle_on_a,
         [](ChipState& c, reference::ChipState& r) { c.envelope.step = r.envelope.step = 2; }},
        {"an envelope step of +2 on a sawtooth", {0, 0, 0, 0, 0, 0, 0, 0x3F, 0x10, 0, 0, 1, 0, 12},
         [](ChipState& c, reference::ChipState& r) { c.envelope.step = r.envelope.step = 2; }},
        {"a flip-flop of 0x0F (never 0, so its gate never shuts)", {100, 0, 0, 0, 0, 0, 0, 0x38, 15, 0, 0, 0, 0, 0},
         [](ChipState& c, reference::ChipState& r) { c.tone_flipflop[0] = r.tone_flipflop[0] = 0x0F; }},
        {"a noise generator off the start cycle", {0, 0, 0, 0, 0, 0, 0, 0x07, 15, 0, 0, 0, 0, 0},
         [](ChipState& c, reference::ChipState& r) {
             c.noise_generator = r.noise_generator = generator_off_the_start_cycle();
         }},
        {"an envelope level of 200 (taken by the schedules)", triangle_on_a,
         [](ChipState& c, reference::ChipState& r) { c.envelope.level = r.envelope.level = 200; }},
    };
    for (const Case& c : cases) {
        auto p = std::make_unique<Pair>();
        ASSERT_EQ("", start_with_registers(*p, c.registers)) << c.what;
        c.set(p->chip, p->ref);
        for (int frame = 0; frame < 3; ++frame) {
            ASSERT_EQ("", run_frame(*p, {}, false)) << c.what << ", frame " << frame;
        }
        // And in short ranges, at the write times of a standard frame: stores to R2 (channel B
        // is silent in every case) can change the sound, so each ends a range, as a store to R14
        // would not.
        const std::vector<Write> short_ranges = {{2, 1, 100}, {2, 2, 215}, {2, 3, 330}, {2, 4, 445}};
        ASSERT_EQ("", run_frame(*p, short_ranges, true)) << c.what << ", short ranges";
    }
}

// Ranges of one to six samples, from either parity, each ended by a write that changes the
// sound, starting from tick states that random streams reach too rarely to be relied on: each
// case fails if the tick-by-tick path of short ranges mishandles that state.
TEST(Differential, ShortRangesFromRareStates) {
    using Case = StateCase;
    // Tone A of period 100 (101 for an odd one) on, at volume 15; noise off.
    const std::vector<std::uint8_t> tone_a = {100, 0, 0, 0, 0, 0, 0, 0x3E, 15, 0, 0, 0, 0, 0};
    const std::vector<std::uint8_t> odd_tone_a = {101, 0, 0, 0, 0, 0, 0, 0x3E, 15, 0, 0, 0, 0, 0};
    const std::vector<Case> cases = {
        {"a tone counter of 65534, which wraps to 0 at its next step and does not flip", tone_a,
         [](ChipState& c, reference::ChipState& r) { c.tone_counter[0] = r.tone_counter[0] = 65534; }},
        {"a tone counter of 65535 under an odd period, which wraps to 1", odd_tone_a,
         [](ChipState& c, reference::ChipState& r) { c.tone_counter[0] = r.tone_counter[0] = 65535; }},
        {"a tone counter of 65535 under a short period, which keeps counting through the wrap",
         {3, 0, 0, 0, 0, 0, 0, 0x3E, 15, 0, 0, 0, 0, 0},
         [](ChipState& c, reference::ChipState& r) { c.tone_counter[0] = r.tone_counter[0] = 65535; }},
        {"a tone counter far past its period, which starts over at 0", tone_a,
         [](ChipState& c, reference::ChipState& r) { c.tone_counter[0] = r.tone_counter[0] = 3000; }},
        {"a flip-flop of 0x0F (never 0, so its gate never shuts)", tone_a,
         [](ChipState& c, reference::ChipState& r) { c.tone_flipflop[0] = r.tone_flipflop[0] = 0x0F; }},
        {"a noise output of 0x0F (not 0, so the noise gate stays open until the next draw)",
         {0, 0, 0, 0, 0, 0, 31, 0x37, 15, 0, 0, 0, 0, 0},
         [](ChipState& c, reference::ChipState& r) { c.noise_output = r.noise_output = 0x0F; }},
    };
    for (const Case& c : cases) {
        auto p = std::make_unique<Pair>();
        ASSERT_EQ("", start_with_registers(*p, c.registers)) << c.what;
        c.set(p->chip, p->ref);
        // Volume C (its channel silent) flipped between 0 and 1 at the first T-state of each cut.
        std::vector<Write> cuts;
        std::uint8_t volume = 1;
        for (const unsigned sample : {1u, 2u, 4u, 7u, 11u, 16u, 22u, 25u, 31u}) {
            std::uint32_t index = 0;
            while (p->map[index] < sample) ++index;
            cuts.push_back({10, volume, 8 * index});
            volume ^= 1;
        }
        ASSERT_EQ("", run_frame(*p, cuts, true)) << c.what;
    }
}

}  // namespace
}  // namespace tonemill

namespace tonemill {
namespace {

// Renders one frame of 882 samples at 2 MHz and 44,100 Hz (2.83 ticks a sample, rendered by
// blocks) on both twins, the writes at the frame's start; returns the first difference.
std::string twin_frame(RateTwin& fast, RateTwin& plain, const std::vector<std::uint8_t>& registers) {
    for (RateTwin* side : {&fast, &plain}) {
        side->frame_of(882);
        for (std::size_t reg = 0; reg < registers.size(); ++reg) {
            rate_write(side->chip, side->r, side->stereo, &side->stems, static_cast<std::uint8_t>(reg), registers[reg], 0);
        }
        rate_finish_frame(side->chip, side->r, side->stereo, &side->stems);
    }
    std::string diff = twin_difference(fast, plain) + bytes_difference(fast.stereo.data(), plain.stereo.data(), 2 * 882);
    for (std::size_t k = 0; k < 3; ++k) diff += bytes_difference(fast.stem_bytes[k].data(), plain.stem_bytes[k].data(), 882);
    return diff;
}

// The states that the rate renderer's path by blocks does not take (they go tick by tick by
// the channels' lanes), each set after a frame that has served the envelope restart, with the
// registers under which it would go wrong: each case fails if that path took the state (the
// clause of its guard deleted). The last is a state that it does take: the envelope is walked
// by envelope_step itself.
TEST(Differential, RateRendererStatesBeyondTheBlockGuard) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> registers;  // R0 to R13
        void (*set)(ChipState&);
    };
    const std::vector<Case> cases = {
        {"a flip-flop of 0x0F (never 0, so its gate never shuts)", {100, 0, 0, 0, 0, 0, 0, 0x3E, 15, 0, 0, 0, 0, 0},
         [](ChipState& c) { c.tone_flipflop[0] = 0x0F; }},
        {"a noise generator off the start cycle", {0, 0, 0, 0, 0, 0, 0, 0x07, 15, 0, 0, 0, 0, 0},
         [](ChipState& c) { c.noise_generator = generator_off_the_start_cycle(); }},
        {"an envelope step of +2 on a triangle (taken: walked by envelope_step)",
         {0, 0, 0, 0, 0, 0, 0, 0x3F, 0x10, 0, 0, 1, 0, 14}, [](ChipState& c) { c.envelope.step = 2; }},
    };
    for (const ChipType type : {ChipType::ay8910, ChipType::ym2149}) {
        for (const Case& c : cases) {
            auto fast = std::make_unique<RateTwin>();
            auto plain = std::make_unique<RateTwin>();
            fast->start(type, 2'000'000, 44'100, StereoLayout::abc, true);
            plain->start(type, 2'000'000, 44'100, StereoLayout::abc, false);
            ASSERT_EQ("", twin_frame(*fast, *plain, c.registers)) << c.what;
            c.set(fast->chip);
            c.set(plain->chip);
            for (int frame = 0; frame < 3; ++frame) {
                ASSERT_EQ("", twin_frame(*fast, *plain, {})) << c.what << ", frame " << frame;
            }
        }
    }
}

}  // namespace
}  // namespace tonemill

namespace tonemill {
namespace {

// Runs of writes given at once (rate_write_all) against the same writes one at a time on the
// plain definition, at 2 MHz and 44,100 Hz (rendered by blocks) on both chips: the frame's
// registers at its start, then the run, as a YM file's effects write it. The cases hold each
// clause of what joins a run of levels (a write of R8 to R10 without volume bit 4 before or after,
// at a time not before the one before it) with a write that breaks it, and the ways a level plays
// inside a pass (on a tone, on the noise, halved at a short period, with the envelope playing on
// another channel, from the middle of a sample, several in one tick, beyond the frame's end).
TEST(Differential, RateRendererRunsOfLevelsMatchTheirWritesOneAtATime) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> registers;  // R0 to R13 at the frame's start
        std::vector<RateWrite> run;           // at in chip clocks, scaled to units below
    };
    // A SID voice on channel reg - 8: 0 and 15 by turns every `gap` clocks from `from`.
    const auto sid = [](std::uint8_t reg, std::uint64_t from, std::uint64_t gap, unsigned count) {
        std::vector<RateWrite> run;
        for (unsigned i = 0; i < count; ++i) run.push_back({from + i * gap, reg, static_cast<std::uint8_t>(i % 2 ? 0 : 15)});
        return run;
    };
    const auto joined = [](std::vector<RateWrite> a, const std::vector<RateWrite>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Two runs in the order of their times.
    const auto by_turns = [&joined](const std::vector<RateWrite>& a, const std::vector<RateWrite>& b) {
        std::vector<RateWrite> both = joined(a, b);
        std::stable_sort(both.begin(), both.end(), [](const RateWrite& x, const RateWrite& y) { return x.at < y.at; });
        return both;
    };
    const std::vector<std::uint8_t> tones = {100, 0, 150, 0, 200, 0, 0, 0x38, 8, 9, 10, 0, 0, 0};
    const std::vector<std::uint8_t> noise = {100, 0, 150, 0, 200, 0, 3, 0x07, 8, 9, 10, 0, 0, 0};
    const std::vector<std::uint8_t> short_periods = {2, 0, 3, 0, 200, 0, 0, 0x38, 8, 9, 10, 0, 0, 0};
    const std::vector<std::uint8_t> envelope_on_c = {100, 0, 150, 0, 200, 0, 0, 0x38, 8, 9, 0x10, 3, 0, 14};
    const std::vector<std::uint8_t> envelope_on_a = {100, 0, 150, 0, 200, 0, 0, 0x38, 0x10, 9, 10, 3, 0, 14};
    const std::vector<Case> cases = {
        {"a SID voice on a tone", tones, sid(8, 0, 450, 80)},
        {"two voices by turns, from the middle of a sample", tones, by_turns(sid(8, 21, 450, 60), sid(9, 30, 333, 60))},
        {"a SID voice on the noise", noise, sid(9, 7, 301, 100)},
        {"levels halved at short periods", short_periods, by_turns(sid(8, 0, 200, 90), sid(9, 5, 170, 90))},
        {"the envelope on another channel", envelope_on_c, sid(8, 40, 250, 150)},
        {"several in one tick", tones, {{800, 8, 3}, {801, 8, 15}, {803, 9, 0}, {805, 8, 7}, {9000, 9, 12}}},
        {"a run through to the frame's end and beyond", tones, sid(10, 100, 997, 45)},
        {"a channel leaves the envelope: R8 with bit 4 before", envelope_on_a, sid(8, 100, 300, 60)},
        {"a channel takes the envelope: R8 with bit 4 after", envelope_on_c,
         joined(sid(8, 100, 300, 30), joined({{9200, 8, 0x10}}, sid(8, 9500, 300, 30)))},
        {"a tone period among levels", tones, joined(sid(8, 100, 300, 30), joined({{9200, 0, 7}}, sid(8, 9500, 300, 30)))},
        {"a time before the one before", tones, joined(sid(8, 100, 300, 30), sid(8, 4000, 300, 30))},
    };
    constexpr std::uint64_t CLOCK = 2'000'000;
    for (const ChipType type : {ChipType::ay8910, ChipType::ym2149}) {
        for (const Case& c : cases) {
            auto fast = std::make_unique<RateTwin>();
            auto plain = std::make_unique<RateTwin>();
            fast->start(type, CLOCK, 44'100, StereoLayout::abc, true);
            plain->start(type, CLOCK, 44'100, StereoLayout::abc, false);
            for (int frame = 0; frame < 2; ++frame) {
                std::vector<RateWrite> writes;
                for (std::size_t reg = 0; reg < c.registers.size(); ++reg) {
                    writes.push_back({0, static_cast<std::uint8_t>(reg), c.registers[reg]});
                }
                for (const RateWrite& w : c.run) writes.push_back({rate_at_clock(fast->r, w.at), w.reg, w.value});
                for (RateTwin* side : {fast.get(), plain.get()}) side->frame_of(882);
                rate_write_all(fast->chip, fast->r, fast->stereo, &fast->stems, writes);
                for (const RateWrite& w : writes) rate_write(plain->chip, plain->r, plain->stereo, &plain->stems, w.reg, w.value, w.at);
                ASSERT_EQ("", twin_difference(*fast, *plain)) << c.what << ", frame " << frame << ", after the writes";
                for (RateTwin* side : {fast.get(), plain.get()}) rate_finish_frame(side->chip, side->r, side->stereo, &side->stems);
                std::string diff = twin_difference(*fast, *plain) + bytes_difference(fast->stereo.data(), plain->stereo.data(), 2 * 882);
                for (std::size_t k = 0; k < 3; ++k) {
                    diff += bytes_difference(fast->stem_bytes[k].data(), plain->stem_bytes[k].data(), 882);
                }
                ASSERT_EQ("", diff) << c.what << ", frame " << frame;
            }
        }
    }
}

}  // namespace
}  // namespace tonemill
