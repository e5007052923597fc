// SPDX-FileCopyrightText: 2026 The to10 authors
// SPDX-License-Identifier: MIT
// Black-box tests: each starts the built to10 with chosen arguments,
// environment and descriptors, and checks what it wrote and how it ended.

#include "harness.h"

#include <gtest/gtest.h>

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace harness;

// The usual start: expected text on standard output, nothing on standard
// error, status 0.
void expectSuccess(const Outcome& o)
{
    EXPECT_EQ(o.out, expected());
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.status, 0) << o;
    EXPECT_EQ(o.signal, 0) << o;
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        result.push_back(line);
    }
    return result;
}

TEST(Fixture, IsTheHundredLinesOfText)
{
    const std::string& text = expected();
    ASSERT_EQ(text.size(), 886U);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\r'), std::string::npos);
    const std::vector<std::string> all = lines(text);
    ASSERT_EQ(all.size(), 100U);
    EXPECT_EQ(all[0], "to-10 1");
    EXPECT_EQ(all[8], "to-10 9");
    EXPECT_EQ(all[9], "to-10 10");
    EXPECT_EQ(all[98], "to-10 99");
    EXPECT_EQ(all[99], "end");
}

// --- standard output on each kind of file

enum class Sink { Pipe, RegularFile, Terminal };

// Runs with standard output on `sink` and returns what reached it.
Outcome runWithStdoutOn(Sink sink)
{
    Launch launch;
    switch (sink) {
    case Sink::Pipe:
        return run(launch);
    case Sink::RegularFile: {
        std::string path = ::testing::TempDir() + "to10-out-XXXXXX";
        Fd file(mkstemp(path.data()));
        unlink(path.c_str());
        launch.out = file.get();
        Outcome o = run(launch);
        lseek(file.get(), 0, SEEK_SET);
        o.out = readAll(file.get());
        return o;
    }
    case Sink::Terminal: {
        Terminal t = openTerminal();
        launch.out = t.slave.get();
        Outcome o = run(launch);
        t.slave.reset();
        o.out = readAll(t.master.get());
        return o;
    }
    }
    return {};
}

class StdoutOn : public ::testing::TestWithParam<Sink> {};

TEST_P(StdoutOn, GetsTheWholeTextAndStatusZero)
{
    expectSuccess(runWithStdoutOn(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Sinks, StdoutOn,
                         ::testing::Values(Sink::Pipe, Sink::RegularFile, Sink::Terminal),
                         [](const auto& info) {
                             switch (info.param) {
                             case Sink::Pipe:
                                 return "Pipe";
                             case Sink::RegularFile:
                                 return "RegularFile";
                             case Sink::Terminal:
                                 return "Terminal";
                             }
                             return "Unknown";
                         });

// --- what the program is started with changes nothing

struct StartCase {
    // cppcheck-suppress unusedStructMember ; read by nameOf()
    const char* name;
    // cppcheck-suppress unusedStructMember ; read through GetParam(), which cppcheck misses
    Launch launch;
};

// Names each case of a table after its `name` member.
template <typename Case> std::string nameOf(const ::testing::TestParamInfo<Case>& info)
{
    return info.param.name;
}

Launch withArgv(std::vector<std::string> argv)
{
    Launch l;
    l.argv = std::move(argv);
    return l;
}

Launch withEnv(std::vector<std::string> env)
{
    Launch l;
    l.env = std::move(env);
    return l;
}

std::vector<std::string> manyVariables(int count)
{
    std::vector<std::string> env;
    for (int i = 0; i < count; ++i) {
        env.push_back("TO10_TEST_VAR_" + std::to_string(i) + "=value " + std::to_string(i));
    }
    return env;
}

class StartedWith : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartedWith, WritesTheSameTextAndStatusZero)
{
    if (emulated() && GetParam().launch.argv.empty()) {
        GTEST_SKIP() << "an emulator cannot start a program with no arguments at all (argc == 0)";
    }
    expectSuccess(run(GetParam().launch));
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, StartedWith,
    ::testing::Values(StartCase{"None", withArgv({"to10"})},
                      StartCase{"NotEvenArgv0", withArgv({})},
                      StartCase{"Several", withArgv({"to10", "one", "two", "3", "to-10 4"})},
                      StartCase{"EmptyStrings", withArgv({"to10", "", "", ""})},
                      StartCase{"OptionLike", withArgv({"to10", "--help", "-h", "--version", "-"})},
                      StartCase{"InvalidUtf8",
                                withArgv({"to10", "\xff\xfe", "\xc3\x28", "\xed\xa0\x80"})},
                      StartCase{"OneOf100000Bytes", withArgv({"to10", std::string(100000, 'x')})}),
    nameOf<StartCase>);

INSTANTIATE_TEST_SUITE_P(
    Environment, StartedWith,
    ::testing::Values(StartCase{"Empty", withEnv({})},
                      StartCase{"ThousandsOfVariables", withEnv(manyVariables(5000))},
                      StartCase{"GroupingLocale", withEnv({"LANG=de_DE.UTF-8", "LC_ALL=de_DE.UTF-8",
                                                           "LC_NUMERIC=de_DE.UTF-8"})}),
    nameOf<StartCase>);

Launch withStdin(int in)
{
    Launch l;
    l.in = in;
    return l;
}

INSTANTIATE_TEST_SUITE_P(StandardInput, StartedWith,
                         ::testing::Values(StartCase{"Closed", withStdin(kClosed)},
                                           StartCase{"DevNull", withStdin(kDevNull)}),
                         nameOf<StartCase>);

TEST(StandardInput, PipeWithDataIsLeftUnread)
{
    Pipe p = makePipe();
    const std::string data = "to-10 0\nnot for to10\n";
    ASSERT_EQ(write(p.write.get(), data.data(), data.size()), static_cast<ssize_t>(data.size()));
    Launch launch;
    launch.in = p.read.get();
    expectSuccess(run(launch));
    p.write.reset();
    EXPECT_EQ(readAll(p.read.get()), data);
}

// --- write failures

enum class BadOut { DevFull, Closed, PipeWithoutReader };

struct FailureCase {
    // cppcheck-suppress unusedStructMember ; read by nameOf()
    const char* name;
    BadOut out;
    bool ignoreSigpipe;
    bool stderrClosed;
    const char* diagnostic;
};

Outcome runWithStdoutOn(BadOut out, bool ignoreSigpipe, bool stderrClosed)
{
    Launch launch;
    launch.ignoreSigpipe = ignoreSigpipe;
    launch.err = stderrClosed ? kClosed : kCapture;
    Fd target;
    switch (out) {
    case BadOut::DevFull:
        target = openPath("/dev/full", O_WRONLY);
        launch.out = target.get();
        break;
    case BadOut::Closed:
        launch.out = kClosed;
        break;
    case BadOut::PipeWithoutReader: {
        Pipe p = makePipe();
        target = std::move(p.write);
        launch.out = target.get();
        break;  // p.read closes here: no reader is left
    }
    }
    return run(launch);
}

class FailingStdout : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailingStdout, IsReportedOnceWithStatusOne)
{
    const FailureCase& c = GetParam();
    const Outcome o = runWithStdoutOn(c.out, c.ignoreSigpipe, c.stderrClosed);
    EXPECT_EQ(o.err, c.diagnostic);
    EXPECT_EQ(o.status, 1) << o;
    EXPECT_EQ(o.signal, 0) << o;
}

INSTANTIATE_TEST_SUITE_P(
    WriteErrors, FailingStdout,
    ::testing::Values(FailureCase{"DevFull", BadOut::DevFull, false, false,
                                  "to10: write error: No space left on device\n"},
                      FailureCase{"Closed", BadOut::Closed, false, false,
                                  "to10: write error: Bad file descriptor\n"},
                      FailureCase{"PipeWithoutReaderSigpipeIgnored", BadOut::PipeWithoutReader,
                                  true, false, "to10: write error: Broken pipe\n"},
                      FailureCase{"DevFullAndStderrClosed", BadOut::DevFull, false, true, ""},
                      FailureCase{"ClosedAndStderrClosed", BadOut::Closed, false, true, ""}),
    nameOf<FailureCase>);

TEST(WriteErrors, PipeWithoutReaderEndsBySigpipeWhenItIsDefault)
{
    const Outcome o = runWithStdoutOn(BadOut::PipeWithoutReader, false, false);
    EXPECT_EQ(o.signal, SIGPIPE) << o;
    EXPECT_EQ(o.err, "");
}

// A write that fails before the last one, which works: the final flush
// succeeds, and only the stream's error state tells that text was lost.
TEST(WriteErrors, EarlierFailedWriteIsReportedThoughTheLastOneWorks)
{
    // On a terminal standard output is line-buffered, so each line is a
    // write of its own and the first can fail alone.
    Terminal t = openTerminal();
    std::string why;
    Launch launch;
    launch.wrapper = failFirstWriteOn(t.slavePath, why);
    if (launch.wrapper.empty()) {
        GTEST_SKIP() << why;
    }
    launch.out = t.slave.get();
    const Outcome o = run(launch);
    t.slave.reset();
    EXPECT_EQ(o.err, "to10: write error\n");
    EXPECT_EQ(o.status, 1) << o;
    EXPECT_EQ(readAll(t.master.get()), expected().substr(expected().find('\n') + 1))
        << "all but the first line should have been written";
}

// --- the executable itself

TEST(Executable, IsStaticForTheTargetMachine)
{
    const Target& t = target();
    ASSERT_NE(t.machine, 0) << "the test program was given no --to10-machine";
    const ElfFacts elf = readElf(t.exe.c_str());
    // MIPS shares one machine number: the class tells mipsel from mips64el,
    // the byte order mips from mipsel.
    EXPECT_EQ(elf.machine, t.machine) << "built for another machine";
    EXPECT_EQ(elf.is64 ? 64 : 32, t.elfClass) << "built for another ELF class";
    EXPECT_EQ(elf.bigEndian, t.bigEndian) << "built for another byte order";
    EXPECT_FALSE(elf.hasInterpreter) << "asks for a program interpreter";
    EXPECT_FALSE(elf.needsLibrary) << "needs a shared library";
}

// The kernel maps load segments in whole pages, of up to 64 KiB on aarch64,
// MIPS and ppc64el: each segment must lie at the same place in a page of the
// file as in one of memory, and no two may share a page.
TEST(Executable, LoadsOnTheLargestPagesOfItsMachine)
{
    const std::uint64_t page = target().largestPage;
    ASSERT_NE(page, 0U) << "the test program was given no --to10-largest-page";
    const ElfFacts elf = readElf(target().exe.c_str());
    ASSERT_FALSE(elf.loads.empty());
    for (size_t i = 0; i < elf.loads.size(); ++i) {
        const Segment& s = elf.loads[i];
        EXPECT_GE(s.align, page) << "segment " << i;
        EXPECT_EQ(s.offset % page, s.vaddr % page) << "segment " << i;
        if (i > 0) {
            const Segment& before = elf.loads[i - 1];
            EXPECT_LT((before.vaddr + before.memsz - 1) / page, s.vaddr / page)
                << "segments " << i - 1 << " and " << i << " share a page";
        }
    }
}

}  // namespace
