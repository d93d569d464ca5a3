// Fuzz target: the C API (include/tonemill.h), the way in for the web page's bytes and names.
//
// Any bytes as a recording: tonemill_describe in both formats must agree with the header's
// classification and with each other, its text must carry the frame count; a recording the
// description accepts converts, in every part and both formats, into a WAV of exactly 44 bytes
// plus the counted frames, whose header is the complete one, whose mix stays within the mix's
// range and whose 16-bit form is the 8-bit one through the DC blocker's formula; the frame
// summaries count the same frames, with each peak the highest byte of that channel's file; and
// tonemill_play hands over, in runs, exactly the channel files' samples and the summaries.
// Refused recordings hand out nothing, and tonemill_refusal gives their status with a reason.
// The options come in all three versions (a version 1 struct with a wrong effects field after it,
// a version 2 one with wrong song fields, which must not be read; version 3 plays a .ay file's
// song for a few frames); a recording that converts also encodes as a WAV with tags (the same samples
// after them) and as a FLAC whose STREAMINFO carries the WAV's rate, channels, sample size and length;
// a .ay song's beeper part is a mono WAV of the same frames, which no other file has.
// The same bytes, cut at their first NUL, as a file name: the derived names exist and end in "wav".
//
// The same bytes as calls to the chip as a stream in a machine timing (check_chip_stream): any
// sequence of writes, frame ends, renders and takes either hands out exactly the bytes of the same
// writes converted whole (an extended PSG of them, with the chip's clock, rate, layout and chip as
// tonemill_convert_with's options), or returns the status that names the misuse, the chip's state
// unchanged.
//
// Pause tokens turn two bytes into 1024 frames, so only recordings of at most RENDER_LIMIT frames
// are rendered; every input is described and checked against its classification in full.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/output_names.hpp"
#include "core/psg_format.hpp"
#include "core/wav_format.hpp"
#include "fuzz_check.hpp"
#include "tonemill.h"

namespace {

using tonemill::fuzz::check;

constexpr std::uint64_t RENDER_LIMIT = 24;
// The longest .ay song whose JSON is asked for (its "beeper" runs the song's code).
constexpr std::uint64_t AY_JSON_LIMIT = 1000;
constexpr std::uint8_t MAX_MIXED_BYTE = 156;
constexpr std::uint8_t MAX_CHANNEL_BYTE = 159;
// At most 7 frames a run, so a recording of 24 frames needs at least four calls of take_run. The
// joining of runs is therefore tested, and not just a single call that holds everything.
constexpr std::size_t PLAY_RUN = 7;

// Memory handed out by the library goes back through tonemill_free, not delete. The void*
// parameter lets one deleter serve bytes, text and summaries, and unique_ptr does not call it for
// null, so refusals need no special case.
struct Freed {
    void operator()(void* p) const { tonemill_free(p); }
};
using Owned = std::unique_ptr<std::uint8_t, Freed>;

// The reference answer for the calls without options. Size is tested before the header, so an
// oversized input counts as too large even when its header is also unknown. It never answers
// TONEMILL_TOO_LONG, because that depends on the frame count; the entry point checks that case
// separately.
tonemill_status expected_status(std::span<const std::uint8_t> input) {
    if (input.size() > static_cast<std::size_t>(tonemill::MAX_INPUT_BYTES)) return TONEMILL_TOO_LARGE;
    switch (tonemill::classify_header(input).verdict) {
        case tonemill::HeaderVerdict::UnknownFormat: return TONEMILL_UNKNOWN_FORMAT;
        case tonemill::HeaderVerdict::UnknownComputer: return TONEMILL_UNKNOWN_COMPUTER;
        case tonemill::HeaderVerdict::Recognised: break;
    }
    return TONEMILL_OK;
}

// Converts one part and returns a view of the whole WAV, header included. The span does not own
// its bytes: owner does, so it must outlive every use of the span, and passing the same owner
// again frees the earlier WAV. Call it only for recordings that must convert, as any other status
// fails the check.
std::span<const std::uint8_t> converted(std::span<const std::uint8_t> input, tonemill_part part,
                                        tonemill_format format, Owned& owner) {
    std::uint8_t* wav = nullptr;
    std::size_t size = 0;
    check(tonemill_convert(input.data(), input.size(), part, format, &wav, &size) == TONEMILL_OK,
          "a described recording within the render limit converts");
    owner.reset(wav);
    return {wav, size};
}

// Here i counts samples, not bytes: sample 3 is read from bytes 6 and 7, low byte first. The step
// through uint16_t keeps the bit pattern, so FF FF becomes -1 and not 65535.
std::int16_t sample16(std::span<const std::uint8_t> data, std::size_t i) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(data[2 * i] | data[2 * i + 1] << 8));
}

// What tonemill_play hands over, joined: each channel's samples and the frames' entries.
struct Played {
    // Stored per channel, each vector growing by one run at a time until it can be compared with a
    // whole channel file.
    std::array<std::vector<std::uint8_t>, 3> samples;
    // Interleaved, unlike the samples: three entries per frame, so channel k of frame f is at 3 *
    // f + k, the same order as the summaries.
    std::vector<tonemill_channel_frame> frames;
    // The frame number at which the next run must start, which is also the number of frames
    // received so far. A gap, a repeat or a run out of order shows up as a mismatch with first.
    std::size_t next_first = 0;
};

// The callback for tonemill_play; user is the Played that the caller passed in. It copies the
// samples and entries into that object, so nothing kept afterwards points into the buffers of the
// call.
int take_run(void* user, std::size_t first, std::size_t count, const std::uint8_t* samples,
             const tonemill_channel_frame* frames) {
    Played& played = *static_cast<Played*>(user);
    check(first == played.next_first && count > 0 && count <= PLAY_RUN, "runs follow each other, none too long");
    played.next_first = first + count;
    for (std::size_t k = 0; k < 3; ++k) {
        // Within a run the samples lie channel after channel, not frame by frame. With count = 7,
        // the third channel (k = 2) starts after 14 frames' worth of samples. The stride is this
        // run's own count, so a shorter run is still split correctly.
        const std::uint8_t* channel = samples + k * count * tonemill::SAMPLES_PER_FRAME;
        played.samples[k].insert(played.samples[k].end(), channel, channel + count * tonemill::SAMPLES_PER_FRAME);
    }
    played.frames.insert(played.frames.end(), frames, frames + 3 * count);
    return 1;
}

// Plays the recording and compares the result with what was already obtained by other calls.
// summary must hold 3 * frames entries, and stems are the channel files' samples without their WAV
// headers.
void check_play(std::span<const std::uint8_t> input, const tonemill_channel_summary* summary, std::size_t frames,
                const std::array<std::span<const std::uint8_t>, 3>& stems) {
    Played played;
    check(tonemill_play(input.data(), input.size(), PLAY_RUN, take_run, &played) == TONEMILL_OK,
          "a recording that converts is played");
    // Checked ahead of the loop below, which indexes played.frames and summary together up to 3 *
    // frames.
    check(played.frames.size() == 3 * frames, "play hands over every frame");
    for (std::size_t k = 0; k < 3; ++k) {
        // The form of std::equal with both ends compares lengths too, so missing or surplus
        // samples fail as well as differing ones.
        check(std::equal(stems[k].begin(), stems[k].end(), played.samples[k].begin(), played.samples[k].end()),
              "play hands over the channel files' samples");
    }
    for (std::size_t i = 0; i < 3 * frames; ++i) {
        check(played.frames[i].peak == summary[i].peak && played.frames[i].uses == summary[i].uses,
              "play's entries are the summaries");
        check(played.frames[i].tone_period <= 4095, "a tone period has 12 bits");
    }
}

// Cross-checks the renderings of one recording against each other. The caller must pass the 8-bit
// description, with a status of TONEMILL_OK and a frame count within RENDER_LIMIT, since every
// conversion here is required to succeed.
void check_render(std::span<const std::uint8_t> input, const tonemill_info& info) {
    const std::uint64_t frames = info.frames;
    Owned mix8_owner;
    Owned mix16_owner;
    const auto mix8 = converted(input, TONEMILL_MIX, TONEMILL_FORMAT_U8, mix8_owner);
    const auto mix16 = converted(input, TONEMILL_MIX, TONEMILL_FORMAT_PCM16, mix16_owner);
    // The length is checked before the contents because the comparison reads header.size() bytes
    // from the WAV without knowing where it ends.
    const auto expect_header = [frames](std::span<const std::uint8_t> wav, tonemill::SampleFormat format,
                                        std::uint16_t channels) {
        check(wav.size() == tonemill::WAV_HEADER_BYTES + tonemill::wav_data_bytes(format, channels, frames),
              "a WAV holds the header and the counted frames");
        const auto header = tonemill::wav_header_for(format, channels, frames);
        check(std::equal(header.begin(), header.end(), wav.begin()), "a WAV starts with its complete header");
    };
    expect_header(mix8, tonemill::SampleFormat::Unsigned8, 2);
    expect_header(mix16, tonemill::SampleFormat::Signed16, 2);
    check(info.output_bytes == mix8.size(), "the described output bytes are the WAV's length");

    const auto data8 = mix8.subspan(tonemill::WAV_HEADER_BYTES);
    const auto data16 = mix16.subspan(tonemill::WAV_HEADER_BYTES);
    check(std::all_of(data8.begin(), data8.end(), [](std::uint8_t b) { return b <= MAX_MIXED_BYTE; }),
          "mixed bytes stay within the mix's range");
    // The 16-bit form, by its definition, from the 8-bit bytes.
    std::int64_t x_previous[2] = {0, 0};
    std::int64_t y_previous[2] = {0, 0};
    for (std::size_t i = 0; i < data8.size(); ++i) {
        const std::size_t side = i & 1;
        const std::int64_t x = 128 * static_cast<std::int64_t>(data8[i]);
        // The multiplication comes before the division, which truncates towards zero; dividing
        // first would lose nearly everything. If a side's first two bytes are both 100, x is 12800
        // twice: y is first 12800, then 0 + 32745 * 12800 / 32768 = 12791.
        const std::int64_t y = x - x_previous[side] + 32745 * y_previous[side] / 32768;
        x_previous[side] = x;
        y_previous[side] = y;
        // Only the compared value is clamped. y_previous keeps the unclamped y, so the limit does
        // not feed back into later samples.
        check(sample16(data16, i) == std::clamp<std::int64_t>(y, -32767, 32767),
              "the 16-bit mix is the 8-bit mix through the DC blocker");
    }

    tonemill_channel_summary* summary = nullptr;
    std::size_t summary_frames = 0;
    check(tonemill_summarise(input.data(), input.size(), &summary, &summary_frames) == TONEMILL_OK,
          "a recording that converts is summarised");
    const std::unique_ptr<tonemill_channel_summary, Freed> summary_owner(summary);
    check(summary_frames == frames, "the summaries count the frames of the WAV");
    // Declared outside the loop because stem_samples points into these WAVs and check_play reads
    // them after the loop. The 16-bit channel WAVs are needed only for their header check, so each
    // is freed within its own pass.
    std::array<Owned, 3> stem_owners;
    std::array<std::span<const std::uint8_t>, 3> stem_samples;
    for (int part = TONEMILL_CHANNEL_A; part <= TONEMILL_CHANNEL_C; ++part) {
        // part - 1 serves as the array index here and as the channel's place in the summary, which
        // relies on the three channel constants being numbered 1 to 3.
        Owned& stem_owner = stem_owners[static_cast<std::size_t>(part - 1)];
        const auto stem = converted(input, static_cast<tonemill_part>(part), TONEMILL_FORMAT_U8, stem_owner);
        stem_samples[static_cast<std::size_t>(part - 1)] = stem.subspan(tonemill::WAV_HEADER_BYTES);
        expect_header(stem, tonemill::SampleFormat::Unsigned8, 1);
        Owned stem16_owner;
        expect_header(converted(input, static_cast<tonemill_part>(part), TONEMILL_FORMAT_PCM16, stem16_owner),
                      tonemill::SampleFormat::Signed16, 1);
        const auto samples = stem.subspan(tonemill::WAV_HEADER_BYTES);
        for (std::size_t f = 0; f < frames; ++f) {
            const auto frame = samples.subspan(f * tonemill::SAMPLES_PER_FRAME, tonemill::SAMPLES_PER_FRAME);
            const std::uint8_t peak = *std::max_element(frame.begin(), frame.end());
            check(peak <= MAX_CHANNEL_BYTE, "channel bytes stay within 0 to 159");
            // For channel C (part 3) of frame 2, the entry is 3 * 2 + 2 = 8.
            const auto& entry = summary[3 * f + static_cast<std::size_t>(part - 1)];
            check(entry.peak == peak, "a summary's peak is the highest byte of the channel's file");
            // Bits 0 to 2 may be set in any combination; a value of 8 or more fails.
            check((entry.uses & ~7U) == 0, "a summary uses only the defined bits");
        }
    }
    check_play(input, summary, frames, stem_samples);
}

struct ChipFree {
    void operator()(tonemill_chip* chip) const { tonemill_chip_free(chip); }
};

std::vector<std::uint8_t> chip_state(const tonemill_chip* chip) {
    std::vector<std::uint8_t> blob(tonemill_chip_state_size(chip));
    check(tonemill_chip_save(chip, blob.data(), blob.size()) == TONEMILL_OK, "a chip's state is saved");
    return blob;
}

constexpr std::size_t CHIP_FRAME_LIMIT = 40;
constexpr std::size_t CHIP_CALL_LIMIT = 2000;
constexpr std::array<std::uint32_t, 5> CHIP_CLOCKS = {0, 1773400, 1750000, 1000000, 3546900};
constexpr std::array<std::uint32_t, 5> CHIP_RATES = {0, 48000, 11025, 8000, 44100};

// The chip as a stream against the whole conversion of its writes (see the top of the file).
void check_chip_stream(std::span<const std::uint8_t> input) {
    std::size_t at = 0;
    const auto byte = [&] { return at < input.size() ? input[at++] : std::uint8_t{0}; };
    const std::uint8_t pick = byte();
    const std::uint8_t timing = byte();
    tonemill_chip_config config{};
    config.version = TONEMILL_CHIP_CONFIG_VERSION;
    config.timing = pick & 1 ? TONEMILL_TIMING_PENTAGON : TONEMILL_TIMING_ZX128;
    config.explicit_frames = pick >> 1 & 1;
    config.format = pick & 4 ? TONEMILL_FORMAT_PCM16 : TONEMILL_FORMAT_U8;
    config.stems = pick >> 3 & 1;
    config.chip = pick & 0x10 ? TONEMILL_CHIP_YM : 0;
    config.stereo = (pick >> 5) % 8;
    config.clock_hz = CHIP_CLOCKS[timing % CHIP_CLOCKS.size()];
    config.rate_hz = CHIP_RATES[timing / CHIP_CLOCKS.size() % CHIP_RATES.size()];
    tonemill_chip* made = nullptr;
    check(tonemill_chip_new(&config, &made) == TONEMILL_OK, "every machine config within the limits is taken");
    const std::unique_ptr<tonemill_chip, ChipFree> chip(made);
    const std::size_t width = config.format == TONEMILL_FORMAT_PCM16 ? 2 : 1;

    // The extended PSG of the writes as the chip places them, and what the chip handed out.
    std::vector<std::uint8_t> psg = {'E', 'P', 'S', 'G', 0x1A, static_cast<std::uint8_t>(pick & 1)};
    psg.resize(16, 0);
    std::array<std::vector<std::uint8_t>, 4> got;  // mix, A, B, C
    std::size_t frames = 0;                          // closed
    std::size_t closed_samples = 0;
    // Frame k's samples, as the converter counts them at 50 frames a second.
    const std::uint64_t rate = config.rate_hz == 0 ? 44100 : config.rate_hz;
    const auto frame_samples = [rate](std::uint64_t k) {
        return static_cast<std::size_t>((k + 1) * rate / 50 - k * rate / 50);
    };
    const auto frame_closed = [&] {
        psg.insert(psg.end(), {0xFF, 0, 0, 0, 0});
        closed_samples += frame_samples(frames);
        ++frames;
    };
    // A write that goes back in time renders the frame again from there: the calls are bounded too.
    for (std::size_t calls = 0; at < input.size() && frames < CHIP_FRAME_LIMIT && calls < CHIP_CALL_LIMIT; ++calls) {
        const std::uint8_t op = byte();
        switch (op % 4) {
            case 0: {
                const std::uint8_t reg = byte() % 17;
                const std::uint8_t value = byte();
                const std::uint32_t tstate = static_cast<std::uint32_t>(byte() | byte() << 8 | byte() << 16);
                check(tonemill_chip_write(chip.get(), tstate, reg, value) == TONEMILL_OK, "a write is taken");
                if (reg < 16) {
                    psg.insert(psg.end(), {reg, value, static_cast<std::uint8_t>(tstate),
                                           static_cast<std::uint8_t>(tstate >> 8), static_cast<std::uint8_t>(tstate >> 16)});
                }
                break;
            }
            case 1: {
                check(tonemill_chip_frame_samples(chip.get()) == frame_samples(frames), "the open frame's samples");
                const bool room = tonemill_chip_buffered(chip.get()) + frame_samples(frames) <= TONEMILL_CHIP_QUEUE_SAMPLES;
                const std::vector<std::uint8_t> before = room ? std::vector<std::uint8_t>{} : chip_state(chip.get());
                const tonemill_status ended = tonemill_chip_end_frame(chip.get());
                check(ended == (room ? TONEMILL_OK : TONEMILL_QUEUE_FULL), "a frame ends unless the queue is full");
                if (ended == TONEMILL_OK) frame_closed();
                if (ended != TONEMILL_OK) check(before == chip_state(chip.get()), "a full queue changes nothing");
                break;
            }
            default: {
                const bool take = op % 4 == 3;
                std::size_t count = static_cast<std::size_t>(byte() | byte() << 8) % 4000;
                const std::size_t queued = tonemill_chip_buffered(chip.get());
                // A render without explicit frames closes frames until it has count samples:
                // within the frames an input may close.
                if (!take && config.explicit_frames == 0) {
                    std::size_t have = queued;
                    for (std::size_t k = frames; have < count; ++k) {
                        have += frame_samples(k);
                        if (k + 1 >= CHIP_FRAME_LIMIT) count = std::min(count, have);
                    }
                }
                std::array<std::vector<std::uint8_t>, 4> out;
                out[0].resize(2 * width * count);
                std::array<std::uint8_t*, 3> stems{};
                for (std::size_t k = 0; k < 3; ++k) {
                    out[k + 1].resize(width * count);
                    stems[k] = out[k + 1].data();
                }
                uint8_t* const* stem_outs = config.stems == 1 ? stems.data() : nullptr;
                const bool refused = !take && config.explicit_frames == 1 && count > queued;
                const std::vector<std::uint8_t> before = refused ? chip_state(chip.get()) : std::vector<std::uint8_t>{};
                std::size_t given = count;
                const tonemill_status status = take ? tonemill_chip_take(chip.get(), count, out[0].data(), stem_outs, &given)
                                                    : tonemill_chip_render(chip.get(), count, out[0].data(), stem_outs);
                if (refused) {
                    check(status == TONEMILL_FRAME_NOT_ENDED, "a render beyond the ended frames is refused");
                    check(before == chip_state(chip.get()), "a refused render changes nothing");
                    break;
                }
                check(status == TONEMILL_OK, "a render or take of closed samples is given");
                check(given == (take ? std::min(count, queued) : count), "a take gives what is queued, a render all");
                // The frames the render closed, each with its writes.
                for (std::size_t have = queued; have < given;) {
                    have += frame_samples(frames);
                    frame_closed();
                }
                for (std::size_t part = 0; part < 4; ++part) {
                    if (part > 0 && config.stems == 0) continue;
                    const std::size_t bytes = (part == 0 ? 2 : 1) * width * given;
                    got[part].insert(got[part].end(), out[part].begin(), out[part].begin() + static_cast<long>(bytes));
                }
                break;
            }
        }
    }
    check(closed_samples == got[0].size() / (2 * width) + tonemill_chip_buffered(chip.get()),
          "every closed sample is handed out or queued");
    // The whole conversion of the same writes, frame by frame as they were closed.
    const tonemill_options options{.chip = config.chip,
                                   .stereo = config.stereo,
                                   .clock_hz = config.clock_hz,
                                   .frame_rate_hz = 0,
                                   .rate_hz = config.rate_hz,
                                   .loops = 0,
                                   .fade_ms = 0,
                                   .effects = 0,
                                   .song = 0,
                                   .length_set = 0,
                                   .length_ms = 0,
                                   .timing = 0};
    for (std::size_t part = 0; part < 4; ++part) {
        if (part > 0 && config.stems == 0) continue;
        std::uint8_t* wav = nullptr;
        std::size_t wav_size = 0;
        check(tonemill_convert_with(psg.data(), psg.size(), &options, static_cast<tonemill_part>(part),
                                    static_cast<tonemill_format>(config.format), &wav, &wav_size) == TONEMILL_OK,
              "the chip's writes convert whole");
        const Owned owner(wav);
        const std::span<const std::uint8_t> whole(wav + tonemill::WAV_HEADER_BYTES, wav_size - tonemill::WAV_HEADER_BYTES);
        check(whole.size() >= got[part].size() && std::equal(got[part].begin(), got[part].end(), whole.begin()),
              "the chip hands out the bytes of its writes converted whole");
    }
}

// Treats the recording's bytes as a file name, whatever they are. The API's answer is compared
// with derive_output_name, which returns the name itself where the API returns null.
void check_names(std::span<const std::uint8_t> input) {
    // Without a NUL, find gives the end and the whole input is the name, up to 4096 bytes. An
    // input that is empty or starts with NUL gives the empty name. Copying into a string supplies
    // the terminator that the input may lack.
    const std::size_t length = std::min<std::size_t>(
        static_cast<std::size_t>(std::find(input.begin(), input.end(), 0) - input.begin()), 4096);
    const std::string name(reinterpret_cast<const char*>(input.data()), length);
    const std::unique_ptr<char, Freed> output(tonemill_output_name(name.c_str()));
    const std::string expected = tonemill::derive_output_name(name);
    check((output == nullptr) == (expected == name), "a name has a derived output name unless it is its own");
    if (output == nullptr) return;
    const std::string derived(output.get());
    check(derived == expected, "the derived name is the command line's");
    check(derived.size() >= 4 && derived.ends_with("wav"), "a derived name ends in wav");
    const std::unique_ptr<char, Freed> stem(tonemill_stem_name(output.get(), TONEMILL_CHANNEL_B));
    check(stem != nullptr && std::strlen(stem.get()) == derived.size() + 2, "a channel's name adds two characters");
}

}  // namespace

// Reads four bytes, lowest first, so 10 27 00 00 in hexadecimal gives 10000. The caller must make
// sure that at + 4 does not pass the end. Each byte is widened to unsigned before its shift, which
// keeps a top byte of 80 or more out of the sign bit of an int.
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// The other encodings of a recording that converts into wav (8-bit, the mix): with --tags, the
// same samples after the tags; as a FLAC, a stream whose STREAMINFO carries the WAV's rate,
// channels, sample size and length.
void check_encodings(std::span<const std::uint8_t> input, const tonemill_options& options,
                     std::span<const std::uint8_t> wav) {
    std::uint8_t* out = nullptr;
    std::size_t size = 0;
    check(tonemill_encode_with(input.data(), input.size(), &options, TONEMILL_MIX, TONEMILL_FORMAT_U8,
                               TONEMILL_ENCODING_WAV, 0, 1, &out, &size) == TONEMILL_OK,
          "a recording that converts converts with tags");
    const Owned tagged_owner(out);
    const std::span<const std::uint8_t> tagged(out, size);
    const auto samples = wav.subspan(tonemill::WAV_HEADER_BYTES);
    check(size >= wav.size() && le32(tagged, 4) == size - 8 &&
              std::equal(samples.begin(), samples.end(), tagged.end() - static_cast<std::ptrdiff_t>(samples.size())),
          "a WAV with tags holds the same samples after them");
    const std::uint8_t level = input.empty() ? 0 : input.front() % 9;
    const tonemill_status flac = tonemill_encode_with(input.data(), input.size(), &options, TONEMILL_MIX,
                                                      TONEMILL_FORMAT_U8, TONEMILL_ENCODING_FLAC, level, 0, &out, &size);
    const Owned flac_owner(out);
    check(flac == TONEMILL_OK && size >= 42 && std::equal(out, out + 4, "fLaC"), "a recording that converts is a FLAC");
    // STREAMINFO's 64 bits after its block sizes and frame sizes: rate (20), channels - 1 (3),
    // bits - 1 (5) and the samples (36).
    std::uint64_t fields = 0;
    for (std::size_t i = 18; i < 26; ++i) fields = fields << 8 | out[i];
    const std::uint64_t frames = samples.size() / 2;
    check(fields == (std::uint64_t{options.rate_hz} << 44 | std::uint64_t{1} << 41 | std::uint64_t{7} << 36 | frames),
          "a FLAC's STREAMINFO carries the rate, two channels of 8 bits and the length");
}

// The beeper's part (8-bit): a .ay song's, a mono WAV of the mix's frames, silence throughout
// when its description says its beeper never sounds; for any other file refused as a misuse.
void check_beeper_part(std::span<const std::uint8_t> input, const tonemill_options& options, const std::string& json,
                       std::span<const std::uint8_t> mix) {
    std::uint8_t* out = nullptr;
    std::size_t size = 0;
    const tonemill_status status = tonemill_convert_with(input.data(), input.size(), &options, TONEMILL_BEEPER,
                                                         TONEMILL_FORMAT_U8, &out, &size);
    const Owned owner(out);
    const bool ay = json.find("\"format\":\"AY\"") != std::string::npos;
    const bool sounds = json.find("\"beeper\":true") != std::string::npos;
    check(ay == (sounds || json.find("\"beeper\":false") != std::string::npos), "a .ay file's JSON tells its beeper");
    if (!ay) {
        check(status == TONEMILL_INVALID_ARGUMENT && out == nullptr, "only a .ay file has a beeper part");
        return;
    }
    check(status == TONEMILL_OK && size == tonemill::WAV_HEADER_BYTES + (mix.size() - tonemill::WAV_HEADER_BYTES) / 2,
          "a .ay song's beeper is a mono WAV of its frames");
    check(sounds || std::all_of(out + tonemill::WAV_HEADER_BYTES, out + size, [](std::uint8_t b) { return b == 0; }),
          "a beeper that never sounds is silence");
}

// The calls with options, on any recording (PSG, YM, VTX), with options drawn from the last
// byte and never the defaults, so that the JSON carries the played frames: a description in both
// forms or nothing; for a short recording a WAV whose header carries its sizes and the rate, and
// a summary and a play of every played frame, within the channels' range.
void check_with_options(std::span<const std::uint8_t> input) {
    const std::uint8_t pick = input.empty() ? 0 : input.back();
    // The high bit: options of version 2, their effects off; with the low bit of the byte before,
    // of version 3: a .ay file's song from that byte, played a few frames (hostile code included:
    // each frame is a bounded number of T-states), on either timing. Version 1 and 2 structs
    // carry wrong fields after their end, which must not be read.
    const bool version_2 = (pick & 0x80) != 0;
    const std::uint8_t more = input.size() >= 2 ? input[input.size() - 2] : 0;
    const bool version_3 = version_2 && (more & 1) != 0;
    const tonemill_options options{.chip = (pick & 1 ? TONEMILL_CHIP_YM : TONEMILL_CHIP_AY) |
                                           (version_3 ? TONEMILL_OPTIONS_V3 : version_2 ? TONEMILL_OPTIONS_V2 : 0),
                                   .stereo = 1 + (pick >> 1) % 7,
                                   .clock_hz = 0,
                                   .frame_rate_hz = 0,
                                   .rate_hz = pick & 0x10 ? 8000U : 11025U,
                                   .loops = 1U + (pick >> 5 & 1U),
                                   .fade_ms = pick & 0x40 ? 30U : 0U,
                                   .effects = version_2 ? TONEMILL_EFFECTS_OFF : 0xDEADU,
                                   .song = version_3 ? (more >> 1 & 3U) : 0xDEADU,
                                   .length_set = version_3 ? 1 : 7,
                                   .length_ms = version_3 ? 20U * (pick & 15U) : 0xDEADU,
                                   .timing = version_3 ? (more >> 3 & 1) : 9};
    // The JSON's "beeper" runs a .ay song's code through every frame played (up to an hour of
    // frames: past the fuzzer's time limit for code that keeps the Z80 busy): it is asked of a
    // .ay file only when its text shows a short song.
    const bool ay = input.size() >= 4 && std::equal(input.begin(), input.begin() + 4, "ZXAY");
    char* text = nullptr;
    char* json = nullptr;
    tonemill_status described = TONEMILL_OK;
    bool json_asked = true;
    if (ay) {
        described = tonemill_describe_with(input.data(), input.size(), &options, TONEMILL_FORMAT_U8, "f", &text, nullptr);
        const char* frames_line = text == nullptr ? nullptr : std::strstr(text, "\nFrames: ");
        json_asked = frames_line != nullptr && std::strtoull(frames_line + 9, nullptr, 10) <= AY_JSON_LIMIT;
        if (json_asked) {
            tonemill_free(text);
            text = nullptr;
        }
    }
    if (json_asked) {
        described = tonemill_describe_with(input.data(), input.size(), &options, TONEMILL_FORMAT_U8, "f", &text, &json);
    }
    const std::unique_ptr<char, Freed> text_owner(text);
    const std::unique_ptr<char, Freed> json_owner(json);
    const bool given = described == TONEMILL_OK || described == TONEMILL_TOO_LONG;
    check(given == (text != nullptr && (json != nullptr || !json_asked)), "a description is given in both forms or not at all");
    char* reason = nullptr;
    check(tonemill_refusal(input.data(), input.size(), &options, TONEMILL_FORMAT_U8, &reason) == described,
          "tonemill_refusal gives the status of the refusal");
    const std::unique_ptr<char, Freed> reason_owner(reason);
    check((described == TONEMILL_OK) == (reason == nullptr) && (reason == nullptr || *reason != '\0'),
          "a refusal has the command line's reason, a recording that converts none");
    if (described != TONEMILL_OK || json == nullptr) return;  // a long .ay song is not rendered here either
    const std::string object(json);
    const std::size_t at = object.find("\"played_frames\":");
    check(at != std::string::npos, "the JSON names the played frames");
    const std::uint64_t played = std::strtoull(object.c_str() + at + 16, nullptr, 10);
    if (played > RENDER_LIMIT) return;
    std::uint8_t* wav = nullptr;
    std::size_t wav_size = 0;
    check(tonemill_convert_with(input.data(), input.size(), &options, TONEMILL_MIX, TONEMILL_FORMAT_U8, &wav,
                                &wav_size) == TONEMILL_OK,
          "a described recording converts");
    const Owned wav_owner(wav);
    const std::span<const std::uint8_t> bytes(wav, wav_size);
    check(wav_size >= 44 && le32(bytes, 4) == wav_size - 8 && le32(bytes, 40) == wav_size - 44,
          "the WAV's header carries its sizes");
    check(le32(bytes, 24) == options.rate_hz, "the WAV's header carries the rate");
    check_encodings(input, options, bytes);
    check_beeper_part(input, options, object, bytes);
    tonemill_channel_summary* summary = nullptr;
    std::size_t frames = 0;
    check(tonemill_summarise_with(input.data(), input.size(), &options, &summary, &frames) == TONEMILL_OK,
          "a described recording is summarised");
    const std::unique_ptr<tonemill_channel_summary, Freed> summary_owner(summary);
    check(frames == played, "the summary covers every played frame");
    for (std::size_t i = 0; i < 3 * frames; ++i) check(summary[i].peak <= MAX_CHANNEL_BYTE, "peaks within 0 to 159");
    std::vector<tonemill_channel_frame> handed;
    const auto keep_frames = [](void* user, std::size_t first, std::size_t count, const std::uint8_t*,
                                const tonemill_channel_frame* entries) {
        auto& kept = *static_cast<std::vector<tonemill_channel_frame>*>(user);
        check(3 * first == kept.size(), "runs follow each other");
        kept.insert(kept.end(), entries, entries + 3 * count);
        return 1;
    };
    check(tonemill_play_with(input.data(), input.size(), &options, 5, keep_frames, &handed) == TONEMILL_OK,
          "a described recording plays");
    check(handed.size() == 3 * played, "the play hands over every played frame");
    std::vector<tonemill_channel_frame_v2> handed_v2;
    const auto keep_frames_v2 = [](void* user, std::size_t first, std::size_t count, const std::uint8_t*,
                                   const tonemill_channel_frame_v2* entries) {
        auto& kept = *static_cast<std::vector<tonemill_channel_frame_v2>*>(user);
        check(3 * first == kept.size(), "runs of version 6 follow each other");
        kept.insert(kept.end(), entries, entries + 3 * count);
        return 1;
    };
    check(tonemill_play_with_v2(input.data(), input.size(), &options, 7, keep_frames_v2, &handed_v2) == TONEMILL_OK,
          "a described recording plays with the entries of version 6");
    check(handed_v2.size() == handed.size(), "the play of version 6 hands over every played frame");
    for (std::size_t i = 0; i < handed.size() && i < handed_v2.size(); ++i) {
        const tonemill_channel_frame_v2& v2 = handed_v2[i];
        check(v2.peak == handed[i].peak && v2.uses == handed[i].uses && v2.tone_period == handed[i].tone_period,
              "version 6's entries begin with version 1's");
        check(v2.envelope_shape <= 15, "the envelope's shape is four bits");
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A recording of no bytes still has an address; no address at all is refused as such.
    static const std::uint8_t none = 0;
    if (data == nullptr) data = &none;
    const std::span<const std::uint8_t> input(data, size);
    check_names(input);
    check_with_options(input);
    check_chip_stream(input);
    const tonemill_status expected = expected_status(input);

    tonemill_info info8{};
    tonemill_info info16{};
    char* text = nullptr;
    const tonemill_status described = tonemill_describe(data, size, TONEMILL_FORMAT_U8, &info8, &text);
    const std::unique_ptr<char, Freed> text_owner(text);
    const tonemill_status described16 = tonemill_describe(data, size, TONEMILL_FORMAT_PCM16, &info16, nullptr);
    if (expected != TONEMILL_OK) {
        check(described == expected && described16 == expected, "a refused header is refused by its reason");
        check(text == nullptr && info8.frames == 0, "a refusal describes nothing");
        std::uint8_t* wav = nullptr;
        std::size_t wav_size = 0;
        check(tonemill_convert(data, size, TONEMILL_CHANNEL_A, TONEMILL_FORMAT_U8, &wav, &wav_size) == expected,
              "a refused header is not converted");
        check(wav == nullptr && wav_size == 0, "a refusal hands out nothing");
        Played played;
        check(tonemill_play(data, size, PLAY_RUN, take_run, &played) == expected && played.frames.empty(),
              "a refused header is not played");
        return 0;
    }
    check(described == TONEMILL_OK || described == TONEMILL_TOO_LONG, "a recognised header is described");
    check(info8.frames == info16.frames && info8.register_writes == info16.register_writes,
          "both formats describe the same stream");
    check(text != nullptr && std::string(text).find("Frames: " + std::to_string(info8.frames) + "\n") != std::string::npos,
          "the text names the frame count");
    check((described == TONEMILL_TOO_LONG) == (info8.frames > tonemill::wav_max_frames(tonemill::SampleFormat::Unsigned8)),
          "too long exactly beyond the 8-bit WAV's limit");
    check((described16 == TONEMILL_TOO_LONG) == (info16.frames > tonemill::wav_max_frames(tonemill::SampleFormat::Signed16)),
          "too long exactly beyond the 16-bit WAV's limit");
    if (described == TONEMILL_TOO_LONG) {
        std::uint8_t* wav = nullptr;
        std::size_t wav_size = 0;
        check(tonemill_convert(data, size, TONEMILL_MIX, TONEMILL_FORMAT_U8, &wav, &wav_size) == TONEMILL_TOO_LONG,
              "a recording too long for a WAV is not converted");
        check(wav == nullptr, "a refusal hands out nothing");
        return 0;
    }
    if (info8.frames <= RENDER_LIMIT) check_render(input, info8);
    return 0;
}
