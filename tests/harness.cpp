// SPDX-FileCopyrightText: 2026 The to10 authors
// SPDX-License-Identifier: MIT
#include "harness.h"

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
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>

namespace harness {

// Takes ownership of `fd`, whose number is closed here whether or not the duplicate could be made.
// After a failure the object is empty and the running test is marked failed, but the caller
// carries on.
Fd::Fd(int fd)
{
    // Callers pass the result of open() or mkstemp() straight in, so errno still holds that call's
    // reason.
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

Fd& Fd::operator=(Fd&& other) noexcept
{
    // The descriptor held until now has to be closed before fd_ is overwritten, or nothing would
    // be left to close it.
    reset();
    fd_ = std::exchange(other.fd_, -1);
    return *this;
}

void Fd::reset()
{
    if (fd_ >= 0) {
        close(fd_);
    }
    // Forgetting the number makes a second reset() or the destructor harmless: by then the system
    // may have given the same number to another file.
    fd_ = -1;
}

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

Terminal openTerminal()
{
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "openpty: " << std::strerror(errno);
        return {};
    }
    Terminal t{Fd(master), Fd(slave), {}};
    std::array<char, 256> name{};
    if (ttyname_r(t.slave.get(), name.data(), name.size()) != 0) {
        ADD_FAILURE() << "ttyname_r: " << std::strerror(errno);
    }
    t.slavePath = name.data();
    // cfmakeraw only changes flags in a termios that is already filled, so the current settings
    // are fetched first. This is done on the slave before any child has it, so no output passes
    // under the old mode.
    termios mode{};
    tcgetattr(t.slave.get(), &mode);
    cfmakeraw(&mode);
    tcsetattr(t.slave.get(), TCSANOW, &mode);
    return t;
}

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
            // End of file and EIO end the loop quietly. Another error fails the test, yet the
            // bytes read so far are still returned for comparison.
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
    // If the file could not be opened, the iterator is at its end at once and the result is an
    // empty string, next to the failed expectation.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::string& expected()
{
    // Read on the first call and kept for the whole run, so a failure to open the file is recorded
    // only in the test that asked first; later ones compare with an empty text.
    static const std::string text = readFile(TO10_EXPECTED);
    return text;
}

std::ostream& operator<<(std::ostream& os, const Outcome& o)
{
    return os << "{status " << o.status << ", signal " << o.signal << ", " << o.out.size()
              << " bytes out, err \"" << o.err << "\"}";
}

namespace {

// The one Target of the process. configure() fills it through this reference, and target() hands
// it out as const.
Target& mutableTarget()
{
    static Target t;
    return t;
}

// The machines the suite knows, by the names <elf.h> gives them.
bool machineNamed(const std::string& name, std::uint16_t& machine)
{
    static const std::array<std::pair<const char*, std::uint16_t>, 8> machines{{
        {"EM_X86_64", EM_X86_64},
        {"EM_AARCH64", EM_AARCH64},
        {"EM_ARM", EM_ARM},
        {"EM_386", EM_386},
        {"EM_S390", EM_S390},
        {"EM_MIPS", EM_MIPS},
        {"EM_PPC64", EM_PPC64},
        {"EM_RISCV", EM_RISCV},
    }};
    for (const auto& [n, m] : machines) {
        if (name == n) {
            machine = m;
            return true;
        }
    }
    return false;
}

// Only digits are let through, because stoull would also take leading blanks and a sign. At 18
// digits the largest value is 10^18 - 1, below the 64-bit limit of about 1.8 * 10^19, so stoull
// cannot throw for overflow.
bool unsignedNamed(const std::string& text, std::uint64_t& value)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        text.size() > 18) {
        return false;
    }
    value = std::stoull(text);
    return true;
}

}  // namespace

const Target& target()
{
    return mutableTarget();
}

// Has to run after InitGoogleTest, which removes gtest's own options; one left in place would be
// an unknown argument here. Values are stored as they are read, so a false return leaves the
// earlier options set, and of a repeated option the last one counts.
bool configure(int argc, char** argv, std::string& error)
{
    Target& t = mutableTarget();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Splits at the first '=', so "--to10-exe=/a=b" gives the value "/a=b". Without one, the
        // whole argument becomes the name and `ok` starts false: a known option is then reported
        // as unreadable, another as unknown. An empty value after '=' is accepted for the exe and
        // the emulator.
        const std::string::size_type eq = arg.find('=');
        const std::string name = arg.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : arg.substr(eq + 1);
        std::uint64_t number = 0;
        bool ok = eq != std::string::npos;
        if (name == "--to10-exe") {
            t.exe = value;
        } else if (name == "--to10-emulator") {
            t.emulator = value;
        } else if (name == "--to10-machine") {
            ok = ok && machineNamed(value, t.machine);
        } else if (name == "--to10-elf-class") {
            ok = ok && (value == "32" || value == "64");
            // stoi throws on text that is not a number, so it is called only once the value is
            // known to be 32 or 64.
            t.elfClass = ok ? std::stoi(value) : 0;
        } else if (name == "--to10-byte-order") {
            ok = ok && (value == "little" || value == "big");
            t.bigEndian = value == "big";
        } else if (name == "--to10-largest-page") {
            ok = ok && unsignedNamed(value, number);
            t.largestPage = number;
        } else {
            error = "unknown argument " + arg;
            return false;
        }
        if (!ok) {
            error = "cannot read " + arg;
            return false;
        }
    }
    return true;
}

bool emulated()
{
    return !target().emulator.empty();
}

namespace {

// The extra element stays null and ends the list as posix_spawn expects; for no strings at all it
// is the only one, which starts the child with argc 0. The pointers lead into `strings`, which
// must outlive them unchanged.
std::vector<char*> cStrings(const std::vector<std::string>& strings)
{
    std::vector<char*> ptrs(strings.size() + 1, nullptr);
    // posix_spawn takes char* but never writes through them.
    std::transform(strings.begin(), strings.end(), ptrs.begin(),
                   [](const std::string& s) { return const_cast<char*>(s.c_str()); });
    return ptrs;
}

// `path` is the file to start and `argv` the complete list with argv[0]. They are separate because
// a native to10 may be given any argv[0], or none.
struct Command {
    std::string path;
    std::vector<std::string> argv;
};

// What to start for `launch`: to10 itself, or the wrapper, if any, then the
// emulator, if any, which is told what argv[0] to give to10. A wrapper
// without an emulator gives to10 its path as argv[0].
Command commandFor(const Launch& launch)
{
    std::vector<std::string> line = launch.wrapper;
    const Target& t = target();
    if (emulated()) {
        // With emulator E, to10 at /b/to10 and argv {"to10", "one"}, the line becomes E -0 to10
        // /b/to10, and "one" is added below.
        line.insert(line.end(),
                    {t.emulator, "-0", launch.argv.empty() ? "" : launch.argv[0], t.exe});
    } else if (!line.empty()) {
        line.emplace_back(t.exe);
    }
    if (line.empty()) {
        return {t.exe, launch.argv};
    }
    // argv[0] is left out, since it went to -0 above or is replaced by the path. The check
    // matters: for an empty argv, begin() + 1 would lie past the end.
    if (!launch.argv.empty()) {
        line.insert(line.end(), launch.argv.begin() + 1, launch.argv.end());
    }
    return {line[0], line};
}

// Reads the captured pipes together until both are at end of file, so that
// neither can fill and stall the child.
void drain(Fd& outPipe, Fd& errPipe, Outcome& outcome)
{
    std::array<std::pair<Fd*, std::string*>, 2> streams{
        {{&outPipe, &outcome.out}, {&errPipe, &outcome.err}}};
    for (;;) {
        std::array<pollfd, 2> fds{};
        // The set is built anew on each pass because a finished stream's Fd is empty. Its -1 makes
        // poll skip the entry and report no events for it; a stream that was not captured is -1
        // from the start.
        for (size_t i = 0; i < streams.size(); ++i) {
            fds.at(i) = {streams.at(i).first->get(), POLLIN, 0};
        }
        if (fds[0].fd < 0 && fds[1].fd < 0) {
            return;
        }
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            ADD_FAILURE() << "poll: " << std::strerror(errno);
            return;
        }
        for (size_t i = 0; i < streams.size(); ++i) {
            // Any event leads to a read, not only POLLIN: when the writer is gone and no data is
            // left, poll may report POLLHUP alone, and only the read of 0 bytes then closes the
            // stream.
            if (fds.at(i).revents == 0) {
                continue;
            }
            std::array<char, 4096> buf{};
            const ssize_t n = read(fds.at(i).fd, buf.data(), buf.size());
            if (n > 0) {
                streams.at(i).second->append(buf.data(), static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // End of file or a read error finishes this stream, and closing it is what lets
                // the loop end. After EINTR the stream stays open for the next pass.
                streams.at(i).first->reset();
            }
        }
    }
}

}  // namespace

Outcome run(const Launch& launch)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::vector<Fd> childEnds;  // closed here once the child has them
    Fd outPipe;
    Fd errPipe;

    // Appends one action for `target`. The child carries the actions out in the order 0, 1, 2, and
    // as an Fd is always 3 or above, an early dup2 cannot overwrite the source of a later one. The
    // copy made by dup2 lacks close-on-exec and survives into to10, while the original disappears
    // at exec.
    auto arrange = [&](int target, int how, Fd& capture) {
        switch (how) {
        case kCapture: {
            Pipe p = makePipe();
            posix_spawn_file_actions_adddup2(&actions, p.write.get(), target);
            capture = std::move(p.read);
            // The action only notes the descriptor's number, so the write end has to stay open
            // here until posix_spawn has run.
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
    // Standard input is never captured, so this only fills the parameter and stays empty.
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
    struct sigaction saved = {};
    // posix_spawn can reset signals to default but not ignore them. An ignored signal stays
    // ignored across exec, so this process ignores SIGPIPE itself for the length of the spawn and
    // then puts its old action back.
    if (launch.ignoreSigpipe) {
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &saved);
    } else {
        sigaddset(&toDefault, SIGPIPE);
    }
    posix_spawnattr_setsigdefault(&attr, &toDefault);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const Command command = commandFor(launch);
    const std::string& path = command.path;
    std::vector<char*> argv = cStrings(command.argv);
    std::vector<char*> envp = cStrings(launch.env);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
    if (launch.ignoreSigpipe) {
        sigaction(SIGPIPE, &saved, nullptr);
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // Closes this process's copies of the write ends. While one stayed open, the pipe would never
    // reach end of file and drain() would wait forever.
    childEnds.clear();
    Outcome outcome;
    if (spawned != 0) {
        // posix_spawn returns the error number itself, so errno is not consulted. The outcome
        // keeps status -1 and signal 0.
        ADD_FAILURE() << "posix_spawn " << path << ": " << std::strerror(spawned);
        return outcome;
    }

    // Comes before waitpid: a child blocked on a full pipe would never exit.
    drain(outPipe, errPipe, outcome);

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

std::vector<std::string> failFirstWriteOn(const std::string& path, std::string& why)
{
    const std::string strace = TO10_STRACE;
    // cppcheck-suppress knownConditionTrueFalse ; the build decides, for each tree
    if (strace.empty()) {
        why = "strace was not found when the tests were configured (Debian package strace)";
        return {};
    }
    // Can strace run to10 here at all? Containers often forbid ptrace.
    static const Outcome probe = [&] {
        Launch l;
        l.out = kDevNull;
        l.wrapper = {strace, "-qq", "-o", "/dev/null", "--"};
        return run(l);
    }();
    if (probe.status != 0) {
        why = "strace cannot run to10 here (is ptrace permitted?): " + probe.err;
        return {};
    }
    // -P limits the fault to calls on `path`, so the report on standard
    // error is written as usual.
    return {strace, "-qq", "-o", "/dev/null",
            "-P",   path,  "-e", "inject=write,writev:error=EIO:when=1",
            "--"};
}

namespace {

// Unsigned fields of an ELF image, read in its own byte order.
class ElfReader {
public:
    // Keeps a reference, not a copy, so the image must outlive the reader.
    ElfReader(const std::string& image, bool bigEndian) : image_(image), big_(bigEndian) {}

    // Reads `size` bytes at `offset` into `value`; false past the end.
    [[nodiscard]] bool get(std::uint64_t offset, std::size_t size, std::uint64_t& value) const
    {
        // Subtracting avoids `offset + size`, which could wrap round for a huge offset read from
        // the file. For 4 bytes at 98 in an image of 100, 100 - 98 = 2 is less than 4, so the read
        // is refused.
        if (offset > image_.size() || image_.size() - offset < size) {
            return false;
        }
        value = 0;
        for (std::size_t i = 0; i < size; ++i) {
            // Takes the most significant byte first: little-endian 3E 00 is read from its end, 00
            // then 3E, giving 62, as big-endian 00 3E does. The cast keeps bytes from 0x80 up from
            // turning negative where char is signed.
            const auto byte =
                static_cast<unsigned char>(image_[offset + (big_ ? i : size - 1 - i)]);
            value = (value << 8U) | byte;
        }
        return true;
    }

private:
    const std::string& image_;
    bool big_;
};

}  // namespace

ElfFacts readElf(const char* path)
{
    ElfFacts facts;
    const std::string image = readFile(path);
    // The length check also makes sure that the class and byte-order bytes read below exist.
    if (image.size() < EI_NIDENT || image.compare(0, SELFMAG, ELFMAG) != 0) {
        ADD_FAILURE() << path << " is not an ELF file";
        return facts;
    }
    facts.is64 = image[EI_CLASS] == ELFCLASS64;
    facts.bigEndian = image[EI_DATA] == ELFDATA2MSB;
    const ElfReader elf(image, facts.bigEndian);
    const std::size_t word = facts.is64 ? 8 : 4;  // Elf64_Off and Elf64_Xword, or their 32-bit kin

    // e_machine, e_phoff, e_phentsize, e_phnum; Elf32 and Elf64 differ
    // only in the width of the offsets before the 16-bit fields.
    std::uint64_t machine = 0;
    std::uint64_t phoff = 0;
    std::uint64_t phentsize = 0;
    std::uint64_t phnum = 0;
    // Where e_phentsize lies. After e_phoff come e_shoff (a word), e_flags (4 bytes) and e_ehsize
    // (2): 32 + 8 + 8 + 4 + 2 = 54, or 28 + 4 + 4 + 4 + 2 = 42. e_phnum follows 2 bytes on.
    const std::uint64_t halves = facts.is64 ? 54 : 42;
    if (!elf.get(18, 2, machine) || !elf.get(facts.is64 ? 32 : 28, word, phoff) ||
        !elf.get(halves, 2, phentsize) || !elf.get(halves + 2, 2, phnum)) {
        ADD_FAILURE() << path << ": ELF header cut short";
        return facts;
    }
    facts.machine = static_cast<std::uint16_t>(machine);

    for (std::uint64_t i = 0; i < phnum; ++i) {
        const std::uint64_t at = phoff + (i * phentsize);
        std::uint64_t type = 0;
        std::uint64_t offset = 0;
        std::uint64_t vaddr = 0;
        std::uint64_t filesz = 0;
        std::uint64_t memsz = 0;
        std::uint64_t align = 0;
        // Elf32_Phdr: type, offset, vaddr, paddr, filesz, memsz, flags, align,
        // a word each; Elf64_Phdr moves flags to second place.
        const std::uint64_t fields = at + (facts.is64 ? 8 : 4);
        // Counted in words from the offset field, paddr is number 2 and is skipped. In the 32-bit
        // form the 4 bytes of flags stand before align, which puts it at 5 * 4 + 4 = 24; in the
        // 64-bit form it is at 5 * 8 = 40.
        if (!elf.get(at, 4, type) || !elf.get(fields, word, offset) ||
            !elf.get(fields + word, word, vaddr) || !elf.get(fields + (3 * word), word, filesz) ||
            !elf.get(fields + (4 * word), word, memsz) ||
            !elf.get(fields + (5 * word) + (facts.is64 ? 0 : 4), word, align)) {
            ADD_FAILURE() << path << ": program header " << i << " cut short";
            return facts;
        }
        if (type == PT_LOAD) {
            // Kept in the order of the program headers, on which the page test relies when it
            // compares each segment with the one before.
            facts.loads.push_back({offset, vaddr, memsz, align});
        }
        facts.hasInterpreter = facts.hasInterpreter || type == PT_INTERP;
        if (type != PT_DYNAMIC) {
            continue;
        }
        // Each entry is a tag and a value, a word each.
        for (std::uint64_t entry = offset; entry + 2 * word <= offset + filesz; entry += 2 * word) {
            std::uint64_t tag = 0;
            // DT_NULL ends the table even when the segment has room for more entries. A read past
            // the end of the image stops it too, without failing the test.
            if (!elf.get(entry, word, tag) || tag == DT_NULL) {
                break;
            }
            facts.needsLibrary = facts.needsLibrary || tag == DT_NEEDED;
        }
    }
    return facts;
}

}  // namespace harness
