/* libdevsim-exec: loaded into every dynamically linked program of a devsim
 * sandbox through the sandbox's own /etc/ld.so.preload, which exists only in
 * its overlay, and only when devsim was started with --arm-emulator or
 * --watch. It wraps the exec family:
 *
 *   - an ARM program is handed to the emulator named in /devsim/exec.conf,
 *     so ARM programs start from the sandbox's shells and tools as they
 *     would on the router, while this machine's own way of running ARM
 *     programs (binfmt_misc or none) stays untouched;
 *   - a program at a watched path is started through the watch wrapper,
 *     which records what it does (see devsim_watch.cpp);
 *   - under a watched program (DEVSIM_WATCHED in the environment), every
 *     program started is recorded in /devsim/watched/execs, every one that
 *     is not there in /devsim/watched/missing, and ARM programs run with the
 *     emulator's system-call trace.
 *
 * Everything here may run in a vfork child: no allocation, no stdio, only
 * buffers on the stack and plain system calls. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define CONF_PATH "/devsim/exec.conf"
#define EXECS_PATH "/devsim/watched/execs"
#define MISSING_PATH "/devsim/watched/missing"
#define WATCHED_ENV "DEVSIM_WATCHED"
#define MAX_CONF 4096
#define MAX_WORDS 32
#define MAX_PATH 4096
#define MAX_LINE 8192

typedef int (*execve_fn)(const char*, char* const[], char* const[]);
typedef int (*spawn_fn)(pid_t*, const char*, const posix_spawn_file_actions_t*,
                        const posix_spawnattr_t*, char* const[], char* const[]);

extern char** environ;

/* The sandbox's configuration: lines "emulator WORD...", "wrapper PATH",
 * "watch PATH", "opaque PREFIX" (programs under it stand for the router's own
 * tools: a call to them is recorded, what they do inside is not). Words
 * point into `text`. */
struct conf {
    char text[MAX_CONF];
    char* emulator[MAX_WORDS];
    int emulator_words;
    char* wrapper;
    char* watched[MAX_WORDS];
    int watched_count;
    char* opaque;
};

static void read_conf(struct conf* c) {
    memset(c, 0, sizeof *c);
    int fd = open(CONF_PATH, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ssize_t n = read(fd, c->text, sizeof c->text - 1);
    close(fd);
    if (n <= 0) return;
    c->text[n] = '\0';
    for (char* line = c->text; line != NULL && *line != '\0';) {
        char* end = strchr(line, '\n');
        if (end != NULL) *end = '\0';
        char* value = strchr(line, ' ');
        if (value != NULL) {
            *value++ = '\0';
            if (strcmp(line, "emulator") == 0) {
                char* rest = NULL;
                for (char* word = strtok_r(value, " ", &rest);
                     word != NULL && c->emulator_words < MAX_WORDS;
                     word = strtok_r(NULL, " ", &rest)) {
                    c->emulator[c->emulator_words++] = word;
                }
            } else if (strcmp(line, "wrapper") == 0) {
                c->wrapper = value;
            } else if (strcmp(line, "watch") == 0 && c->watched_count < MAX_WORDS) {
                c->watched[c->watched_count++] = value;
            } else if (strcmp(line, "opaque") == 0) {
                c->opaque = value;
            }
        }
        line = end != NULL ? end + 1 : NULL;
    }
}

static int under_watch(void) { return getenv(WATCHED_ENV) != NULL; }

static int is_watched(struct conf const* c, const char* path) {
    for (int k = 0; k < c->watched_count; ++k) {
        if (strcmp(c->watched[k], path) == 0) return 1;
    }
    return 0;
}

/* A 32-bit little-endian ELF for ARM: what the emulator runs. */
static int is_arm_program(const char* path) {
    unsigned char header[20];
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    ssize_t n = read(fd, header, sizeof header);
    close(fd);
    return n == (ssize_t)sizeof header && memcmp(header, "\177ELF", 4) == 0 && header[4] == 1 &&
           header[5] == 1 && header[18] == 40 && header[19] == 0;
}

static void append(char* line, size_t* used, const char* text) {
    size_t len = strlen(text);
    if (*used + len >= MAX_LINE - 2) len = MAX_LINE - 2 - *used;
    memcpy(line + *used, text, len);
    *used += len;
    line[*used] = '\0';
}

/* One argument as devsim-trace writes it: single-quoted when it is empty or
 * holds anything unusual. */
static void append_word(char* line, size_t* used, const char* word) {
    const char* plain = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_./:@%+=,-";
    if (*word != '\0' && strspn(word, plain) == strlen(word)) {
        append(line, used, word);
        return;
    }
    append(line, used, "'");
    for (const char* p = word; *p != '\0'; ++p) {
        char one[2] = {*p, '\0'};
        append(line, used, *p == '\'' ? "'\\''" : *p == '\n' ? "\\n" : one);
    }
    append(line, used, "'");
}

static void record(const char* file, const char* line, size_t used) {
    int fd = open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    char buffer[MAX_LINE];
    memcpy(buffer, line, used);
    buffer[used] = '\n';
    (void)!write(fd, buffer, used + 1);
    close(fd);
}

/* "PATH ARG1 ARG2 ..." into the record of programs started. */
static void record_exec(const char* path, char* const argv[]) {
    char line[MAX_LINE];
    size_t used = 0;
    line[0] = '\0';
    append_word(line, &used, path);
    for (int k = 1; argv != NULL && argv[k] != NULL; ++k) {
        append(line, &used, " ");
        append_word(line, &used, argv[k]);
    }
    record(EXECS_PATH, line, used);
}

static void record_missing(const char* name, const char* how) {
    char line[MAX_LINE];
    size_t used = 0;
    line[0] = '\0';
    append(line, &used, name);
    append(line, &used, " (");
    append(line, &used, how);
    append(line, &used, ")");
    record(MISSING_PATH, line, used);
}

static int count(char* const argv[]) {
    int n = 0;
    while (argv != NULL && argv[n] != NULL) ++n;
    return n;
}

/* The command that starts `path` with `argv`, in `out`: the wrapper for a
 * watched path, the emulator for an ARM program, or the program itself.
 * Returns the path to start. */
static const char* rewrite(struct conf* c, const char* path, char* const argv[], char** out,
                           int capacity, char* scratch) {
    int n = 0;
    int const argc = count(argv);
    if (c->wrapper != NULL && !under_watch() && is_watched(c, path) && argc + 3 < capacity) {
        out[n++] = c->wrapper;
        out[n++] = (char*)path;
        for (int k = 0; k < argc; ++k) out[n++] = argv[k];
        out[n] = NULL;
        return c->wrapper;
    }
    if (c->emulator_words > 0 && is_arm_program(path) && c->emulator_words + argc + 7 < capacity) {
        for (int k = 0; k < c->emulator_words; ++k) out[n++] = c->emulator[k];
        if (under_watch()) {
            snprintf(scratch, MAX_PATH, "/devsim/watched/strace.%ld", (long)getpid());
            out[n++] = "-strace";
            out[n++] = "-D";
            out[n++] = scratch;
        }
        out[n++] = "-0";
        out[n++] = argc > 0 ? argv[0] : (char*)path;
        out[n++] = (char*)path;
        for (int k = 1; k < argc; ++k) out[n++] = argv[k];
        out[n] = NULL;
        return c->emulator[0];
    }
    for (int k = 0; k < argc; ++k) out[n++] = argv[k];
    out[n] = NULL;
    return path;
}

static int exec_rewritten(const char* path, char* const argv[], char* const envp[]) {
    static execve_fn real;
    if (real == NULL) {
        void* symbol = dlsym(RTLD_NEXT, "execve");
        memcpy(&real, &symbol, sizeof real);
    }
    struct conf c;
    read_conf(&c);
    int capacity = count(argv) + MAX_WORDS + 8;
    char* args[capacity];
    char scratch[MAX_PATH];
    const char* target = rewrite(&c, path, argv, args, capacity, scratch);
    int const watched = under_watch();
    if (watched) record_exec(path, argv);
    int envc = count(envp);
    char* env[envc + 1];
    int kept = 0;
    int const opaque =
        watched && c.opaque != NULL && strncmp(path, c.opaque, strlen(c.opaque)) == 0;
    for (int k = 0; k < envc; ++k) {
        if (!opaque || strncmp(envp[k], WATCHED_ENV "=", sizeof WATCHED_ENV) != 0) {
            env[kept++] = envp[k];
        }
    }
    env[kept] = NULL;
    real(target, args, env);
    int err = errno;
    if (under_watch() && err == ENOENT) {
        record_missing(path, access(path, F_OK) != 0 ? "No such file or directory"
                                                     : "its interpreter or loader is not there");
    }
    errno = err;
    return -1;
}

/* The PATH search of execvp: the first directory that holds an executable
 * file of that name. */
static int search_path(const char* file, char* path) {
    const char* search = getenv("PATH");
    if (search == NULL) search = "/bin:/usr/bin";
    for (const char* dir = search;; ++dir) {
        const char* end = strchrnul(dir, ':');
        int len = snprintf(path, MAX_PATH, "%.*s%s%s", (int)(end - dir), dir, end == dir ? "" : "/",
                           file);
        if (len > 0 && len < MAX_PATH && access(path, X_OK) == 0) return 1;
        if (*end == '\0') return 0;
        dir = end;
    }
}

/* execvp: a file that is there but no program is handed to the shell as a
 * script, as the C library does. */
static int exec_searched(const char* file, char* const argv[], char* const envp[]) {
    if (strchr(file, '/') != NULL) return exec_rewritten(file, argv, envp);
    char path[MAX_PATH];
    if (!search_path(file, path)) {
        if (under_watch()) record_missing(file, "not found in PATH");
        errno = ENOENT;
        return -1;
    }
    exec_rewritten(path, argv, envp);
    if (errno != ENOEXEC) return -1;
    int argc = count(argv);
    char* script[argc + 2];
    script[0] = "/bin/sh";
    script[1] = path;
    for (int k = 1; k <= argc; ++k) script[k + 1] = argv[k];
    return exec_rewritten("/bin/sh", script, envp);
}

int execve(const char* path, char* const argv[], char* const envp[]) {
    return exec_rewritten(path, argv, envp);
}

int execv(const char* path, char* const argv[]) { return exec_rewritten(path, argv, environ); }

int execvpe(const char* file, char* const argv[], char* const envp[]) {
    return exec_searched(file, argv, envp);
}

int execvp(const char* file, char* const argv[]) { return exec_searched(file, argv, environ); }

/* The list forms: arguments up to the terminating null pointer. */
#define COLLECT(first, args)                    \
    va_list list;                               \
    int argc = 1;                               \
    va_start(list, first);                      \
    while (va_arg(list, char*) != NULL) ++argc; \
    va_end(list);                               \
    char* args[argc + 1];                       \
    args[0] = (char*)(first);                   \
    va_start(list, first);                      \
    for (int k = 1; k <= argc; ++k) args[k] = va_arg(list, char*);

int execl(const char* path, const char* arg, ...) {
    COLLECT(arg, args);
    va_end(list);
    return exec_rewritten(path, args, environ);
}

int execlp(const char* file, const char* arg, ...) {
    COLLECT(arg, args);
    va_end(list);
    return exec_searched(file, args, environ);
}

int execle(const char* path, const char* arg, ...) {
    COLLECT(arg, args);
    char* const* envp = va_arg(list, char* const*);
    va_end(list);
    return exec_rewritten(path, args, envp);
}

static int spawn_rewritten(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                           const posix_spawnattr_t* attributes, char* const argv[],
                           char* const envp[]) {
    static spawn_fn real;
    if (real == NULL) {
        void* symbol = dlsym(RTLD_NEXT, "posix_spawn");
        memcpy(&real, &symbol, sizeof real);
    }
    struct conf c;
    read_conf(&c);
    int capacity = count(argv) + MAX_WORDS + 8;
    char* args[capacity];
    char scratch[MAX_PATH];
    const char* target = rewrite(&c, path, argv, args, capacity, scratch);
    if (under_watch()) record_exec(path, argv);
    int result = real(pid, target, actions, attributes, args, envp);
    if (under_watch() && result == ENOENT) record_missing(path, "No such file or directory");
    return result;
}

int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
    return spawn_rewritten(pid, path, actions, attributes, argv, envp);
}

int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                 const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
    if (strchr(file, '/') != NULL) {
        return spawn_rewritten(pid, file, actions, attributes, argv, envp);
    }
    char path[MAX_PATH];
    if (search_path(file, path)) return spawn_rewritten(pid, path, actions, attributes, argv, envp);
    if (under_watch()) record_missing(file, "not found in PATH");
    return ENOENT;
}
