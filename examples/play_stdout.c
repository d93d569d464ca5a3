/* play_stdout: a recording (PSG, YM, VTX or .ay) played through tonemill's player (tonemill_player_*)
 * to standard output as raw samples, a block at a time, for a sound program to take:
 *
 *   play_stdout IN.ym | aplay -q -f U8 -c 2 -r 44100
 *   play_stdout --pcm16 --rate 48000 --loops 2 --fade 3 IN.vtx | aplay -q -f S16_LE -c 2 -r 48000
 *   play_stdout --from SECONDS IN.psg | ...          (starts there: tonemill_player_seek)
 *
 * --chip ay|ym, --clock HZ, --frame-rate HZ, --rate HZ, --stereo mono|abc|acb|bac|bca|cab|cba,
 * --loops N, --fade SECONDS, --no-effects, and a .ay file's --song N, --length SECONDS and
 * --timing format|128k as the command line takes them (the options of version 3,
 * TONEMILL_OPTIONS_V3). The bytes are those of the WAV
 * that `tonemill [options] [--pcm16] IN OUT.wav` writes, after its 44-byte header (from the start). */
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

static const char* const LAYOUTS[] = {"mono", "abc", "acb", "bac", "bca", "cab", "cba"};

/* Takes the option at argv[i] and its value; 0 when it is not one of them or its value is wrong. */
static int take_option(const char* option, const char* value, tonemill_options* o) {
    char* end = NULL;
    const double number = strtod(value, &end);
    const int whole = *end == '\0' && number >= 0 && number <= 1e9;
    if (strcmp(option, "--chip") == 0) {
        const int chip = strcmp(value, "ay") == 0 ? TONEMILL_CHIP_AY : strcmp(value, "ym") == 0 ? TONEMILL_CHIP_YM : 0;
        o->chip = TONEMILL_OPTIONS_V3 | chip;
        return chip != 0;
    }
    if (strcmp(option, "--stereo") == 0) {
        for (int k = 0; k < 7; ++k) {
            if (strcmp(value, LAYOUTS[k]) == 0) o->stereo = TONEMILL_STEREO_MONO + k;
        }
        return o->stereo != 0;
    }
    if (strcmp(option, "--timing") == 0) {
        o->timing = strcmp(value, "128k") == 0 ? TONEMILL_AY_TIMING_128K : TONEMILL_AY_TIMING_FORMAT;
        return strcmp(value, "128k") == 0 || strcmp(value, "format") == 0;
    }
    if (strcmp(option, "--length") == 0 && *end == '\0' && number >= 0 && number <= 3600) {
        o->length_set = 1;
        o->length_ms = (uint32_t)(number * 1000 + 0.5);
        return 1;
    }
    if (!whole) return 0;
    if (strcmp(option, "--clock") == 0) o->clock_hz = (uint32_t)number;
    else if (strcmp(option, "--frame-rate") == 0) o->frame_rate_hz = (uint32_t)number;
    else if (strcmp(option, "--rate") == 0) o->rate_hz = (uint32_t)number;
    else if (strcmp(option, "--loops") == 0) o->loops = (uint32_t)number;
    else if (strcmp(option, "--fade") == 0) o->fade_ms = (uint32_t)(number * 1000 + 0.5);
    else if (strcmp(option, "--song") == 0) o->song = (uint32_t)number;
    else return 0;
    return 1;
}

int main(int argc, char** argv) {
    tonemill_options options = {TONEMILL_OPTIONS_V3, 0, 0, 0, 0, 0, 0, TONEMILL_EFFECTS_PLAYED, 0, 0, 0,
                                TONEMILL_AY_TIMING_FORMAT};
    tonemill_player_config config = {TONEMILL_PLAYER_CONFIG_VERSION, TONEMILL_FORMAT_U8, 0, &options};
    unsigned long from = 0;
    int i = 1;
    for (; i + 1 < argc; ++i) {
        if (strcmp(argv[i], "--pcm16") == 0) {
            config.format = TONEMILL_FORMAT_PCM16;
        } else if (strcmp(argv[i], "--no-effects") == 0) {
            options.effects = TONEMILL_EFFECTS_OFF;
        } else if (strcmp(argv[i], "--from") == 0 && i + 2 < argc) {
            from = strtoul(argv[++i], NULL, 10);
        } else if (i + 2 < argc && take_option(argv[i], argv[i + 1], &options)) {
            ++i;
        } else {
            break;
        }
    }
    if (i + 1 != argc) {
        fputs("use: play_stdout [--pcm16] [--from SECONDS] [--chip ay|ym] [--clock HZ] [--frame-rate HZ]\n"
              "       [--rate HZ] [--stereo LAYOUT] [--loops N] [--fade SECONDS] [--no-effects] IN | aplay ...\n",
              stderr);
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
    tonemill_player_seek(player, (uint64_t)from * (options.rate_hz != 0 ? options.rate_hz : TONEMILL_SAMPLE_RATE));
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
