// Fuzz target: the chip as a stream (tonemill_chip_*), the way in for an embedder's calls.
//
// The input is a config and then a sequence of calls: writes at any time to any register, renders
// and takes of any size (into buffers of exactly that size, with or without the mix and each
// stem), frame ends, mutes with any mask, resets, saves, and restores of the saved state, whole,
// damaged, or forged (bytes set to any value, its checksum made again). A config outside the
// limits is refused, says why, and makes no chip; a damaged or cut state is refused and leaves the
// chip as it was, and so does a forged one unless it takes it (a save then gives its bytes back);
// a state restored into a second chip of the same config goes on exactly as the first; 8-bit
// stems stay within 0 to 159; with explicit frames a render beyond the queue is refused; the queue
// never holds more than its size. (fuzz_api holds the bytes against the whole conversion of the
// same writes.)
// No call may read or write outside its buffers or leak (AddressSanitizer and LeakSanitizer).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz_check.hpp"
#include "tonemill.h"

namespace {

using tonemill::fuzz::check;

constexpr std::size_t MAX_RENDERED = 200000;  // samples an input may render, all calls together

struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;

    bool more() const { return at < size; }
    std::uint8_t byte() { return at < size ? data[at++] : 0; }
    std::uint32_t bytes(int n) {
        std::uint32_t value = 0;
        for (int i = 0; i < n; ++i) value |= static_cast<std::uint32_t>(byte()) << (8 * i);
        return value;
    }
};

struct ChipFree {
    void operator()(tonemill_chip* chip) const { tonemill_chip_free(chip); }
};
using ChipPtr = std::unique_ptr<tonemill_chip, ChipFree>;

// Renders count samples into buffers of exactly their size; returns the mix and the stems.
std::vector<std::uint8_t> render(tonemill_chip* chip, const tonemill_chip_config& config, std::size_t count,
                                 std::uint8_t parts) {
    const std::size_t sample_bytes = config.format == TONEMILL_FORMAT_PCM16 ? 2 : 1;
    std::vector<std::uint8_t> mix((parts & 1) != 0 ? 2 * sample_bytes * count : 0);
    std::array<std::vector<std::uint8_t>, 3> stems;
    std::array<std::uint8_t*, 3> outs{};
    for (std::size_t k = 0; k < 3; ++k) {
        if ((parts >> (k + 1) & 1) != 0) {
            stems[k].resize(sample_bytes * count);
            outs[k] = stems[k].data();
        }
    }
    const bool with_stems = (parts & 0x10) != 0;
    tonemill_status expected = TONEMILL_OK;
    if (with_stems && config.stems == 0) {
        expected = TONEMILL_INVALID_ARGUMENT;
    } else if ((parts & 0x20) == 0 && config.explicit_frames == 1 && count > tonemill_chip_buffered(chip)) {
        expected = TONEMILL_FRAME_NOT_ENDED;
    }
    std::size_t given = count;
    const auto mix_out = mix.empty() ? nullptr : mix.data();
    const auto stem_outs = with_stems ? outs.data() : nullptr;
    // A take (parts & 0x20) gives what is queued; a render exactly count.
    const tonemill_status status = (parts & 0x20) != 0 ? tonemill_chip_take(chip, count, mix_out, stem_outs, &given)
                                                       : tonemill_chip_render(chip, count, mix_out, stem_outs);
    check(status == expected, "render's and take's status");
    if (status != TONEMILL_OK) return {};
    mix.resize(2 * sample_bytes * given);
    for (auto& stem : stems) stem.resize(std::min(stem.size(), sample_bytes * given));
    if (status != TONEMILL_OK) return {};
    std::vector<std::uint8_t> all = mix;
    for (std::size_t k = 0; k < 3; ++k) {
        if (!with_stems || outs[k] == nullptr) continue;
        if (sample_bytes == 1) {
            check(std::all_of(stems[k].begin(), stems[k].end(), [](std::uint8_t b) { return b <= 159; }),
                  "an 8-bit stem within 0 to 159");
        }
        all.insert(all.end(), stems[k].begin(), stems[k].end());
    }
    return all;
}

// The chip's saved state.
std::vector<std::uint8_t> state_of(const tonemill_chip* chip) {
    std::vector<std::uint8_t> blob(tonemill_chip_state_size(chip));
    check(tonemill_chip_save(chip, blob.data(), blob.size()) == TONEMILL_OK, "a save");
    return blob;
}

// Makes a saved state's checksum again (FNV-1a of 64 bits over all but its last 8 bytes, there
// little-endian), as a forger would.
void seal(std::vector<std::uint8_t>& blob) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (std::size_t i = 0; i + 8 < blob.size(); ++i) hash = (hash ^ blob[i]) * 0x100000001b3ULL;
    for (std::size_t i = 0; i < 8; ++i) blob[blob.size() - 8 + i] = static_cast<std::uint8_t>(hash >> (8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in{data, size};
    tonemill_chip_config config{};
    const std::uint8_t version = in.byte();
    config.version = version % 4 == 0 ? 3 : version % 4 == 1 ? 1 : TONEMILL_CHIP_CONFIG_VERSION;
    config.timing = in.byte() % 4;
    config.chip = in.byte() % 4;
    config.stereo = in.byte() % 9;
    const std::uint8_t sizes = in.byte();
    // Mostly the defaults, sometimes any value: the limits are checked at both ends.
    config.clock_hz = (sizes & 1) != 0 ? in.bytes(3) * 4 : 0;
    config.rate_hz = (sizes & 2) != 0 ? in.bytes(3) : 0;
    config.frame_samples = (sizes & 4) != 0 ? in.bytes(2) % 5000 : 0;
    config.format = in.byte() % 3;
    config.stems = in.byte() % 3;
    config.explicit_frames = (sizes & 8) != 0 ? 1 : (sizes & 0x10) != 0 ? 2 : 0;
    tonemill_chip* made = nullptr;
    const tonemill_status status = tonemill_chip_new(&config, &made);
    check((status == TONEMILL_OK) == (made != nullptr), "a chip exactly when new succeeds");
    check((status == TONEMILL_OK) == (*tonemill_chip_config_problem(&config) == '\0'),
          "a refused config says why, a taken one has no problem");
    // Version 1 ends before explicit_frames: it is not read.
    if (config.version == 1) config.explicit_frames = 0;
    if (status != TONEMILL_OK) {
        check(status == TONEMILL_INVALID_ARGUMENT, "a refused config is an invalid argument");
        return 0;
    }
    const ChipPtr chip(made);
    std::vector<std::uint8_t> saved;
    std::size_t rendered = 0;
    while (in.more()) {
        switch (in.byte() % 8) {
            case 0: {
                const std::uint32_t time = in.bytes(3);
                const std::uint8_t reg = in.byte() % 20;
                check(tonemill_chip_write(chip.get(), time, reg, in.byte()) == TONEMILL_OK, "a write is taken");
                break;
            }
            case 1: {
                const std::size_t count = std::min<std::size_t>(in.bytes(2) % 3000, MAX_RENDERED - rendered);
                rendered += count;
                static_cast<void>(render(chip.get(), config, count, in.byte()));
                break;
            }
            case 2: {
                const unsigned mask = in.byte() % 9;
                const tonemill_status muted = tonemill_chip_mute(chip.get(), in.bytes(3), mask);
                check(muted == (mask > 7 ? TONEMILL_INVALID_ARGUMENT : TONEMILL_OK), "mute's status");
                break;
            }
            case 3:
                saved.assign(tonemill_chip_state_size(chip.get()), 0);
                check(tonemill_chip_save(chip.get(), saved.data(), saved.size()) == TONEMILL_OK, "a save");
                break;
            case 4: {
                if (saved.empty()) break;
                // Damaged or cut: refused, and the chip goes on as it was.
                std::vector<std::uint8_t> damaged = saved;
                const std::size_t where = in.bytes(3) % damaged.size();
                damaged[where] = static_cast<std::uint8_t>(damaged[where] ^ (in.byte() | 1));
                check(tonemill_chip_restore(chip.get(), damaged.data(), damaged.size()) == TONEMILL_INVALID_ARGUMENT,
                      "a damaged state is refused");
                check(tonemill_chip_restore(chip.get(), saved.data(), saved.size() - 1) == TONEMILL_INVALID_ARGUMENT,
                      "a cut state is refused");
                // Forged: bytes set to any value, mostly among the fields before the samples, and
                // the checksum made again. Refused and the chip as it was, or taken as a state the
                // chip can go on from (no undefined behaviour, the stems within their range).
                std::vector<std::uint8_t> forged = saved;
                for (std::uint8_t n = in.byte() % 4; n-- > 0;) {
                    const std::size_t span = (in.byte() & 1) != 0 ? 512 : forged.size() - 8;
                    forged[in.bytes(3) % span] = in.byte();
                }
                seal(forged);
                const std::vector<std::uint8_t> before = state_of(chip.get());
                const tonemill_status forged_status = tonemill_chip_restore(chip.get(), forged.data(), forged.size());
                check(forged_status == TONEMILL_OK || forged_status == TONEMILL_INVALID_ARGUMENT, "a forged state's status");
                if (forged_status != TONEMILL_OK) check(state_of(chip.get()) == before, "a refused state changes nothing");
                if (forged_status == TONEMILL_OK) {
                    check(state_of(chip.get()) == forged, "a taken state is saved as it came");
                    const std::size_t count = std::min<std::size_t>(in.bytes(2) % 2000, MAX_RENDERED - rendered);
                    rendered += count;
                    static_cast<void>(render(chip.get(), config, count, in.byte()));
                }
                // Whole: into this chip and a second one, which then give the same samples.
                tonemill_chip* second = nullptr;
                check(tonemill_chip_new(&config, &second) == TONEMILL_OK, "a second chip");
                const ChipPtr other(second);
                check(tonemill_chip_restore(chip.get(), saved.data(), saved.size()) == TONEMILL_OK, "a restore");
                check(tonemill_chip_restore(other.get(), saved.data(), saved.size()) == TONEMILL_OK, "a second restore");
                const std::size_t count = std::min<std::size_t>(in.bytes(2) % 2000, MAX_RENDERED - rendered);
                rendered += 2 * count;
                const std::uint8_t parts = in.byte();
                check(render(chip.get(), config, count, parts) == render(other.get(), config, count, parts),
                      "a restored state goes on as the saved chip");
                break;
            }
            case 5: check(tonemill_chip_reset(chip.get()) == TONEMILL_OK, "a reset"); break;
            case 6: {
                const std::size_t queued = tonemill_chip_buffered(chip.get());
                const bool room = queued + tonemill_chip_frame_samples(chip.get()) <= TONEMILL_CHIP_QUEUE_SAMPLES;
                check(tonemill_chip_end_frame(chip.get()) == (room ? TONEMILL_OK : TONEMILL_QUEUE_FULL),
                      "a frame ends exactly when the queue has room for it");
                break;
            }
            default:
                check(tonemill_chip_buffered(chip.get()) <= TONEMILL_CHIP_QUEUE_SAMPLES, "the queue within its size");
                break;
        }
    }
    return 0;
}
