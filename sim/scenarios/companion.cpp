// zel-companion: programs of the simulated router that the upgrader signals
// rather than kills: the watchdog program and the LED flasher it starts and
// stops with SIGTERM before the reset, and the service manager it interrupts.
// Installed under each program's name; every run appends its story to the
// sandbox's event record, so a scenario can tell who stopped it: SIGTERM or
// SIGINT leave a line, the board reset (SIGKILL) leaves none.
//
//   zelwdt --kick-watchdog   tops the watchdog count register up once a second
//   zelled --led NAME        blinks /sys/class/leds/NAME/brightness
//   service-manager          just runs
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

constexpr char kEvents[] = "/devsim/events";
constexpr off_t kCountRegister = 0x80056050;

volatile sig_atomic_t g_signal = 0;

void OnSignal(int number) { g_signal = number; }

void Record(std::string const& line) {
    int fd = open(kEvents, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::string text = line + "\n";
    (void)!write(fd, text.data(), text.size());
    close(fd);
}

// Writes the count it found at start back, so the board keeps running only
// while this program does.
void Kick(std::uint32_t& count, bool& have_count) {
    int fd = open("/dev/mem", O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    if (!have_count) have_count = pread(fd, &count, sizeof count, kCountRegister) == 4;
    if (have_count) (void)!pwrite(fd, &count, sizeof count, kCountRegister);
    close(fd);
}

void Blink(std::string const& led, bool on) {
    int fd = open(("/sys/class/leds/" + led + "/brightness").c_str(),
                  O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    (void)!write(fd, on ? "1\n" : "0\n", 2);
    close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    std::string name = argv[0];
    name = name.substr(name.rfind('/') + 1);
    bool kick = argc > 1 && std::strcmp(argv[1], "--kick-watchdog") == 0;
    std::string led = argc > 2 && std::strcmp(argv[1], "--led") == 0 ? argv[2] : "";

    // No SA_RESTART: the sleep ends at once. Installing the handler also
    // undoes the SIGINT-ignored state a background shell job starts with.
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    Record(name + " started");
    std::uint32_t count = 0;
    bool have_count = false;
    for (unsigned tick = 0; g_signal == 0; ++tick) {
        if (kick && tick % 10 == 0) Kick(count, have_count);
        if (!led.empty() && tick % 5 == 0) Blink(led, tick % 10 == 0);
        timespec pause{0, 100 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    Record(name + (g_signal == SIGINT ? " stopped by SIGINT" : " stopped by SIGTERM"));
    return 0;
}
