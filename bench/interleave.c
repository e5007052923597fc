// SPDX-FileCopyrightText: 2026 The to10 authors
// SPDX-License-Identifier: MIT
/* Times whole processes, interleaved: each round starts every command in
 * turn (A B C A B C ...), so that drift on a shared machine falls on all of
 * them alike. Prints a line per program, in the order given: the median of
 * the rounds' medians, and the lowest and highest round median, in
 * microseconds; then the median count of minor page faults of a run, from
 * the rusage that wait4 returns.
 *
 * usage: interleave ROUNDS RUNS PROGRAM...   (each run with stdout on /dev/null)
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

static double now_us(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e6 + (double)t.tv_nsec / 1e3;
}

static int by_value(const void* a, const void* b)
{
    double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

static double median(double* v, int n)
{
    qsort(v, (size_t)n, sizeof *v, by_value);
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

/* Runs path once; returns its time and stores its minor page faults. */
static double run_once(const char* path, const posix_spawn_file_actions_t* actions, double* faults)
{
    char* argv[] = {(char*)path, NULL};
    pid_t pid;
    int status;
    struct rusage usage;
    double start = now_us();
    if (posix_spawn(&pid, path, actions, NULL, argv, environ) != 0) {
        perror(path);
        exit(2);
    }
    if (wait4(pid, &status, 0, &usage) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "interleave: %s failed\n", path);
        exit(2);
    }
    double elapsed = now_us() - start;
    *faults = (double)usage.ru_minflt;
    return elapsed;
}

int main(int argc, char** argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: interleave ROUNDS RUNS PROGRAM...\n");
        return 2;
    }
    int rounds = atoi(argv[1]), runs = atoi(argv[2]), n = argc - 3;
    char** progs = argv + 3;
    if (rounds < 1 || runs < 1) {
        fprintf(stderr, "interleave: ROUNDS and RUNS must be positive\n");
        return 2;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);

    double* round_medians = malloc(sizeof *round_medians * (size_t)rounds * (size_t)n);
    double** times = malloc(sizeof *times * (size_t)n);
    double** faults = malloc(sizeof *faults * (size_t)n);
    if (!round_medians || !times || !faults) {
        perror("interleave");
        return 2;
    }
    for (int c = 0; c < n; c++) {
        times[c] = malloc(sizeof **times * (size_t)runs);
        faults[c] = malloc(sizeof **faults * (size_t)runs);
        if (!times[c] || !faults[c]) {
            perror("interleave");
            return 2;
        }
    }

    double ignored;
    for (int i = 0; i < runs / 10 + 1; i++) /* warm caches */
        for (int c = 0; c < n; c++)
            run_once(progs[c], &actions, &ignored);

    for (int r = 0; r < rounds; r++) {
        for (int i = 0; i < runs; i++)
            for (int k = 0; k < n; k++) {
                int c = (i + k) % n; /* rotate, so no program always goes first */
                times[c][i] = run_once(progs[c], &actions, &faults[c][i]);
            }
        for (int c = 0; c < n; c++)
            round_medians[c * rounds + r] = median(times[c], runs);
    }

    for (int c = 0; c < n; c++) {
        double* m = round_medians + c * rounds;
        double mid = median(m, rounds); /* sorts m */
        printf("%.1f %.1f %.1f %.0f\n", mid, m[0], m[rounds - 1], median(faults[c], runs));
    }
    return 0;
}
