// The renderers' copies of the chip's rules, each held against the rule's home over its domain.
//
// The fast paths restate some rules for speed (the lists at the top of frame_renderer.cpp,
// render_lanes.hpp, render_rate.hpp and rate_renderer.cpp). Each test here runs one copy beside
// the home's own function (chip_rules.hpp, chip_internal.hpp, or chip_tick itself for the gates
// and levels, which combine several rules) from every state of its domain, so that a rule changed
// in its home alone fails here even where the fast path's bytes stay as they were:
//   tone       ToneFlips (render_schedules.hpp) and FewChannel (render_lanes.hpp) against
//              tone_tick, from every counter at every period;
//   noise      FewNoise (render_lanes.hpp) and NoiseDraws with plan_noise (render_schedules.hpp,
//              render_plan.hpp) against noise_counts, noise_output_of and noise_next;
//   envelope   EnvelopeSteps (render_schedules.hpp: the steps' ticks from every counter, the
//              folded tables of the shapes' cycles), counts_to_step, walk_envelope and
//              hold_envelope (render_rate.hpp, both chips) against envelope_counts,
//              envelope_start and envelope_step;
//   levels     render_few's lanes (render_few.hpp, render_lanes.hpp) and plan_channel with
//              build_gates (render_plan.hpp) against chip_tick, over the mixer, the flip-flops,
//              the noise outputs, the volumes and the envelope's amplitudes.
// Under the sanitizers, where a tick costs some twenty times as much, the periods and counters
// are taken at a stride (every state near the rules' edges is kept); the other build takes every one.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "chip/chip.hpp"
#include "chip/chip_internal.hpp"

// The render headers hold their parts with internal linkage; not all of them are used here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include "chip/render_few.hpp"
#include "chip/render_lanes.hpp"
#include "chip/render_plan.hpp"
#include "chip/render_rate.hpp"
#include "chip/render_schedules.hpp"
#pragma GCC diagnostic pop

namespace tonemill {
namespace {

#if defined(__SANITIZE_ADDRESS__)
#define TONEMILL_RULES_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TONEMILL_RULES_SANITIZED 1
#endif
#endif
#ifdef TONEMILL_RULES_SANITIZED
constexpr unsigned STRIDE = 29;
#else
constexpr unsigned STRIDE = 1;
#endif

// The first few disagreements of a copy with its home, one line each.
class Disagreements {
public:
    template <class Describe>
    void add(Describe describe) {
        if (++count_ > 5) return;
        std::ostringstream line;
        describe(line);
        text_ += line.str() + "\n";
    }
    std::string text() const { return count_ > 5 ? text_ + "(and " + std::to_string(count_ - 5) + " more)\n" : text_; }

private:
    unsigned count_ = 0;
    std::string text_;
};

// Values from `first` to `last`: all of them near the edges (`edge` at each end), the rest at
// the stride.
std::vector<unsigned> domain(unsigned first, unsigned last, unsigned edge = 64) {
    std::vector<unsigned> values;
    for (unsigned v = first; v <= last; ++v) {
        if (v < first + edge || v + edge > last || (v - first) % STRIDE == 0) values.push_back(v);
    }
    return values;
}

// ---------------------------------------------------------------------------------------------
// Tone.

// One tone generator by the home's tone_tick.
struct HomeTone {
    std::uint16_t counter;
    std::uint8_t flipflop;
    bool tick(unsigned period) {
        const std::uint8_t before = flipflop;
        tone_tick(counter, flipflop, period);
        return flipflop != before;
    }
};

// At one period, from every counter: the counter after one tick and whether it flips, the ticks
// before the next tick that flips and the counter that tick leaves, by the home's tone_tick.
struct ToneFromEveryCounter {
    static constexpr std::uint32_t NEVER = ~std::uint32_t{0};
    std::vector<std::uint16_t> after = std::vector<std::uint16_t>(65536);
    std::vector<std::uint8_t> flips = std::vector<std::uint8_t>(65536);
    std::vector<std::uint32_t> to_flip = std::vector<std::uint32_t>(65536, NEVER);
    std::vector<std::uint16_t> restart = std::vector<std::uint16_t>(65536);

    explicit ToneFromEveryCounter(unsigned period) {
        for (unsigned c = 0; c < 65536; ++c) {
            HomeTone t{static_cast<std::uint16_t>(c), 0};
            flips[c] = t.tick(period) ? 1 : 0;
            after[c] = t.counter;
        }
        // From the top down each counter leads to one above it, but for the wrap to 0 and 1: a
        // second round takes those.
        for (int round = 0; round < 2; ++round) {
            for (unsigned c = 65536; c-- > 0;) {
                if (to_flip[c] != NEVER) continue;
                if (flips[c] != 0) {
                    to_flip[c] = 0;
                    restart[c] = after[c];
                } else if (to_flip[after[c]] != NEVER) {
                    to_flip[c] = to_flip[after[c]] + 1;
                    restart[c] = restart[after[c]];
                }
            }
        }
    }
};

// The flip-flop and the counter after each of `ticks` ticks from a start, by tone_tick.
struct ToneRun {
    std::vector<std::uint8_t> flipflop;
    std::vector<std::uint16_t> counter;
};
ToneRun home_tone_run(unsigned period, std::uint16_t counter, std::uint8_t flipflop, unsigned ticks) {
    ToneRun run;
    HomeTone t{counter, flipflop};
    for (unsigned i = 0; i < ticks; ++i) {
        t.tick(period);
        run.flipflop.push_back(t.flipflop);
        run.counter.push_back(t.counter);
    }
    return run;
}

TEST(RuleCopies, ToneFlipsFollowTheToneTick) {
    using render::ToneFlips;
    Disagreements wrong;
    for (const unsigned p : domain(SHORT_PERIOD_BELOW, 4095)) {
        const ToneFromEveryCounter home(p);
        // The first flip and the counter it leaves, from every counter; the counter a tick later.
        for (unsigned c = 0; c < 65536; ++c) {
            ToneFlips f;
            f.start(p, static_cast<std::uint16_t>(c), 0);
            if (f.next != home.to_flip[c] || f.phase != home.restart[c]) {
                wrong.add([&](std::ostream& o) {
                    o << "period " << p << ", counter " << c << ": first flip at tick " << f.next << " to counter "
                      << f.phase << ", tone_tick " << home.to_flip[c] << " to " << home.restart[c];
                });
            } else if (f.next >= 1 && f.counter_at(1) != home.after[c]) {
                wrong.add([&](std::ostream& o) {
                    o << "period " << p << ", counter " << c << ": after a tick " << f.counter_at(1) << ", tone_tick "
                      << home.after[c];
                });
            }
        }
        // A half from each counter that a flip leaves.
        ToneFlips f;
        f.start(p, 0, 0);
        for (unsigned r = 0; r < 2; ++r) {
            if (f.half[r] != home.to_flip[r] + 1 || (r ^ f.odd) != home.restart[r]) {
                wrong.add([&](std::ostream& o) {
                    o << "period " << p << ": a half from counter " << r << " lasts " << f.half[r] << " ticks to counter "
                      << (r ^ f.odd) << ", tone_tick " << home.to_flip[r] + 1 << " to " << home.restart[r];
                });
            }
        }
        // The gate words of a range (of enough blocks for the short periods' words made from one
        // cycle), its end and a skip over several periods.
        const render::Blocks blocks(0, 100, 0);
        const unsigned end = blocks.start[blocks.count];
        for (const unsigned c : {0u, 1u, p - 1, p, p + 1, p + 7, 65534u, 65535u}) {
            const auto counter = static_cast<std::uint16_t>(c);
            const std::uint8_t start_flipflop = c % 2 == 0 ? 0 : 0xFF;
            const unsigned skip = 3 * p + 7;
            const ToneRun run = home_tone_run(p, counter, start_flipflop, std::max(end, skip));
            ToneFlips walk;
            walk.start(p, counter, start_flipflop);
            render::BlockWords words{};
            walk.words(blocks, words);
            for (unsigned t = 0; t < end; ++t) {
                unsigned b = 0;
                while (blocks.start[b + 1] <= t) ++b;
                const bool high = (words[b] >> (t - blocks.start[b]) & 1) != 0;
                if (high != (run.flipflop[t] != 0)) {
                    wrong.add([&](std::ostream& o) {
                        o << "period " << p << ", counter " << c << ": gate bit of tick " << t << " " << high
                          << ", tone_tick's flip-flop " << +run.flipflop[t];
                    });
                    break;
                }
            }
            walk.skip_to(end);
            ToneFlips skipped;
            skipped.start(p, counter, start_flipflop);
            skipped.skip_to(skip);
            for (const auto& [flips, ticks] : {std::pair{walk, end}, std::pair{skipped, skip}}) {
                if (flips.counter_at(ticks) != run.counter[ticks - 1] || flips.high != (run.flipflop[ticks - 1] != 0)) {
                    wrong.add([&](std::ostream& o) {
                        o << "period " << p << ", counter " << c << ": after " << ticks << " ticks counter "
                          << flips.counter_at(ticks) << " high " << flips.high << ", tone_tick "
                          << run.counter[ticks - 1] << " " << +run.flipflop[ticks - 1];
                    });
                }
            }
        }
    }
    EXPECT_EQ("", wrong.text());
}

TEST(RuleCopies, LanesOfToneCountersFollowTheToneTick) {
    using render::FewChannel;
    constexpr std::array<std::uint8_t, 3> FLIPFLOPS = {0, 0xFF, 0x0F};
    Disagreements wrong;
    for (const unsigned p : domain(0, 4095)) {
        // One tick from every counter, three at a time.
        for (unsigned c = 0; c < 65536; c += 3) {
            FewChannel lanes;
            std::array<HomeTone, 3> home{};
            bool any_flip = false;
            for (std::size_t k = 0; k < 3; ++k) {
                home[k] = {static_cast<std::uint16_t>(c + k), FLIPFLOPS[k]};
                lanes.start(k, home[k].counter, p, home[k].flipflop);
            }
            const bool flipped = lanes.tone_tick();
            for (std::size_t k = 0; k < 3; ++k) any_flip = home[k].tick(p) || any_flip;
            for (std::size_t k = 0; k < 3; ++k) {
                const auto flipflop = static_cast<std::uint8_t>(render::few_lane_value(lanes.flipflops, k));
                if (lanes.counter(k) != home[k].counter || flipflop != home[k].flipflop || flipped != any_flip) {
                    wrong.add([&](std::ostream& o) {
                        o << "period " << p << ", counter " << c + k << ", flip-flop " << +FLIPFLOPS[k] << ": lane "
                          << lanes.counter(k) << " " << +flipflop << (flipped ? " flipped" : "") << ", tone_tick "
                          << home[k].counter << " " << +home[k].flipflop << (any_flip ? " flipped" : "");
                    });
                }
            }
        }
        // Two periods and more tick by tick, through the wrap of the counter.
        FewChannel lanes;
        std::array<HomeTone, 3> home = {HomeTone{0, 0}, HomeTone{65535, 0xFF}, HomeTone{static_cast<std::uint16_t>(p), 0}};
        for (std::size_t k = 0; k < 3; ++k) lanes.start(k, home[k].counter, p, home[k].flipflop);
        for (unsigned t = 0; t < 2 * p + 8; ++t) {
            lanes.tone_tick();
            for (std::size_t k = 0; k < 3; ++k) {
                home[k].tick(p);
                if (lanes.counter(k) != home[k].counter ||
                    render::few_lane_value(lanes.flipflops, k) != home[k].flipflop) {
                    wrong.add([&](std::ostream& o) {
                        o << "period " << p << ", lane " << k << ", tick " << t << ": lane " << lanes.counter(k)
                          << ", tone_tick " << home[k].counter;
                    });
                    t = 2 * p + 8;
                }
            }
        }
    }
    EXPECT_EQ("", wrong.text());
}

// ---------------------------------------------------------------------------------------------
// Noise.

struct HomeNoise {
    std::uint8_t counter;
    std::uint16_t generator;
    std::uint8_t output;
    bool tick(unsigned period) {
        if (!noise_counts(counter, period)) return false;
        output = noise_output_of(generator);
        generator = noise_next(generator);
        return true;
    }
};

TEST(RuleCopies, NoiseLanesFollowTheNoiseRules) {
    Disagreements wrong;
    ChipState chip{};
    // One tick from every noise register and counter.
    for (unsigned reg = 0; reg < 256; ++reg) {
        for (unsigned c = 0; c < 256; ++c) {
            chip.regs[NOISE_PERIOD_REGISTER] = static_cast<std::uint8_t>(reg);
            chip.noise_counter = static_cast<std::uint8_t>(c);
            chip.noise_generator = render::NOISE_STATES[(reg * 256 + c) % render::NOISE_CYCLE];
            chip.noise_output = c % 2 == 0 ? 0 : 0xFF;
            HomeNoise home{chip.noise_counter, chip.noise_generator, chip.noise_output};
            const bool home_draws = home.tick(noise_period(chip.regs));
            render::FewNoise lanes(chip);
            const bool draws = lanes.tick();
            lanes.finish(chip);
            if (draws != home_draws || chip.noise_counter != home.counter || chip.noise_generator != home.generator ||
                chip.noise_output != home.output || chip.noise_period != noise_period(chip.regs)) {
                wrong.add([&](std::ostream& o) {
                    o << "R6 " << reg << ", counter " << c << ": lanes " << draws << " counter " << +chip.noise_counter
                      << " output " << +chip.noise_output << ", noise rules " << home_draws << " " << +home.counter
                      << " " << +home.output;
                });
            }
        }
    }
    // The output of a draw from every state.
    for (unsigned g = 0; g < 65536; ++g) {
        chip.regs[NOISE_PERIOD_REGISTER] = 0;
        chip.noise_counter = 0;
        chip.noise_generator = static_cast<std::uint16_t>(g);
        render::FewNoise lanes(chip);
        lanes.tick();
        lanes.finish(chip);
        if (chip.noise_output != noise_output_of(static_cast<std::uint16_t>(g))) {
            wrong.add([&](std::ostream& o) {
                o << "a draw from " << g << ": lanes " << +chip.noise_output << ", noise_output_of "
                  << +noise_output_of(static_cast<std::uint16_t>(g));
            });
        }
    }
    EXPECT_EQ("", wrong.text());
}

TEST(RuleCopies, NoiseDrawsFollowTheNoiseRules) {
    Disagreements wrong;
    const render::Blocks blocks(0, 80, 0);
    const unsigned end = blocks.start[blocks.count];
    for (unsigned reg = 0; reg < 32; ++reg) {
        for (const unsigned c : domain(0, 255, 40)) {
            for (const std::uint8_t output : {std::uint8_t{0}, std::uint8_t{0xFF}, std::uint8_t{0x0F}}) {
                ChipState chip{};
                chip.regs[NOISE_PERIOD_REGISTER] = static_cast<std::uint8_t>(reg);
                chip.noise_counter = static_cast<std::uint8_t>(c);
                const std::size_t position = (reg * 997 + c * 31) % render::NOISE_CYCLE;
                chip.noise_generator = render::NOISE_STATES[position];
                chip.noise_output = output;
                // The noise gate of a channel whose noise is switched on, after each tick.
                HomeNoise home{chip.noise_counter, chip.noise_generator, chip.noise_output};
                std::vector<bool> open;
                std::vector<std::uint16_t> generator;
                for (unsigned t = 0; t < end; ++t) {
                    home.tick(noise_period(chip.regs));
                    open.push_back(noise_gate_open(chip.regs, 0, home.output));
                    generator.push_back(home.generator);
                }
                render::NoiseDraws draws = render::plan_noise(chip, position);
                render::NoiseDraws skipped = draws;
                render::BlockWords words{};
                draws.words(blocks, words);
                for (unsigned t = 0; t < end; ++t) {
                    unsigned b = 0;
                    while (blocks.start[b + 1] <= t) ++b;
                    if (((words[b] >> (t - blocks.start[b]) & 1) != 0) != open[t]) {
                        wrong.add([&](std::ostream& o) {
                            o << "R6 " << reg << ", counter " << c << ", output " << +output << ": noise bit of tick "
                              << t << " differs from the noise rules' gate";
                        });
                        break;
                    }
                }
                for (const unsigned ticks : {1u, 37u, end}) {
                    render::NoiseDraws after = skipped;
                    after.skip_to(ticks);
                    if (render::NOISE_STATES[after.position] != generator[ticks - 1] || after.high != open[ticks - 1]) {
                        wrong.add([&](std::ostream& o) {
                            o << "R6 " << reg << ", counter " << c << ": after " << ticks << " ticks generator "
                              << render::NOISE_STATES[after.position] << ", noise rules " << generator[ticks - 1];
                        });
                    }
                }
            }
        }
    }
    EXPECT_EQ("", wrong.text());
}

// ---------------------------------------------------------------------------------------------
// Envelope.

bool same_envelope(const EnvelopeState& a, const EnvelopeState& b) {
    return a.restart_pending == b.restart_pending && a.counter == b.counter && a.step == b.step &&
           a.continues == b.continues && a.hold_amplitude == b.hold_amplitude && a.level == b.level &&
           a.alternates == b.alternates && a.amplitude == b.amplitude;
}

// The envelope tick by tick by the home's rules: the amplitude after each tick, whether it
// stepped in it, and the state after each step.
template <ChipType Chip>
struct HomeEnvelope {
    std::vector<std::uint8_t> amplitude;
    std::vector<bool> stepped;
    std::vector<EnvelopeState> after_steps;  // after 0, 1, 2, ... steps
    EnvelopeState end;

    HomeEnvelope(EnvelopeState env, unsigned period, unsigned ticks) {
        after_steps.push_back(env);
        for (unsigned t = 0; t < ticks; ++t) {
            bool steps = false;
            for (unsigned count = 0; count < ENVELOPE_COUNTS_PER_TICK<Chip>; ++count) {
                if (envelope_counts(env.counter, period)) {
                    envelope_step<Chip>(env);
                    after_steps.push_back(env);
                    steps = true;
                }
            }
            amplitude.push_back(env.amplitude);
            stepped.push_back(steps);
        }
        end = env;
    }
};

std::vector<unsigned> envelope_counters(unsigned period) {
    std::vector<unsigned> counters = domain(0, std::min(period + 2, 44u), 64);
    for (const unsigned c : {period - 2, period - 1, period, period + 1, period + 2, 300u, 65534u, 65535u}) {
        if (c < 65536) counters.push_back(c);
    }
    return counters;
}

std::vector<unsigned> envelope_periods() {
    std::vector<unsigned> periods = domain(0, 40, 64);
    for (const unsigned p : {63u, 64u, 100u, 255u, 256u, 1000u, 4095u, 65533u, 65534u, 65535u}) periods.push_back(p);
    return periods;
}

// The counts to the envelope's next step from every counter, and the counts between two steps,
// as the schedules reckon them (counts_to_step, EnvelopeSteps::plan), against envelope_counts.
TEST(RuleCopies, EnvelopeStepCountsFollowTheEnvelopeCounter) {
    constexpr std::uint32_t NEVER = ~std::uint32_t{0};
    Disagreements wrong;
    // Every period near the ends, at a stride between them.
    const unsigned edge = STRIDE > 1 ? 24 : 300;
    const unsigned gap = STRIDE > 1 ? 4099 : 251;
    std::vector<unsigned> periods;
    for (unsigned p = 0; p < 65536; p += (p < edge || p + edge > 65535 ? 1 : gap)) periods.push_back(p);
    std::vector<std::uint16_t> after(65536);
    std::vector<std::uint8_t> steps(65536);
    std::vector<std::uint32_t> to_step(65536);
    for (const unsigned period : periods) {
        for (unsigned c = 0; c < 65536; ++c) {
            auto counter = static_cast<std::uint16_t>(c);
            steps[c] = envelope_counts(counter, period) ? 1 : 0;
            after[c] = counter;
        }
        // From the top down each counter leads to the one above it, but for the wrap to 0.
        std::fill(to_step.begin(), to_step.end(), NEVER);
        for (int round = 0; round < 2; ++round) {
            for (unsigned c = 65536; c-- > 0;) {
                if (to_step[c] != NEVER) continue;
                if (steps[c] != 0) {
                    to_step[c] = 0;
                } else if (to_step[after[c]] != NEVER) {
                    to_step[c] = to_step[after[c]] + 1;
                }
            }
        }
        // After a step the counter stands at after[c] of a counter that steps.
        const std::uint16_t restarted = after[65535];
        const std::uint32_t every = to_step[restarted] == NEVER ? NEVER : to_step[restarted] + 1;
        for (unsigned c = 0; c < 65536; c += (STRIDE > 1 ? 7 : 1)) {
            EnvelopeState env{};
            env.counter = static_cast<std::uint16_t>(c);
            render::EnvelopeSteps planned;
            planned.plan(env, period, 2 * std::max(period, 1u) + 70000);
            const unsigned counts = render::counts_to_step(c, period);
            if (counts != to_step[c] || planned.first != to_step[c] || planned.period != every) {
                wrong.add([&](std::ostream& o) {
                    o << "period " << period << ", counter " << c << ": next step in " << counts << " counts (planned "
                      << planned.first << ", then every " << planned.period << "), envelope_counts " << to_step[c]
                      << ", then every " << every;
                });
            }
        }
    }
    EXPECT_EQ("", wrong.text());
}

// The envelope walked through a pass, and held, against the home's ticks.
template <ChipType Chip>
void check_pass(Disagreements& wrong, const EnvelopeState& start, unsigned period, unsigned ticks) {
    const HomeEnvelope<Chip> home(start, period, ticks);
    EnvelopeState walked = start;
    render::PassAmplitudes amplitude{};
    render::PassSteps steps{};
    render::walk_envelope<Chip>(walked, period, ticks, amplitude.data(), steps);
    for (unsigned t = 0; t < ticks; ++t) {
        const bool stepped = (steps[t / 64] >> (t % 64) & 1) != 0;
        if (amplitude[t] != home.amplitude[t] || stepped != home.stepped[t]) {
            wrong.add([&](std::ostream& o) {
                o << (Chip == ChipType::ym2149 ? "YM2149" : "AY") << " period " << period << ", counter " << start.counter
                  << ", level " << +start.level << ": walked tick " << t << " amplitude " << +amplitude[t]
                  << (stepped ? " stepped" : "") << ", home " << +home.amplitude[t] << (home.stepped[t] ? " stepped" : "");
            });
            return;
        }
    }
    EnvelopeState held = start;
    render::hold_envelope<Chip>(held, period, ticks);
    if (!same_envelope(walked, home.end) || held.counter != home.end.counter) {
        wrong.add([&](std::ostream& o) {
            o << (Chip == ChipType::ym2149 ? "YM2149" : "AY") << " period " << period << ", counter " << start.counter
              << ": after the pass counter " << walked.counter << " (held " << held.counter << ") level "
              << +walked.level << ", home " << home.end.counter << " " << +home.end.level;
        });
    }
}

TEST(RuleCopies, EnvelopeWalksFollowTheEnvelopeRules) {
    Disagreements wrong;
    for (const unsigned period : envelope_periods()) {
        for (const unsigned counter : envelope_counters(period)) {
            for (std::uint8_t shape = 0; shape < 16; ++shape) {
                if (STRIDE > 1 && shape % 4 != 3 && shape != 8 && shape != 12) continue;
                EnvelopeState ay{};
                envelope_start<ChipType::ay8910>(ay, shape);
                ay.counter = static_cast<std::uint16_t>(counter);
                EnvelopeState ym{};
                envelope_start<ChipType::ym2149>(ym, shape);
                ym.counter = static_cast<std::uint16_t>(counter);
                const unsigned ticks = period < 64 ? 700 : 300;
                check_pass<ChipType::ay8910>(wrong, ay, period, ticks);
                check_pass<ChipType::ym2149>(wrong, ym, period, ticks);
            }
        }
    }
    EXPECT_EQ("", wrong.text());
}

// The frame renderer's steps (AY-3-8910): their ticks, the states after each (from the tabled
// cycles or walked), the envelope after the range, from every shape and from states no restart
// leads to.
TEST(RuleCopies, EnvelopeStepsFollowTheEnvelopeRules) {
    Disagreements wrong;
    std::vector<EnvelopeState> starts;
    for (std::uint8_t shape = 0; shape < 16; ++shape) {
        EnvelopeState env{};
        envelope_start<ChipType::ay8910>(env, shape);
        for (unsigned m = 0; m < 40; ++m, envelope_step(env)) starts.push_back(env);
    }
    for (unsigned level = 0; level < 256; level += 5) {
        for (const std::uint8_t step : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{0xFF}}) {
            EnvelopeState env{};
            env.level = static_cast<std::uint8_t>(level);
            env.step = step;
            env.continues = level % 2 == 0 ? 0xFF : 0;
            env.alternates = level % 3 == 0 ? 0xFF : 0;
            env.hold_amplitude = static_cast<std::uint8_t>(level * 7);
            env.amplitude = level % 4 == 0 ? VOLUME_TABLE[level % 16] : static_cast<std::uint8_t>(level);
            starts.push_back(env);
        }
    }
    for (const unsigned period : envelope_periods()) {
        for (const unsigned counter : envelope_counters(period)) {
            for (std::size_t s = 0; s < starts.size(); s += (period < 8 ? 1 : 7) * (STRIDE > 1 ? 3 : 1)) {
                EnvelopeState start = starts[s];
                start.counter = static_cast<std::uint16_t>(counter);
                const unsigned ticks = period < 8 ? 600 : 250;
                const HomeEnvelope<ChipType::ay8910> home(start, period, ticks);
                render::EnvelopeSteps steps;
                steps.plan(start, period, ticks);
                const unsigned count = static_cast<unsigned>(home.after_steps.size() - 1);
                unsigned first = 0;
                while (first < ticks && !home.stepped[first]) ++first;
                bool agree = steps.count == count && (count == 0 || steps.first == first) &&
                             (count < 2 || steps.period == std::max(period, 1u));
                for (unsigned m = 0; agree && m <= count; ++m) {
                    const unsigned f = render::EnvelopeSteps::fold(m);
                    const EnvelopeState& h = home.after_steps[m];
                    agree = steps.level[f] == h.level && steps.step[f] == h.step && steps.amplitude[f] == h.amplitude;
                }
                if (agree && count > 0) {
                    const EnvelopeState& h = home.after_steps[1];
                    agree = steps.moves() == (h.level != start.level || h.step != start.step ||
                                              h.amplitude != start.amplitude);
                }
                EnvelopeState finished = start;
                steps.finish(finished, ticks);
                if (!agree || !same_envelope(finished, home.end)) {
                    wrong.add([&](std::ostream& o) {
                        o << "period " << period << ", counter " << counter << ", level " << +start.level << ", step "
                          << +start.step << ": " << steps.count << " steps from tick " << steps.first
                          << ", home " << count << " from " << first << "; after them level " << +finished.level
                          << " counter " << finished.counter << ", home " << +home.end.level << " "
                          << home.end.counter;
                    });
                }
            }
        }
    }
    EXPECT_EQ("", wrong.text());
}

// ---------------------------------------------------------------------------------------------
// Gates and levels.

// A chip whose tone periods, mixer, volumes, flip-flops and noise output are as given, with a
// noise period of 31 and an envelope of period 65535 that does not step in the next ticks.
ChipState gate_state(const std::array<unsigned, 3>& period, unsigned mixer, const std::array<unsigned, 3>& volume,
                     const std::array<std::uint8_t, 3>& flipflop, std::uint8_t noise_output, std::uint8_t amplitude) {
    ChipState chip{};
    chip_init(chip);
    for (std::size_t k = 0; k < 3; ++k) {
        chip.regs[2 * k] = static_cast<std::uint8_t>(period[k] & 0xFF);
        chip.regs[2 * k + 1] = static_cast<std::uint8_t>(period[k] >> 8);
        chip.regs[8 + k] = static_cast<std::uint8_t>(volume[k]);
        chip.tone_flipflop[k] = flipflop[k];
        chip.tone_counter[k] = 0;
    }
    chip.regs[NOISE_PERIOD_REGISTER] = 31;
    chip.regs[MIXER_REGISTER] = static_cast<std::uint8_t>(mixer);
    chip.regs[11] = 0xFF;
    chip.regs[12] = 0xFF;
    chip.noise_output = noise_output;
    chip.envelope.amplitude = amplitude;
    chip.envelope.level = 15;
    chip.envelope.step = 0xFF;
    return chip;
}

// Sample 0 of the frame renderer's short ranges (three ticks) against three ticks of chip_tick.
std::string short_range_difference(const ChipState& start) {
    ChipState plain = start;
    std::array<unsigned, 3> sums{};
    for (unsigned t = 0; t < 3; ++t) {
        chip_tick(plain);
        for (std::size_t k = 0; k < 3; ++k) sums[k] += t == 2 ? plain.channel_level[k] >> 1 : plain.channel_level[k];
    }
    unsigned left = 0;
    unsigned right = 0;
    for (std::size_t k = 0; k < 3; ++k) {
        left += left_share(mix_roles(PSG_LAYOUT)[k], sums[k]);
        right += right_share(mix_roles(PSG_LAYOUT)[k], sums[k]);
    }
    ChipState fast = start;
    FrameBuffer frame{};
    render::render_few(fast, frame, nullptr, 0, 1);
    std::ostringstream out;
    if (frame[0] != left || frame[1] != right) out << "bytes " << +frame[0] << " " << +frame[1] << ", plain " << left << " " << right << "; ";
    for (std::size_t k = 0; k < 3; ++k) {
        if (fast.channel_level[k] != plain.channel_level[k]) {
            out << "channel " << k << " level " << +fast.channel_level[k] << ", plain " << +plain.channel_level[k] << "; ";
        }
    }
    return out.str();
}

TEST(RuleCopies, ShortRangeLanesFollowTheGatesAndLevels) {
    Disagreements wrong;
    // Each channel's mixer bits, flip-flop and short period, under every noise output.
    for (unsigned noise_output = 0; noise_output < 256; noise_output += (STRIDE > 1 ? 17 : 1)) {
        for (unsigned combo = 0; combo < 2048; combo += 3) {
            std::array<unsigned, 3> period{};
            unsigned mixer = 0;
            std::array<std::uint8_t, 3> flipflop{};
            for (std::size_t k = 0; k < 3; ++k) {
                const unsigned mine = (combo + k) % 2048;
                mixer |= (mine & 1) << k | (mine >> 1 & 1) << (3 + k);
                period[k] = (mine >> 2 & 1) != 0 ? 3 : 4095;
                flipflop[k] = static_cast<std::uint8_t>(mine >> 3);
            }
            const ChipState chip = gate_state(period, mixer, {15, 12, 16}, flipflop,
                                              static_cast<std::uint8_t>(noise_output), 200);
            const std::string diff = short_range_difference(chip);
            if (!diff.empty()) {
                wrong.add([&](std::ostream& o) { o << "mixer " << mixer << ", noise output " << noise_output << ": " << diff; });
            }
        }
    }
    // Every volume under every amplitude of the envelope, at a short period and not.
    for (unsigned amplitude = 0; amplitude < 256; ++amplitude) {
        for (unsigned volume = 0; volume < 32; volume += 3) {
            for (const unsigned period : {3u, 4095u}) {
                const ChipState chip = gate_state({period, 4095, period}, 0x3F, {volume, (volume + 1) % 32, (volume + 2) % 32},
                                                  {0, 0, 0}, 0, static_cast<std::uint8_t>(amplitude));
                const std::string diff = short_range_difference(chip);
                if (!diff.empty()) {
                    wrong.add([&](std::ostream& o) { o << "volume " << volume << ", amplitude " << amplitude << ": " << diff; });
                }
            }
        }
    }
    EXPECT_EQ("", wrong.text());
}

// The schedules' channels (plan_channel, build_gates): each channel's level after each tick of a
// range, as its gate bit times its level, against chip_tick.
TEST(RuleCopies, ScheduledGatesFollowTheGatesAndLevels) {
    Disagreements wrong;
    const render::Blocks blocks(0, 40, 0);
    const unsigned end = blocks.start[blocks.count];
    constexpr std::array<std::array<unsigned, 3>, 4> PERIODS = {{{0, 5, 100}, {4, 7, 6}, {5, 3, 4095}, {101, 0, 9}}};
    for (unsigned mixer = 0; mixer < 64; ++mixer) {
        for (unsigned volume = 0; volume < 32; volume += (STRIDE > 1 ? 5 : 1)) {
            for (const unsigned noise_period : {0u, 6u, 31u}) {
                for (unsigned start = 0; start < 4; ++start) {
                    const std::array<unsigned, 3>& period = PERIODS[(mixer + volume + start) % 4];
                    const auto flipflop = static_cast<std::uint8_t>(start % 2 == 0 ? 0 : 0xFF);
                    ChipState chip = gate_state(period, mixer, {volume, (volume + 7) % 32, (volume + 17) % 32},
                                                {flipflop, static_cast<std::uint8_t>(~flipflop), flipflop},
                                                start < 2 ? 0 : 0xFF, 77);
                    chip.regs[NOISE_PERIOD_REGISTER] = static_cast<std::uint8_t>(noise_period);
                    std::array<render::ChannelPlan, 3> channels;
                    for (std::size_t k = 0; k < 3; ++k) channels[k] = render::plan_channel(chip, k, false);
                    render::NoiseDraws noise = render::plan_noise(chip, render::NOISE_POSITIONS[chip.noise_generator] - 1u);
                    render::GateWords gates{};
                    render::build_gates(blocks, channels, noise, gates);
                    ChipState plain = chip;
                    for (unsigned t = 0; t < end; ++t) {
                        chip_tick(plain);
                        unsigned b = 0;
                        while (blocks.start[b + 1] <= t) ++b;
                        for (std::size_t k = 0; k < 3; ++k) {
                            const bool open = (gates[k][b] >> (t - blocks.start[b]) & 1) != 0;
                            const unsigned level = open && channels[k].gate != render::Gate::Silent ? channels[k].level : 0;
                            if (level != plain.channel_level[k]) {
                                wrong.add([&](std::ostream& o) {
                                    o << "mixer " << mixer << ", volume " << volume << ", noise period " << noise_period
                                      << ", channel " << k << " (period " << period[k] << "), tick " << t << ": level "
                                      << level << ", chip_tick " << +plain.channel_level[k];
                                });
                                t = end;
                                break;
                            }
                        }
                    }
                }
            }
        }
    }
    EXPECT_EQ("", wrong.text());
}

}  // namespace
}  // namespace tonemill
