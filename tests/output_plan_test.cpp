// The plan of a run's outputs: what each output is, and the verdicts that refuse a run before
// anything is touched.
#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "files/output_plan.hpp"
#include "test_support.hpp"

namespace tonemill::test {
namespace {

struct stat stat_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(0, ::stat(path.c_str(), &st)) << path;
    return st;
}

PlanResult plan(const std::string& name, bool stems, const PlanContext& context, OutputPlan& out) {
    return plan_outputs(name, stems, context, out);
}

TEST(OutputPlan, ARegularOutputIsWrittenBesideTheFileItReplaces) {
    TempDir dir;
    write_file(dir.file("old.wav"), to_bytes("RIFF older"));
    ASSERT_EQ(0, ::chmod(dir.file("old.wav").c_str(), 0604));
    ASSERT_EQ(0, ::symlink("old.wav", dir.file("link.wav").c_str()));
    struct Case {
        const char* name;
        const char* final_name;  // in dir
        bool exists;
        mode_t mode;
    };
    const Case cases[] = {
        {"new.wav", "new.wav", false, 0640},  // 0666 less the umask
        {"old.wav", "old.wav", true, 0604},   // keeps its permission bits
        {"link.wav", "old.wav", true, 0604},  // the link's target is replaced, the link stays
    };
    for (const auto& c : cases) {
        OutputPlan out;
        const PlanResult result = plan(dir.file(c.name), false, {.umask = 027}, out);
        EXPECT_EQ(PlanVerdict::Ready, result.verdict) << c.name;
        ASSERT_EQ(1U, out.count);
        const PlannedOutput& p = out.outputs[0];
        EXPECT_EQ(OutputKind::Replaced, p.kind) << c.name;
        EXPECT_EQ(dir.file(c.name), p.name);
        EXPECT_EQ(dir.file(c.final_name), p.final_path) << c.name;
        EXPECT_EQ(dir.path() + "/", p.directory) << c.name;
        EXPECT_EQ(c.exists, p.exists) << c.name;
        EXPECT_EQ(c.mode, p.mode) << c.name;
    }
    EXPECT_EQ((std::vector<std::string>{"link.wav", "old.wav"}), list_dir(dir.path()));
}

TEST(OutputPlan, StemsAddTheThreeChannelFiles) {
    TempDir dir;
    OutputPlan out;
    ASSERT_EQ(PlanVerdict::Ready, plan(dir.file("mix.wav"), true, {}, out).verdict);
    ASSERT_EQ(4U, out.count);
    EXPECT_EQ(dir.file("mix.wav"), out.outputs[0].name);
    EXPECT_EQ(dir.file("mix-a.wav"), out.outputs[1].name);
    EXPECT_EQ(dir.file("mix-c.wav"), out.outputs[3].final_path);
}

// A .ay song's beeper file comes after the channel files, checked as they are, and only with them.
TEST(OutputPlan, TheBeepersFileComesAfterTheChannelFiles) {
    TempDir dir;
    OutputPlan out;
    ASSERT_EQ(PlanVerdict::Ready, plan_outputs(dir.file("mix.wav"), true, {}, out, true).verdict);
    ASSERT_EQ(5U, out.count);
    EXPECT_EQ(dir.file("mix-c.wav"), out.outputs[3].name);
    EXPECT_EQ(dir.file("mix-beeper.wav"), out.outputs[4].name);
    ASSERT_EQ(PlanVerdict::Ready, plan_outputs(dir.file("mix.wav"), false, {}, out, true).verdict);
    EXPECT_EQ(1U, out.count);
    ASSERT_EQ(0, ::symlink("b.wav", dir.file("b-beeper.wav").c_str()));
    const PlanResult twice = plan_outputs(dir.file("b.wav"), true, {}, out, true);
    EXPECT_EQ(PlanVerdict::SameFileTwice, twice.verdict);
    EXPECT_EQ(4U, twice.output);
    EXPECT_EQ(0U, twice.other);
}

TEST(OutputPlan, DevicesAndStandardOutputAreWrittenInPlace) {
    OutputPlan out;
    ASSERT_EQ(PlanVerdict::Ready, plan("/dev/null", false, {}, out).verdict);
    EXPECT_EQ(OutputKind::InPlace, out.outputs[0].kind);
    EXPECT_FALSE(out.outputs[0].exists);

    // Descriptor 1 closed at start: never planned over whatever took its place. The check comes
    // before the terminal's, so the case holds wherever the tests run.
    for (const char* name : {"-", "/dev/stdout", "/dev/fd/1"}) {
        const PlanResult result = plan(name, false, {.closed_at_start = 2}, out);
        EXPECT_EQ(PlanVerdict::Unusable, result.verdict) << name;
        EXPECT_EQ(EBADF, result.error) << name;
        const bool dash = std::string(name) == "-";
        // Descriptor 1 by any name is standard output, written in place as "-" is.
        EXPECT_EQ(OutputKind::StandardOutput, out.outputs[0].kind) << name;
        EXPECT_EQ(dash ? "standard output" : name, out.outputs[0].name);
    }
}

TEST(OutputPlan, VerdictsThatRefuseTheRun) {
    TempDir dir;
    write_file(dir.file("in.psg"), standard_psg({0xFF}));
    write_file(dir.file("other.psg"), standard_psg({0xFF}));
    write_file(dir.file("standard.wav"), to_bytes("PSG\x1A"));
    write_file(dir.file("extended.wav"), to_bytes("EPSG\x1A"));
    write_file(dir.file("near.wav"), to_bytes("EPSG"));
    ASSERT_EQ(0, ::mkdir(dir.file("folder.wav").c_str(), 0755));
    ASSERT_EQ(0, ::mkdir(dir.file("m-b.wav").c_str(), 0755));
    // A channel file that is the mix, through a link: one file twice, even before it exists.
    ASSERT_EQ(0, ::symlink("s.wav", dir.file("s-c.wav").c_str()));
    const struct stat input = stat_of(dir.file("in.psg"));
    const struct stat other = stat_of(dir.file("other.psg"));
    const FileId others[] = {{other.st_dev, other.st_ino}};
    const PlanContext context{.input = &input, .other_inputs = others};
    struct Case {
        const char* name;
        bool stems;
        PlanVerdict verdict;
        std::size_t output;
        std::size_t other;
        int error;
    };
    const Case cases[] = {
        {"in.psg", false, PlanVerdict::ReplacesInput, 0, 0, 0},
        {"other.psg", false, PlanVerdict::ReplacesInput, 0, 0, 0},
        {"standard.wav", false, PlanVerdict::ReplacesRecording, 0, 0, 0},
        {"extended.wav", false, PlanVerdict::ReplacesRecording, 0, 0, 0},
        {"near.wav", false, PlanVerdict::Ready, 0, 0, 0},  // no full signature: an ordinary file
        {"folder.wav", false, PlanVerdict::Unusable, 0, 0, EISDIR},
        {"m.wav", true, PlanVerdict::Unusable, 2, 0, EISDIR},
        {"s.wav", true, PlanVerdict::SameFileTwice, 3, 0, 0},
    };
    for (const auto& c : cases) {
        OutputPlan out;
        const PlanResult result = plan(dir.file(c.name), c.stems, context, out);
        EXPECT_EQ(c.verdict, result.verdict) << c.name;
        EXPECT_EQ(c.output, result.output) << c.name;
        EXPECT_EQ(c.other, result.other) << c.name;
        EXPECT_EQ(c.error, result.error) << c.name;
    }
    // Planning touches nothing.
    EXPECT_EQ(to_bytes("PSG\x1A"), read_file(dir.file("standard.wav")));
    EXPECT_EQ(8U, list_dir(dir.path()).size());
}

TEST(OutputPlan, ReplacingTheInputComesBeforeEveryOtherVerdict) {
    // The input is also a recording, and the channel files would collide: the user hears of
    // the input first.
    TempDir dir;
    write_file(dir.file("in.psg"), standard_psg({0xFF}));
    ASSERT_EQ(0, ::symlink("in.psg", dir.file("in-a.psg").c_str()));
    const struct stat input = stat_of(dir.file("in.psg"));
    OutputPlan out;
    const PlanResult result = plan(dir.file("in.psg"), true, {.input = &input}, out);
    EXPECT_EQ(PlanVerdict::ReplacesInput, result.verdict);
    EXPECT_EQ(0U, result.output);
}

}  // namespace
}  // namespace tonemill::test
