// Fuzz target: the player (tonemill_player_*), the way in for a playing program's recordings.
//
// Any bytes as a recording, with a config the input's third-last byte chooses: version 1 (PSG
// alone, the defaults) or version 2 with options (chip, layout, clock, frame rate, rate, loops,
// fade), of the options' version 3 when the fourth-last byte's low bit is set: a .ay file's song,
// a length of a few frames and its timing from that byte, so that hostile Z80 code is played and
// sought through (each frame a bounded number of T-states). The player opens exactly what tonemill_convert (version 1) or tonemill_convert_with
// converts, with the same refusal otherwise, and hands out nothing then; its length is the
// conversion's. For a recording of at most RENDER_LIMIT samples, reading it whole in blocks of a
// size the input chooses gives the conversion's WAV data (8-bit mix and channel A's stem), and a
// seek to a sample the input chooses gives what the whole reading holds there.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "fuzz_check.hpp"
#include "tonemill.h"

namespace {

using tonemill::fuzz::check;

constexpr std::uint64_t RENDER_LIMIT = 24 * 882;
constexpr std::size_t HEADER = 44;

struct PlayerClose {
    void operator()(tonemill_player* player) const { tonemill_player_close(player); }
};

// The options a byte chooses: every field at its default or at a value within its limits.
tonemill_options options_of(std::uint8_t choice, std::uint8_t song_choice) {
    static constexpr std::array<std::uint32_t, 4> RATES = {0, 8000, 22050, 44100};
    tonemill_options o{};
    o.chip = choice & 1 ? TONEMILL_CHIP_YM : 0;
    o.stereo = (choice >> 1) % 8;
    o.rate_hz = RATES[(choice >> 4) & 3];
    o.clock_hz = choice & 0x40 ? 1000000 : 0;
    o.frame_rate_hz = choice & 0x80 ? 60 : 0;
    o.loops = (choice >> 2) & 3;
    o.fade_ms = choice & 0x08 ? 30 : 0;
    if ((song_choice & 1) != 0) {
        o.chip |= TONEMILL_OPTIONS_V3;
        o.song = song_choice >> 1 & 3U;
        o.length_set = 1;
        o.length_ms = 20U * (song_choice >> 3 & 15U);
        o.timing = song_choice >> 7;
    }
    return o;
}

std::vector<std::uint8_t> converted(const std::uint8_t* data, std::size_t size, const tonemill_options* options,
                                    tonemill_part part, tonemill_status& status) {
    std::uint8_t* wav = nullptr;
    std::size_t wav_size = 0;
    status = options == nullptr ? tonemill_convert(data, size, part, TONEMILL_FORMAT_U8, &wav, &wav_size)
                                : tonemill_convert_with(data, size, options, part, TONEMILL_FORMAT_U8, &wav, &wav_size);
    std::vector<std::uint8_t> samples;
    if (status == TONEMILL_OK) samples.assign(wav + HEADER, wav + wav_size);
    tonemill_free(wav);
    return samples;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::uint8_t choice = size < 3 ? 0 : data[size - 3];
    const bool first_version = choice == 0xFF;
    const tonemill_options options = options_of(choice, size < 4 ? 0 : data[size - 4]);
    const tonemill_options* given_options = first_version ? nullptr : &options;
    const tonemill_player_config config{first_version ? 1U : TONEMILL_PLAYER_CONFIG_VERSION, TONEMILL_FORMAT_U8, 1,
                                        &options};
    tonemill_player* opened = reinterpret_cast<tonemill_player*>(1);
    const tonemill_status status = tonemill_player_open(data, size, &config, &opened);
    const std::unique_ptr<tonemill_player, PlayerClose> player(status == TONEMILL_OK ? opened : nullptr);
    if (status != TONEMILL_OK) check(opened == nullptr, "a refused recording hands out no player");
    tonemill_info info{};
    const tonemill_status described =
        first_version ? tonemill_describe(data, size, TONEMILL_FORMAT_U8, &info, nullptr)
                      : tonemill_describe_with(data, size, &options, TONEMILL_FORMAT_U8, nullptr, nullptr, nullptr);
    check(status == described, "the player refuses what the description refuses");
    if (status != TONEMILL_OK) return 0;
    tonemill_player_info length{};
    check(tonemill_player_describe(player.get(), &length) == TONEMILL_OK, "a description");
    if (length.samples > RENDER_LIMIT) return 0;

    tonemill_status converted_status = TONEMILL_OK;
    const std::vector<std::uint8_t> mix = converted(data, size, given_options, TONEMILL_MIX, converted_status);
    const std::vector<std::uint8_t> stem = converted(data, size, given_options, TONEMILL_CHANNEL_A, converted_status);
    check(converted_status == TONEMILL_OK, "an opened recording converts");
    check(length.samples == mix.size() / 2, "the conversion's length");
    // The block size and the seek's target from the input's last bytes.
    const std::size_t block = size == 0 ? 1 : 1 + data[size - 1] % 1200U;
    const std::uint64_t target = size < 2 ? 0 : (std::uint64_t{data[size - 2]} * 97) % (length.samples + 2);
    std::vector<std::uint8_t> got_mix(mix.size() + 2 * block);
    std::vector<std::uint8_t> got_stem(stem.size() + block);
    std::size_t at = 0;
    for (;;) {
        std::array<std::uint8_t*, 3> stems = {got_stem.data() + at, nullptr, nullptr};
        const std::size_t given = tonemill_player_read(player.get(), block, got_mix.data() + 2 * at, stems.data());
        check(given <= block, "no more than asked");
        at += given;
        if (given < block) break;
    }
    check(at == length.samples, "the whole recording read");
    got_mix.resize(2 * at);
    got_stem.resize(at);
    check(got_mix == mix && got_stem == stem, "reading whole gives the conversion's samples");

    check(tonemill_player_seek(player.get(), target) == TONEMILL_OK, "a seek");
    const std::uint64_t from = std::min<std::uint64_t>(target, length.samples);
    check(tonemill_player_position(player.get()) == from, "the position after a seek");
    std::vector<std::uint8_t> after(2 * block);
    const std::size_t given = tonemill_player_read(player.get(), block, after.data(), nullptr);
    check(given == std::min<std::uint64_t>(block, length.samples - from), "a read after a seek");
    check(std::equal(after.begin(), after.begin() + static_cast<long>(2 * given),
                     mix.begin() + static_cast<long>(2 * from)),
          "a seek gives what reading from the start gives there");
    return 0;
}
