// compose_example: writes the bundled example tune from its score, twice: as an extended PSG file
// (every register write stamped with the Z80 T-state at which a player in the 50 Hz interrupt
// would make it) and as a standard PSG file (the same writes, only grouped into frames).
//
// Usage: compose_example SCORE EXTENDED_OUT STANDARD_OUT
//
// The score format
// ----------------
// Plain text, one statement per line. A '#' at the start of a line or after a space or tab starts
// a comment that runs to the end of the line; the '#' inside a note name such as C#4 does not.
// Blank lines are ignored. Names are letters, digits and '_', starting with a letter.
//
//   speed N              frames (1/50 s each) per pattern row, 1 to 255. It applies to the play
//                        lines after it, so the tempo may change between sections.
//
//   instrument NAME ATTRIBUTE...
//                        a sound. The attributes, in any order:
//                          tone on|off      the square-wave tone (on unless said otherwise)
//                          noise N          mix in the noise generator, noise period N (0..31)
//                          volume ITEM...   volume 0..15 per frame from the start of the note;
//                                           the last value holds (without a list: 15)
//                          pitch ITEM...    offset in semitones per frame from the start of the
//                                           note; the last value holds (without a list: 0)
//                          envelope S P     play at the level of the hardware envelope, shape S
//                                           (0..15), restarted by every new note; its period P
//                                           is a number 0..65535 or note/D, the tone period of
//                                           the note divided by D and rounded, which keeps the
//                                           envelope in tune with the note (shape 8 with
//                                           note/16 is a sawtooth at the note's pitch)
//                          note NOTE        the note played when a cell names only the
//                                           instrument (drums)
//                        An ITEM is a whole number V, or V*N (V for N frames), or A..B (one
//                        frame on each value from A to B), or A..B*N (N frames on each value).
//                        volume and envelope exclude each other.
//
//   pattern NAME         starts a pattern. The lines after it, up to the next statement, hold
//                        its cells: one cell per row, left to right, line after line. A cell is
//                          C-4  D#5         a note: letter, '-' or '#', octave 0..8, played with
//                                           the channel's current instrument (A-4 is 440 Hz)
//                          C-4:lead         a note played with another instrument, which stays
//                                           the channel's current instrument
//                          kick             an instrument alone, played at its own note
//                          ---              nothing new: the note sounds on
//                          ===              note off: the channel falls silent
//                          |                a bar line, for the eye only
//
//   play A=NAME B=NAME C=NAME xN
//                        plays patterns side by side on channels A (left), B (right) and C
//                        (middle), N times over (without xN: once). A channel left out of the
//                        line goes on as if its pattern held only ---. The patterns of one
//                        play line must have the same number of rows.
//
// Instruments and patterns must be defined before they are used. Channels keep their note and
// instrument from one play line to the next. There is one noise generator and one envelope
// generator: when several channels use one in the same frame, the last of A, B, C sets its period.
//
// The chip's clock: one tone cycle of period P takes P ticks at 110250 ticks a second, so a note
// of frequency f gets P = round(110250 / f), which must lie within 5..4095.
#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace {

constexpr std::string_view PROGRAM = "compose_example";
constexpr std::size_t CHANNELS = 3;
constexpr int MIN_TONE_PERIOD = 5;  // a shorter period gives no tone, only a half level
constexpr int MAX_TONE_PERIOD = 4095;
constexpr int MAX_REPEAT = 999;
constexpr int MAX_SEQUENCE = 10000;  // frames in one volume or pitch list

// Frame length of the Pentagon-128, the machine named in the extended header.
constexpr int FRAME_TSTATES = 71680;
constexpr std::uint8_t MACHINE_PENTAGON = 1;

// The player whose writes the extended file records runs in the IM 2 interrupt at the start of
// the frame. Acknowledging the interrupt (19 T-states), switching to the shadow registers (8),
// the call into the player (17) and setting up its two pointers (24) come before R0. The
// player then walks R0 to R13 in order: comparing a register with the value it sent last frame
// costs REGISTER_TEST; a changed register is selected on port 0xFFFD and its value sent on port
// 0xBFFD, and the value takes effect at the end of that second OUT, VALUE_OUT later; noting the
// value sent costs SHADOW_STORE more.
constexpr int PLAYER_START = 19 + 8 + 17 + 24;
constexpr int REGISTER_TEST = 26;
constexpr int VALUE_OUT = 10 + 12 + 7 + 12;  // ld bc,#fffd; out (c),a; ld b,#bf; out (c),e
constexpr int SHADOW_STORE = 7;
// Even a frame that writes all fourteen registers ends long before the frame does.
static_assert(PLAYER_START + 14 * (REGISTER_TEST + VALUE_OUT + SHADOW_STORE) < FRAME_TSTATES);

// Equal-tempered octave 4 in millihertz, C-4 to B-4; the tone periods of every octave are
// computed from it in integers, so the output does not depend on floating-point rounding.
constexpr std::array<std::int64_t, 12> OCTAVE_4_MILLIHERTZ = {
    261626, 277183, 293665, 311127, 329628, 349228, 369994, 391995, 415305, 440000, 466164, 493883};
constexpr std::int64_t CHIP_TICKS_PER_SECOND = 110250;

struct ScoreError {
    int line;  // 0: about the score as a whole
    std::string message;
};

struct Instrument {
    std::string name;
    bool tone = true;
    int noise_period = -1;           // -1: no noise
    std::optional<int> note;         // for cells that name only the instrument
    std::vector<int> volume;         // empty: 15
    std::vector<int> pitch;          // empty: 0
    int envelope_shape = -1;         // -1: the volume list sets the level
    int envelope_period = 0;         // used when envelope_divisor is 0
    int envelope_divisor = 0;        // > 0: envelope period = tone period / divisor, rounded

    [[nodiscard]] bool needs_pitch() const { return tone || envelope_divisor > 0; }
};

enum class CellKind { Hold, Off, Note };

struct Cell {
    CellKind kind = CellKind::Hold;
    int note = 0;            // semitones from C-0
    int instrument = -1;     // index into Score::instruments; -1 keeps the channel's instrument
    int line = 0;
};

struct Pattern {
    std::string name;
    int line = 0;
    std::vector<Cell> cells;
};

struct Section {
    int speed = 0;
    int repeat = 1;
    std::array<int, CHANNELS> pattern = {-1, -1, -1};  // -1: the channel goes on
    std::size_t rows = 0;
};

struct Score {
    std::vector<Instrument> instruments;
    std::vector<Pattern> patterns;
    std::vector<Section> sections;
};

// ---------------------------------------------------------------------------------------------
// Reading the score

[[nodiscard]] std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r')) {
            ++i;
        }
        if (i == text.size()) {
            break;
        }
        if (text[i] == '#') {  // a comment: '#' at the start of a word
            break;
        }
        const std::size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\r') {
            ++i;
        }
        words.push_back(text.substr(start, i - start));
    }
    return words;
}

[[nodiscard]] std::string in_quotes(std::string_view word) {
    std::string text(1, '"');
    text.append(word).push_back('"');
    return text;
}

[[nodiscard]] std::optional<int> parse_int(std::string_view word) {
    int value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size()) {
        return std::nullopt;
    }
    return value;
}

[[nodiscard]] bool is_name(std::string_view word) {
    if (word.empty() || !std::isalpha(static_cast<unsigned char>(word[0]))) {
        return false;
    }
    for (const char c : word) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') {
            return false;
        }
    }
    return true;
}

// "C-4" or "D#5" as semitones from C-0; nullopt for anything else.
[[nodiscard]] std::optional<int> parse_note(std::string_view word) {
    constexpr std::string_view LETTERS = "C D EF G A B";  // semitone of each letter by position
    if (word.size() != 3 || (word[1] != '-' && word[1] != '#') || word[2] < '0' || word[2] > '8') {
        return std::nullopt;
    }
    const std::size_t semitone = LETTERS.find(word[0]);
    if (word[0] == ' ' || semitone == std::string_view::npos) {
        return std::nullopt;
    }
    const bool sharp = word[1] == '#';
    if (sharp && (word[0] == 'E' || word[0] == 'B')) {
        return std::nullopt;  // no E# or B#: write F-n or C-(n+1)
    }
    return (word[2] - '0') * 12 + static_cast<int>(semitone) + (sharp ? 1 : 0);
}

[[nodiscard]] std::string note_name(int note) {
    constexpr std::array<std::string_view, 12> NAMES = {"C-", "C#", "D-", "D#", "E-", "F-",
                                                        "F#", "G-", "G#", "A-", "A#", "B-"};
    const int octave = note >= 0 ? note / 12 : (note - 11) / 12;
    const auto semitone = static_cast<std::size_t>(note - octave * 12);
    return std::string(NAMES[semitone]) + std::to_string(octave);
}

// Tone period for a note, round(110250 / f), in integers; nullopt outside the chip's range.
[[nodiscard]] std::optional<int> tone_period(int note) {
    if (note < 0 || note >= 12 * 12) {
        return std::nullopt;
    }
    const int octave = note / 12;
    std::int64_t numerator = CHIP_TICKS_PER_SECOND * 1000;
    std::int64_t denominator = OCTAVE_4_MILLIHERTZ[static_cast<std::size_t>(note % 12)];
    if (octave < 4) {
        numerator <<= (4 - octave);
    } else {
        denominator <<= (octave - 4);
    }
    const std::int64_t period = (numerator + denominator / 2) / denominator;
    if (period < MIN_TONE_PERIOD || period > MAX_TONE_PERIOD) {
        return std::nullopt;
    }
    return static_cast<int>(period);
}

class ScoreReader {
public:
    void read_line(int line, std::string_view text);
    [[nodiscard]] Score finish();

private:
    void read_speed(std::span<const std::string_view> words);
    void read_instrument(std::span<const std::string_view> words);
    void read_pattern(std::span<const std::string_view> words);
    void read_play(std::span<const std::string_view> words);
    void read_cells(std::span<const std::string_view> words);
    void close_pattern();
    [[nodiscard]] std::vector<int> read_sequence(std::span<const std::string_view> words,
                                                 std::size_t& i, std::string_view what,
                                                 int low, int high) const;
    [[nodiscard]] int read_number(std::string_view word, std::string_view what, int low,
                                  int high) const;
    [[nodiscard]] int find_instrument(std::string_view name) const;
    [[nodiscard]] int find_pattern(std::string_view name) const;
    [[noreturn]] void fail(std::string message) const {
        throw ScoreError{line_, std::move(message)};
    }

    Score score_;
    int line_ = 0;
    int speed_ = 0;          // 0 until the first speed line
    int open_pattern_ = -1;  // the pattern whose cells the following lines hold, or -1
};

constexpr std::array<std::string_view, 4> STATEMENTS = {"speed", "instrument", "pattern", "play"};
constexpr std::array<std::string_view, 6> ATTRIBUTES = {"tone",  "noise",    "volume",
                                                        "pitch", "envelope", "note"};

[[nodiscard]] bool is_one_of(std::string_view word, std::span<const std::string_view> words) {
    for (const std::string_view candidate : words) {
        if (word == candidate) {
            return true;
        }
    }
    return false;
}

void ScoreReader::read_line(int line, std::string_view text) {
    line_ = line;
    const std::vector<std::string_view> words = split_words(text);
    if (words.empty()) {
        return;
    }
    if (!is_one_of(words[0], STATEMENTS)) {
        if (open_pattern_ < 0) {
            fail("expected speed, instrument, pattern or play, found " + in_quotes(words[0]));
        }
        read_cells(words);
        return;
    }
    close_pattern();  // a statement ends the cells of the pattern before it
    const std::span<const std::string_view> rest(words.begin() + 1, words.end());
    if (words[0] == "speed") {
        read_speed(rest);
    } else if (words[0] == "instrument") {
        read_instrument(rest);
    } else if (words[0] == "pattern") {
        read_pattern(rest);
    } else {
        read_play(rest);
    }
}

Score ScoreReader::finish() {
    close_pattern();
    if (score_.sections.empty()) {
        throw ScoreError{0, "no play line: the score plays nothing"};
    }
    return std::move(score_);
}

int ScoreReader::read_number(std::string_view word, std::string_view what, int low,
                             int high) const {
    const std::optional<int> value = parse_int(word);
    if (!value || *value < low || *value > high) {
        fail(std::string(what) + " must be a number from " + std::to_string(low) + " to " +
             std::to_string(high) + ", found " + in_quotes(word));
    }
    return *value;
}

void ScoreReader::read_speed(std::span<const std::string_view> words) {
    if (words.size() != 1) {
        fail("speed takes one number, the frames per row");
    }
    speed_ = read_number(words[0], "speed", 1, 255);
}

std::vector<int> ScoreReader::read_sequence(std::span<const std::string_view> words,
                                            std::size_t& i, std::string_view what, int low,
                                            int high) const {
    std::vector<int> values;
    for (; i < words.size() && !is_one_of(words[i], ATTRIBUTES); ++i) {
        std::string_view item = words[i];
        int hold = 1;
        if (const std::size_t star = item.find('*'); star != std::string_view::npos) {
            hold = read_number(item.substr(star + 1), "a hold count after '*'", 1, MAX_SEQUENCE);
            item = item.substr(0, star);
        }
        int first = 0;
        int last = 0;
        if (const std::size_t dots = item.find(".."); dots != std::string_view::npos) {
            first = read_number(item.substr(0, dots), what, low, high);
            last = read_number(item.substr(dots + 2), what, low, high);
        } else {
            first = last = read_number(item, what, low, high);
        }
        const int direction = first <= last ? 1 : -1;
        for (int value = first;; value += direction) {
            values.insert(values.end(), static_cast<std::size_t>(hold), value);
            if (values.size() > MAX_SEQUENCE) {
                fail(std::string(what) + " list is longer than " + std::to_string(MAX_SEQUENCE) +
                     " frames");
            }
            if (value == last) {
                break;
            }
        }
    }
    if (values.empty()) {
        fail(std::string(what) + " needs at least one value");
    }
    return values;
}

void ScoreReader::read_instrument(std::span<const std::string_view> words) {
    if (words.empty() || !is_name(words[0]) || is_one_of(words[0], STATEMENTS)) {
        fail("instrument needs a name (letters, digits, '_'; not a statement word)");
    }
    if (find_instrument(words[0]) >= 0) {
        fail("instrument " + in_quotes(words[0]) + " is defined twice");
    }
    Instrument instrument;
    instrument.name = std::string(words[0]);
    std::size_t i = 1;
    while (i < words.size()) {
        const std::string_view attribute = words[i++];
        const auto argument = [&](std::string_view what) {
            if (i == words.size()) {
                fail(std::string(attribute) + " needs " + std::string(what));
            }
            return words[i++];
        };
        if (attribute == "tone") {
            const std::string_view setting = argument("on or off");
            if (setting != "on" && setting != "off") {
                fail("tone must be on or off, found " + in_quotes(setting));
            }
            instrument.tone = setting == "on";
        } else if (attribute == "noise") {
            instrument.noise_period =
                read_number(argument("a noise period"), "noise period", 0, 31);
        } else if (attribute == "note") {
            const std::string_view word = argument("a note");
            instrument.note = parse_note(word);
            if (!instrument.note) {
                fail("not a note: " + in_quotes(word));
            }
        } else if (attribute == "volume") {
            instrument.volume = read_sequence(words, i, "volume", 0, 15);
        } else if (attribute == "pitch") {
            instrument.pitch = read_sequence(words, i, "pitch", -96, 96);
        } else if (attribute == "envelope") {
            instrument.envelope_shape =
                read_number(argument("a shape and a period"), "envelope shape", 0, 15);
            const std::string_view period = argument("a period after the shape");
            if (period.starts_with("note/")) {
                instrument.envelope_divisor =
                    read_number(period.substr(5), "the divisor in note/D", 1, 4095);
            } else {
                instrument.envelope_period = read_number(period, "envelope period", 0, 65535);
            }
        } else {
            fail("unknown instrument attribute " + in_quotes(attribute) +
                 " (tone, noise, volume, pitch, envelope, note)");
        }
    }
    if (instrument.envelope_shape >= 0 && !instrument.volume.empty()) {
        fail("instrument " + in_quotes(instrument.name) + " has both volume and envelope");
    }
    score_.instruments.push_back(std::move(instrument));
}

void ScoreReader::read_pattern(std::span<const std::string_view> words) {
    if (words.size() != 1 || !is_name(words[0])) {
        fail("pattern takes one name (letters, digits, '_')");
    }
    if (find_pattern(words[0]) >= 0) {
        fail("pattern " + in_quotes(words[0]) + " is defined twice");
    }
    score_.patterns.push_back(Pattern{std::string(words[0]), line_, {}});
    open_pattern_ = static_cast<int>(score_.patterns.size()) - 1;
}

void ScoreReader::read_cells(std::span<const std::string_view> words) {
    Pattern& pattern = score_.patterns[static_cast<std::size_t>(open_pattern_)];
    for (const std::string_view word : words) {
        Cell cell;
        cell.line = line_;
        if (word == "|") {
            continue;
        } else if (word == "---") {
            cell.kind = CellKind::Hold;
        } else if (word == "===") {
            cell.kind = CellKind::Off;
        } else if (const std::optional<int> note = parse_note(word.substr(0, word.find(':')))) {
            cell.kind = CellKind::Note;
            cell.note = *note;
            if (word.size() > 3 && (cell.instrument = find_instrument(word.substr(4))) < 0) {
                fail("no instrument named " + in_quotes(word.substr(4)));
            }
        } else if ((cell.instrument = find_instrument(word)) >= 0) {
            const Instrument& instrument =
                score_.instruments[static_cast<std::size_t>(cell.instrument)];
            if (!instrument.note && instrument.needs_pitch()) {
                fail("instrument " + in_quotes(word) + " has no note of its own; write NOTE:" +
                     std::string(word));
            }
            cell.kind = CellKind::Note;
            cell.note = instrument.note.value_or(0);
        } else {
            fail("expected a note, note:instrument, instrument, ---, === or |, found " +
                 in_quotes(word));
        }
        pattern.cells.push_back(cell);
    }
}

void ScoreReader::close_pattern() {
    if (open_pattern_ < 0) {
        return;
    }
    const Pattern& pattern = score_.patterns[static_cast<std::size_t>(open_pattern_)];
    open_pattern_ = -1;
    if (pattern.cells.empty()) {
        throw ScoreError{pattern.line, "pattern " + in_quotes(pattern.name) + " has no cells"};
    }
}

void ScoreReader::read_play(std::span<const std::string_view> words) {
    if (speed_ == 0) {
        fail("play before any speed line: give the frames per row first");
    }
    Section section;
    section.speed = speed_;
    bool repeat_given = false;
    for (const std::string_view word : words) {
        if (word.size() > 1 && word[0] == 'x' && !repeat_given) {
            section.repeat = read_number(word.substr(1), "the repeat count in xN", 1, MAX_REPEAT);
            repeat_given = true;
            continue;
        }
        if (word.size() < 3 || word[1] != '=' || word[0] < 'A' || word[0] > 'C') {
            fail("expected A=pattern, B=pattern, C=pattern or xN, found " + in_quotes(word));
        }
        int& slot = section.pattern[static_cast<std::size_t>(word[0] - 'A')];
        if (slot >= 0) {
            fail(std::string("channel ") + word[0] + " is given twice");
        }
        slot = find_pattern(word.substr(2));
        if (slot < 0) {
            fail("no pattern named " + in_quotes(word.substr(2)) + " (define it before play)");
        }
        const Pattern& pattern = score_.patterns[static_cast<std::size_t>(slot)];
        const std::size_t rows = pattern.cells.size();
        if (section.rows != 0 && rows != section.rows) {
            fail("pattern " + in_quotes(pattern.name) + " has " + std::to_string(rows) +
                 " rows, the others on this line " + std::to_string(section.rows));
        }
        section.rows = rows;
    }
    if (section.rows == 0) {
        fail("play names no pattern");
    }
    score_.sections.push_back(section);
}

int ScoreReader::find_instrument(std::string_view name) const {
    for (std::size_t i = 0; i < score_.instruments.size(); ++i) {
        if (score_.instruments[i].name == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int ScoreReader::find_pattern(std::string_view name) const {
    for (std::size_t i = 0; i < score_.patterns.size(); ++i) {
        if (score_.patterns[i].name == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

[[nodiscard]] Score read_score(std::istream& in) {
    ScoreReader reader;
    std::string text;
    int line = 0;
    while (std::getline(in, text)) {
        reader.read_line(++line, text);
    }
    return reader.finish();
}

// ---------------------------------------------------------------------------------------------
// Playing the score into register images, one per frame

struct RegisterImage {
    std::array<std::uint8_t, 14> regs = {};  // R0 to R13
    bool envelope_restart = false;           // R13 is written this frame
};

struct ChannelState {
    int instrument = -1;
    bool sounding = false;
    int note = 0;
    int age = 0;   // frames since the note started
    int line = 0;  // the cell that started the note
};

[[nodiscard]] int at_age(const std::vector<int>& sequence, int age, int otherwise) {
    if (sequence.empty()) {
        return otherwise;
    }
    const std::size_t last = sequence.size() - 1;
    return sequence[std::min(static_cast<std::size_t>(age), last)];
}

void start_cell(const Cell& cell, ChannelState& channel, char channel_name) {
    switch (cell.kind) {
    case CellKind::Hold:
        return;
    case CellKind::Off:
        channel.sounding = false;
        return;
    case CellKind::Note:
        if (cell.instrument >= 0) {
            channel.instrument = cell.instrument;
        }
        if (channel.instrument < 0) {
            throw ScoreError{cell.line, std::string("no instrument chosen on channel ") +
                                            channel_name + " yet; write NOTE:instrument"};
        }
        channel.sounding = true;
        channel.note = cell.note;
        channel.age = 0;
        channel.line = cell.line;
        return;
    }
}

// The registers for one frame: the previous frame's image with what the sounding notes set.
[[nodiscard]] RegisterImage next_image(const RegisterImage& previous,
                                       std::span<const ChannelState, CHANNELS> channels,
                                       const std::vector<Instrument>& instruments) {
    RegisterImage image = previous;
    image.envelope_restart = false;
    std::uint8_t mixer = 0x3F;  // a set bit switches a tone (bits 0-2) or a noise (3-5) off
    for (std::size_t k = 0; k < CHANNELS; ++k) {
        const ChannelState& channel = channels[k];
        std::uint8_t& volume = image.regs[8 + k];
        if (!channel.sounding) {
            volume = 0;
            continue;
        }
        const Instrument& instrument = instruments[static_cast<std::size_t>(channel.instrument)];
        int period = 0;
        if (instrument.needs_pitch()) {
            const int offset = at_age(instrument.pitch, channel.age, 0);
            const std::optional<int> found = tone_period(channel.note + offset);
            if (!found) {
                throw ScoreError{channel.line, note_name(channel.note) + " with pitch offset " +
                                                   std::to_string(offset) +
                                                   " lies outside the chip's tone range"};
            }
            period = *found;
        }
        if (instrument.tone) {
            image.regs[2 * k] = static_cast<std::uint8_t>(period & 0xFF);
            image.regs[2 * k + 1] = static_cast<std::uint8_t>(period >> 8);
            mixer &= static_cast<std::uint8_t>(~(1u << k));
        }
        if (instrument.noise_period >= 0) {
            image.regs[6] = static_cast<std::uint8_t>(instrument.noise_period);
            mixer &= static_cast<std::uint8_t>(~(8u << k));
        }
        if (instrument.envelope_shape >= 0) {
            volume = 0x10;  // bit 4: the channel takes the envelope's level
            const int divisor = instrument.envelope_divisor;
            const int envelope = divisor > 0 ? (period + divisor / 2) / divisor
                                             : instrument.envelope_period;
            image.regs[11] = static_cast<std::uint8_t>(envelope & 0xFF);
            image.regs[12] = static_cast<std::uint8_t>(envelope >> 8);
            if (channel.age == 0) {
                image.regs[13] = static_cast<std::uint8_t>(instrument.envelope_shape);
                image.envelope_restart = true;
            }
        } else {
            volume = static_cast<std::uint8_t>(at_age(instrument.volume, channel.age, 15));
        }
    }
    image.regs[7] = mixer;
    return image;
}

[[nodiscard]] std::vector<RegisterImage> play_score(const Score& score) {
    std::vector<RegisterImage> frames;
    std::array<ChannelState, CHANNELS> channels{};
    RegisterImage image;
    for (const Section& section : score.sections) {
        for (int pass = 0; pass < section.repeat; ++pass) {
            for (std::size_t row = 0; row < section.rows; ++row) {
                for (std::size_t k = 0; k < CHANNELS; ++k) {
                    const int pattern = section.pattern[k];
                    if (pattern >= 0) {
                        const Cell& cell = score.patterns[static_cast<std::size_t>(pattern)].cells[row];
                        start_cell(cell, channels[k], static_cast<char>('A' + k));
                    }
                }
                for (int frame = 0; frame < section.speed; ++frame) {
                    image = next_image(image, channels, score.instruments);
                    frames.push_back(image);
                    for (ChannelState& channel : channels) {
                        ++channel.age;
                    }
                }
            }
        }
    }
    return frames;
}

// ---------------------------------------------------------------------------------------------
// The two files

struct RegisterWrite {
    std::uint8_t reg;
    std::uint8_t value;
};

// The writes of each frame, in register order: the registers that changed since the previous
// frame (all of R0 to R12 in the first, which cannot know the chip's state), and R13 only when
// the envelope is restarted, since writing R13 restarts it.
[[nodiscard]] std::vector<std::vector<RegisterWrite>> frame_writes(
    std::span<const RegisterImage> frames) {
    std::vector<std::vector<RegisterWrite>> writes(frames.size());
    for (std::size_t f = 0; f < frames.size(); ++f) {
        for (std::uint8_t reg = 0; reg < 13; ++reg) {
            if (f == 0 || frames[f].regs[reg] != frames[f - 1].regs[reg]) {
                writes[f].push_back({reg, frames[f].regs[reg]});
            }
        }
        if (frames[f].envelope_restart) {
            writes[f].push_back({13, frames[f].regs[13]});
        }
    }
    return writes;
}

void put_extended_record(std::vector<std::uint8_t>& out, std::uint8_t code, std::uint8_t value,
                         int tstate) {
    out.push_back(code);
    out.push_back(value);
    out.push_back(static_cast<std::uint8_t>(tstate & 0xFF));
    out.push_back(static_cast<std::uint8_t>((tstate >> 8) & 0xFF));
    out.push_back(static_cast<std::uint8_t>((tstate >> 16) & 0xFF));
}

[[nodiscard]] std::vector<std::uint8_t> extended_psg(
    std::span<const std::vector<RegisterWrite>> writes) {
    std::vector<std::uint8_t> out = {'E', 'P', 'S', 'G', 0x1A, MACHINE_PENTAGON};
    out.resize(16, 0);
    for (const std::vector<RegisterWrite>& frame : writes) {
        int tstate = PLAYER_START;
        std::size_t next = 0;
        for (std::uint8_t reg = 0; reg < 14; ++reg) {
            tstate += REGISTER_TEST;
            if (next < frame.size() && frame[next].reg == reg) {
                tstate += VALUE_OUT;
                put_extended_record(out, reg, frame[next].value, tstate);
                tstate += SHADOW_STORE;
                ++next;
            }
        }
        put_extended_record(out, 0xFF, 0, 0);
    }
    return out;
}

// Frames without writes after a frame are folded into one 0xFE n token (4 n frames, the frame
// that it ends included) when there are at least three of them; the rest end with 0xFF each.
[[nodiscard]] std::vector<std::uint8_t> standard_psg(
    std::span<const std::vector<RegisterWrite>> writes) {
    std::vector<std::uint8_t> out = {'P', 'S', 'G', 0x1A, 0x10};  // 0x10: the format's version
    out.resize(16, 0);
    std::size_t f = 0;
    while (f < writes.size()) {
        for (const RegisterWrite& write : writes[f]) {
            out.push_back(write.reg);
            out.push_back(write.value);
        }
        std::size_t frames = 1;
        while (f + frames < writes.size() && writes[f + frames].empty()) {
            ++frames;
        }
        f += frames;
        // A decoder drops the frame ends that stand before the first write; the first frame
        // writes R0 to R12, so the stream never starts with one.
        while (frames >= 4) {
            const std::size_t fours = std::min<std::size_t>(frames / 4, 255);
            out.push_back(0xFE);
            out.push_back(static_cast<std::uint8_t>(fours));
            frames -= 4 * fours;
        }
        out.insert(out.end(), frames, 0xFF);
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Files and the command line

void remove_if_regular(const std::string& path) {
    std::error_code ignored;
    if (std::filesystem::is_regular_file(path, ignored)) {
        std::filesystem::remove(path, ignored);
    }
}

// Writes the whole file; on failure removes what was written and says why.
[[nodiscard]] std::optional<std::string> write_file(const std::string& path,
                                                    std::span<const std::uint8_t> bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return path + ": " + std::strerror(errno);
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    int error = written ? 0 : errno;
    // The close flushes the buffer: a full disk shows up here.
    if (std::fclose(file) != 0 && error == 0) {
        error = errno;
    }
    if (!written || error != 0) {
        remove_if_regular(path);
        return path + ": " + std::strerror(error != 0 ? error : EIO);
    }
    return std::nullopt;
}

enum ExitStatus : int { EXIT_OK = 0, EXIT_FAILED = 1, EXIT_USAGE = 2 };

int fail_with(const std::string& message) {
    std::cerr << PROGRAM << ": " << message << '\n';
    return EXIT_FAILED;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: " << PROGRAM << " SCORE EXTENDED_OUT STANDARD_OUT\n";
        return EXIT_USAGE;
    }
    const std::string score_path = argv[1];
    const std::string extended_path = argv[2];
    const std::string standard_path = argv[3];

    std::ifstream in(score_path);
    if (!in) {
        return fail_with(score_path + ": " + std::strerror(errno));
    }
    std::vector<std::vector<RegisterWrite>> writes;
    try {
        const Score score = read_score(in);
        if (in.bad()) {
            return fail_with(score_path + ": read error");
        }
        writes = frame_writes(play_score(score));
    } catch (const ScoreError& error) {
        const std::string where =
            error.line > 0 ? score_path + ":" + std::to_string(error.line) : score_path;
        return fail_with(where + ": " + error.message);
    }

    if (const std::optional<std::string> error = write_file(extended_path, extended_psg(writes))) {
        return fail_with(*error);
    }
    if (const std::optional<std::string> error = write_file(standard_path, standard_psg(writes))) {
        remove_if_regular(extended_path);  // the two files go together or not at all
        return fail_with(*error);
    }
    return EXIT_OK;
}
