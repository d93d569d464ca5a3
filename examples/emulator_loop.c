/* emulator_loop: tonemill's chip driven as an emulator drives its sound chip, with explicit frames.
 * The machine side runs frame after frame (here the frames of an extended PSG recording): it
 * writes the chip's registers at their T-states in the frame and ends the frame at its length.
 * The audio side, as a sound card's callback would, takes blocks of any size up to 3,000 samples
 * whenever that many are ready, and writes them out as a WAV on standard output.
 *
 *   emulator_loop [--pcm16] [--real-clock] [--rate HZ] IN.psg > OUT.wav
 *
 * The bytes are those of `tonemill [--pcm16] [--clock C] [--rate HZ] IN.psg OUT.wav`, C being the
 * recorded machine's own clock with --real-clock (1773400 Hz on the ZX Spectrum 128K, 1750000 Hz
 * on the Pentagon-128), whatever the blocks. */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <tonemill.h>

static int fail(const char* name, const char* reason) {
    fprintf(stderr, "emulator_loop: %s: %s\n", name, reason);
    return EXIT_FAILURE;
}

static void put_le(uint8_t* out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[i] = (uint8_t)(value >> (8 * i));
}

/* The byte at i, or 0 past the end: a last record cut short reads as zeros, as tonemill reads it. */
static uint8_t at(const uint8_t* bytes, size_t size, size_t i) { return i < size ? bytes[i] : 0; }

/* The audio side's next block: any size from 1 to 3,000 samples. */
static size_t next_block(uint32_t* seed) {
    *seed = *seed * 1103515245u + 12345u;
    return 1 + (*seed >> 8) % 3000;
}

int main(int argc, char** argv) {
    int pcm16 = 0;
    int real_clock = 0;
    uint32_t rate = 44100;
    int arg = 1;
    for (; arg < argc - 1; ++arg) {
        if (strcmp(argv[arg], "--pcm16") == 0) {
            pcm16 = 1;
        } else if (strcmp(argv[arg], "--real-clock") == 0) {
            real_clock = 1;
        } else if (strcmp(argv[arg], "--rate") == 0 && arg + 1 < argc - 1) {
            rate = (uint32_t)strtoul(argv[++arg], NULL, 10);
        } else {
            break;
        }
    }
    if (arg != argc - 1) {
        fputs("use: emulator_loop [--pcm16] [--real-clock] [--rate HZ] IN.psg > OUT.wav\n", stderr);
        return 2;
    }
    const char* name = argv[arg];
    if (isatty(STDOUT_FILENO)) return fail("standard output", "is a terminal; redirect the WAV to a file");
    FILE* in = fopen(name, "rb");
    if (in == NULL) return fail(name, strerror(errno));
    static uint8_t psg[TONEMILL_MAX_INPUT_BYTES + 1];
    const size_t size = fread(psg, 1, sizeof psg, in);
    const int read_error = ferror(in) ? errno : 0;
    fclose(in);
    if (read_error != 0) return fail(name, strerror(read_error));
    if (size > TONEMILL_MAX_INPUT_BYTES) return fail(name, "longer than 2,097,152 bytes");
    if (size < 16 || memcmp(psg, "EPSG\x1a", 5) != 0 || psg[5] > 1) return fail(name, "not an extended PSG recording");

    /* The chip first: a refused config says which field and why. */
    tonemill_chip_config config = {0};
    config.version = TONEMILL_CHIP_CONFIG_VERSION;
    config.timing = psg[5] == 0 ? TONEMILL_TIMING_ZX128 : TONEMILL_TIMING_PENTAGON;
    config.clock_hz = !real_clock ? 0 : psg[5] == 0 ? TONEMILL_CLOCK_HZ_70909 : TONEMILL_CLOCK_HZ_71680;
    config.rate_hz = rate;
    config.format = pcm16 ? TONEMILL_FORMAT_PCM16 : TONEMILL_FORMAT_U8;
    config.explicit_frames = 1;
    tonemill_chip* chip = NULL;
    const tonemill_status status = tonemill_chip_new(&config, &chip);
    if (status != TONEMILL_OK) return fail(name, tonemill_chip_config_problem(&config));

    /* The frames' samples add up to floor(frames x rate / 50), for the header's sizes. */
    uint64_t frames = 0;
    for (size_t i = 16; i < size; i += 5) frames += psg[i] == 0xFF;
    const uint32_t sample_bytes = pcm16 ? 4 : 2;
    const uint64_t data_bytes = frames * rate / 50 * sample_bytes;
    if (data_bytes > 0xFFFFFFFFu - 36) {
        tonemill_chip_free(chip);
        return fail(name, "too long for a WAV file");
    }
    uint8_t header[44] = "RIFF....WAVEfmt ";
    put_le(header + 4, (uint32_t)(36 + data_bytes), 4);
    put_le(header + 16, 16, 4);
    put_le(header + 20, 1, 2); /* PCM */
    put_le(header + 22, 2, 2);
    put_le(header + 24, rate, 4);
    put_le(header + 28, rate * sample_bytes, 4);
    put_le(header + 32, sample_bytes, 2);
    put_le(header + 34, pcm16 ? 16 : 8, 2);
    memcpy(header + 36, "data", 4);
    put_le(header + 40, (uint32_t)data_bytes, 4);
    int written = fwrite(header, 1, sizeof header, stdout) == sizeof header;

    static uint8_t block[3000 * 4];
    uint32_t seed = 1;
    size_t want = next_block(&seed);
    for (size_t i = 16; i < size && written; i += 5) {
        const uint8_t code = psg[i];
        if (code < 16) {
            /* The machine side: a register written at its T-state in the frame. */
            const uint32_t tstate = at(psg, size, i + 2) | at(psg, size, i + 3) << 8 | (uint32_t)at(psg, size, i + 4) << 16;
            tonemill_chip_write(chip, tstate, code, at(psg, size, i + 1));
        } else if (code == 0xFF) {
            /* The frame's end, then the audio side while enough is ready: its blocks never reach
             * into the open frame, so the next frame's writes can never land in one handed out. */
            const tonemill_status ended = tonemill_chip_end_frame(chip);
            if (ended != TONEMILL_OK) { /* the queue full: not with blocks of 3,000 and frames of 3,840 */
                tonemill_chip_free(chip);
                return fail(name, tonemill_status_message(ended));
            }
            while (written && tonemill_chip_buffered(chip) >= want) {
                size_t given = 0;
                tonemill_chip_take(chip, want, block, NULL, &given);
                written = fwrite(block, sample_bytes, given, stdout) == given;
                want = next_block(&seed);
            }
        }
    }
    /* The last samples, fewer than a block. Writes after the last frame's end never sound. */
    size_t given = 0;
    while (written && tonemill_chip_take(chip, sizeof block / 4, block, NULL, &given) == TONEMILL_OK && given > 0) {
        written = fwrite(block, sample_bytes, given, stdout) == given;
    }
    tonemill_chip_free(chip);
    /* A full disk shows up at the write, the flush or the close: each is checked. */
    if (!written || fflush(stdout) != 0 || fclose(stdout) != 0) return fail("standard output", strerror(errno));
    return EXIT_SUCCESS;
}
