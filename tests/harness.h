// SPDX-FileCopyrightText: 2026 The to10 authors
// SPDX-License-Identifier: MIT
// The harness of the black-box suite: it starts the built to10 (through the
// target's emulator in a cross build, and under a fault injector when a case
// asks) with chosen arguments, environment and descriptors, and returns what
// the process wrote and how it ended.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace harness {

// An owned descriptor. It is always moved to 3 or above, close-on-exec, so
// that it cannot collide with the child's 0 to 2, even when the test process
// was started with those closed and pipe() or open() hands them out.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd);
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept;
    ~Fd() { reset(); }

    [[nodiscard]] int get() const { return fd_; }
    void reset();

private:
    int fd_ = -1;
};

struct Pipe {
    Fd read;
    Fd write;
};
Pipe makePipe();

Fd openPath(const char* path, int flags);

// A raw terminal, so that the line discipline passes LF through as it is.
struct Terminal {
    Fd master;
    Fd slave;
    std::string slavePath;
};
Terminal openTerminal();

// Reads until end of file, or until the error that ends a terminal master
// once its slave side is gone (EIO).
std::string readAll(int fd);
std::string readFile(const char* path);

// The text to10 must write, from the fixture file.
const std::string& expected();

// What the suite tests, from the test program's command line, so that one
// test program serves every target: the executable, the emulator that runs
// it (none for a native one), and what its ELF header must say.
struct Target {
    std::string exe;
    std::string emulator;
    std::uint16_t machine = 0;
    int elfClass = 0;  // 32 or 64
    bool bigEndian = false;
    std::uint64_t largestPage = 0;
};
const Target& target();

// Takes the --to10-* options (exe, emulator, machine, elf-class, byte-order,
// largest-page) from what gtest left of the command line; false, with the
// reason in `error`, for any other argument or a value it cannot read.
bool configure(int argc, char** argv, std::string& error);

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
    // A command that starts to10 for the test, such as a fault injector:
    // its absolute path and arguments, to which to10's path and arguments
    // are appended.
    std::vector<std::string> wrapper;
};

struct Outcome {
    std::string out;  // standard output, when captured
    std::string err;  // standard error, when captured
    int status = -1;  // exit status, or -1 when ended by a signal
    int signal = 0;   // the signal that ended it, or 0
};

std::ostream& operator<<(std::ostream& os, const Outcome& o);

// Starts to10 as `launch` describes, waits for it and returns what it did.
Outcome run(const Launch& launch);

// Whether to10 runs under an emulator, which cannot start it with an empty
// argument list.
bool emulated();

// A wrapper that makes the first write or writev of to10 on `path` fail
// with EIO, or an empty one with the reason in `why` when strace or ptrace
// is not to be had here.
std::vector<std::string> failFirstWriteOn(const std::string& path, std::string& why);

// A PT_LOAD program header.
struct Segment {
    std::uint64_t offset = 0;
    std::uint64_t vaddr = 0;
    std::uint64_t memsz = 0;
    std::uint64_t align = 0;
};

// What the executable's ELF header and program headers say.
struct ElfFacts {
    bool is64 = false;
    bool bigEndian = false;
    std::uint16_t machine = 0;
    bool hasInterpreter = false;
    bool needsLibrary = false;  // a DT_NEEDED entry
    std::vector<Segment> loads;
};
// Reads the ELF file at `path`, of either class and byte order; fails the
// test and returns what it found so far when the file is not one.
ElfFacts readElf(const char* path);

}  // namespace harness
