/*
 * Turns devsim's argv into an Options record and supplies the usage text printed on misuse.
 * ParseOptions walks argv with one shared index. Options that take a value read the next word
 * through a small lambda, which moves that index forward. Option parsing stops at "--" or at the
 * first word not starting with '-', and every word from there on is the command. Checks that
 * involve more than one option run only after the loop, so the order of options on the line does
 * not matter.
 */
#include "devsim_options.h"

#include <cstdlib>

#include "tree_path.h"

namespace zel::sim {

// The first literal is wrapped in std::string so the + chain with kSandboxTree and "\n" builds a
// string. The defaults quoted here are the field initialisers in Options and are not read from
// them, so a changed default must be changed in both places.
std::string Usage() {
    return std::string(
               "usage: devsim [OPTIONS] [--] COMMAND [ARG...]\n"
               "Runs COMMAND as root inside a throw-away simulated router.\n"
               "  --setup FILE       shell script run inside before COMMAND (device fixtures)\n"
               "  --post FILE        shell script run inside after COMMAND; its output is the "
               "report's "
               "'post'\n"
               "  --free BYTES       free space of / when COMMAND starts (default 1073741824)\n"
               "  --out DIR          write the report files (result, trace, syslog, changes, logs) "
               "into DIR\n"
               "  --watchdog armed|unarmed   reset the board when a count is written (default "
               "armed)\n"
               "  --mem present|absent       whether /dev/mem exists (default present)\n"
               "  --wdog-count N     initial value of the watchdog count register (default 30000)\n"
               "  --time-scale F     a count of N ms resets after N*F ms (default 0.01)\n"
               "  --timeout SECONDS  end the run after this long (default 600)\n"
               "  --busybox          busybox applets as /bin/sh and the shell tools\n"
               "  --tree DIR         the project tree, seen inside at ") +
           kSandboxTree + "\n" +
           std::string(
               "                     (default: this build's checkout); paths under it in "
               "COMMAND's\n"
               "                     arguments, its environment and the working directory are "
               "moved there\n"
               "  --arm-emulator CMD ARM programs started inside run under CMD (e.g. "
               "qemu-arm-static\n"
               "                     -cpu arm926); the machine's own handling of them is "
               "untouched\n"
               "  --watch PATH       record what the program at PATH does when it is started "
               "(its\n"
               "                     status, output, programs run and missing, files and flash "
               "it\n"
               "                     changed) in the report's watched/; may be given more than "
               "once\n"
               "  --state DIR        a device state kept across runs: each run on DIR is a boot "
               "of\n"
               "                     the router it holds (root file system changes, flash\n"
               "                     partitions); /tmp, the RAM disk and /run start empty, no\n"
               "                     process is left; an empty DIR starts from the machine's "
               "root;\n"
               "                     one run at a time (another run's DIR: status 125);\n"
               "                     a watchdog reset keeps only what a power cut would\n"
               "  --power-cut WHEN   cut the power: kill every process at once, then keep only\n"
               "                     what the crash model says survived (see docs/power-loss.md).\n"
               "                     WHEN: line:N (right after the Nth line feed written to\n"
               "                     /tmp/upgrade_log), exec:NAME:K (the Kth start of a program\n"
               "                     named NAME, before it runs), time:SECONDS, rename:K,\n"
               "                     unlink:K, fsync:K (the Kth such call on the device's file\n"
               "                     systems, before it runs), after-fail:call (the next call\n"
               "                     devsim watches after the call --fail-call failed: a fail\n"
               "                     point or program start), after-fail:point (the next cut\n"
               "                     point after it)\n"
               "  --count-cut-points record the run's cut points in order (report file "
               "cut_points)\n"
               "  --fail-call KIND:K[:ERRNO]  the Kth call of KIND that reaches the device's file\n"
               "                     systems (a regular file or directory of the root, /tmp\n"
               "                     included) fails once with ERRNO (ENOSPC, the default, EIO\n"
               "                     or EDQUOT) instead of running; KIND: write (the write\n"
               "                     family), fsync (fsync, fdatasync), rename, create (an open\n"
               "                     with O_CREAT), unlink (unlink, unlinkat, rmdir), ftruncate,\n"
               "                     mkdir; by any process of COMMAND; the result names it;\n"
               "                     may be given more than once\n"
               "  --count-fail-points record every fail point in order (report file "
               "fail_points)\n"
               "  --at-call WHEN=COMMAND  while the command waits at WHEN, run COMMAND (through\n"
               "                     /bin/sh, as root, inside) and let the call go on when it\n"
               "                     ends. WHEN: exec:NAME:K (the Kth start of a program named\n"
               "                     NAME) or call:NAME:K (the Kth call of the system call NAME,\n"
               "                     one that opens, creates, removes, renames or changes the\n"
               "                     owner or mode of an entry: openat, renameat, fchown, ...);\n"
               "                     may be given more than once\n"
               "  --neighbour SEED   a hostile neighbour: at the command's calls that name an\n"
               "                     entry another account could reach (in a directory others\n"
               "                     can write, or its own), uid 1000 may make one change while\n"
               "                     the call waits, as SEED chooses: plant a file, directory,\n"
               "                     FIFO, link or second name of /srv/victims/passwd, swap the\n"
               "                     entry for a link or for /srv/neighbour/program, or widen a\n"
               "                     mode; or fill /tmp (and the root it lives on) until ENOSPC\n"
               "                     and free it again at a later call; what it did goes to the\n"
               "                     report's 'neighbour'\n"
               "  --quiet            print no summary\n"
               "Exit status: COMMAND's status; 128+N when killed by signal N; 0 after a reset;\n"
               "0 after a power cut; 124 on timeout; 125 when the sandbox itself fails; 2 on "
               "misuse.\n");
}

// Fields that no option names keep their initialisers from Options. For argv {"devsim", "--quiet",
// "ls", "-l"}, quiet is set, the loop breaks at i=2 on "ls", and command becomes {"ls", "-l"}; the
// "-l" is never read as an option.
bool ParseOptions(int argc, char** argv, Options& o, std::string& err) {
    int i = 1;
    // Shares i with the loop, so a value word is consumed and never read as an option itself. With
    // argc 2 and "--setup" at i=1, 2 >= 2 fails with "--setup needs a value".
    auto value = [&](char const* name, std::string& out) {
        if (i + 1 >= argc) {
            err = std::string(name) + " needs a value";
            return false;
        }
        out = argv[++i];
        return true;
    };
    for (; i < argc; ++i) {
        std::string a = argv[i], v;
        // "--" is consumed here, so the next word starts the command even when it begins with '-'.
        if (a == "--") {
            ++i;
            break;
        }
        // An empty word also ends the options, and it then becomes the first word of the command.
        if (a.empty() || a[0] != '-') break;
        if (a == "--setup") {
            if (!value("--setup", o.setup)) return false;
        } else if (a == "--post") {
            if (!value("--post", o.post)) return false;
        } else if (a == "--out") {
            if (!value("--out", o.out)) return false;
        } else if (a == "--free") {
            if (!value("--free", v)) return false;
            // Parsed in base 10 from the leading digits, with no further check, so "4096" gives
            // 4096.
            o.free_bytes = std::strtoull(v.c_str(), nullptr, 10);
        } else if (a == "--watchdog") {
            if (!value("--watchdog", v)) return false;
            // The comma expression stores the message in err and then returns false, which is the
            // idiom every check below uses.
            if (v != "armed" && v != "unarmed")
                return err = "--watchdog takes armed or unarmed", false;
            o.armed = v == "armed";
        } else if (a == "--mem") {
            if (!value("--mem", v)) return false;
            if (v != "present" && v != "absent")
                return err = "--mem takes present or absent", false;
            o.mem_present = v == "present";
        } else if (a == "--wdog-count") {
            if (!value("--wdog-count", v)) return false;
            // strtoul's unsigned long is narrowed to the 32-bit register width.
            o.wdog_count = static_cast<std::uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
        } else if (a == "--time-scale") {
            if (!value("--time-scale", v)) return false;
            o.time_scale = std::strtod(v.c_str(), nullptr);
        } else if (a == "--timeout") {
            if (!value("--timeout", v)) return false;
            // atoi reads the leading decimal digits, so "600" gives 600 seconds.
            o.timeout_s = std::atoi(v.c_str());
        } else if (a == "--tree") {
            if (!value("--tree", o.tree)) return false;
        } else if (a == "--busybox") {
            o.busybox = true;
        } else if (a == "--state") {
            if (!value("--state", o.state)) return false;
            // An empty value would mean the same as no --state at all, since the run tests
            // state.empty() to decide whether it keeps a device state.
            if (o.state.empty()) return err = "--state takes a directory", false;
        } else if (a == "--power-cut") {
            if (!value("--power-cut", o.power_cut_text)) return false;
            // The raw text is kept alongside the parsed cut, because a run ending in a power cut
            // writes it verbatim as the result's "cut" line.
            if (!ParseCutPoint(o.power_cut_text, o.power_cut, err)) return false;
        } else if (a == "--at-call") {
            if (!value("--at-call", v)) return false;
            CallHook hook;
            if (!ParseCallHook(v, hook, err)) return false;
            // Hooks accumulate, one per --at-call, in the order given.
            o.hooks.push_back(hook);
        } else if (a == "--neighbour") {
            if (!value("--neighbour", v)) return false;
            // Only decimal digits are accepted, so "-1", "0x10" and "" are all refused before
            // strtoull runs.
            if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos)
                return err = "--neighbour takes a seed, a whole number", false;
            // A separate flag is needed because 0 is a valid seed and is also the field's default.
            o.neighbour = true;
            o.neighbour_seed = std::strtoull(v.c_str(), nullptr, 10);
        } else if (a == "--count-cut-points") {
            o.count_cut_points = true;
        } else if (a == "--fail-call") {
            if (!value("--fail-call", v)) return false;
            FailCall call;
            if (!ParseFailCall(v, call, err)) return false;
            // Fail calls accumulate, one per --fail-call. ParseFailCall fills err when the value
            // is malformed.
            o.fail_calls.push_back(call);
        } else if (a == "--count-fail-points") {
            o.count_fail_points = true;
        } else if (a == "--quiet") {
            o.quiet = true;
        } else if (a == "--arm-emulator") {
            if (!value("--arm-emulator", o.arm_emulator)) return false;
        } else if (a == "--watch") {
            if (!value("--watch", v)) return false;
            // The path must be absolute: "bin/x" is refused, while "/bin/x" is appended to
            // watched.
            if (v.empty() || v[0] != '/') return err = "--watch takes an absolute path", false;
            o.watched.push_back(v);
        } else {
            // Any dash word not listed above is an error rather than the start of the command. A
            // command whose first word begins with '-' must therefore follow "--".
            err = "unknown option " + a;
            return false;
        }
    }
    // Whatever is left from i onward, whether the loop broke early or ran out, is the command in
    // order.
    for (; i < argc; ++i) o.command.emplace_back(argv[i]);
    if (o.command.empty()) return err = "no command given", false;
    // This check runs after the loop because --fail-call may come before or after --power-cut. An
    // after-fail cut waits on a failed call, so with no --fail-call it could never happen.
    if (o.power_cut.kind == CutPoint::Kind::kAfterFail && o.fail_calls.empty())
        return err = "--power-cut after-fail:... needs --fail-call", false;
    return true;
}

}  // namespace zel::sim
