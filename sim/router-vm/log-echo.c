/* log-echo: shows the lines added to a file on standard output as they come,
 * each as "router-vm: LABEL N: TEXT" (N counting from 1), so that the host
 * sees the upgrader's working log, the syslog and the device's records on the
 * virtual router's console, and can cut the power right after a given line.
 * What the file holds when log-echo starts is not shown; a file made later
 * under the name (a new inode) is shown from its first line. Polls every
 * 5 ms; runs until killed.
 *   log-echo LABEL FILE
 * Exit status 2 on misuse. */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#define POLL_NS 5000000L

int main(int argc, char** argv) {
    if (argc != 3) {
        int help = argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0);
        fputs("usage: log-echo LABEL FILE\n"
              "  prints each line added to FILE as \"router-vm: LABEL N: TEXT\"\n",
              help ? stdout : stderr);
        return help ? 0 : 2;
    }
    const char* label = argv[1];
    const char* path = argv[2];
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    ino_t inode = 0;
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && lseek(fd, 0, SEEK_END) >= 0) {
        inode = st.st_ino;
    } else if (fd >= 0) {
        close(fd);
        fd = -1;
    }
    unsigned long line = 0;
    char pending[4096];
    size_t used = 0;
    for (;;) {
        if (stat(path, &st) == 0 && (fd < 0 || st.st_ino != inode)) {
            int next = open(path, O_RDONLY | O_CLOEXEC);
            if (next >= 0) {
                if (fd >= 0) close(fd);
                fd = next;
                inode = st.st_ino;
                used = 0;
            }
        }
        ssize_t got;
        while (fd >= 0 && (got = read(fd, pending + used, sizeof pending - used)) > 0) {
            used += (size_t)got;
            char* start = pending;
            char* end;
            while ((end = memchr(start, '\n', used - (size_t)(start - pending))) != NULL) {
                *end = '\0';
                printf("router-vm: %s %lu: %s\n", label, ++line, start);
                start = end + 1;
            }
            used -= (size_t)(start - pending);
            memmove(pending, start, used);
            if (used == sizeof pending) used = 0; /* a line too long to show */
            fflush(stdout);
        }
        struct timespec pause = {0, POLL_NS};
        nanosleep(&pause, NULL);
    }
}
