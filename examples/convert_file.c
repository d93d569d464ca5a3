/* convert_file: one PSG recording to a WAV on standard output, through tonemill's whole-file C API
 * (tonemill_convert): the recording read into memory, the complete WAV handed back, written out.
 *
 *   convert_file [--pcm16] IN.psg > OUT.wav
 *
 * The bytes are those of `tonemill [--pcm16] IN.psg OUT.wav`. Build it against an installed
 * tonemill with `cc convert_file.c $(pkg-config --cflags --libs tonemill) -o convert_file`, or with
 * examples/CMakeLists.txt (find_package(tonemill)). */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <tonemill.h>

/* The longest recording tonemill_convert takes; one byte more is read, so that the library
 * itself refuses a longer file, with its own message. */
#define MAX_INPUT 2097152u

static int fail(const char* name, const char* reason) {
    fprintf(stderr, "convert_file: %s: %s\n", name, reason);
    return EXIT_FAILURE;
}

int main(int argc, char** argv) {
    tonemill_format format = TONEMILL_FORMAT_U8;
    int first = 1;
    if (argc == 3 && strcmp(argv[1], "--pcm16") == 0) {
        format = TONEMILL_FORMAT_PCM16;
        first = 2;
    }
    if (argc != first + 1) {
        fputs("use: convert_file [--pcm16] IN.psg > OUT.wav\n", stderr);
        return 2;
    }
    const char* name = argv[first];
    if (isatty(STDOUT_FILENO)) return fail("standard output", "is a terminal; redirect the WAV to a file");

    FILE* in = fopen(name, "rb");
    if (in == NULL) return fail(name, strerror(errno));
    uint8_t* input = malloc(MAX_INPUT + 1);
    if (input == NULL) return fail(name, strerror(ENOMEM));
    const size_t input_size = fread(input, 1, MAX_INPUT + 1, in);
    const int read_error = ferror(in) ? errno : 0;
    fclose(in);
    if (read_error != 0) return fail(name, strerror(read_error));

    uint8_t* wav = NULL;
    size_t wav_size = 0;
    const tonemill_status status = tonemill_convert(input, input_size, TONEMILL_MIX, format, &wav, &wav_size);
    free(input);
    if (status != TONEMILL_OK) return fail(name, tonemill_status_message(status));

    /* A full disk shows up at the write, the flush or the close: each is checked. */
    const int written = fwrite(wav, 1, wav_size, stdout) == wav_size;
    tonemill_free(wav);
    if (!written || fflush(stdout) != 0 || fclose(stdout) != 0) return fail("standard output", strerror(errno));
    return EXIT_SUCCESS;
}
