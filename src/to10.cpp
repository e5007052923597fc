// SPDX-FileCopyrightText: 2026 The to10 authors
// SPDX-License-Identifier: MIT
// to10: write "to-10 1" through "to-10 99", then "end", to standard output.

// C headers on purpose: the musl build's include path has no libstdc++.
#include <errno.h>
#include <stdio.h>
#include <string.h>

int main()
{
    for (int i = 1; i <= 99; ++i) {
        printf("to-%d %d\n", 10, i);
    }
    puts("end");

    // Flush here, not at exit, so that a failed write is seen and reported.
    // If standard error fails too, the status still tells.
    if (fflush(stdout) == EOF) {
        (void)fprintf(stderr, "to10: write error: %s\n", strerror(errno));
        return 1;
    }
    if (ferror(stdout) != 0) {
        (void)fputs("to10: write error\n", stderr);
        return 1;
    }
    return 0;
}
