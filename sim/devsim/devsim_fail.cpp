/*
 * Maps the three error names a failed call may take to their errno values and back, parses the
 * --fail-call text KIND:K[:ERRNO] into a FailCall, and writes the one-line text of a fail point or
 * failed call. ParseFailCall turns the error name into a number through FailErrorNumber, and
 * FailPointLine turns it back through FailErrorName, so both directions search the one table.
 */
#include "devsim_fail.h"

#include <cerrno>
#include <cstdlib>

#include "log/log_quote.h"

namespace zel::sim {
namespace {

// Searched front to back by both lookups; a name or number not listed here yields 0 or "".
constexpr FailError kFailErrors[] = {{ENOSPC, "ENOSPC"}, {EIO, "EIO"}, {EDQUOT, "EDQUOT"}};

}  // namespace

int FailErrorNumber(std::string const& name) {
    for (auto const& e : kFailErrors) {
        if (name == e.name) return e.number;
    }
    // No errno is 0, so ParseFailCall takes 0 as a rejected name.
    return 0;
}

char const* FailErrorName(int number) {
    for (auto const& e : kFailErrors) {
        if (number == e.number) return e.name;
    }
    return "";
}

bool ParseFailCall(std::string const& text, FailCall& out, std::string& err) {
    auto const first = text.find(':');
    // With no colon, second stays npos and count is empty; "write:1" leaves second npos so the
    // error defaults to ENOSPC; "write:1:" gives an empty name, which maps to 0 and is refused.
    auto const second = first == std::string::npos ? first : text.find(':', first + 1);
    std::string const count =
        first == std::string::npos ? "" : text.substr(first + 1, second - first - 1);
    std::string const error =
        second == std::string::npos ? kDefaultFailError : text.substr(second + 1);
    FailCall call;
    // substr(0, npos) takes the whole text when there is no colon, so "write" still names a kind
    // and fails only on its empty count; kNone is rejected below.
    call.kind = KindNamed(text.substr(0, first));
    call.error = FailErrorNumber(error);
    // At most 18 digits keeps K below 10^18, well inside uint64_t, so strtoull cannot overflow;
    // call.number is assigned only once the digits pass, and 0 is refused, so "12" gives 12 while
    // "0" and "x" fail.
    bool const counted = !count.empty() && count.size() <= 18 &&
                         count.find_first_not_of("0123456789") == std::string::npos &&
                         (call.number = std::strtoull(count.c_str(), nullptr, 10)) > 0;
    if (call.kind == CallKind::kNone || !counted || call.error == 0) {
        err =
            "--fail-call takes KIND:K[:ERRNO] (KIND write, fsync, rename, create, unlink, "
            "ftruncate or mkdir; K from 1; ERRNO ENOSPC, EIO or EDQUOT): " +
            text;
        return false;
    }
    // out is written only on success, so a failed parse leaves the caller's FailCall as it was.
    out = call;
    return true;
}

std::string FailPointLine(CallKind kind, std::uint64_t number, std::string const& program,
                          std::string const& path, int error) {
    // Example: write, 4, program sh, path /etc/a and EIO give "write:4 EIO sh /etc/a".
    std::string line = CallPointText(kind, number);
    if (error != 0) line += std::string(" ") + FailErrorName(error);
    // "?" keeps the program field in place when the program is unknown.
    line += " " + (program.empty() ? std::string("?") : upgrader::utils::QuoteName(program));
    if (!path.empty()) line += " " + upgrader::utils::QuoteName(path);
    return line;
}

}  // namespace zel::sim
