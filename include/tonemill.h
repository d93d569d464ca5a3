/* tonemill's C API: a recording held in memory in (PSG; with the *_with calls and the player also
 * YM, raw or LHA-packed, VTX and, from version 6, .ay files), WAV bytes, a description and a summary of each frame out; and
 * the chip itself as a stream of timed register writes (tonemill_chip_*). It is what the web page
 * calls, and what any other program may embed.
 *
 * Each conversion call takes the whole recording (at most 2,097,152 bytes), does one complete job
 * on fresh state of its own and keeps nothing afterwards, so calls are independent and may be
 * made in any order, from several threads at once. The bytes are exactly those of the command
 * line: tonemill_convert's WAV equals the file that `tonemill [--pcm16] IN OUT` writes (and,
 * for a channel, the `--stems` file of that channel); tonemill_describe's text equals what
 * `tonemill --info [--pcm16] IN` prints after its "File: IN" line.
 *
 * Memory handed out (WAV or FLAC bytes, texts, summaries) is the caller's, to be released with
 * tonemill_free. A call that fails hands out nothing and sets every output it was given a place
 * for to NULL and 0 (a tonemill_info to all zeros), whatever the failure, a null argument
 * included; the one exception is named at tonemill_describe. A null input is
 * TONEMILL_INVALID_ARGUMENT even with a size of 0.
 *
 * The API is versioned: TONEMILL_API_VERSION grows when a call or a field is added; nothing is
 * ever taken away or changed in meaning. */
#ifndef TONEMILL_H
#define TONEMILL_H

#include <stddef.h>
#include <stdint.h>

/* Every declaration below is the shared library's interface; nothing else of it is exported. */
#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* 2 added the constants, tonemill_play, tonemill_chip_*, tonemill_player_* and the *_with calls;
 * 3 the chip's explicit frames and any clock, rate and layout in its machine timings,
 * tonemill_chip_config_problem, tonemill_refusal and tonemill_player_take; 4 TONEMILL_DAMAGED_INPUT;
 * 5 the options' version 2 (TONEMILL_OPTIONS_V2, the effects field: --no-effects),
 * tonemill_encode_with (FLAC, and WAV with --tags), tonemill_encoding and TONEMILL_UNSUPPORTED;
 * 6 .ay files in the *_with calls and the player, and the options' version 3 (TONEMILL_OPTIONS_V3:
 * the song, its length and its timing: --song, --length, --timing) and tonemill_song_name;
 * tonemill_play_with_v2, whose frames carry the envelope (tonemill_channel_frame_v2). */
#define TONEMILL_API_VERSION 6

/* The outcome of a call. tonemill_status_message gives the converter's own line for each (for the
 * chip's misuses, the library's own line). */
typedef enum tonemill_status {
    TONEMILL_OK = 0,
    TONEMILL_UNKNOWN_FORMAT = 1,   /* neither a standard nor an extended PSG header (nor, for the
                                      *_with calls and the player, a YM, VTX or .ay file) */
    TONEMILL_UNKNOWN_COMPUTER = 2, /* an extended header naming neither known computer */
    TONEMILL_TOO_LARGE = 3,        /* the recording is longer than 2,097,152 bytes */
    TONEMILL_TOO_LONG = 4,         /* the WAV would exceed the 4 GB that its header can describe */
    TONEMILL_NO_MEMORY = 5,        /* the result could not be allocated */
    TONEMILL_INVALID_ARGUMENT = 6, /* a null pointer, a part or format outside the enums, or a
                                      config or option outside its limits */
    /* Version 2, returned only by the calls of YM and VTX files (tonemill_convert_with, ...): */
    TONEMILL_REFUSED_FORMAT = 7,   /* YM4!, MIX1, YMT1 or YMT2, an LHA archive of another method
                                      or of no YM file, or more than 64 MiB of frames; from
                                      version 6 a .ay file of another type than EMUL, or a SAM
                                      Coupé tune: recognised, not converted */
    TONEMILL_BAD_SETTINGS = 8,     /* a file's clock or frame rate outside the limits */
    /* Version 3, returned only by the chip's calls, for a misuse that changes nothing: */
    TONEMILL_FRAME_NOT_ENDED = 9,  /* a render in explicit frames asks for samples of the open frame */
    TONEMILL_QUEUE_FULL = 10,      /* a frame ended with no room left for its samples in the queue */
    /* Version 4, returned only by the calls of YM and VTX files: */
    TONEMILL_DAMAGED_INPUT = 11,   /* a YM, VTX or LHA file too damaged to convert: cut short, a
                                      header it cannot take (no check string, a clock or frame rate
                                      of 0), frames that cannot be unpacked; tonemill_refusal says
                                      which. Versions 2 and 3 returned TONEMILL_REFUSED_FORMAT for
                                      these; a caller that knows no status above 10 takes it as the
                                      failure that every status but TONEMILL_OK is. From
                                      version 6 also a .ay file whose records, song table or
                                      blocks do not lie within it. */
    /* Version 5, returned only by tonemill_encode_with: */
    TONEMILL_UNSUPPORTED = 12      /* an encoding this build has none of; every build has both
                                      WAV and FLAC now, the web page's (WebAssembly) included, so
                                      none returns it */
} tonemill_status;

/* What a WAV holds: the stereo mix, or one channel alone (the --stems files). Version 6:
 * TONEMILL_BEEPER, a .ay song's beeper alone (the Spectrum's speaker, the --stems file
 * OUT-beeper.wav), taken by tonemill_convert_with and tonemill_encode_with for a .ay file only
 * (TONEMILL_INVALID_ARGUMENT for any other file, and from tonemill_convert); all silence for a
 * song whose beeper never sounds, which the command line writes no file for (the description's
 * "beeper" tells). */
typedef enum tonemill_part {
    TONEMILL_MIX = 0,
    TONEMILL_CHANNEL_A = 1,
    TONEMILL_CHANNEL_B = 2,
    TONEMILL_CHANNEL_C = 3,
    TONEMILL_BEEPER = 4
} tonemill_part;

/* How its samples are written: the exact 8-bit levels (silence at 0), or the 16-bit signed
 * form centred on zero by the output stage's DC blocker (--pcm16). */
typedef enum tonemill_format {
    TONEMILL_FORMAT_U8 = 0,
    TONEMILL_FORMAT_PCM16 = 1
} tonemill_format;

/* The line the command line prints for a status, without a line end ("" for TONEMILL_OK); for
 * TONEMILL_TOO_LARGE the first of its lines. Static storage: never freed. */
const char* tonemill_status_message(tonemill_status status);

/* The library's version, as `tonemill --version` prints it after "tonemill ". Static storage. */
const char* tonemill_version(void);

/* Converts a recording into a complete WAV file: *wav points to *wav_size bytes.
 * TONEMILL_OK: the WAV is handed out. TONEMILL_INVALID_ARGUMENT: input, wav or wav_size is
 * NULL, or part or format is outside its enum. TONEMILL_TOO_LARGE, TONEMILL_UNKNOWN_FORMAT,
 * TONEMILL_UNKNOWN_COMPUTER, TONEMILL_TOO_LONG: the recording cannot be converted, for that
 * reason. TONEMILL_NO_MEMORY: the WAV could not be allocated. On every status but TONEMILL_OK,
 * *wav is NULL and *wav_size 0. */
tonemill_status tonemill_convert(const uint8_t* input, size_t input_size, tonemill_part part,
                                 tonemill_format format, uint8_t** wav, size_t* wav_size);

/* What a recording holds, for a WAV of the given format. */
typedef struct tonemill_info {
    int32_t extended;          /* 1 for an extended stream, 0 for a standard one */
    int32_t computer;          /* extended: 0 ZX Spectrum 128K, 1 Pentagon-128; standard: -1 */
    int32_t frame_tstates;     /* 70909 or 71680 */
    int32_t cut_last_token;    /* 1 when the input ends inside its last record or token */
    uint64_t frames;           /* 50 a second */
    uint64_t register_writes;  /* writes that reach the chip */
    uint64_t without_effect;   /* records (extended) or pairs (standard) that do nothing */
    uint64_t write_cap_frames; /* standard: frames ended by the 20000-write cap */
    uint64_t writes_after_last_frame; /* extended: writes that never reach the output */
    uint64_t output_bytes;     /* the length of the stereo WAV of this format */
} tonemill_info;

/* Describes a recording without rendering it. info may be NULL; text may be NULL, or receives
 * the lines of --info that follow its "File:" line, each ended by "\n", as a NUL-terminated
 * string. TONEMILL_OK: both are given. TONEMILL_TOO_LONG: the recording's WAV would be too long;
 * the description is still given, in *info and *text (the exception to the rule above).
 * TONEMILL_INVALID_ARGUMENT: input is NULL or format is outside its enum.
 * TONEMILL_TOO_LARGE, TONEMILL_UNKNOWN_FORMAT, TONEMILL_UNKNOWN_COMPUTER: not a recording that
 * can be described. TONEMILL_NO_MEMORY: the text could not be allocated. On these last statuses
 * *info is all zeros and *text NULL. */
tonemill_status tonemill_describe(const uint8_t* input, size_t input_size, tonemill_format format,
                                  tonemill_info* info, char** text);

/* One channel in one frame, for a picture of the recording. */
typedef struct tonemill_channel_summary {
    uint8_t peak;  /* the channel's highest sample in the frame, 0 to 159, as in its stem */
    uint8_t uses;  /* TONEMILL_USES_* bits: what the registers set the channel to play under
                      any of the frame's samples (whatever its volume) */
} tonemill_channel_summary;

#define TONEMILL_USES_TONE 1u     /* its tone on, with a period of 5 or more */
#define TONEMILL_USES_NOISE 2u    /* its noise on */
#define TONEMILL_USES_ENVELOPE 4u /* its volume taken from the envelope */

/* Renders a recording and sums up every frame: *summary points to 3 x *frames entries, channels
 * A, B and C of frame 0, then of frame 1, and so on. TONEMILL_OK: the summary is handed out
 * (for a recording of no frames, a block to free all the same, and *frames 0).
 * TONEMILL_INVALID_ARGUMENT: input, summary or frames is NULL. TONEMILL_TOO_LARGE,
 * TONEMILL_UNKNOWN_FORMAT, TONEMILL_UNKNOWN_COMPUTER, TONEMILL_TOO_LONG: as tonemill_convert.
 * TONEMILL_NO_MEMORY: the summary could not be allocated. On every status but TONEMILL_OK,
 * *summary is NULL and *frames 0. */
tonemill_status tonemill_summarise(const uint8_t* input, size_t input_size,
                                   tonemill_channel_summary** summary, size_t* frames);

/* The names the command line gives its WAV files. tonemill_output_name: the output name derived
 * from an input name (when no output name is given): its last extension replaced by ".wav".
 * A name whose output name would be the name itself ("a.wav") has none: NULL, as the command
 * line refuses `tonemill a.wav` ("Output file would replace the input file."). tonemill_stem_name:
 * the name of a channel's file beside the output file output_name (output_name itself for
 * TONEMILL_MIX; version 6: "-beeper" put before the last extension for TONEMILL_BEEPER). Each returns a NUL-terminated string to free, or NULL when out of memory, given
 * NULL, given a name that has no output name (tonemill_output_name) or a part outside its enum
 * (tonemill_stem_name). */
char* tonemill_output_name(const char* input_name);
char* tonemill_stem_name(const char* output_name, tonemill_part part);

/* Version 6. The name of a .ay file's song n (1 for the first) under --song all: "-n" put before
 * the last extension of output_name ("out.wav": "out-2.wav"), as tonemill_stem_name puts a
 * channel's letter. A string to free, or NULL when out of memory, given NULL or a song of 0. */
char* tonemill_song_name(const char* output_name, uint32_t song);

/* Releases what a call handed out. NULL is allowed. */
void tonemill_free(void* memory);

/* ---- Added in version 2 ---- */

/* The limits and the sound's shape, as numbers. */
#define TONEMILL_MAX_INPUT_BYTES 2097152 /* the longest recording a call takes */
#define TONEMILL_SAMPLE_RATE 44100       /* samples a second of a PSG's WAV, and the default rate */
#define TONEMILL_FRAMES_PER_SECOND 50
#define TONEMILL_SAMPLES_PER_FRAME 882
#define TONEMILL_MAX_CHANNEL_SAMPLE 159  /* the highest sample of a channel file (8-bit form) */
/* The chip's clock on the recorded computer, by the frame length of tonemill_info: a tone of
 * period P sounds at clock / (16 P) Hz there. */
#define TONEMILL_CLOCK_HZ_70909 1773400 /* ZX Spectrum 128K */
#define TONEMILL_CLOCK_HZ_71680 1750000 /* Pentagon-128 */
/* The stereo mix in eighths of each channel's 8-bit sample, before each part is truncated:
 * left = (4 A + 1 B + 3 C) / 8, right = (1 A + 4 B + 3 C) / 8. A player that mixes the channel
 * files itself (to mute one, say) comes within a few steps of the mix's bytes. */
#define TONEMILL_MIX_NEAR_EIGHTHS 4   /* A on the left, B on the right */
#define TONEMILL_MIX_FAR_EIGHTHS 1    /* A on the right, B on the left */
#define TONEMILL_MIX_CENTRE_EIGHTHS 3 /* C on both sides */

/* A number of this header by its name, for callers that cannot read C headers (the web page's
 * JavaScript): every value of tonemill_status, tonemill_part and tonemill_format, the
 * TONEMILL_USES_* bits, and the version 2 constants above; from version 5 also the values of
 * tonemill_encoding, TONEMILL_OPTIONS_V2, TONEMILL_EFFECTS_* and the FLAC levels; from version 6
 * TONEMILL_OPTIONS_V3, TONEMILL_MAX_SONG, TONEMILL_MAX_LENGTH_MS and TONEMILL_AY_TIMING_*. */
typedef struct tonemill_constant {
    const char* name; /* as written in this header, e.g. "TONEMILL_CHANNEL_A" */
    int64_t value;
} tonemill_constant;

/* The table of constants, in static storage: *count entries. Never NULL; count may be NULL. */
const tonemill_constant* tonemill_constants(size_t* count);

/* One channel in one frame as tonemill_play hands it over: tonemill_channel_summary's two
 * fields, and the tone period (registers 2k and 2k + 1, 0 to 4095) that stands at the end of
 * the frame, from which a player draws the note (see TONEMILL_CLOCK_HZ_70909). */
typedef struct tonemill_channel_frame {
    uint8_t peak;
    uint8_t uses;
    uint16_t tone_period;
} tonemill_channel_frame;

/* Called by tonemill_play with the next count frames, the first of them frame number first.
 * samples holds channel A's count x 882 samples, then channel B's, then channel C's: the bytes
 * of the channel files (8-bit form) without their headers. frames holds 3 x count entries,
 * channels A, B and C of each frame in turn. Both are valid only during the call. Return
 * nonzero to go on, 0 to stop the render. */
typedef int (*tonemill_frames_callback)(void* user, size_t first, size_t count, const uint8_t* samples,
                                        const tonemill_channel_frame* frames);

/* Renders a recording and hands it over as it goes, in runs of frames_per_call frames (the last
 * run may be shorter), so that a player can start playing before the end is rendered. Refuses
 * what tonemill_convert refuses, before the first call of callback; frames_per_call 0 or a NULL
 * callback is TONEMILL_INVALID_ARGUMENT. Returns TONEMILL_OK once the last frame is handed over
 * or the callback has stopped the render. Nothing is handed out to free. */
tonemill_status tonemill_play(const uint8_t* input, size_t input_size, size_t frames_per_call,
                              tonemill_frames_callback callback, void* user);

/* ---- Also added in version 2: the chip as a stream, and the player ---- */

/* The chip driven as a program runs, as an emulator drives its sound chip: configure it once,
 * write its registers at their times, end each frame, and take the next samples into a buffer of
 * your own.
 *
 * Time runs in frames. In the machine timings a frame is the recorded computer's 20 ms frame
 * (70909 or 71680 T-states; 50 frames a second) and a write's time is its T-state counted from
 * the frame's start, as extended PSG streams give it; frame k holds
 * floor((k + 1) x rate / 50) - floor(k x rate / 50) samples (882 at 44100 Hz). With
 * TONEMILL_TIMING_CLOCK a frame is frame_samples samples and a write's time is in chip clock
 * cycles from its start. Times beyond the frame's end take effect at its end.
 *
 * Writes and mutes always go to the open frame. A frame is closed (its writes are then final,
 * its samples queued) by tonemill_chip_end_frame, and the queue's samples are handed out in order
 * by tonemill_chip_take (never more than the queue holds, with the count given) and
 * tonemill_chip_render (exactly the count asked for). With explicit_frames (version 2 of the
 * config) that is all: nothing but tonemill_chip_end_frame ever closes a frame, so a write can
 * never land in a frame already handed out, and a render asking for more than the queue holds is
 * TONEMILL_FRAME_NOT_ENDED, nothing changed. An emulator ends each machine frame at its length
 * with tonemill_chip_end_frame and lets its audio side take blocks of any size whenever
 * tonemill_chip_buffered says enough are queued (examples/emulator_loop.c). Without
 * explicit_frames (as in version 1), a render that needs more samples than the queue holds also
 * closes the open frame and opens the next, so a program that writes a frame's registers and
 * then renders that frame's samples hears each write at its time; a program that renders in
 * other block sizes must end its frames itself.
 *
 * The bytes: a chip's samples, handed out in any blocks, are exactly those of the same writes
 * converted whole, each in the frame that was open when it was made (mutes aside). In the machine
 * timings they are the bytes of `tonemill [--clock C] [--rate R] [--stereo S] [--chip ay|ym]
 * [--pcm16] [--stems]` for a recording whose writes go in at their frames' T-states, at any
 * clock, rate and layout within the limits (at the PSG's clock, rate and layout, the frame
 * renderer's; at any other, the plain renderer's, as --clock gives them): the chip starts as the
 * converter starts every recording (registers 0 to 13 stored 0 at time 0 of the first frame, so
 * the envelope restarts at the first tick). Writes in a frame that is never closed never sound,
 * as a stream's writes after its last frame end.
 *
 * A chip is one allocation, made by tonemill_chip_new; no other call allocates, and none keeps
 * anything global, so chips are independent and may each be used by one thread at a time. Every
 * call checks its arguments and does nothing but return TONEMILL_INVALID_ARGUMENT on bad ones. */
typedef struct tonemill_chip tonemill_chip;

/* 1: frames closed by renders as they need them; 2 added explicit_frames. */
#define TONEMILL_CHIP_CONFIG_VERSION 2
#define TONEMILL_TIMING_CLOCK 0    /* times in chip clock cycles, frames of frame_samples */
#define TONEMILL_TIMING_ZX128 1    /* T-states of a ZX Spectrum 128K: frames of 70909 */
#define TONEMILL_TIMING_PENTAGON 2 /* T-states of a Pentagon-128: frames of 71680 */
/* The chips, layouts and limits, by the same names and numbers as the render options of YM and
 * VTX files use (a macro defined twice alike is one definition). */
#define TONEMILL_CHIP_AY 1 /* the AY-3-8910 */
#define TONEMILL_CHIP_YM 2 /* the YM2149: its envelope of 32 levels */
/* The stereo layouts: the letters name the channels heard left, centre and right. */
#define TONEMILL_STEREO_MONO 1
#define TONEMILL_STEREO_ABC 2
#define TONEMILL_STEREO_ACB 3 /* the PSG's mix */
#define TONEMILL_STEREO_BAC 4
#define TONEMILL_STEREO_BCA 5
#define TONEMILL_STEREO_CAB 6
#define TONEMILL_STEREO_CBA 7
#define TONEMILL_MIN_RATE_HZ 8000
#define TONEMILL_MAX_RATE_HZ 192000
#define TONEMILL_MIN_CLOCK_HZ 100000
#define TONEMILL_MAX_CLOCK_HZ 10000000
#define TONEMILL_PSG_CLOCK_HZ 1764000 /* the model's clock at the PSG's rate of 44100 Hz */
#define TONEMILL_CHIP_MAX_FRAME_SAMPLES 4096
#define TONEMILL_CHIP_QUEUE_SAMPLES 16384 /* version 3: the closed samples a chip holds, at most */
#define TONEMILL_MUTE_A 1u
#define TONEMILL_MUTE_B 2u
#define TONEMILL_MUTE_C 4u

/* A chip's configuration. A field of 0 takes its default. */
typedef struct tonemill_chip_config {
    uint32_t version;       /* 1 or TONEMILL_CHIP_CONFIG_VERSION */
    int32_t timing;         /* a TONEMILL_TIMING_* */
    int32_t chip;           /* 0 or a TONEMILL_CHIP_*; default the AY */
    int32_t stereo;         /* 0 or a TONEMILL_STEREO_*; default acb */
    uint32_t clock_hz;      /* 0 or MIN to MAX_CLOCK_HZ; default 1764000 (the real machines':
                               TONEMILL_CLOCK_HZ_70909 and TONEMILL_CLOCK_HZ_71680) */
    uint32_t rate_hz;       /* 0 or MIN to MAX_RATE_HZ; default 44100 */
    uint32_t frame_samples; /* clock timing: 1 to 4096, default rate_hz / 50; machine timings: 0,
                               or rate_hz / 50 when that is whole */
    int32_t format;         /* a tonemill_format: 2 bytes a sample, or 4 (16-bit little-endian) */
    int32_t stems;          /* 1: each channel's output too (the --stems files' samples); 0: not */
    /* Version 2; not read in version 1. */
    int32_t explicit_frames; /* 1: only tonemill_chip_end_frame closes a frame; 0: renders do too */
} tonemill_chip_config;

/* Makes a chip in its start state: *chip, or NULL and TONEMILL_INVALID_ARGUMENT for a config
 * outside the limits above (tonemill_chip_config_problem says which field), TONEMILL_NO_MEMORY
 * when it cannot be allocated. */
tonemill_status tonemill_chip_new(const tonemill_chip_config* config, tonemill_chip** chip);

/* Version 3. Why tonemill_chip_new refuses config: the first field outside its limits, by its
 * name in this header, then ": " and why (e.g. "clock_hz: neither 0 nor within 100000 to
 * 10000000"); "config: NULL" for NULL; "" for a config it takes. Static storage: never freed. */
const char* tonemill_chip_config_problem(const tonemill_chip_config* config);

/* Stores value into register reg (0 to 15; 16 and above are ignored, as the chip ignores them)
 * at time in the open frame. A write at a time before an earlier write of the frame renders the
 * open frame's samples from that time again, as the converter does for such a stream. */
tonemill_status tonemill_chip_write(tonemill_chip* chip, uint32_t time, uint8_t reg, uint8_t value);

/* Silences the channels of mask (TONEMILL_MUTE_* bits) from time in the open frame, and brings
 * the others back: a muted channel plays as if its volume register held 0 (in the mix and its
 * stem); its writes are kept and heard again once it is brought back. */
tonemill_status tonemill_chip_mute(tonemill_chip* chip, uint32_t time, unsigned mask);

/* Version 3. Ends the open frame at its length: its writes are final and its samples
 * (tonemill_chip_frame_samples) go to the end of the queue; the next frame opens. In either mode.
 * TONEMILL_QUEUE_FULL, nothing changed, when the queue would then hold more than
 * TONEMILL_CHIP_QUEUE_SAMPLES: take samples first. */
tonemill_status tonemill_chip_end_frame(tonemill_chip* chip);

/* The samples of the open frame (the machine timings' frames differ at a rate that 50 does not
 * divide). 0 for a NULL chip. */
size_t tonemill_chip_frame_samples(const tonemill_chip* chip);

/* The next count samples: into mix (2 or 4 bytes a sample: left, right), and into stems[k] for
 * channel k (1 or 2 bytes a sample) where stems and stems[k] are not NULL; a chip made without
 * stems takes only a NULL stems. mix may be NULL to drop the mix. Without explicit_frames, the
 * open frame is closed whenever the queue runs out; with them, a count above
 * tonemill_chip_buffered is TONEMILL_FRAME_NOT_ENDED and nothing is handed out. */
tonemill_status tonemill_chip_render(tonemill_chip* chip, size_t count, uint8_t* mix, uint8_t* const stems[3]);

/* Version 3. As tonemill_chip_render, but never closes a frame, in either mode: hands out the
 * first min(count, tonemill_chip_buffered) queued samples and puts their number in *given (0 on
 * any status but TONEMILL_OK; given must not be NULL). */
tonemill_status tonemill_chip_take(tonemill_chip* chip, size_t count, uint8_t* mix, uint8_t* const stems[3],
                                   size_t* given);

/* The samples of closed frames not yet handed out (the queue). 0 for a NULL chip. */
size_t tonemill_chip_buffered(const tonemill_chip* chip);

/* Back to the start state of tonemill_chip_new, the config kept; the queue emptied. */
tonemill_status tonemill_chip_reset(tonemill_chip* chip);

/* The whole state of a chip as bytes: registers, counters, the open frame, the queue, the mute
 * mask and the 16-bit form's filters. The blob may be copied and kept anywhere, and restored into
 * any chip of the same config (of this library version): that chip then goes on exactly as the
 * saved one would. tonemill_chip_state_size gives its size (0 for a NULL chip);
 * tonemill_chip_save needs size at least that; tonemill_chip_restore takes every blob that a chip
 * of its config saved, and refuses with TONEMILL_INVALID_ARGUMENT, leaving the chip as it was, a
 * blob that is not whole, of another config or version, damaged (it carries a checksum), or made
 * by hand: each of its fields is checked against the values a chip can reach before anything is
 * taken, so that no blob, however made, leads a chip into a state it could not have reached. */
size_t tonemill_chip_state_size(const tonemill_chip* chip);
tonemill_status tonemill_chip_save(const tonemill_chip* chip, void* blob, size_t size);
tonemill_status tonemill_chip_restore(tonemill_chip* chip, const void* blob, size_t size);

/* Releases a chip. NULL is allowed. */
void tonemill_chip_free(tonemill_chip* chip);

/* A recording played as a program plays files: opened once, read a block at a time, sought.
 *
 * tonemill_player_open takes a recording in memory, PSG, YM (raw or LHA-packed), VTX or (version
 * 6) .ay, with the command line's render options (tonemill_options, below: a .ay file's song
 * among them), and keeps none of the caller's bytes;
 * it refuses what tonemill_convert_with refuses. Reading it from start to end gives exactly the
 * samples of `tonemill [options] [--pcm16] [--stems] IN OUT` (the files without their 44-byte
 * headers), loops and fade included, at the options' rate (44100 Hz by default), two channels in
 * the mix whatever the layout. The player walks a PSG stream once at open and keeps its register
 * writes (8 bytes a write, 8 bytes a frame end or pause: at most 20 times the recording's size),
 * and a YM or VTX file's frames as read (16 bytes a frame); a .ay file's bytes, and its machine
 * (the Z80 with its 64 KiB, about 200 kB in all) that plays the song as reading goes; reading
 * renders frame by frame through the converter's own render and costs about what the conversion
 * costs.
 *
 * Seeking: as it reads, the player keeps the state that carries from frame to frame (under 300
 * bytes) at the start of every 5 seconds of frames (250 frames at 50 a second), loops included,
 * and at the start of the first frame after each 20,000 register writes of a PSG since the last
 * kept state (at most one a frame). A .ay song's kept states also hold its machine's (the Z80's
 * registers and 64 KiB of memory, the chip's ports, the beeper: about 66 kB each), and there are
 * at most 64 of them (about 4.2 MB): every 5 seconds for a song of up to 315 seconds, spread
 * evenly (a 63rd of the song apart) for a longer one, so that a seek renders at most that
 * stretch of frames, running the song's code through it, and then the target's frame.
 * tonemill_player_seek goes back to the last kept state at or before the target and renders on
 * from there without handing anything out. Once the part has
 * been read or sought through, that is at most 5 seconds of frames, holding fewer than 20,000
 * writes in all, and then the frame that holds the target: a few milliseconds, in whatever order
 * the writes' times come (a write at an earlier time inside its frame costs a skip of the chip's
 * ticks, not a rendering of the frame: a frame's samples are rendered at most twice, and once
 * more for every 15 moves back or 256 writes that its writes' times lead to in the worst case);
 * for a target beyond everything read so far, it is the rendering from the furthest kept state up
 * to it (keeping states on the way). The samples
 * after a seek are those that reading from the start would give there, in the fade too. Only open
 * allocates; a player may be used by one thread at a time. */
typedef struct tonemill_player tonemill_player;

/* 1: PSG recordings alone, with the PSG's defaults (the refusals of tonemill_describe, the text of
 * tonemill_describe); 2 added options, for every format. */
#define TONEMILL_PLAYER_CONFIG_VERSION 2

struct tonemill_options;

/* What the command line's options say of the samples. */
typedef struct tonemill_player_config {
    uint32_t version; /* 1 or TONEMILL_PLAYER_CONFIG_VERSION */
    int32_t format;   /* a tonemill_format, as --pcm16 */
    int32_t stems;    /* 1: each channel's samples too, as --stems; 0: the mix alone */
    /* Version 2: --chip, --clock, --frame-rate, --rate, --stereo, --loops and --fade (with the
     * options' version 2, --no-effects too), as tonemill_convert_with takes them; NULL: all
     * defaults. Not read in version 1. */
    const struct tonemill_options* options;
} tonemill_player_config;

/* What the description says of the recording, and its length in samples. */
typedef struct tonemill_player_info {
    uint64_t samples;     /* of the output at its rate, loops included (PSG: frames x 882) */
    uint64_t frames;      /* played, loops included */
    int64_t loop_frame;   /* the frame a looped YM or VTX file goes back to; -1: none (PSG has none) */
    const char* text;     /* tonemill_describe_with's text (version 1: tonemill_describe's); the
                           * player's, kept while it is open */
} tonemill_player_info;

/* Opens a recording: *player, or NULL and the refusal (TONEMILL_UNKNOWN_FORMAT, ...; the command
 * line's reason for it from tonemill_refusal with the config's options and format). */
tonemill_status tonemill_player_open(const uint8_t* input, size_t input_size, const tonemill_player_config* config,
                                     tonemill_player** player);

/* The recording's length, loop and description. */
tonemill_status tonemill_player_describe(const tonemill_player* player, tonemill_player_info* info);

/* The next count samples (fewer only at the end): into mix (2 or 4 bytes a sample) and stems[k]
 * as tonemill_chip_render puts them; either may be NULL to drop it. Returns the samples given:
 * 0 at the end, and for a NULL player, or stems given to a player opened without them
 * (tonemill_player_take tells these apart). */
size_t tonemill_player_read(tonemill_player* player, size_t count, uint8_t* mix, uint8_t* const stems[3]);

/* Version 3. tonemill_player_read with its outcome: TONEMILL_OK and the samples given in *given
 * (fewer than count only at the end: 0 there); TONEMILL_INVALID_ARGUMENT and *given 0 for a NULL
 * player or given, or stems given to a player opened without them. */
tonemill_status tonemill_player_take(tonemill_player* player, size_t count, uint8_t* mix, uint8_t* const stems[3],
                                     size_t* given);

/* Goes to sample (counted from the start; at or beyond the end: the end). */
tonemill_status tonemill_player_seek(tonemill_player* player, uint64_t sample);

/* The next sample that tonemill_player_read gives. 0 for a NULL player. */
uint64_t tonemill_player_position(const tonemill_player* player);

/* Releases a player. NULL is allowed. */
void tonemill_player_close(tonemill_player* player);

/* ---- Also added in version 2: YM and VTX files, and the render's settings ---- */

#define TONEMILL_MIN_FRAME_RATE_HZ 1
#define TONEMILL_MAX_FRAME_RATE_HZ 1000
#define TONEMILL_MAX_LOOPS 1000
#define TONEMILL_MAX_FADE_MS 3600000

/* How a recording is rendered, as the command line's --chip, --clock, --frame-rate, --rate,
 * --stereo, --loops and --fade (in milliseconds) set it. A field of 0 keeps the file's default
 * (a YM file: the YM2149 at its clock and frame rate, mono; VTX: its chip id and stereo byte; PSG:
 * the AY-3-8910 at 1764000 Hz, 50 frames a second, acb), and the output rate's default is 44100.
 * A NULL options pointer is all defaults. A value outside its limits is TONEMILL_INVALID_ARGUMENT.
 *
 * Version 5: the options have versions of their own, for the fields after fade_ms. The options'
 * version is in the bits of chip above its value: chip = TONEMILL_OPTIONS_V2 | TONEMILL_CHIP_AY,
 * say (TONEMILL_OPTIONS_V2 alone: the default chip). Without it the options are version 1, the
 * struct of API versions 2 to 4, read up to fade_ms and no further (a program built with an older
 * header passes no more), the later fields taking their defaults; version 2 is read up to effects.
 *
 * Version 6: a .ay file plays one of its songs on the machine its code writes the chip through
 * (ZX Spectrum or Amstrad CPC), for the song's length and then its fade (the file's, or fade_ms);
 * the chip, clock, frame rate and layout are the machine's unless the options replace them, and
 * loops are not read (a song has none). The options' version 3 chooses the song, its length and
 * its timing; in versions 1 and 2 these take their defaults. They are not read for other files. */
#define TONEMILL_OPTIONS_V2 0x20000 /* 2 << 16: the version in chip's upper half, 0 for version 1 */
#define TONEMILL_OPTIONS_V3 0x30000 /* version 6 of the API: 3 << 16, the fields after effects read too */
#define TONEMILL_EFFECTS_PLAYED 0 /* a YM5!/YM6! file's effects played as the Atari ST played them */
#define TONEMILL_EFFECTS_OFF 1    /* their registers alone: --no-effects */
typedef struct tonemill_options {
    int32_t chip;           /* 0, TONEMILL_CHIP_AY or TONEMILL_CHIP_YM; or'd with the options' version */
    int32_t stereo;         /* 0 or a TONEMILL_STEREO_* */
    uint32_t clock_hz;
    uint32_t frame_rate_hz;
    uint32_t rate_hz;
    uint32_t loops;         /* plays of the looped part, the first included; 0 and 1 play once */
    uint32_t fade_ms;
    /* Version 2 (TONEMILL_OPTIONS_V2); not read in version 1. */
    uint32_t effects;       /* TONEMILL_EFFECTS_PLAYED (the default, as in version 1) or
                               TONEMILL_EFFECTS_OFF; a file without effects gives the same bytes
                               either way */
    /* Version 3 (TONEMILL_OPTIONS_V3); not read in versions 1 and 2. For a .ay file: */
    uint32_t song;          /* 0: the file's first song; 1 to 256: that song, 1 the first (--song
                               N); one the file has not is TONEMILL_INVALID_ARGUMENT, and
                               tonemill_refusal says "there is no song 4: the file has 3 songs" */
    int32_t length_set;     /* 1: length_ms replaces the song's length (--length); 0: the file's
                               (5 minutes where the file gives none) */
    uint32_t length_ms;     /* 0 to TONEMILL_MAX_LENGTH_MS: the song before its fade */
    int32_t timing;         /* TONEMILL_AY_TIMING_FORMAT (the default) or TONEMILL_AY_TIMING_128K */
} tonemill_options;
#define TONEMILL_MAX_SONG 256
#define TONEMILL_MAX_LENGTH_MS 3600000
#define TONEMILL_AY_TIMING_FORMAT 0 /* --timing format: the Z80 at 3494400 Hz, 69888 T-states a frame */
#define TONEMILL_AY_TIMING_128K 1   /* --timing 128k: a real Spectrum 128's 3546900 Hz and 70908 */

/* tonemill_convert for a PSG, YM, VTX or .ay recording (a YM file raw or LHA-packed), rendered with
 * the options (a .ay file: its song, see the options): the file `tonemill [options] [--pcm16] IN OUT` writes. TONEMILL_REFUSED_FORMAT
 * for the formats refused by name; TONEMILL_DAMAGED_INPUT for a file too damaged to convert
 * (tonemill_refusal gives the reader's reason); TONEMILL_BAD_SETTINGS when a file's own clock or
 * frame rate is outside the limits and no option replaces it. */
tonemill_status tonemill_convert_with(const uint8_t* input, size_t input_size, const tonemill_options* options,
                                      tonemill_part part, tonemill_format format, uint8_t** wav, size_t* wav_size);

/* What `tonemill --info [options]` prints after its "File:" line (text), and the JSON object
 * `tonemill --json [options]` prints, without its line end, its "file" being name (json); either
 * may be NULL. For a YM or VTX file they hold the format, chip, clock, frame rate, loop frame,
 * length with loops, title, author and comment (VTX also program, editor and year), effects and
 * damage; for a .ay file the author and misc texts, every song with its name and length (JSON:
 * "songs", each with "name", "length_seconds", null when the file gives none, and
 * "fade_seconds"), the song played, its machine and the render's settings (version 6, JSON:
 * "beeper", true when the song's beeper sounds in the frames played, as --stems then writes its
 * file, TONEMILL_BEEPER; false otherwise); their 8-bit text is shown with every byte beyond printable ASCII as \xHH (text), and as
 * the code point of its number, U+0000 to U+00FF (json). Statuses as tonemill_convert_with; for a
 * recording whose WAV would be too long, both are given and TONEMILL_TOO_LONG returned. */
tonemill_status tonemill_describe_with(const uint8_t* input, size_t input_size, const tonemill_options* options,
                                       tonemill_format format, const char* name, char** text, char** json);

/* tonemill_summarise for any recording rendered with the options: one entry per channel per
 * frame played (loops included), each frame's peak from its samples at the options' rate. */
tonemill_status tonemill_summarise_with(const uint8_t* input, size_t input_size, const tonemill_options* options,
                                        tonemill_channel_summary** summary, size_t* frames);

/* tonemill_play for any recording rendered with the options. Frame f of the render holds
 * floor((f + 1) x rate / frame rate) - floor(f x rate / frame rate) samples (882 at 44100 Hz and
 * 50 frames a second): samples holds channel A's samples of the run's frames, then channel B's,
 * then channel C's, each the bytes of tonemill_convert_with's channel file for those frames. */
tonemill_status tonemill_play_with(const uint8_t* input, size_t input_size, const tonemill_options* options,
                                   size_t frames_per_call, tonemill_frames_callback callback, void* user);

/* ---- Added in version 3 ---- */

/* Why a recording is refused, in the command line's words: the status that tonemill_convert_with
 * returns for the same input, options and format before it renders (TONEMILL_TOO_LARGE,
 * TONEMILL_UNKNOWN_FORMAT, TONEMILL_REFUSED_FORMAT, TONEMILL_DAMAGED_INPUT, TONEMILL_BAD_SETTINGS,
 * TONEMILL_TOO_LONG, ...), and in *reason, a NUL-terminated string to free, the reason the command
 * line prints for that file with those options after "tonemill: NAME: " (e.g. "a MIX1 sample
 * remix, not a register recording", "a YM5! recording cut short in its text"); for options outside
 * their limits, the field and why ("clock_hz: neither 0 nor within 100000 to 10000000").
 * TONEMILL_OK and *reason NULL for a recording that converts. TONEMILL_NO_MEMORY: *reason NULL. */
tonemill_status tonemill_refusal(const uint8_t* input, size_t input_size, const tonemill_options* options,
                                 tonemill_format format, char** reason);

/* ---- Added in version 5 ---- */

/* How an output is written: a WAV, or a FLAC (lossless: decoding it gives exactly the WAV's
 * samples, 8-bit as 8-bit, 16-bit as 16-bit). TONEMILL_ENCODING_FLAC_STREAMED (version 6,
 * when the web page's build gained FLAC): the FLAC that the command line writes to a pipe or to standard output,
 * which cannot go back to its start: its STREAMINFO gives the length, but no MD5 signature (all
 * zeros, "not given") and no frame sizes. */
typedef enum tonemill_encoding {
    TONEMILL_ENCODING_WAV = 0,
    TONEMILL_ENCODING_FLAC = 1,
    TONEMILL_ENCODING_FLAC_STREAMED = 2
} tonemill_encoding;

/* FLAC's compression levels, as --flac-level takes them: 0 fastest to 8 smallest. */
#define TONEMILL_MIN_FLAC_LEVEL 0
#define TONEMILL_MAX_FLAC_LEVEL 8
#define TONEMILL_DEFAULT_FLAC_LEVEL 1 /* the command line's default */

/* tonemill_convert_with in either encoding: the file that
 * `tonemill [options] [--pcm16] --format wav|flac [--flac-level N] [--tags] IN OUT` writes into a
 * regular file (for a channel, its --stems file), *out pointing to *out_size bytes. A FLAC always
 * carries the recording's tags as Vorbis comments (TITLE, ARTIST, COMMENT, DATE, ENCODER; a field
 * the file lacks is left out; its 8-bit text as UTF-8, each byte the code point of its number),
 * its length and the MD5 signature of its samples filled in; flac_level is read for a FLAC only.
 * A WAV carries them in a LIST/INFO chunk only when wav_tags is 1 (--tags); with 0 it is
 * tonemill_convert_with's WAV. Statuses as tonemill_convert_with, and TONEMILL_INVALID_ARGUMENT
 * for an encoding outside its enum, a FLAC's flac_level above TONEMILL_MAX_FLAC_LEVEL or a wav_tags
 * neither 0 nor 1. A FLAC is TONEMILL_TOO_LONG only past the 68719476735 (2^36 - 1) samples
 * that its STREAMINFO counts, not past a WAV's 4 GB (a FLAC that big may well be
 * TONEMILL_NO_MEMORY here). The bytes are the same in every build, the web page's included. On every
 * status but TONEMILL_OK, *out is NULL and *out_size 0. */
tonemill_status tonemill_encode_with(const uint8_t* input, size_t input_size, const tonemill_options* options,
                                     tonemill_part part, tonemill_format format, tonemill_encoding encoding,
                                     uint32_t flac_level, int32_t wav_tags, uint8_t** out, size_t* out_size);

/* ---- Added in version 6 ---- */

/* One channel in one frame as tonemill_play_with_v2 hands it over: tonemill_channel_frame's
 * fields (the same values, at the same places), then the envelope that stands at the end of the
 * frame, from which a player draws the note of a voice on the envelope (TONEMILL_USES_ENVELOPE):
 * the shapes that repeat (8 and 12, sawtooths; 10 and 14, triangles) sound at
 * clock / (256 x period) Hz for a sawtooth and clock / (512 x period) Hz for a triangle, on the
 * AY-3-8910 and the YM2149 alike (a period of 0 plays as 1); the others sound once and hold.
 * rewrites counts the stores in the frame after the first to the channel's volume register
 * (R8 + k) and after the first to R13: 0 for a recording that writes each register once a frame
 * at most; more where something restarts the envelope or switches the voice faster than the
 * frames do (a YM file's effects, a stream written many times a frame), and then the pitch heard
 * is that of the restarts, which neither period tells. */
typedef struct tonemill_channel_frame_v2 {
    uint8_t peak;
    uint8_t uses;
    uint16_t tone_period;
    uint16_t envelope_period; /* registers 11 and 12, 0 to 65535 */
    uint8_t envelope_shape;   /* register 13's bits 0 to 3 */
    uint8_t rewrites;         /* 0 to 255 (255: that many or more) */
} tonemill_channel_frame_v2;

typedef int (*tonemill_frames_callback_v2)(void* user, size_t first, size_t count, const uint8_t* samples,
                                           const tonemill_channel_frame_v2* frames);

/* tonemill_play_with, its frames' entries of version 6: the same samples, runs and statuses. */
tonemill_status tonemill_play_with_v2(const uint8_t* input, size_t input_size, const tonemill_options* options,
                                      size_t frames_per_call, tonemill_frames_callback_v2 callback, void* user);

#ifdef __cplusplus
}
#endif

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#endif /* TONEMILL_H */
