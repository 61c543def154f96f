/* board: the virtual router's stand-in for the one register of the i.MX28
 * that versatilepb lacks, the watchdog count register of the real-time-clock
 * block (physical address 0x80056050, milliseconds left before the reset).
 * The guest's start-up makes a sparse file as large as that address, binds it
 * over /dev/mem and leaves this program watching it, so that the upgrader
 * (which maps /dev/mem at 0x80056000) and the watchdog companion (which reads
 * and writes the word with pread and pwrite) reach the register as on the
 * router, with everything else real.
 *
 *   board --init FILE COUNT   makes FILE with COUNT in the register
 *   board FILE                watches the register
 *
 * The register holds COUNT from the boot on, and the count does not run
 * while it holds that value (the device's own software keeps the watchdog
 * fed, as the companion does by writing the value back). Any other value
 * written there starts a count of that many milliseconds, and a later change
 * starts it again; when a count runs out the board resets the machine at
 * once, without a sync, as the watchdog would: the kernel's restart, which
 * QEMU (started with -no-reboot) turns into its exit. Before that it prints
 * "router-vm: watchdog reset" on the console.
 * Exit status: 1 when the file cannot be made or read, 2 on misuse. */
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/reboot.h>
#include <time.h>
#include <unistd.h>

#define WINDOW_BASE 0x80056000LL
#define COUNT_REGISTER (WINDOW_BASE + 0x50)
#define FILE_SIZE (WINDOW_BASE + 0x1000)
#define POLL_MS 10

static int usage(FILE* out, int status) {
    fputs("usage: board --init FILE COUNT | board FILE\n"
          "  the watchdog count register at 0x80056050 of FILE, bound over /dev/mem\n",
          out);
    return status;
}

static int make_file(const char* path, const char* count_text) {
    char* end = NULL;
    errno = 0;
    unsigned long value = strtoul(count_text, &end, 10);
    if (errno != 0 || end == count_text || *end != '\0' || value > UINT32_MAX) return usage(stderr, 2);
    uint32_t count = (uint32_t)value;
    int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        fprintf(stderr, "board: %s: %s\n", path, strerror(errno));
        return 1;
    }
    int ok = ftruncate(fd, FILE_SIZE) == 0 &&
             pwrite(fd, &count, sizeof count, COUNT_REGISTER) == (ssize_t)sizeof count;
    int err = errno;
    if (close(fd) != 0 && ok) {
        ok = 0;
        err = errno;
    }
    if (!ok) {
        fprintf(stderr, "board: %s: %s\n", path, strerror(err));
        return 1;
    }
    return 0;
}

static int64_t now_ms(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

static int read_register(int fd, uint32_t* value) {
    return pread(fd, value, sizeof *value, COUNT_REGISTER) == (ssize_t)sizeof *value;
}

static int watch(const char* path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    uint32_t fed = 0;
    if (fd < 0 || !read_register(fd, &fed)) {
        fprintf(stderr, "board: %s: %s\n", path, strerror(errno));
        return 1;
    }
    uint32_t seen = fed;
    int counting = 0;
    int64_t reset_at = 0;
    for (;;) {
        uint32_t value = 0;
        if (read_register(fd, &value) && value != seen) {
            seen = value;
            counting = value != fed;
            reset_at = now_ms() + value;
            if (counting) printf("router-vm: watchdog count %u ms\n", (unsigned)value);
            fflush(stdout);
        }
        if (counting && now_ms() >= reset_at) {
            printf("router-vm: watchdog reset\n");
            fflush(stdout);
            reboot(RB_AUTOBOOT);
            fprintf(stderr, "board: reset failed: %s\n", strerror(errno));
            return 1;
        }
        struct timespec pause = {0, POLL_MS * 1000000L};
        nanosleep(&pause, NULL);
    }
}

int main(int argc, char** argv) {
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) return usage(stdout, 0);
    if (argc == 4 && strcmp(argv[1], "--init") == 0) return make_file(argv[2], argv[3]);
    if (argc == 2 && argv[1][0] != '-') return watch(argv[1]);
    return usage(stderr, 2);
}
