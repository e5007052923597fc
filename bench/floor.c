// SPDX-FileCopyrightText: 2026 The to10 authors
// SPDX-License-Identifier: MIT
/* The least a program can do for this job: one write of the 886 bytes and
 * exit, with no C library. x86-64 Linux only. Built by bench/run with
 * -nostdlib -static -z noseparate-code. */

// clang-format off
#define STR(x) #x
#define LINE(n) "to-10 " STR(n) "\n"
#define TENS(t) LINE(t##0) LINE(t##1) LINE(t##2) LINE(t##3) LINE(t##4) \
                LINE(t##5) LINE(t##6) LINE(t##7) LINE(t##8) LINE(t##9)

static const char text[] =
    LINE(1) LINE(2) LINE(3) LINE(4) LINE(5) LINE(6) LINE(7) LINE(8) LINE(9)
    TENS(1) TENS(2) TENS(3) TENS(4) TENS(5) TENS(6) TENS(7) TENS(8) TENS(9)
    "end\n";
// clang-format on

void _start(void)
{
    long ret;
    __asm__ volatile("syscall"
                     : "=a"(ret)
                     : "a"(1L), "D"(1L), "S"(text), "d"(sizeof text - 1)
                     : "rcx", "r11", "memory");
    __asm__ volatile("syscall" : : "a"(231L), "D"(0L) : "rcx", "r11", "memory");
    __builtin_unreachable();
}
