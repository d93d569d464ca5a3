/* play_stdout: a recording played through tonemill's player (tonemill_player_*) to standard output
 * as raw samples, a block at a time, for a sound program to take:
 *
 *   play_stdout IN.psg | aplay -q -f U8 -c 2 -r 44100
 *   play_stdout --pcm16 IN.psg | aplay -q -f S16_LE -c 2 -r 44100
 *   play_stdout --from SECONDS IN.psg | ...          (starts there: tonemill_player_seek)
 *
 * The bytes are those of the WAV that `tonemill [--pcm16] IN.psg OUT.wav` writes, after its
 * 44-byte header (from the start). */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tonemill.h>

static int fail(const char* name, const char* reason) {
    fprintf(stderr, "play_stdout: %s: %s\n", name, reason);
    return EXIT_FAILURE;
}

int main(int argc, char** argv) {
    tonemill_player_config config = {TONEMILL_PLAYER_CONFIG_VERSION, TONEMILL_FORMAT_U8, 0};
    unsigned long from = 0;
    int i = 1;
    for (; i + 1 < argc; ++i) {
        if (strcmp(argv[i], "--pcm16") == 0) {
            config.format = TONEMILL_FORMAT_PCM16;
        } else if (strcmp(argv[i], "--from") == 0 && i + 2 < argc) {
            from = strtoul(argv[++i], NULL, 10);
        } else {
            break;
        }
    }
    if (i + 1 != argc) {
        fputs("use: play_stdout [--pcm16] [--from SECONDS] IN.psg | aplay ...\n", stderr);
        return 2;
    }
    const char* name = argv[i];
    FILE* in = fopen(name, "rb");
    if (in == NULL) return fail(name, strerror(errno));
    static uint8_t input[TONEMILL_MAX_INPUT_BYTES + 1];
    const size_t size = fread(input, 1, sizeof input, in);
    const int read_error = ferror(in) ? errno : 0;
    fclose(in);
    if (read_error != 0) return fail(name, strerror(read_error));

    tonemill_player* player = NULL;
    const tonemill_status status = tonemill_player_open(input, size, &config, &player);
    if (status != TONEMILL_OK) return fail(name, tonemill_status_message(status));
    tonemill_player_seek(player, (uint64_t)from * TONEMILL_SAMPLE_RATE);
    static uint8_t block[4096 * 4];
    const size_t sample_bytes = config.format == TONEMILL_FORMAT_PCM16 ? 4 : 2;
    size_t given;
    int written = 1;
    while (written && (given = tonemill_player_read(player, 4096, block, NULL)) > 0) {
        written = fwrite(block, sample_bytes, given, stdout) == given;
    }
    tonemill_player_close(player);
    if (!written || fflush(stdout) != 0 || fclose(stdout) != 0) return fail("standard output", strerror(errno));
    return EXIT_SUCCESS;
}
