/*
 * Parses the udtool command line and runs one of five commands. pack builds a container through
 * PackContainer; info, verify and extract read it through the upgrader's UpgradeFile reader; check
 * reports through CheckContainer. RunUdtool installs a LogRedirect for the whole run and picks a
 * command by name from a table. It hands that command a Command holding its name, help text and
 * the two streams, which turns messages into exit statuses. The reader's log lines pass through
 * the shared g_verbose pointer, which a command sets to its error stream on -v and the redirect
 * clears at the end.
 */
#include "udtool/udtool.h"

#include <cstdint>
#include <limits>
#include <optional>

#include "container/upgrade_file.h"
#include "log/upgrade_log.h"
#include "udtool/check.h"
#include "udtool/describe.h"
#include "udtool/pack.h"

namespace zel::udtool {
namespace {

using zel::upgradeFile::UpgradeFile;

// Printed to standard output on --help and to standard error when no command is given.
constexpr char kMainHelp[] =
    "usage: udtool COMMAND [OPTIONS] [ARGS]\n"
    "\n"
    "Writes, inspects and unpacks upgrade containers.\n"
    "\n"
    "commands:\n"
    "  pack     write a container of the given files\n"
    "  info     show the header and the inner files of a container\n"
    "  verify   verify a container as the upgrader does\n"
    "  extract  write one inner file of a container to a file\n"
    "  check    tell what the router decides about a container before it ships\n"
    "\n"
    "'udtool COMMAND --help' describes a command.\n"
    "Exit status: 0 success, 1 failure, 2 wrong usage.\n";

constexpr char kPackHelp[] =
    "usage: udtool pack -o OUT [--version N] [--name TEXT] [--release TEXT]\n"
    "                   [--date TEXT] [--id N] FILE...\n"
    "\n"
    "Writes a container holding FILEs as inner files 0, 1, ... in the order given.\n"
    "Each inner file is named after its file name, cut to 32 bytes. The container\n"
    "is written beside OUT and renamed to OUT once complete.\n"
    "\n"
    "  -o OUT          the container to write (replaced if it exists)\n"
    "  --version N     header version, 0..65535 (default 0)\n"
    "  --name TEXT     upgrade name, at most 32 bytes\n"
    "  --release TEXT  release name, at most 16 bytes\n"
    "  --date TEXT     file date, at most 8 bytes (e.g. 20240131)\n"
    "  --id N          upgrade ID, 0..4294967295 (default 0)\n";

constexpr char kInfoHelp[] =
    "usage: udtool info [-v] [--json] FILE\n"
    "\n"
    "Verifies FILE as the upgrader does, then shows its header fields and a table\n"
    "of its inner files (index, data offset, size, attribute words, digest, name).\n"
    "\n"
    "  --json  one JSON object instead of text\n"
    "  -v      show the upgrader's log lines on standard error\n";

constexpr char kVerifyHelp[] =
    "usage: udtool verify [-v] FILE\n"
    "\n"
    "Verifies FILE exactly as the upgrader does: outer header, every inner header\n"
    "and inner digest, total length. Exit status 0 when valid, 1 when not (the\n"
    "reason on standard error).\n"
    "\n"
    "  -v  show the upgrader's log lines on standard error\n";

constexpr char kExtractHelp[] =
    "usage: udtool extract [-v] FILE INDEX OUT\n"
    "\n"
    "Verifies FILE as the upgrader does, then writes inner file INDEX (0-based)\n"
    "to OUT as a new file with mode 0755, replacing whatever was at OUT.\n"
    "\n"
    "  -v  show the upgrader's log lines on standard error\n";

constexpr char kCheckHelp[] =
    "usage: udtool check [-v] [--json] FILE\n"
    "\n"
    "Tells everything the router decides about FILE before it runs the validator,\n"
    "one line per finding, with the line the router logs where there is one:\n"
    "  name, size   its upgrade file search takes a file whose name begins with \"ud\"\n"
    "               and that is larger than 20 MiB\n"
    "  container    its reader verifies the container\n"
    "  inner-3/4    inner files 3 (the validator) and 4 (its database) exist\n"
    "  validator    inner file 3 is a program the router can run: an ARM EABI ELF\n"
    "               for ARMv5TE or lower without floating-point instructions,\n"
    "               statically linked or naming its loader, or a \"#!\" script\n"
    "  staging      the space inner files 3 and 4 take where they are extracted\n"
    "and warnings: header texts with control characters, bytes the reader never\n"
    "reads. Exit status 0 when no finding fails, 1 when one does, 2 wrong usage.\n"
    "\n"
    "  --json  one JSON object instead of text\n"
    "  -v      show the upgrader's log lines on standard error\n";

// The reader logs through a plain function; -v points it at this stream.
std::ostream* g_verbose = nullptr;

// The sink installed by LogRedirect: without -v every line is dropped, and with it each line goes
// to the error stream followed by a line feed.
bool ToVerboseStream(std::string const& text) {
    if (g_verbose != nullptr) *g_verbose << text << '\n';
    return true;
}

/// Keeps the reader's log lines off the device log for the whole command.
class LogRedirect {
  public:
    // Installed before the command is chosen, so every reader the command creates logs through
    // ToVerboseStream.
    LogRedirect() { zel::upgrader::utils::SetLogSink(&ToVerboseStream); }
    // Clearing g_verbose as well leaves a later RunUdtool in the same process, as in the tests,
    // quiet until its own -v. It also never writes to a stream from an earlier call.
    ~LogRedirect() {
        zel::upgrader::utils::SetLogSink(nullptr);
        g_verbose = nullptr;
    }
    LogRedirect(LogRedirect const&) = delete;
    LogRedirect& operator=(LogRedirect const&) = delete;
};

// Accepts only decimal digits, so signs, spaces and hex are refused. The overflow check runs
// before each multiply. With max 65535, "65536" reaches 6553, and 6553 > (65535 - 6) / 10 = 6552
// refuses it; "65535" passes since (65535 - 5) / 10 = 6553. value is written only on success.
bool ParseUnsigned(std::string const& text, std::uint64_t max, std::uint64_t& value) {
    // Twenty digits is the longest uint64 value; longer text cannot fit any max.
    if (text.empty() || text.size() > 20) return false;
    std::uint64_t result = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        unsigned digit = static_cast<unsigned>(c - '0');
        if (result > (max - digit) / 10) return false;
        result = result * 10 + digit;
    }
    value = result;
    return true;
}

/// Splits a command's arguments into options and operands. Options with a
/// value take it from "--opt VALUE" or "--opt=VALUE"; "--" ends options.
struct Parsed {
    // In command-line order, so a repeated option appears once per occurrence and, where a command
    // assigns it, the later value wins.
    std::vector<std::pair<std::string, std::string>> options;
    std::vector<std::string> operands;
    bool help = false;
};

// flags take no value and valued take one; anything else starting with '-' is an error. parsed is
// replaced only on success.
bool ParseArguments(std::vector<std::string> const& args, std::vector<std::string> const& flags,
                    std::vector<std::string> const& valued, Parsed& parsed, std::string& error) {
    auto contains = [](std::vector<std::string> const& list, std::string const& name) {
        for (auto const& item : list) {
            if (item == name) return true;
        }
        return false;
    };
    Parsed result;
    bool options_done = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string const& arg = args[i];
        // A lone "-" and anything not starting with '-' is an operand, so operands and options may
        // be mixed in any order; "-1" has two characters and is therefore parsed as an option.
        if (options_done || arg.size() < 2 || arg[0] != '-') {
            result.operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_done = true;
        } else if (arg == "-h" || arg == "--help") {
            // Help does not stop parsing: a later unknown option still makes it a usage error.
            result.help = true;
        } else if (contains(flags, arg)) {
            result.options.emplace_back(arg, "");
        } else if (contains(valued, arg)) {
            if (i + 1 == args.size()) {
                error = arg + " needs a value";
                return false;
            }
            // The next argument is taken as the value even when it starts with '-', as in
            // --version -1.
            result.options.emplace_back(arg, args[++i]);
        } else if (auto eq = arg.find('=');
                   eq != std::string::npos && contains(valued, arg.substr(0, eq))) {
            result.options.emplace_back(arg.substr(0, eq), arg.substr(eq + 1));
        } else {
            error = "unknown option " + arg;
            return false;
        }
    }
    parsed = std::move(result);
    return true;
}

// name_ and help_ point at the static strings of the command table; the streams belong to
// RunUdtool's caller.
class Command {
  public:
    Command(char const* name, char const* help, std::ostream& out, std::ostream& err)
        : name_(name), help_(help), out_(out), err_(err) {}

    int Usage(std::string const& message) {
        err_ << "udtool " << name_ << ": " << message << "\n"
             << "Try 'udtool " << name_ << " --help'.\n";
        return kExitUsage;
    }
    int Help() {
        out_ << help_;
        return kExitOk;
    }
    int Failure(std::string const& message) {
        err_ << "udtool " << name_ << ": " << message << "\n";
        return kExitFailure;
    }

    /// Parses the container as the upgrader does; false after reporting why.
    bool Parse(UpgradeFile& reader, std::string const& path) {
        if (reader.ParseFile(path)) return true;
        // The message is the path followed by the reader's own error text.
        Failure(path + ": " + reader.ErrorMessage());
        return false;
    }

    std::ostream& out() { return out_; }
    std::ostream& err() { return err_; }

  private:
    char const* name_;
    char const* help_;
    std::ostream& out_;
    std::ostream& err_;
};

// True when -v or --verbose appears. The commands call it after their usage checks, so a usage
// error never turns verbose output on.
bool IsVerbose(Parsed const& parsed) {
    for (auto const& option : parsed.options) {
        if (option.first == "-v" || option.first == "--verbose") return true;
    }
    return false;
}

int RunPack(std::vector<std::string> const& args, Command& command) {
    Parsed parsed;
    std::string error;
    if (!ParseArguments(args, {},
                        {"-o", "--output", "--version", "--name", "--release", "--date", "--id"},
                        parsed, error)) {
        return command.Usage(error);
    }
    if (parsed.help) return command.Help();

    PackRequest request;
    struct TextField {
        char const* option;
        std::string* field;
        std::size_t width;
    };
    // Widths in bytes from the container format; a value exactly that long is accepted.
    TextField const texts[] = {
        {"--name", &request.header.upgrade_name, zel::upgradeFile::kUpgradeNameWidth},
        {"--release", &request.header.release_name, zel::upgradeFile::kReleaseNameWidth},
        {"--date", &request.header.file_date, zel::upgradeFile::kFileDateWidth},
    };
    // One pass in command-line order: numeric options are parsed here, text options in the loop
    // below, and -o is assigned directly; a repeated option overwrites the earlier value.
    for (auto const& [option, value] : parsed.options) {
        std::uint64_t number = 0;
        if (option == "-o" || option == "--output") {
            request.output = value;
        } else if (option == "--version") {
            // The ranges are those of the 16- and 32-bit header fields, so the casts below cannot
            // truncate.
            if (!ParseUnsigned(value, 0xFFFF, number)) {
                return command.Usage("--version " + value + ": not a number from 0 to 65535");
            }
            request.header.version = static_cast<std::uint16_t>(number);
        } else if (option == "--id") {
            if (!ParseUnsigned(value, 0xFFFFFFFF, number)) {
                return command.Usage("--id " + value + ": not a number from 0 to 4294967295");
            }
            request.header.upgrade_id = static_cast<std::uint32_t>(number);
        }
        // Runs for every option; only the three text options match an entry.
        for (auto const& text : texts) {
            if (option != text.option) continue;
            if (value.size() > text.width) {
                return command.Usage(option + " is " + std::to_string(value.size()) +
                                     " bytes long; the field holds at most " +
                                     std::to_string(text.width));
            }
            *text.field = value;
        }
    }
    // Checked after all options so that -o may appear anywhere, including after the files.
    if (request.output.empty()) return command.Usage("no output: give -o OUT");
    if (parsed.operands.empty()) return command.Usage("no input files");
    // Every operand is an input, in order; PackContainer checks that each exists and is a regular
    // file.
    request.inputs = parsed.operands;
    if (!PackContainer(request, error)) return command.Failure(error);
    return kExitOk;
}

/// The command line of a command that reports on one container (info, check):
/// -v and --json. Empty when the command goes on, else the status to end with.
std::optional<int> ParseReportCommand(std::vector<std::string> const& args, Command& command,
                                      std::string& file, bool& json) {
    Parsed parsed;
    std::string error;
    if (!ParseArguments(args, {"-v", "--verbose", "--json"}, {}, parsed, error)) {
        return command.Usage(error);
    }
    if (parsed.help) return command.Help();
    if (parsed.operands.size() != 1) return command.Usage("expected one container file");
    json = false;
    // Any --json among the options turns JSON on; repeats change nothing.
    for (auto const& option : parsed.options) json = json || option.first == "--json";
    // Set only after the usage checks and before the reader is created, so its log lines reach the
    // error stream from the first one.
    if (IsVerbose(parsed)) g_verbose = &command.err();
    file = parsed.operands[0];
    return std::nullopt;
}

int RunInfo(std::vector<std::string> const& args, Command& command) {
    std::string file;
    bool json = false;
    // A value means help or a usage error was already printed; empty means go on.
    if (auto status = ParseReportCommand(args, command, file, json)) return *status;

    UpgradeFile reader;
    // The container is verified before anything is described, so a corrupt container prints only
    // the failure.
    if (!command.Parse(reader, file)) return kExitFailure;
    command.out() << (json ? DescribeJson(reader) : DescribeText(reader));
    return kExitOk;
}

int RunVerify(std::vector<std::string> const& args, Command& command) {
    Parsed parsed;
    std::string error;
    if (!ParseArguments(args, {"-v", "--verbose"}, {}, parsed, error)) return command.Usage(error);
    if (parsed.help) return command.Help();
    if (parsed.operands.size() != 1) return command.Usage("expected one container file");
    if (IsVerbose(parsed)) g_verbose = &command.err();

    UpgradeFile reader;
    if (!command.Parse(reader, parsed.operands[0])) return kExitFailure;
    // Reports the count the reader found after a full verification.
    command.out() << parsed.operands[0] << ": valid, " << reader.InnerFileCount()
                  << " inner files\n";
    return kExitOk;
}

int RunExtract(std::vector<std::string> const& args, Command& command) {
    Parsed parsed;
    std::string error;
    if (!ParseArguments(args, {"-v", "--verbose"}, {}, parsed, error)) return command.Usage(error);
    if (parsed.help) return command.Help();
    if (parsed.operands.size() != 3) return command.Usage("expected FILE INDEX OUT");
    std::uint64_t index = 0;
    // Bounded by unsigned int, the type ExtractFile takes, so the cast below keeps the value and a
    // larger number is a usage error rather than a wrapped index.
    if (!ParseUnsigned(parsed.operands[1], std::numeric_limits<unsigned int>::max(), index)) {
        return command.Usage("INDEX " + parsed.operands[1] + ": not an inner file number");
    }
    if (IsVerbose(parsed)) g_verbose = &command.err();

    UpgradeFile reader;
    if (!command.Parse(reader, parsed.operands[0])) return kExitFailure;
    if (!reader.ExtractFile(static_cast<unsigned int>(index), parsed.operands[2])) {
        std::string reason = reader.ErrorMessage();
        // Where the reader reports "Invalid offset", as for index 3 of a three-file container, the
        // valid range is added to its message.
        if (reason == "Invalid offset") {
            reason += ": the container holds inner files 0 to " +
                      std::to_string(reader.InnerFileCount() - 1);
        }
        return command.Failure(reason);
    }
    return kExitOk;
}

int RunCheck(std::vector<std::string> const& args, Command& command) {
    std::string file;
    bool json = false;
    if (auto status = ParseReportCommand(args, command, file, json)) return *status;

    CheckReport report;
    std::string error;
    if (!CheckContainer(file, report, error)) return command.Failure(error);
    command.out() << (json ? FormatCheckJson(report) : FormatCheckText(report));
    // With the report printed, the exit status says whether any finding failed.
    return report.Ready() ? kExitOk : kExitFailure;
}

}  // namespace

int RunUdtool(std::vector<std::string> const& args, std::ostream& out, std::ostream& err) {
    // Lives until the command returns, so the sink is in place on every path, help and usage
    // errors included.
    LogRedirect redirect;
    // No command at all is wrong usage: the main help goes to standard error with status 2.
    if (args.empty()) {
        err << kMainHelp;
        return kExitUsage;
    }
    std::string const& name = args[0];
    std::vector<std::string> const rest(args.begin() + 1, args.end());
    // Help that is asked for goes to standard output with status 0.
    if (name == "-h" || name == "--help" || name == "help") {
        out << kMainHelp;
        return kExitOk;
    }
    struct Entry {
        char const* name;
        char const* help;
        int (*run)(std::vector<std::string> const&, Command&);
    };
    // Looked up by exact name; each entry pairs a command with its help text and its runner.
    Entry const commands[] = {
        {"pack", kPackHelp, &RunPack},       {"info", kInfoHelp, &RunInfo},
        {"verify", kVerifyHelp, &RunVerify}, {"extract", kExtractHelp, &RunExtract},
        {"check", kCheckHelp, &RunCheck},
    };
    for (auto const& entry : commands) {
        if (name != entry.name) continue;
        Command command(entry.name, entry.help, out, err);
        return entry.run(rest, command);
    }
    err << "udtool: unknown command '" << name << "'\nTry 'udtool --help'.\n";
    return kExitUsage;
}

}  // namespace zel::udtool
