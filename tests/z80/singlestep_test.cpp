// The Z80 against the per-instruction cases of the shared test material (singlestep/v1, one
// gzipped JSON file per opcode): each case sets the registers and the RAM it touches, runs one
// instruction and compares every register, the RAM, the port accesses and the T-states.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "z80/z80.hpp"

namespace tonemill {
namespace {

// Turns gzipped JSON cases into pass or fail results for z80_step(). run_files() picks the files
// of one opcode page, read_gzip() unpacks each one and JsonReader builds a Json tree from it. For
// each case set_state() loads the shared Z80 object, CasePorts feeds the port reads, and
// differences() lists what came out wrong. Because that one object serves every case of a run, the
// state must be loaded and the T-state counter cleared before each step. The tests at the end
// differ only in the file names they accept.
const std::filesystem::path CASES = std::filesystem::path(Z80_TEST_MATERIAL) / "singlestep" / "v1";

// Unpacks the whole file in blocks of up to 64 KiB. gzread() gives 0 at the end and a negative
// number on an error, so the last value of got tells the two apart after the loop; text gathered
// before an error is dropped.
std::optional<std::string> read_gzip(const std::filesystem::path& path) {
    gzFile file = gzopen(path.c_str(), "rb");
    if (file == nullptr) return std::nullopt;
    std::string text;
    std::array<char, 1 << 16> buffer{};
    int got = 0;
    while ((got = gzread(file, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0) {
        text.append(buffer.data(), static_cast<std::size_t>(got));
    }
    gzclose(file);
    if (got < 0) return std::nullopt;
    return text;
}

// Just enough JSON for the cases: objects, arrays, integers, strings and null. A "cycles" array
// is only counted.
struct Json {
    // Null is also what a failed read returns, so only JsonReader::ok() tells a real null from an
    // error.
    enum class Kind { Null, Number, String, Array, Object } kind = Kind::Null;
    long long number = 0;
    std::string text;
    std::vector<Json> items;         // an array's items, or an object's values
    std::vector<std::string> keys;   // an object's keys, one for each of its values
    // Stays 0 for an array that was read normally; use items.size() there.
    std::size_t count = 0;  // the number of items of a skipped array

    // A linear search in which keys[n] belongs to items[n]; with a duplicate key the first one
    // wins. The pointer leads into this object's items, so it lasts only as long as they stay
    // unchanged.
    [[nodiscard]] const Json* find(std::string_view key) const {
        for (std::size_t n = 0; n < keys.size(); ++n) {
            if (keys[n] == key) return &items[n];
        }
        return nullptr;
    }
};

// A recursive-descent reader over a view: the text must outlive the reader, though the Json it
// returns holds its own copies. Errors don't throw; they clear ok_, and a partly filled value may
// still come back, so check ok() before using the result.
class JsonReader {
public:
    explicit JsonReader(std::string_view text) : text_(text) {}

    Json value() {
        space();
        Json result;
        if (at_end()) return fail();
        const char c = text_[at_];
        if (c == '{') {
            result.kind = Json::Kind::Object;
            ++at_;
            space();
            if (peek() == '}') return ++at_, result;
            while (ok_) {
                space();
                std::string key = string();
                space();
                expect(':');
                // The key alone decides this, at any depth. The array's entries are stepped over
                // without building a Json for each, and only their number is kept.
                if (key == "cycles") {
                    Json skipped;
                    skipped.kind = Json::Kind::Array;
                    skipped.count = skip_counting();
                    result.items.push_back(std::move(skipped));
                } else {
                    result.items.push_back(value());
                }
                // Pushed once per pass, just as the value was, which keeps keys and items the same
                // length.
                result.keys.push_back(std::move(key));
                space();
                if (peek() == ',') {
                    ++at_;
                    // After a comma another key must follow: in {"a":1,} the next string() meets
                    // the brace and fails.
                    continue;
                }
                expect('}');
                break;
            }
        } else if (c == '[') {
            result.kind = Json::Kind::Array;
            ++at_;
            space();
            if (peek() == ']') return ++at_, result;
            while (ok_) {
                result.items.push_back(value());
                space();
                if (peek() == ',') {
                    ++at_;
                    continue;
                }
                expect(']');
                break;
            }
        } else if (c == '"') {
            result.kind = Json::Kind::String;
            result.text = string();
        } else if (text_.substr(at_, 4) == "null") {
            at_ += 4;
        } else {
            // Whatever is left must be an integer, so true and false fail here. In [1.5] the
            // digits stop at the point, and the array's expect(']') then rejects the rest.
            result.kind = Json::Kind::Number;
            bool negative = false;
            if (c == '-') negative = true, ++at_;
            if (at_end() || text_[at_] < '0' || text_[at_] > '9') return fail();
            while (!at_end() && text_[at_] >= '0' && text_[at_] <= '9') {
                result.number = result.number * 10 + (text_[at_++] - '0');
            }
            if (negative) result.number = -result.number;
        }
        return result;
    }
    [[nodiscard]] bool ok() const { return ok_; }

private:
    [[nodiscard]] bool at_end() const { return at_ >= text_.size(); }
    // The '\0' at the end matches none of the characters the callers look for, so they need no
    // bounds check of their own.
    [[nodiscard]] char peek() const { return at_end() ? '\0' : text_[at_]; }
    void space() {
        while (!at_end() && (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t')) ++at_;
    }
    void expect(char c) {
        space();
        if (peek() != c) ok_ = false;
        else ++at_;
    }
    // Moving to the end of the text makes every enclosing value() find nothing more to read, so
    // the recursion unwinds quickly.
    Json fail() {
        ok_ = false;
        at_ = text_.size();
        return {};
    }
    // Takes the characters between the quotes as they stand; backslash escapes are not decoded.
    std::string string() {
        std::string result;
        if (peek() != '"') {
            fail();
            return result;
        }
        ++at_;
        while (!at_end() && text_[at_] != '"') result += text_[at_++];
        if (at_end()) ok_ = false;
        else ++at_;
        return result;
    }
    // Skips an array, returning how many items it holds.
    std::size_t skip_counting() {
        space();
        if (peek() != '[') {
            fail();
            return 0;
        }
        ++at_;
        // Only commas at depth 0 separate the items of this array. For [[1,2],[3,4]] the inner
        // commas are passed at depth 1, one comma counts, and the result is 1 + 1 = 2.
        std::size_t count = 0, depth = 0;
        // Tells an empty array from one with a single item, since neither has a comma.
        bool any = false;
        while (!at_end()) {
            const char c = text_[at_++];
            // Strings are passed over whole, so a bracket or comma inside one changes neither
            // depth nor count.
            if (c == '"') {
                while (!at_end() && text_[at_] != '"') ++at_;
                ++at_;
                any = true;
            } else if (c == '[') {
                ++depth;
                any = true;
            } else if (c == ']') {
                if (depth == 0) return any ? count + 1 : 0;
                --depth;
            } else if (c == ',' && depth == 0) {
                ++count;
            } else if (c != ' ' && c != '\n' && c != '\r' && c != '\t') {
                any = true;
            }
        }
        fail();
        return 0;
    }

    std::string_view text_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

struct PortAccess {
    std::uint16_t port = 0;
    std::uint8_t value = 0;
    bool write = false;
    // Compares port, value and direction; comparing two vectors of these therefore checks the
    // order of the accesses too.
    bool operator==(const PortAccess&) const = default;
};

// Ports that answer the case's reads and record every access.
class CasePorts final : public Z80Ports {
public:
    explicit CasePorts(std::vector<PortAccess> expected) : expected_(std::move(expected)) {}
    std::uint8_t in(std::uint16_t port, std::uint64_t) override {
        // Reads are answered in the order of the case, whatever port is asked for; a wrong port
        // shows up later, when seen is compared. Expected writes are stepped over. Once no read is
        // left the answer is 0xFF, and the surplus entry in seen makes the comparison fail.
        std::uint8_t value = 0xFF;
        while (next_ < expected_.size()) {
            const PortAccess& access = expected_[next_++];
            if (!access.write) {
                value = access.value;
                break;
            }
        }
        seen.push_back({port, value, false});
        return value;
    }
    void out(std::uint16_t port, std::uint8_t value, std::uint64_t) override { seen.push_back({port, value, true}); }
    std::vector<PortAccess> seen;

private:
    std::vector<PortAccess> expected_;
    std::size_t next_ = 0;
};

// A missing key or a value that is not a number gives -1. In differences() that can't equal an
// unsigned register, so an absent final field is reported.
long long number(const Json& object, std::string_view key) {
    const Json* value = object.find(key);
    return value != nullptr && value->kind == Json::Kind::Number ? value->number : -1;
}

// The cast keeps the low bits, so the -1 of a missing key becomes 0xFF in a byte and 0xFFFF in a
// word.
template <class T>
T field(const Json& object, std::string_view key) {
    return static_cast<T>(number(object, key));
}

// Memory is not cleared: cells the case doesn't list keep what earlier cases left, so a case has
// to list each address its instruction reads.
void set_state(Z80& cpu, const Json& state) {
    cpu.a = field<std::uint8_t>(state, "a");
    cpu.f = field<std::uint8_t>(state, "f");
    cpu.b = field<std::uint8_t>(state, "b");
    cpu.c = field<std::uint8_t>(state, "c");
    cpu.d = field<std::uint8_t>(state, "d");
    cpu.e = field<std::uint8_t>(state, "e");
    cpu.h = field<std::uint8_t>(state, "h");
    cpu.l = field<std::uint8_t>(state, "l");
    cpu.i = field<std::uint8_t>(state, "i");
    cpu.r = field<std::uint8_t>(state, "r");
    cpu.af_alt = field<std::uint16_t>(state, "af_");
    cpu.bc_alt = field<std::uint16_t>(state, "bc_");
    cpu.de_alt = field<std::uint16_t>(state, "de_");
    cpu.hl_alt = field<std::uint16_t>(state, "hl_");
    cpu.ix = field<std::uint16_t>(state, "ix");
    cpu.iy = field<std::uint16_t>(state, "iy");
    cpu.pc = field<std::uint16_t>(state, "pc");
    cpu.sp = field<std::uint16_t>(state, "sp");
    cpu.wz = field<std::uint16_t>(state, "wz");
    cpu.iff1 = number(state, "iff1") != 0;
    cpu.iff2 = number(state, "iff2") != 0;
    cpu.im = field<std::uint8_t>(state, "im");
    cpu.after_ei = number(state, "ei") != 0;
    cpu.after_ld_a_ir = number(state, "p") != 0;
    cpu.q = field<std::uint8_t>(state, "q");
    // The cases carry no key for this, so it is reset by hand; otherwise a halted state could pass
    // from one case to the next.
    cpu.halted = false;
    if (const Json* ram = state.find("ram")) {
        for (const Json& cell : ram->items) {
            if (cell.items.size() == 2) {
                cpu.memory[static_cast<std::size_t>(cell.items[0].number) & 0xFFFF] =
                    static_cast<std::uint8_t>(cell.items[1].number);
            }
        }
    }
}

// The fields of the final state that differ, as "name expected/actual" lines.
std::string differences(const Z80& cpu, const Json& final_state) {
    std::ostringstream out;
    const auto compare = [&](std::string_view name, long long actual) {
        const long long expected = number(final_state, name);
        if (expected != actual) {
            out << "  " << name << ": expected 0x" << std::hex << expected << ", got 0x" << actual << std::dec;
            // The xor shows at once which flag bits are wrong: expected 0x44 and got 0x45 gives
            // 0x1, the carry flag.
            if (name == "f") out << " (xor 0x" << std::hex << (expected ^ actual) << std::dec << ")";
            out << '\n';
        }
    };
    // These keys mirror the ones set_state() loads; a register added there needs a line here, or
    // its result goes unchecked.
    compare("a", cpu.a), compare("f", cpu.f), compare("b", cpu.b), compare("c", cpu.c);
    compare("d", cpu.d), compare("e", cpu.e), compare("h", cpu.h), compare("l", cpu.l);
    compare("i", cpu.i), compare("r", cpu.r);
    compare("af_", cpu.af_alt), compare("bc_", cpu.bc_alt), compare("de_", cpu.de_alt), compare("hl_", cpu.hl_alt);
    compare("ix", cpu.ix), compare("iy", cpu.iy), compare("pc", cpu.pc), compare("sp", cpu.sp);
    compare("wz", cpu.wz), compare("iff1", cpu.iff1), compare("iff2", cpu.iff2), compare("im", cpu.im);
    compare("ei", cpu.after_ei), compare("p", cpu.after_ld_a_ir), compare("q", cpu.q);
    if (const Json* ram = final_state.find("ram")) {
        for (const Json& cell : ram->items) {
            if (cell.items.size() != 2) continue;
            const auto address = static_cast<std::size_t>(cell.items[0].number) & 0xFFFF;
            if (cpu.memory[address] != cell.items[1].number) {
                // The int{} around the memory byte makes the stream print a number instead of a
                // character.
                out << "  ram[0x" << std::hex << address << "]: expected 0x" << cell.items[1].number << ", got 0x"
                    << int{cpu.memory[address]} << std::dec << '\n';
            }
        }
    }
    return out.str();
}

// Each entry is a triple of port, value and direction, where "w" means a write and other text a
// read. A case without "ports" yields an empty list and so demands that the instruction touches no
// port.
std::vector<PortAccess> port_accesses(const Json& test) {
    std::vector<PortAccess> accesses;
    if (const Json* ports = test.find("ports")) {
        for (const Json& access : ports->items) {
            if (access.items.size() != 3) continue;
            accesses.push_back({static_cast<std::uint16_t>(access.items[0].number),
                                static_cast<std::uint8_t>(access.items[1].number), access.items[2].text == "w"});
        }
    }
    return accesses;
}

// Runs every case of every file whose name (the opcode bytes) `belongs`.
template <class Belongs>
void run_files(Belongs belongs) {
    // GTEST_SKIP and the ASSERT macros return from this function only, and need it to return void.
    // It is the whole body of each test, so returning ends the test.
    if (!std::filesystem::is_directory(CASES)) {
        GTEST_SKIP() << "SKIPPED: no per-instruction cases at " << CASES.string();
    }
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(CASES)) {
        const std::string name = entry.path().filename().string();
        // ".json.gz" has 8 characters, so "cb 00.json.gz" is passed on as "cb 00". The suffix test
        // comes first and keeps the subtraction from wrapping on short names.
        if (name.ends_with(".json.gz") && belongs(name.substr(0, name.size() - 8))) files.push_back(entry.path());
    }
    // Directory order is unspecified; sorting makes failures appear in the same order on every
    // run.
    std::sort(files.begin(), files.end());
    // A directory without matching files must fail, or the test would pass having run nothing.
    ASSERT_FALSE(files.empty());

    auto cpu = std::make_unique<Z80>();
    std::size_t cases = 0, failures = 0;
    for (const auto& path : files) {
        const std::optional<std::string> text = read_gzip(path);
        ASSERT_TRUE(text.has_value()) << path;
        JsonReader reader(*text);
        const Json tests = reader.value();
        ASSERT_TRUE(reader.ok() && tests.kind == Json::Kind::Array) << "unreadable cases: " << path;
        std::size_t file_failures = 0;
        for (const Json& test : tests.items) {
            const Json* initial = test.find("initial");
            const Json* final_state = test.find("final");
            const Json* cycles = test.find("cycles");
            ASSERT_TRUE(initial && final_state && cycles) << path;
            set_state(*cpu, *initial);
            // Starting from 0 makes t after the step the length of this instruction alone,
            // comparable with the number of "cycles" entries.
            cpu->t = 0;
            // CasePorts takes its own copy, leaving this list intact for the comparison after the
            // step.
            const std::vector<PortAccess> expected_ports = port_accesses(test);
            CasePorts ports(expected_ports);
            z80_step(*cpu, ports);
            ++cases;
            std::string differ = differences(*cpu, *final_state);
            if (cpu->t != cycles->count) {
                differ += "  T-states: expected " + std::to_string(cycles->count) + ", got " + std::to_string(cpu->t) + "\n";
            }
            if (ports.seen != expected_ports) differ += "  port accesses differ\n";
            if (!differ.empty()) {
                ++failures;
                // Prints only the first two failures of a file, so one broken opcode can't flood
                // the log; the rest still count in failures, which the check at the end requires
                // to be 0.
                if (++file_failures <= 2) ADD_FAILURE() << test.find("name")->text << ":\n" << differ;
            }
        }
    }
    EXPECT_EQ(0U, failures) << "of " << cases << " cases in " << files.size() << " files";
}

// The exact length keeps pages apart: "dd 09" has 3 + 2 characters and belongs to "dd ", while "dd
// cb __ 06" also starts with "dd " but has 11, so only the "dd cb __ " page takes it.
bool page(const std::string& name, std::string_view prefix) {
    return name.size() == prefix.size() + 2 && name.starts_with(prefix);
}

TEST(Z80Instructions, MainPage) { run_files([](const std::string& name) { return name.size() == 2; }); }
TEST(Z80Instructions, CbPage) { run_files([](const std::string& name) { return page(name, "cb "); }); }
TEST(Z80Instructions, EdPage) { run_files([](const std::string& name) { return page(name, "ed "); }); }
TEST(Z80Instructions, DdPage) { run_files([](const std::string& name) { return page(name, "dd "); }); }
TEST(Z80Instructions, FdPage) { run_files([](const std::string& name) { return page(name, "fd "); }); }
// In these instructions the displacement byte comes before the last opcode byte; the file names
// hold "__" in its place.
TEST(Z80Instructions, DdcbPage) { run_files([](const std::string& name) { return page(name, "dd cb __ "); }); }
TEST(Z80Instructions, FdcbPage) { run_files([](const std::string& name) { return page(name, "fd cb __ "); }); }

}  // namespace
}  // namespace tonemill
