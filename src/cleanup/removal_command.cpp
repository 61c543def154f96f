/*
 * Turns a list's "rm -rf PATH" text into a parent directory and a last name, then removes that
 * entry in code through a descriptor for the parent opened with OpenTrusted; nothing is opened
 * unless parsing succeeds.
 */
#include "cleanup/removal_command.h"

#include <fcntl.h>

#include <utility>

#include "utils/safe_files.h"
#include "utils/unique_fd.h"

namespace zel::upgrader::cleanup {

bool ParseRemovalCommand(std::string const& command, std::string& directory, std::string& name) {
    static constexpr char kRemove[] = "rm -rf ";
    if (command.compare(0, sizeof kRemove - 1, kRemove) != 0) return false;
    std::string path = command.substr(sizeof kRemove - 1);
    if (path.empty() || path[0] != '/' || path.find_first_of(" \t\n") != std::string::npos) {
        return false;
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    std::size_t const slash = path.rfind('/');
    std::string last = path.substr(slash + 1);
    if (last.empty() || last == "." || last == "..") return false;
    directory = slash == 0 ? "/" : path.substr(0, slash);
    name = std::move(last);
    return true;
}

void CarryOutRemoval(char const* command) {
    std::string directory;
    std::string name;
    utils::UniqueFd parent;
    if (!ParseRemovalCommand(command, directory, name) ||
        !utils::OpenTrusted(directory, O_RDONLY | O_DIRECTORY | O_NONBLOCK, parent)) {
        return;
    }
    utils::RemoveEntryAt(parent.get(), name.c_str());
}

}  // namespace zel::upgrader::cleanup
