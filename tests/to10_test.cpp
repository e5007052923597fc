// Black-box tests: each starts the built to10 with chosen arguments,
// environment and descriptors, and checks what it wrote and how it ended.

#include <gtest/gtest.h>

#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// An owned descriptor. It is always moved to 3 or above, close-on-exec, so
// that it cannot collide with the child's 0 to 2, even when the test process
// was started with those closed and pipe() or open() hands them out.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd)
    {
        if (fd < 0) {
            ADD_FAILURE() << "descriptor: " << std::strerror(errno);
            return;
        }
        fd_ = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        if (fd_ < 0) {
            ADD_FAILURE() << "F_DUPFD_CLOEXEC: " << std::strerror(errno);
        }
        close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        reset();
        fd_ = std::exchange(other.fd_, -1);
        return *this;
    }
    ~Fd() { reset(); }

    [[nodiscard]] int get() const { return fd_; }
    void reset()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Fd read;
    Fd write;
};

Pipe makePipe()
{
    std::array<int, 2> ends{-1, -1};
    if (pipe(ends.data()) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
    }
    return {Fd(ends[0]), Fd(ends[1])};
}

Fd openPath(const char* path, int flags)
{
    return Fd(open(path, flags | O_CLOEXEC));
}

// Reads until end of file, or until the error that ends a terminal master
// once its slave side is gone (EIO).
std::string readAll(int fd)
{
    std::string bytes;
    std::array<char, 4096> buf{};
    for (;;) {
        const ssize_t n = read(fd, buf.data(), buf.size());
        if (n > 0) {
            bytes.append(buf.data(), static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            if (n < 0 && errno != EIO) {
                ADD_FAILURE() << "read: " << std::strerror(errno);
            }
            return bytes;
        }
    }
}

std::string readFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::string& expected()
{
    static const std::string text = readFile(TO10_EXPECTED);
    return text;
}

// What one of the child's descriptors 0 to 2 is. Any value >= 0 is a
// descriptor of the test's own, passed on as it is.
constexpr int kCapture = -1;  // a pipe whose bytes the run returns
constexpr int kClosed = -2;   // closed in the child
constexpr int kDevNull = -3;  // /dev/null

struct Launch {
    std::vector<std::string> argv{"to10"};  // argv[0] included
    std::vector<std::string> env{"PATH=/usr/bin:/bin"};
    int in = kDevNull;  // anything but kCapture
    int out = kCapture;
    int err = kCapture;
    bool ignoreSigpipe = false;
};

struct Outcome {
    std::string out;  // standard output, when captured
    std::string err;  // standard error, when captured
    int status = -1;  // exit status, or -1 when ended by a signal
    int signal = 0;   // the signal that ended it, or 0
};

std::ostream& operator<<(std::ostream& os, const Outcome& o)
{
    return os << "{status " << o.status << ", signal " << o.signal << ", " << o.out.size()
              << " bytes out, err \"" << o.err << "\"}";
}

std::vector<char*> cStrings(const std::vector<std::string>& strings)
{
    std::vector<char*> ptrs(strings.size() + 1, nullptr);
    // posix_spawn takes char* but never writes through them.
    std::transform(strings.begin(), strings.end(), ptrs.begin(),
                   [](const std::string& s) { return const_cast<char*>(s.c_str()); });
    return ptrs;
}

// Starts to10 as `launch` describes, waits for it and returns what it did.
Outcome run(const Launch& launch)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::vector<Fd> childEnds;  // closed here once the child has them
    Fd outPipe;
    Fd errPipe;

    auto arrange = [&](int target, int how, Fd& capture) {
        switch (how) {
        case kCapture: {
            Pipe p = makePipe();
            posix_spawn_file_actions_adddup2(&actions, p.write.get(), target);
            capture = std::move(p.read);
            childEnds.push_back(std::move(p.write));
            break;
        }
        case kClosed:
            posix_spawn_file_actions_addclose(&actions, target);
            break;
        case kDevNull:
            posix_spawn_file_actions_addopen(&actions, target, "/dev/null",
                                             target == 0 ? O_RDONLY : O_WRONLY, 0);
            break;
        default:
            posix_spawn_file_actions_adddup2(&actions, how, target);
            break;
        }
    };
    Fd notCaptured;
    arrange(0, launch.in, notCaptured);
    arrange(1, launch.out, outPipe);
    arrange(2, launch.err, errPipe);

    // Set every disposition and the mask the child starts with, rather than
    // pass on whatever this process inherited: an ignored or blocked SIGPIPE
    // turns the signal into EPIPE.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t toDefault;
    sigemptyset(&toDefault);
    struct sigaction saved {};
    if (launch.ignoreSigpipe) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &saved);
    } else {
        sigaddset(&toDefault, SIGPIPE);
    }
    posix_spawnattr_setsigdefault(&attr, &toDefault);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv = cStrings(launch.argv);
    std::vector<char*> envp = cStrings(launch.env);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, TO10_EXE, &actions, &attr, argv.data(), envp.data());
    if (launch.ignoreSigpipe) {
        sigaction(SIGPIPE, &saved, nullptr);
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    childEnds.clear();
    Outcome outcome;
    if (spawned != 0) {
        ADD_FAILURE() << "posix_spawn " << TO10_EXE << ": " << std::strerror(spawned);
        return outcome;
    }

    // Drain both pipes together, so that neither can fill and stall the child.
    std::array<std::pair<Fd*, std::string*>, 2> streams{
        {{&outPipe, &outcome.out}, {&errPipe, &outcome.err}}};
    for (;;) {
        std::array<pollfd, 2> fds{};
        for (size_t i = 0; i < streams.size(); ++i) {
            fds.at(i) = {streams.at(i).first->get(), POLLIN, 0};
        }
        if (fds[0].fd < 0 && fds[1].fd < 0) {
            break;
        }
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            ADD_FAILURE() << "poll: " << std::strerror(errno);
            break;
        }
        for (size_t i = 0; i < streams.size(); ++i) {
            if (fds.at(i).revents == 0) {
                continue;
            }
            std::array<char, 4096> buf{};
            const ssize_t n = read(fds.at(i).fd, buf.data(), buf.size());
            if (n > 0) {
                streams.at(i).second->append(buf.data(), static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                streams.at(i).first->reset();
            }
        }
    }

    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0) {
        if (errno != EINTR) {
            ADD_FAILURE() << "waitpid: " << std::strerror(errno);
            return outcome;
        }
    }
    if (WIFEXITED(wstatus)) {
        outcome.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        outcome.signal = WTERMSIG(wstatus);
    }
    return outcome;
}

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
        int master = -1;
        int slave = -1;
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "openpty: " << std::strerror(errno);
            return {};
        }
        Fd m(master);
        Fd s(slave);
        // Raw, so that the line discipline passes LF through as it is.
        termios mode{};
        tcgetattr(s.get(), &mode);
        cfmakeraw(&mode);
        tcsetattr(s.get(), TCSANOW, &mode);
        launch.out = s.get();
        Outcome o = run(launch);
        s.reset();
        o.out = readAll(m.get());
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

// --- the executable itself

TEST(Executable, IsStaticWithNoInterpreterOrNeededLibrary)
{
    const std::string image = readFile(TO10_EXE);
    Elf64_Ehdr header{};
    ASSERT_GE(image.size(), sizeof header);
    std::memcpy(&header, image.data(), sizeof header);
    ASSERT_EQ(std::memcmp(header.e_ident, ELFMAG, SELFMAG), 0) << "not an ELF file";
    ASSERT_EQ(header.e_ident[EI_CLASS], ELFCLASS64);
    ASSERT_EQ(header.e_phentsize, sizeof(Elf64_Phdr));
    ASSERT_LE(header.e_phoff + header.e_phnum * sizeof(Elf64_Phdr), image.size());

    for (size_t i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment{};
        std::memcpy(&segment, image.data() + header.e_phoff + i * sizeof segment, sizeof segment);
        EXPECT_NE(segment.p_type, PT_INTERP) << "asks for a program interpreter";
        if (segment.p_type != PT_DYNAMIC) {
            continue;
        }
        ASSERT_LE(segment.p_offset + segment.p_filesz, image.size());
        for (size_t at = 0; at + sizeof(Elf64_Dyn) <= segment.p_filesz; at += sizeof(Elf64_Dyn)) {
            Elf64_Dyn entry{};
            std::memcpy(&entry, image.data() + segment.p_offset + at, sizeof entry);
            if (entry.d_tag == DT_NULL) {
                break;
            }
            EXPECT_NE(entry.d_tag, DT_NEEDED) << "needs a shared library";
        }
    }
}

}  // namespace
