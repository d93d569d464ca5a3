/* stream_wav: an extended PSG recording to a WAV on standard output through tonemill's chip as a
 * stream alone (tonemill_chip_*), as an emulator drives it: each 5-byte record either writes a
 * register at its T-state in the frame, or ends the frame, whose 882 samples are then rendered.
 *
 *   stream_wav [--pcm16] IN.psg > OUT.wav
 *
 * The bytes are those of `tonemill [--pcm16] IN.psg OUT.wav`. Standard PSG streams (which carry
 * no times) are left to tonemill. */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <tonemill.h>

static int fail(const char* name, const char* reason) {
    fprintf(stderr, "stream_wav: %s: %s\n", name, reason);
    return EXIT_FAILURE;
}

static void put_le(uint8_t* out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[i] = (uint8_t)(value >> (8 * i));
}

/* The byte at i, or 0 past the end: a last record cut short reads as zeros, as tonemill reads it. */
static uint8_t at(const uint8_t* bytes, size_t size, size_t i) { return i < size ? bytes[i] : 0; }

int main(int argc, char** argv) {
    int pcm16 = argc == 3 && strcmp(argv[1], "--pcm16") == 0;
    if (argc != 2 + pcm16) {
        fputs("use: stream_wav [--pcm16] IN.psg > OUT.wav\n", stderr);
        return 2;
    }
    const char* name = argv[1 + pcm16];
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

    /* The frames first, for the header's sizes. */
    uint32_t frames = 0;
    for (size_t i = 16; i < size; i += 5) frames += psg[i] == 0xFF;
    const uint32_t sample_bytes = pcm16 ? 4 : 2;
    uint8_t header[44] = "RIFF....WAVEfmt ";
    put_le(header + 4, 36 + frames * 882 * sample_bytes, 4);
    put_le(header + 16, 16, 4);
    put_le(header + 20, 1, 2); /* PCM */
    put_le(header + 22, 2, 2);
    put_le(header + 24, 44100, 4);
    put_le(header + 28, 44100 * sample_bytes, 4);
    put_le(header + 32, sample_bytes, 2);
    put_le(header + 34, pcm16 ? 16 : 8, 2);
    memcpy(header + 36, "data", 4);
    put_le(header + 40, frames * 882 * sample_bytes, 4);
    int written = fwrite(header, 1, sizeof header, stdout) == sizeof header;

    tonemill_chip_config config = {0};
    config.version = TONEMILL_CHIP_CONFIG_VERSION;
    config.timing = psg[5] == 0 ? TONEMILL_TIMING_ZX128 : TONEMILL_TIMING_PENTAGON;
    config.format = pcm16 ? TONEMILL_FORMAT_PCM16 : TONEMILL_FORMAT_U8;
    tonemill_chip* chip = NULL;
    const tonemill_status status = tonemill_chip_new(&config, &chip);
    if (status != TONEMILL_OK) return fail(name, tonemill_status_message(status));
    uint8_t samples[882 * 4];
    for (size_t i = 16; i < size && written; i += 5) {
        const uint8_t code = psg[i];
        if (code < 16) {
            const uint32_t tstate = at(psg, size, i + 2) | at(psg, size, i + 3) << 8 | (uint32_t)at(psg, size, i + 4) << 16;
            tonemill_chip_write(chip, tstate, code, at(psg, size, i + 1));
        } else if (code == 0xFF) {
            tonemill_chip_render(chip, 882, samples, NULL);
            written = fwrite(samples, sample_bytes, 882, stdout) == 882;
        }
    }
    tonemill_chip_free(chip);
    /* A full disk shows up at the write, the flush or the close: each is checked. */
    if (!written || fflush(stdout) != 0 || fclose(stdout) != 0) return fail("standard output", strerror(errno));
    return EXIT_SUCCESS;
}
