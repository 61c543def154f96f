// Runs a command in which closing one descriptor number fails with EIO, the
// way a file system that stores data only at close (network file systems do)
// reports data it could not store. Only that call is refused, and the
// descriptor stays open; everything else the command does is untouched.
//   closefail DESCRIPTOR COMMAND [ARG...]
// The refusal is made by the kernel (a seccomp filter), so it reaches a
// program run under a user-mode emulator as well, which passes its closes on.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

#if defined(__x86_64__)
constexpr unsigned int kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned int kArch = AUDIT_ARCH_AARCH64;
#else
#error "closefail: add this machine's audit architecture"
#endif

int Usage() {
    std::fputs("usage: closefail DESCRIPTOR COMMAND [ARG...]\n", stderr);
    return 2;
}

bool RefuseClose(unsigned int descriptor) {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_close, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        // The low word of the descriptor argument (little-endian machines).
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, descriptor, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Usage();
    char* end = nullptr;
    unsigned long descriptor = std::strtoul(argv[1], &end, 10);
    if (*argv[1] == '\0' || *end != '\0' || descriptor > 1023) return Usage();
    if (!RefuseClose(static_cast<unsigned int>(descriptor))) {
        std::fprintf(stderr, "closefail: cannot install the filter: %s\n", std::strerror(errno));
        return 2;
    }
    execvp(argv[2], argv + 2);
    std::fprintf(stderr, "closefail: %s: %s\n", argv[2], std::strerror(errno));
    return 127;
}
