// The Z80's instructions, page by page: the main page (with HL, or with IX or IY after a DD or FD
// prefix), CB, DDCB/FDCB and ED, then interrupts. Each machine cycle adds its own T-states: an
// opcode fetch 4 (and one refresh of R), a memory read or write 3, an I/O cycle 4, and the
// internal cycles where the instruction spends them.
#include "z80/z80.hpp"

#include <algorithm>

namespace tonemill {
namespace {

// The flags: carry, subtract, parity/overflow, bit 3, half carry, bit 5, zero, sign.
constexpr unsigned CF = 0x01, NF = 0x02, PF = 0x04, XF = 0x08, HF = 0x10, YF = 0x20, ZF = 0x40, SF = 0x80;

// Truncations to 8 and 16 bits, of whatever integer an expression promotes to.
template <class T>
constexpr std::uint8_t u8(T v) {
    return static_cast<std::uint8_t>(v);
}
template <class T>
constexpr std::uint16_t u16(T v) {
    return static_cast<std::uint16_t>(v);
}
// An address plus a signed displacement, in 16 bits.
constexpr std::uint16_t displaced(unsigned base, std::int8_t displacement) {
    return u16(base + static_cast<unsigned>(displacement));
}

constexpr bool even_parity(unsigned v) {
    v &= 0xFF;
    v ^= v >> 4;
    v ^= v >> 2;
    v ^= v >> 1;
    return (v & 1) == 0;
}

// S, Z and the undocumented 5 and 3 of a result, with or without its parity in P/V.
constexpr std::array<std::uint8_t, 256> make_flag_table(bool with_parity) {
    std::array<std::uint8_t, 256> table{};
    for (unsigned v = 0; v < 256; ++v) {
        table[v] = u8((v & (SF | YF | XF)) | (v == 0 ? ZF : 0) | (with_parity && even_parity(v) ? PF : 0));
    }
    return table;
}
constexpr auto SZ53 = make_flag_table(false);
constexpr auto SZ53P = make_flag_table(true);
static_assert(SZ53P[0] == (ZF | PF) && SZ53P[0xFF] == (SF | YF | XF | PF) && SZ53[0x80] == SF);

// Which register the main page's "HL" means: HL itself, or IX or IY after a prefix.
enum class Index { HL, IX, IY };

// One step of the CPU: its state, its ports and what it needs beyond them while it runs.
//
// The registers every instruction touches (the T-state count, PC, R and Q) are the step's own
// copies while it runs, loaded from the CPU when it is made and stored back by store(): a step
// lives in the host's registers, where the CPU's copies in memory could be changed by any write
// to the Z80's memory as far as the compiler knows. Ports see cpu.t and cpu.pc stored first.
struct Step {
    Z80& z;
    Z80Ports& ports;
    std::uint8_t last_q;  // Q as the previous instruction left it, for SCF and CCF
    std::uint64_t t;
    std::uint16_t pc;
    std::uint8_t r;       // counts the refreshes in all 8 bits: R's low 7 bits are its own
    std::uint8_t r_bit7;  // R's bit 7, which refreshes keep
    std::uint8_t q;
    std::uint64_t until = 0;  // z80_run_until's end, for the delay loops' skip (0: no skip)

    Step(Z80& cpu, Z80Ports& cpu_ports, std::uint8_t previous_q)
        : z(cpu), ports(cpu_ports), last_q(previous_q), t(cpu.t), pc(cpu.pc), r(cpu.r), r_bit7(u8(cpu.r & 0x80)),
          q(cpu.q) {}
    [[gnu::always_inline]] void store() const {
        z.t = t;
        z.pc = pc;
        z.r = r_value();
        z.q = q;
    }
    [[gnu::always_inline]] void load() {
        t = z.t;
        pc = z.pc;
        r = z.r;
        r_bit7 = u8(z.r & 0x80);
        q = z.q;
    }

    // Machine cycles.
    void tick(unsigned n) { t += n; }
    void refresh() { ++r; }
    [[nodiscard]] std::uint8_t r_value() const { return u8(r_bit7 | (r & 0x7F)); }
    void set_r(std::uint8_t value) {
        r = value;
        r_bit7 = u8(value & 0x80);
    }
    std::uint8_t fetch() {
        refresh();
        tick(4);
        return z.memory[pc++];
    }
    std::uint8_t read(std::uint16_t address) {
        tick(3);
        return z.memory[address];
    }
    void write(std::uint16_t address, std::uint8_t value) {
        tick(3);
        z.memory[address] = value;
    }
    std::uint8_t immediate() { return read(pc++); }
    std::uint16_t immediate16() {
        const std::uint8_t low = immediate();
        return u16(low | immediate() << 8);
    }
    std::uint8_t in(std::uint16_t port) {
        store();
        const std::uint8_t value = ports.in(port, t);
        tick(4);
        return value;
    }
    void out(std::uint16_t port, std::uint8_t value) {
        store();
        ports.out(port, value, t);
        tick(4);
    }
    void push(std::uint16_t value) {
        write(--z.sp, u8(value >> 8));
        write(--z.sp, u8(value));
    }
    std::uint16_t pop() {
        const std::uint8_t low = read(z.sp++);
        return u16(low | read(z.sp++) << 8);
    }

    // Every instruction that writes the flags writes them here, so that Q follows.
    void flags(unsigned value) {
        z.f = u8(value);
        q = z.f;
    }

    // Registers.
    [[nodiscard]] std::uint16_t bc() const { return u16(z.b << 8 | z.c); }
    [[nodiscard]] std::uint16_t de() const { return u16(z.d << 8 | z.e); }
    [[nodiscard]] std::uint16_t hl() const { return u16(z.h << 8 | z.l); }
    void set_bc(unsigned v) { z.b = u8(v >> 8), z.c = u8(v); }
    void set_de(unsigned v) { z.d = u8(v >> 8), z.e = u8(v); }
    void set_hl(unsigned v) { z.h = u8(v >> 8), z.l = u8(v); }

    template <Index X>
    [[nodiscard]] std::uint16_t xy() const {
        if constexpr (X == Index::HL) return hl();
        else if constexpr (X == Index::IX) return z.ix;
        else return z.iy;
    }
    template <Index X>
    void set_xy(unsigned v) {
        if constexpr (X == Index::HL) set_hl(v);
        else if constexpr (X == Index::IX) z.ix = u16(v);
        else z.iy = u16(v);
    }

    // The 8-bit registers by their 3-bit code (B C D E H L - A); H and L are the halves of IX or
    // IY after a prefix.
    template <Index X>
    [[nodiscard]] std::uint8_t reg(unsigned code) const {
        switch (code) {
            case 0: return z.b;
            case 1: return z.c;
            case 2: return z.d;
            case 3: return z.e;
            case 4: return X == Index::HL ? z.h : u8(xy<X>() >> 8);
            case 5: return X == Index::HL ? z.l : u8(xy<X>());
            default: return z.a;
        }
    }
    template <Index X>
    void set_reg(unsigned code, std::uint8_t v) {
        switch (code) {
            case 0: z.b = v; break;
            case 1: z.c = v; break;
            case 2: z.d = v; break;
            case 3: z.e = v; break;
            case 4:
                if constexpr (X == Index::HL) z.h = v;
                else set_xy<X>((xy<X>() & 0x00FFU) | unsigned{v} << 8);
                break;
            case 5:
                if constexpr (X == Index::HL) z.l = v;
                else set_xy<X>((xy<X>() & 0xFF00) | v);
                break;
            default: z.a = v; break;
        }
    }

    // The register pairs by their 2-bit code: BC DE HL SP, or BC DE HL AF for PUSH and POP.
    template <Index X>
    [[nodiscard]] std::uint16_t pair(unsigned code) const {
        switch (code) {
            case 0: return bc();
            case 1: return de();
            case 2: return xy<X>();
            default: return z.sp;
        }
    }
    template <Index X>
    void set_pair(unsigned code, unsigned v) {
        switch (code) {
            case 0: set_bc(v); break;
            case 1: set_de(v); break;
            case 2: set_xy<X>(v); break;
            default: z.sp = u16(v); break;
        }
    }
    template <Index X>
    [[nodiscard]] std::uint16_t stack_pair(unsigned code) const {
        return code == 3 ? u16(z.a << 8 | z.f) : pair<X>(code);
    }
    template <Index X>
    void set_stack_pair(unsigned code, unsigned v) {
        if (code == 3) {
            z.a = u8(v >> 8);
            z.f = u8(v);
        } else {
            set_pair<X>(code, v);
        }
    }

    // NZ Z NC C PO PE P M.
    [[nodiscard]] bool condition(unsigned code) const {
        static constexpr std::array<unsigned, 4> FLAG = {ZF, CF, PF, SF};
        const bool set = (z.f & FLAG[code >> 1]) != 0;
        return (code & 1) ? set : !set;
    }

    // The address of the main page's (HL): HL, or IX/IY plus a displacement, which costs a read
    // and 5 internal T-states and leaves the address in MEMPTR.
    template <Index X>
    std::uint16_t operand_address() {
        if constexpr (X == Index::HL) {
            return hl();
        } else {
            const auto displacement = static_cast<std::int8_t>(immediate());
            tick(5);
            z.wz = displaced(xy<X>(), displacement);
            return z.wz;
        }
    }

    // Arithmetic and logic.
    void add8(std::uint8_t v, unsigned carry) {
        const unsigned sum = z.a + v + carry;
        const std::uint8_t result = u8(sum);
        flags(SZ53[result] | (sum >> 8 & CF) | ((z.a ^ v ^ result) & HF) |
              (((z.a ^ ~unsigned{v}) & (z.a ^ result) & 0x80) >> 5));
        z.a = result;
    }
    std::uint8_t sub8(std::uint8_t v, unsigned carry) {
        const unsigned difference = z.a - v - carry;
        const std::uint8_t result = u8(difference);
        flags(SZ53[result] | NF | (difference >> 8 & CF) | ((z.a ^ v ^ result) & HF) |
              (((z.a ^ v) & (z.a ^ result) & 0x80) >> 5));
        return result;
    }
    // ADD ADC SUB SBC AND XOR OR CP by their 3-bit code.
    void alu(unsigned code, std::uint8_t v) {
        switch (code) {
            case 0: add8(v, 0); break;
            case 1: add8(v, z.f & CF); break;
            case 2: z.a = sub8(v, 0); break;
            case 3: z.a = sub8(v, z.f & CF); break;
            case 4: z.a &= v; flags(SZ53P[z.a] | HF); break;
            case 5: z.a ^= v; flags(SZ53P[z.a]); break;
            case 6: z.a |= v; flags(SZ53P[z.a]); break;
            default:
                // CP takes bits 5 and 3 from the operand, not from the difference.
                sub8(v, 0);
                flags((z.f & ~(YF | XF)) | (v & (YF | XF)));
                break;
        }
    }
    std::uint8_t inc8(std::uint8_t v) {
        const std::uint8_t result = u8(v + 1);
        flags((z.f & CF) | SZ53[result] | ((result & 0x0F) == 0 ? HF : 0) | (result == 0x80 ? PF : 0));
        return result;
    }
    std::uint8_t dec8(std::uint8_t v) {
        const std::uint8_t result = u8(v - 1);
        flags((z.f & CF) | NF | SZ53[result] | ((v & 0x0F) == 0 ? HF : 0) | (v == 0x80 ? PF : 0));
        return result;
    }
    std::uint16_t add16(std::uint16_t x, std::uint16_t v) {
        const unsigned sum = x + v;
        z.wz = u16(x + 1);
        flags((z.f & (SF | ZF | PF)) | (sum >> 16 & CF) | ((x ^ v ^ sum) >> 8 & HF) | (sum >> 8 & (YF | XF)));
        return u16(sum);
    }
    void adc16(std::uint16_t v) {
        const unsigned x = hl();
        const unsigned sum = x + v + (z.f & CF);
        const unsigned result = sum & 0xFFFF;
        z.wz = u16(x + 1);
        flags((result >> 8 & (SF | YF | XF)) | (result == 0 ? ZF : 0) | ((x ^ v ^ sum) >> 8 & HF) |
              (sum >> 16 & CF) | (((x ^ ~v) & (x ^ result) & 0x8000) >> 13));
        set_hl(result);
    }
    void sbc16(std::uint16_t v) {
        const unsigned x = hl();
        const unsigned difference = x - v - (z.f & CF);
        const unsigned result = difference & 0xFFFF;
        z.wz = u16(x + 1);
        flags((result >> 8 & (SF | YF | XF)) | (result == 0 ? ZF : 0) | NF | ((x ^ v ^ difference) >> 8 & HF) |
              (difference >> 16 & CF) | (((x ^ v) & (x ^ result) & 0x8000) >> 13));
        set_hl(result);
    }
    // The CB page's shifts and rotations by their 3-bit code: RLC RRC RL RR SLA SRA SLL SRL.
    std::uint8_t rotate(unsigned code, std::uint8_t value) {
        const unsigned v = value;
        unsigned result = 0, carry = 0;
        switch (code) {
            case 0: carry = v >> 7; result = v << 1 | carry; break;
            case 1: carry = v & 1; result = v >> 1 | v << 7; break;
            case 2: carry = v >> 7; result = v << 1 | (z.f & CF); break;
            case 3: carry = v & 1; result = v >> 1 | (z.f & CF) << 7; break;
            case 4: carry = v >> 7; result = v << 1; break;
            case 5: carry = v & 1; result = v >> 1 | (v & 0x80); break;
            case 6: carry = v >> 7; result = v << 1 | 1; break;  // SLL: shifts a 1 in
            default: carry = v & 1; result = v >> 1; break;
        }
        flags(SZ53P[result & 0xFF] | carry);
        return u8(result);
    }
    // BIT n: bits 5 and 3 come from `hidden`, the register itself, MEMPTR's high byte for (HL),
    // the address's high byte for (IX+d).
    void bit(unsigned n, std::uint8_t v, std::uint8_t hidden) {
        const unsigned tested = v & (1U << n);
        flags((z.f & CF) | HF | (hidden & (YF | XF)) | (tested ? (tested & SF) : (ZF | PF)));
    }
    // The undocumented 5 and 3 of SCF and CCF: A's, or'd with the flags' unless the previous
    // instruction wrote them (Q).
    [[nodiscard]] unsigned scf_ccf_hidden() const { return ((last_q ^ z.f) | z.a) & (YF | XF); }

    void relative_jump(std::uint8_t displacement) {
        tick(5);
        pc = displaced(pc, static_cast<std::int8_t>(displacement));
        z.wz = pc;
    }

    // The delay loops, skipped: a fast path beside the instructions themselves, which
    // z80_step always runs (tests/z80/delay_loop_test.cpp holds each skip against them, at every
    // count and end). Once a loop has jumped back, the turns that would follow while the counter
    // stays above 1 and that start before the run's end are counted in one go: each restates its
    // instructions' T-states, R's refreshes, and MEMPTR (the jump's target either way); DEC's
    // flags are dec8's, of the last turn. An interrupt held on the line could come between
    // DJNZ's turns after an EI: no skip then. It cannot between DEC's: a jump that runs while the
    // line is held and interrupts are on follows an EI, never a DEC. Measured on a beeper tune
    // that waits in DEC A; JP NZ (78 % of its instructions; 1999, song 2): its whole run 67 M
    // instructions before, 34 M after.
    //
    // The checks run inline, the counting out of line on the CPU itself (stored first, loaded
    // after), so that the run loop keeps its registers in the host's: a step whose address is
    // taken anywhere in the loop measured half as slow again on a tune of many other jumps.
    //
    // DJNZ $ (13 T-states a turn taken), at pc.
    [[gnu::always_inline]] void skip_djnz_turns() {
        if (z.int_line || until <= t || z.b <= 1) return;
        store();
        count_djnz_turns(z, until);
        load();
    }
    [[gnu::noinline]] static void count_djnz_turns(Z80& z, std::uint64_t until) {
        const std::uint64_t turns = std::min<std::uint64_t>((z.b - 1U) & 0xFF, (until - z.t) / 13);
        z.b = u8(z.b - turns);
        z.t += 13 * turns;
        z.r = u8((z.r & 0x80) | ((z.r + turns) & 0x7F));
    }
    // DEC r at pc, then a jump back to it while not zero: `turn` T-states (DEC's 4 with the
    // jump's). A jump after a prefix never lands on the DEC right before it.
    [[gnu::always_inline]] void skip_dec_turns(unsigned turn) {
        const std::uint8_t op = z.memory[pc];
        if ((op & 0xC7) != 0x05 || op == 0x35 || until <= t) return;
        store();
        count_dec_turns(z, until, turn, op >> 3 & 7);
        load();
    }
    [[gnu::noinline]] static void count_dec_turns(Z80& z, std::uint64_t until, unsigned turn, unsigned code) {
        NoZ80Ports no_ports;
        Step step{z, no_ports, 0};
        const std::uint8_t v = step.reg<Index::HL>(code);
        const std::uint64_t turns = std::min<std::uint64_t>((v - 1U) & 0xFF, (until - step.t) / turn);
        if (turns == 0) return;
        step.set_reg<Index::HL>(code, u8(v - turns + 1));
        step.set_reg<Index::HL>(code, step.dec8(step.reg<Index::HL>(code)));
        step.q = 0;  // the jump's, which writes no flags
        step.t += turn * turns;
        step.r = u8(step.r + 2 * turns);
        step.store();
    }

    // One instruction, or one 4-T-state step of HALT.
    [[gnu::always_inline]] void instruction() {
        last_q = q;
        q = 0;
        z.after_ei = false;
        z.after_ld_a_ir = false;
        if (z.halted) {  // HALT fetches and ignores the next opcode until an interrupt
            refresh();
            tick(4);
            return;
        }
        main_page<Index::HL>(fetch());
    }

    template <Index X>
    [[gnu::always_inline]] inline void main_page(std::uint8_t op);
    template <Index X, unsigned op>
    [[gnu::always_inline]] inline void main_op();
    template <Index X>
    void prefixed();
    void cb_page(std::uint8_t op);
    template <Index X>
    void indexed_cb_page();
    void ed_page(std::uint8_t op);
    void block(unsigned code, unsigned kind);

    // The pages run out of line, each on a step of its own made from this one's parts: the run
    // loop's step then never has its address taken, so that the compiler keeps its references in
    // registers instead of reloading them after every write to memory. main_page itself is
    // inlined where it is called (the run loop's copy measured 27 % fewer instructions a Z80
    // instruction than a call).
    template <Index X>
    [[gnu::noinline]] static void prefixed_apart(Z80& z, Z80Ports& ports, std::uint8_t last_q) {
        Step step{z, ports, last_q};
        step.prefixed<X>();
        step.store();
    }
    [[gnu::noinline]] static void cb_page_apart(Z80& z, Z80Ports& ports, std::uint8_t op) {
        Step step{z, ports, 0};
        step.cb_page(op);
        step.store();
    }
    template <Index X>
    [[gnu::noinline]] static void indexed_cb_page_apart(Z80& z, Z80Ports& ports) {
        Step step{z, ports, 0};
        step.indexed_cb_page<X>();
        step.store();
    }
    [[gnu::noinline]] static void ed_page_apart(Z80& z, Z80Ports& ports, std::uint8_t op) {
        Step step{z, ports, 0};
        step.ed_page(op);
        step.store();
    }
    [[gnu::noinline]] static void main_page_apart(Z80& z, Z80Ports& ports, std::uint8_t last_q, std::uint8_t op) {
        Step step{z, ports, last_q};
        step.main_page<Index::HL>(op);
        step.store();
    }
};

// The main page is dispatched on the opcode as a constant: each of the 256 cases (of HL, IX and
// IY) is main_op compiled for its opcode alone, the register codes and conditions folded away,
// with no second decoding at run time.
#define TONEMILL_Z80_OP(n) case (n): main_op<X, (n)>(); return;
#define TONEMILL_Z80_OPS4(n) \
    TONEMILL_Z80_OP(n) TONEMILL_Z80_OP((n) + 1) TONEMILL_Z80_OP((n) + 2) TONEMILL_Z80_OP((n) + 3)
#define TONEMILL_Z80_OPS16(n) \
    TONEMILL_Z80_OPS4(n) TONEMILL_Z80_OPS4((n) + 4) TONEMILL_Z80_OPS4((n) + 8) TONEMILL_Z80_OPS4((n) + 12)
#define TONEMILL_Z80_OPS64(n) \
    TONEMILL_Z80_OPS16(n) TONEMILL_Z80_OPS16((n) + 16) TONEMILL_Z80_OPS16((n) + 32) TONEMILL_Z80_OPS16((n) + 48)

template <Index X>
void Step::main_page(std::uint8_t op) {
    switch (op) {
        TONEMILL_Z80_OPS64(0x00)
        TONEMILL_Z80_OPS64(0x40)
        TONEMILL_Z80_OPS64(0x80)
        TONEMILL_Z80_OPS64(0xC0)
        default: break;
    }
}

#undef TONEMILL_Z80_OPS64
#undef TONEMILL_Z80_OPS16
#undef TONEMILL_Z80_OPS4
#undef TONEMILL_Z80_OP

template <Index X, unsigned op>
inline void Step::main_op() {
    constexpr unsigned y = op >> 3 & 7, low = op & 7, p = y >> 1;

    // 0x40-0x7F: LD r,r', LD r,(HL), LD (HL),r and HALT. With (IX+d), the other register is
    // H or L itself, not a half of IX.
    if constexpr (op >= 0x40 && op < 0x80) {
        if constexpr (op == 0x76) {
            z.halted = true;
        } else if (low == 6) {
            set_reg<Index::HL>(y, read(operand_address<X>()));
        } else if (y == 6) {
            const std::uint16_t address = operand_address<X>();
            write(address, reg<Index::HL>(low));
        } else {
            set_reg<X>(y, reg<X>(low));
        }
        return;
    }
    // 0x80-0xBF: the ALU on A and a register or (HL).
    if constexpr (op >= 0x80 && op < 0xC0) {
        alu(y, low == 6 ? read(operand_address<X>()) : reg<X>(low));
        return;
    }

    switch (op) {
        // 0x00-0x3F: loads, 16-bit arithmetic, INC/DEC, relative jumps, rotations of A.
        case 0x00: break;  // NOP
        case 0x08: {       // EX AF,AF'
            const std::uint16_t af = u16(z.a << 8 | z.f);
            z.a = u8(z.af_alt >> 8);
            z.f = u8(z.af_alt);
            z.af_alt = af;
            break;
        }
        case 0x10: {  // DJNZ e
            tick(1);
            const std::uint8_t displacement = immediate();
            if (--z.b != 0) {
                relative_jump(displacement);
                if (displacement == 0xFE) [[unlikely]] skip_djnz_turns();
            }
            break;
        }
        case 0x18: relative_jump(immediate()); break;  // JR e
        case 0x20: case 0x28: case 0x30: case 0x38: {  // JR cc,e
            const std::uint8_t displacement = immediate();
            if (condition(y - 4)) {
                relative_jump(displacement);
                if constexpr (op == 0x20) {
                    if (displacement == 0xFD) [[unlikely]] skip_dec_turns(16);
                }
            }
            break;
        }
        case 0x01: case 0x11: case 0x21: case 0x31: set_pair<X>(p, immediate16()); break;  // LD rr,nn
        case 0x09: case 0x19: case 0x29: case 0x39:  // ADD HL,rr
            tick(7);
            set_xy<X>(add16(xy<X>(), pair<X>(p)));
            break;
        case 0x02: case 0x12: {  // LD (BC),A / LD (DE),A
            const std::uint16_t address = p == 0 ? bc() : de();
            write(address, z.a);
            z.wz = u16(z.a << 8 | ((address + 1) & 0xFF));
            break;
        }
        case 0x0A: case 0x1A: {  // LD A,(BC) / LD A,(DE)
            const std::uint16_t address = p == 0 ? bc() : de();
            z.a = read(address);
            z.wz = u16(address + 1);
            break;
        }
        case 0x22: {  // LD (nn),HL
            const std::uint16_t address = immediate16();
            write(address, u8(xy<X>()));
            write(u16(address + 1), u8(xy<X>() >> 8));
            z.wz = u16(address + 1);
            break;
        }
        case 0x2A: {  // LD HL,(nn)
            const std::uint16_t address = immediate16();
            const std::uint8_t low_byte = read(address);
            set_xy<X>(u16(low_byte | read(u16(address + 1)) << 8));
            z.wz = u16(address + 1);
            break;
        }
        case 0x32: {  // LD (nn),A
            const std::uint16_t address = immediate16();
            write(address, z.a);
            z.wz = u16(z.a << 8 | ((address + 1) & 0xFF));
            break;
        }
        case 0x3A: {  // LD A,(nn)
            const std::uint16_t address = immediate16();
            z.a = read(address);
            z.wz = u16(address + 1);
            break;
        }
        case 0x03: case 0x13: case 0x23: case 0x33:  // INC rr
            tick(2);
            set_pair<X>(p, pair<X>(p) + 1);
            break;
        case 0x0B: case 0x1B: case 0x2B: case 0x3B:  // DEC rr
            tick(2);
            set_pair<X>(p, pair<X>(p) - 1);
            break;
        case 0x04: case 0x0C: case 0x14: case 0x1C: case 0x24: case 0x2C: case 0x3C:  // INC r
            set_reg<X>(y, inc8(reg<X>(y)));
            break;
        case 0x05: case 0x0D: case 0x15: case 0x1D: case 0x25: case 0x2D: case 0x3D:  // DEC r
            set_reg<X>(y, dec8(reg<X>(y)));
            break;
        case 0x34: case 0x35: {  // INC (HL) / DEC (HL)
            const std::uint16_t address = operand_address<X>();
            const std::uint8_t v = read(address);
            tick(1);
            write(address, op == 0x34 ? inc8(v) : dec8(v));
            break;
        }
        case 0x06: case 0x0E: case 0x16: case 0x1E: case 0x26: case 0x2E: case 0x3E:  // LD r,n
            set_reg<X>(y, immediate());
            break;
        case 0x36:  // LD (HL),n: with (IX+d) the displacement and n are read before the 2 internal T-states
            if constexpr (X == Index::HL) {
                write(hl(), immediate());
            } else {
                const auto displacement = static_cast<std::int8_t>(immediate());
                const std::uint8_t v = immediate();
                tick(2);
                z.wz = displaced(xy<X>(), displacement);
                write(z.wz, v);
            }
            break;
        case 0x07:  // RLCA
            z.a = u8(z.a << 1 | z.a >> 7);
            flags((z.f & (SF | ZF | PF)) | (z.a & (YF | XF | CF)));
            break;
        case 0x0F: {  // RRCA
            const unsigned carry = z.a & 1;
            z.a = u8(z.a >> 1 | z.a << 7);
            flags((z.f & (SF | ZF | PF)) | (z.a & (YF | XF)) | carry);
            break;
        }
        case 0x17: {  // RLA
            const unsigned carry = z.a >> 7;
            z.a = u8(unsigned{z.a} << 1 | (z.f & CF));
            flags((z.f & (SF | ZF | PF)) | (z.a & (YF | XF)) | carry);
            break;
        }
        case 0x1F: {  // RRA
            const unsigned carry = z.a & 1;
            z.a = u8(z.a >> 1 | (z.f & CF) << 7);
            flags((z.f & (SF | ZF | PF)) | (z.a & (YF | XF)) | carry);
            break;
        }
        case 0x27: {  // DAA
            unsigned correction = 0, carry = z.f & CF;
            if ((z.f & HF) || (z.a & 0x0F) > 9) correction |= 0x06;
            if (carry || z.a > 0x99) {
                correction |= 0x60;
                carry = CF;
            }
            unsigned half = 0;
            if (z.f & NF) {
                half = (z.f & HF) && (z.a & 0x0F) < 6 ? HF : 0;
                z.a = u8(z.a - correction);
            } else {
                half = (z.a & 0x0F) > 9 ? HF : 0;
                z.a = u8(z.a + correction);
            }
            flags(SZ53P[z.a] | (z.f & NF) | carry | half);
            break;
        }
        case 0x2F:  // CPL
            z.a = u8(~z.a);
            flags((z.f & (SF | ZF | PF | CF)) | HF | NF | (z.a & (YF | XF)));
            break;
        case 0x37: flags((z.f & (SF | ZF | PF)) | CF | scf_ccf_hidden()); break;  // SCF
        case 0x3F:                                                                 // CCF
            flags((z.f & (SF | ZF | PF)) | ((z.f & CF) ? HF : CF) | scf_ccf_hidden());
            break;

        // 0xC0-0xFF: jumps, calls, the stack, exchanges, I/O, prefixes.
        case 0xC0: case 0xC8: case 0xD0: case 0xD8: case 0xE0: case 0xE8: case 0xF0: case 0xF8:  // RET cc
            tick(1);
            if (condition(y)) {
                pc = pop();
                z.wz = pc;
            }
            break;
        case 0xC9:  // RET
            pc = pop();
            z.wz = pc;
            break;
        case 0xC1: case 0xD1: case 0xE1: case 0xF1: set_stack_pair<X>(p, pop()); break;  // POP
        case 0xC5: case 0xD5: case 0xE5: case 0xF5:                                     // PUSH
            tick(1);
            push(stack_pair<X>(p));
            break;
        case 0xC2: case 0xCA: case 0xD2: case 0xDA: case 0xE2: case 0xEA: case 0xF2: case 0xFA:  // JP cc,nn
            z.wz = immediate16();
            if (condition(y)) {
                const std::uint16_t next = pc;
                pc = z.wz;
                if constexpr (op == 0xC2) {
                    if (z.wz == u16(next - 4)) [[unlikely]] skip_dec_turns(14);
                }
            }
            break;
        case 0xC3: pc = z.wz = immediate16(); break;  // JP nn
        case 0xC4: case 0xCC: case 0xD4: case 0xDC: case 0xE4: case 0xEC: case 0xF4: case 0xFC:  // CALL cc,nn
            z.wz = immediate16();
            if (condition(y)) {
                tick(1);
                push(pc);
                pc = z.wz;
            }
            break;
        case 0xCD:  // CALL nn
            z.wz = immediate16();
            tick(1);
            push(pc);
            pc = z.wz;
            break;
        case 0xC7: case 0xCF: case 0xD7: case 0xDF: case 0xE7: case 0xEF: case 0xF7: case 0xFF:  // RST
            tick(1);
            push(pc);
            pc = z.wz = u16(y * 8);
            break;
        case 0xC6: case 0xCE: case 0xD6: case 0xDE: case 0xE6: case 0xEE: case 0xF6: case 0xFE:  // ALU n
            alu(y, immediate());
            break;
        case 0xD3: {  // OUT (n),A
            const std::uint8_t n = immediate();
            out(u16(z.a << 8 | n), z.a);
            z.wz = u16(z.a << 8 | ((n + 1) & 0xFF));
            break;
        }
        case 0xDB: {  // IN A,(n)
            const std::uint16_t port = u16(z.a << 8 | immediate());
            z.a = in(port);
            z.wz = u16(port + 1);
            break;
        }
        case 0xD9: {  // EXX
            const std::uint16_t bc_now = bc(), de_now = de(), hl_now = hl();
            set_bc(z.bc_alt), set_de(z.de_alt), set_hl(z.hl_alt);
            z.bc_alt = bc_now, z.de_alt = de_now, z.hl_alt = hl_now;
            break;
        }
        case 0xE3: {  // EX (SP),HL
            const std::uint8_t low_byte = read(z.sp);
            const std::uint8_t high_byte = read(u16(z.sp + 1));
            tick(1);
            write(u16(z.sp + 1), u8(xy<X>() >> 8));
            write(z.sp, u8(xy<X>()));
            tick(2);
            z.wz = u16(high_byte << 8 | low_byte);
            set_xy<X>(z.wz);
            break;
        }
        case 0xE9: pc = xy<X>(); break;  // JP (HL)
        case 0xEB: {                        // EX DE,HL: always HL, even after a prefix
            const std::uint16_t de_now = de();
            set_de(hl());
            set_hl(de_now);
            break;
        }
        case 0xF9:  // LD SP,HL
            tick(2);
            z.sp = xy<X>();
            break;
        case 0xF3: z.iff1 = z.iff2 = false; break;  // DI
        case 0xFB:                                  // EI
            z.iff1 = z.iff2 = true;
            z.after_ei = true;
            break;
        case 0xCB:
            if constexpr (X == Index::HL) {
                const std::uint8_t next = fetch();
                store();
                cb_page_apart(z, ports, next);
            } else {
                store();
                indexed_cb_page_apart<X>(z, ports);
            }
            load();
            break;
        case 0xED: {
            const std::uint8_t next = fetch();
            store();
            ed_page_apart(z, ports, next);
            load();
            break;
        }
        case 0xDD: store(); prefixed_apart<Index::IX>(z, ports, last_q); load(); break;
        case 0xFD: store(); prefixed_apart<Index::IY>(z, ports, last_q); load(); break;
        default: break;
    }
}

// After a DD or FD prefix: the next opcode with IX or IY for HL. A prefix followed by another
// prefix is an instruction of its own, so that no memory full of prefixes holds one step forever.
template <Index X>
void Step::prefixed() {
    const std::uint8_t next = z.memory[pc];
    if (next == 0xDD || next == 0xFD) return;
    main_page<X>(fetch());
}

void Step::cb_page(std::uint8_t op) {
    const unsigned kind = op >> 6, y = op >> 3 & 7, low = op & 7;
    const bool memory = low == 6;
    std::uint8_t v = 0;
    if (memory) {
        v = read(hl());
        tick(1);
    } else {
        v = reg<Index::HL>(low);
    }
    if (kind == 1) {
        bit(y, v, memory ? u8(z.wz >> 8) : v);
        return;
    }
    const std::uint8_t result = kind == 0 ? rotate(y, v) : kind == 2 ? u8(v & ~(1U << y)) : u8(v | 1U << y);
    if (memory) write(hl(), result);
    else set_reg<Index::HL>(low, result);
}

// DDCB d op / FDCB d op: the displacement comes before the opcode, which is read as data (no
// refresh). Every form works on (IX+d); those that name a register other than (HL) also load
// the result into it.
template <Index X>
void Step::indexed_cb_page() {
    const auto displacement = static_cast<std::int8_t>(immediate());
    const std::uint8_t op = immediate();
    tick(2);
    const std::uint16_t address = displaced(xy<X>(), displacement);
    z.wz = address;
    const std::uint8_t v = read(address);
    tick(1);
    const unsigned kind = op >> 6, y = op >> 3 & 7, low = op & 7;
    if (kind == 1) {
        bit(y, v, u8(address >> 8));
        return;
    }
    const std::uint8_t result = kind == 0 ? rotate(y, v) : kind == 2 ? u8(v & ~(1U << y)) : u8(v | 1U << y);
    write(address, result);
    if (low != 6) set_reg<Index::HL>(low, result);
}

void Step::ed_page(std::uint8_t op) {
    const unsigned y = op >> 3 & 7, low = op & 7, p = y >> 1;
    if (op >= 0xA0 && op < 0xC0 && y >= 4 && low <= 3) {
        block(y, low);
        return;
    }
    if (op < 0x40 || op >= 0x80) return;  // the rest of the page: an 8-T-state NOP

    switch (low) {
        case 0: {  // IN r,(C); IN F,(C) sets the flags only
            const std::uint16_t port = bc();
            const std::uint8_t v = in(port);
            z.wz = u16(port + 1);
            flags((z.f & CF) | SZ53P[v]);
            if (y != 6) set_reg<Index::HL>(y, v);
            break;
        }
        case 1: {  // OUT (C),r; OUT (C),0 on the NMOS chip
            const std::uint16_t port = bc();
            out(port, y == 6 ? 0 : reg<Index::HL>(y));
            z.wz = u16(port + 1);
            break;
        }
        case 2:  // SBC HL,rr / ADC HL,rr
            tick(7);
            if (y & 1) adc16(pair<Index::HL>(p));
            else sbc16(pair<Index::HL>(p));
            break;
        case 3: {  // LD (nn),rr / LD rr,(nn)
            const std::uint16_t address = immediate16();
            if (y & 1) {
                const std::uint8_t low_byte = read(address);
                set_pair<Index::HL>(p, u16(low_byte | read(u16(address + 1)) << 8));
            } else {
                const std::uint16_t v = pair<Index::HL>(p);
                write(address, u8(v));
                write(u16(address + 1), u8(v >> 8));
            }
            z.wz = u16(address + 1);
            break;
        }
        case 4: {  // NEG
            const std::uint8_t v = z.a;
            z.a = 0;
            z.a = sub8(v, 0);
            break;
        }
        case 5:  // RETN / RETI (and their duplicates): both copy IFF2 to IFF1
            pc = pop();
            z.wz = pc;
            z.iff1 = z.iff2;
            break;
        case 6: {  // IM 0/1/2 (0x4E and 0x6E set mode 0)
            static constexpr std::array<std::uint8_t, 8> MODE = {0, 0, 1, 2, 0, 0, 1, 2};
            z.im = MODE[y];
            break;
        }
        default:
            switch (y) {
                case 0: tick(1); z.i = z.a; break;  // LD I,A
                case 1: tick(1); set_r(z.a); break;  // LD R,A
                case 2: case 3:                     // LD A,I / LD A,R: P/V is IFF2
                    tick(1);
                    z.a = y == 2 ? z.i : r_value();
                    flags((z.f & CF) | SZ53[z.a] | (z.iff2 ? PF : 0));
                    z.after_ld_a_ir = true;
                    break;
                case 4: case 5: {  // RRD / RLD
                    const std::uint8_t v = read(hl());
                    tick(4);
                    if (y == 4) {
                        write(hl(), u8(z.a << 4 | v >> 4));
                        z.a = u8((z.a & 0xF0) | (v & 0x0F));
                    } else {
                        write(hl(), u8(v << 4 | (z.a & 0x0F)));
                        z.a = u8((z.a & 0xF0) | v >> 4);
                    }
                    flags((z.f & CF) | SZ53P[z.a]);
                    z.wz = u16(hl() + 1);
                    break;
                }
                default: break;  // NOP
            }
            break;
    }
}

// LDI CPI INI OUTI (kind 0-3) and their D, IR and DR forms: y 4 I, 5 D, 6 IR, 7 DR. A repeat
// moves PC back to the instruction, spends 5 T-states more and takes bits 5 and 3 from PC's high
// byte; the I/O repeats also change H and P/V.
void Step::block(unsigned y, unsigned kind) {
    const bool repeats = y >= 6;
    const unsigned step = (y & 1) ? 0xFFFF : 1;  // -1 or +1 in 16 bits
    const auto repeat = [&] {
        tick(5);
        pc = u16(pc - 2);
        z.wz = u16(pc + 1);
        return (z.f & ~(YF | XF)) | (pc >> 8 & (YF | XF));
    };
    switch (kind) {
        case 0: {  // LDI: bits 5 and 3 from bits 1 and 3 of the byte plus A
            const std::uint8_t v = read(hl());
            write(de(), v);
            tick(2);
            set_hl(hl() + step);
            set_de(de() + step);
            set_bc(bc() - 1);
            const unsigned n = v + z.a;
            flags((z.f & (SF | ZF | CF)) | (bc() != 0 ? PF : 0) | (n & XF) | (n << 4 & YF));
            if (repeats && bc() != 0) flags(repeat());
            break;
        }
        case 1: {  // CPI: bits 5 and 3 from the difference less H
            const std::uint8_t v = read(hl());
            tick(5);
            set_hl(hl() + step);
            set_bc(bc() - 1);
            z.wz = u16(z.wz + step);
            const std::uint8_t difference = u8(z.a - v);
            const unsigned half = (z.a ^ v ^ difference) & HF;
            const unsigned n = difference - (half ? 1U : 0U);
            flags((z.f & CF) | NF | (SZ53[difference] & (SF | ZF)) | half | (bc() != 0 ? PF : 0) | (n & XF) |
                  (n << 4 & YF));
            if (repeats && bc() != 0 && difference != 0) flags(repeat());
            break;
        }
        default: {  // INI / OUTI
            tick(1);
            std::uint8_t v = 0;
            unsigned k = 0;
            if (kind == 2) {
                v = in(bc());
                write(hl(), v);
                z.wz = u16(bc() + step);
                --z.b;
                set_hl(hl() + step);
                k = v + ((z.c + step) & 0xFF);
            } else {
                v = read(hl());
                --z.b;
                out(bc(), v);
                set_hl(hl() + step);
                z.wz = u16(bc() + step);
                k = v + z.l;
            }
            unsigned f = SZ53[z.b] | (v >> 6 & NF) | (k > 0xFF ? HF | CF : 0) |
                         (even_parity((k & 7) ^ z.b) ? PF : 0);
            if (repeats && z.b != 0) {
                flags(f);
                f = repeat();
                unsigned parity_of = z.b & 7;
                if (f & CF) {
                    f &= ~HF;
                    if (v & 0x80) {
                        parity_of = (z.b - 1) & 7;
                        if ((z.b & 0x0F) == 0x00) f |= HF;
                    } else {
                        parity_of = (z.b + 1) & 7;
                        if ((z.b & 0x0F) == 0x0F) f |= HF;
                    }
                }
                if (!even_parity(parity_of)) f ^= PF;
            }
            flags(f);
            break;
        }
    }
}

}  // namespace

void z80_reset(Z80& cpu) noexcept {
    cpu.a = cpu.f = 0xFF;
    cpu.b = cpu.c = cpu.d = cpu.e = cpu.h = cpu.l = 0;
    cpu.af_alt = 0xFFFF;
    cpu.bc_alt = cpu.de_alt = cpu.hl_alt = 0;
    cpu.ix = cpu.iy = 0;
    cpu.sp = 0xFFFF;
    cpu.pc = cpu.wz = 0;
    cpu.i = cpu.r = cpu.im = 0;
    cpu.iff1 = cpu.iff2 = cpu.halted = cpu.after_ei = cpu.after_ld_a_ir = false;
    cpu.q = 0;
}

void z80_step(Z80& cpu, Z80Ports& ports) noexcept {
    Step step{cpu, ports, 0};
    step.instruction();
    step.store();
}

bool z80_interrupt(Z80& cpu, Z80Ports& ports) noexcept {
    if (!cpu.iff1 || cpu.after_ei) return false;
    Step step{cpu, ports, cpu.q};
    // Accepted right after LD A,I or LD A,R, the interrupt clears the P/V they set.
    if (cpu.after_ld_a_ir) cpu.f = u8(cpu.f & ~PF);
    step.q = 0;
    cpu.after_ld_a_ir = false;
    cpu.halted = false;
    cpu.iff1 = cpu.iff2 = false;
    step.refresh();
    switch (cpu.im) {
        case 0:  // the acknowledge cycle's opcode, with its 2 wait states
            step.tick(6);
            step.store();
            Step::main_page_apart(cpu, ports, step.last_q, cpu.data_bus);
            return true;
        case 1:
            step.tick(7);
            step.push(step.pc);
            step.pc = cpu.wz = 0x0038;
            break;
        default: {
            step.tick(7);
            step.push(step.pc);
            const std::uint16_t vector = u16(cpu.i << 8 | cpu.data_bus);
            const std::uint8_t low = step.read(vector);
            step.pc = cpu.wz = u16(low | step.read(u16(vector + 1)) << 8);
            break;
        }
    }
    step.store();
    return true;
}

void z80_nmi(Z80& cpu) noexcept {
    NoZ80Ports no_ports;
    Step step{cpu, no_ports, cpu.q};
    step.q = 0;
    cpu.after_ld_a_ir = false;
    cpu.halted = false;
    cpu.iff1 = false;
    step.refresh();
    step.tick(5);
    step.push(step.pc);
    step.pc = cpu.wz = 0x0066;
    step.store();
}

void z80_run_until(Z80& cpu, Z80Ports& ports, std::uint64_t t_end) noexcept {
    Step step{cpu, ports, 0};
    step.until = t_end;
    while (step.t < t_end) {
        if (cpu.int_line) {
            step.store();
            const bool taken = z80_interrupt(cpu, ports);
            step.load();
            if (taken) continue;
        }
        if (cpu.halted) {
            // Nothing can happen until the line changes: every 4 T-states refresh R once.
            const std::uint64_t steps = (t_end - step.t + 3) / 4;
            step.r = u8(step.r + steps);
            step.t += 4 * steps;
            step.q = 0;
            cpu.after_ei = cpu.after_ld_a_ir = false;
            break;
        }
        step.instruction();
    }
    step.store();
}

}  // namespace tonemill
