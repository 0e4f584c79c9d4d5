/* Preloaded into the sidecar by freed_memory_check.sh: every block handed
 * back to the allocator is scanned for a marker first. Each hit appends one
 * line to the report file, written without allocating.
 *
 *   FREE_SCAN_MARKER   the bytes to look for
 *   FREE_SCAN_REPORT   the report file
 *   FREE_SCAN_PROGRAM  the file name of the one program to watch (children
 *                      inherit the preload but are left alone)
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern void __libc_free(void *p);
extern void *__libc_realloc(void *p, size_t n);

static char marker[256];
static size_t marker_len;
static int report = -1;

__attribute__((constructor)) static void free_scan_init(void) {
    const char *m = getenv("FREE_SCAN_MARKER");
    const char *r = getenv("FREE_SCAN_REPORT");
    const char *program = getenv("FREE_SCAN_PROGRAM");
    if (!m || !r || !program || strlen(m) == 0 || strlen(m) >= sizeof marker) return;
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return;
    self[n] = '\0';
    const char *base = strrchr(self, '/');
    if (strcmp(base ? base + 1 : self, program) != 0) return;
    report = open(r, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (report < 0) return;
    memcpy(marker, m, strlen(m));
    marker_len = strlen(m);
}

static void scan(void *p, const char *how) {
    if (!p || marker_len == 0 || report < 0) return;
    const size_t size = malloc_usable_size(p);
    if (!memmem(p, size, marker, marker_len)) return;
    char line[96] = "marker in a block given back by ";
    strncat(line, how, 16);
    strcat(line, "\n");
    if (write(report, line, strlen(line)) < 0) return;
}

void free(void *p) {
    scan(p, "free");
    __libc_free(p);
}

/* A block that moves leaves its old copy behind unwiped: scanned as freed. */
void *realloc(void *p, size_t n) {
    scan(p, "realloc");
    return __libc_realloc(p, n);
}
