// Failing the command's calls on purpose (--fail-call KIND:K[:ERRNO]) and
// the fail points a run offers (--count-fail-points), as SQLite's I/O-error
// tests fail the Nth I/O operation: the pure half, parsed and written here;
// process 1 counts the calls of each kind that reach the device's file
// systems and answers the chosen one with the error instead of running it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devsim_cut.h"

namespace zel::sim {

/// The errors a failed call may get, by name.
struct FailError {
    int number;
    char const* name;
};
inline constexpr char kDefaultFailError[] = "ENOSPC";

/// ENOSPC, EIO or EDQUOT; 0 for any other name.
int FailErrorNumber(std::string const& name);
/// The name of one of those errors; "" for another.
char const* FailErrorName(int number);

/// --fail-call: the `number`th call of `kind` fails once with `error`.
struct FailCall {
    CallKind kind = CallKind::kNone;
    std::uint64_t number = 0;
    int error = 0;
};

/// "KIND:K" or "KIND:K:ERRNO" (KIND one of kCallKinds, K from 1, ERRNO
/// ENOSPC by default, or EIO or EDQUOT).
bool ParseFailCall(std::string const& text, FailCall& out, std::string& err);

/// One line of the report file fail_points, or of the result for a call
/// that was failed: "KIND:K PROGRAM PATH" (PATH quoted as the report quotes
/// names; left out when unknown), with the error's name after KIND:K for a
/// failed one.
std::string FailPointLine(CallKind kind, std::uint64_t number, std::string const& program,
                          std::string const& path, int error = 0);

}  // namespace zel::sim
