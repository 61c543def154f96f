/*
 * Rewrites text so that each whole path name at or under the project tree points under
 * kSandboxTree, leaving partial matches alone.
 */
#include "tree_path.h"

#include <cctype>
#include <cstring>

namespace zel::sim {
namespace {

bool PathCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("._-+@%~,/", c) != nullptr;
}

}  // namespace

std::string ToSandboxTree(std::string const& text, std::string const& tree) {
    std::string t = tree;
    while (t.size() > 1 && t.back() == '/') t.pop_back();
    if (t.empty() || t == "/") return text;
    std::string out;
    std::size_t from = 0;
    // Searching from at + 1 also finds overlapping matches; the `at < from` test drops those
    // inside one already replaced.
    for (std::size_t at = text.find(t); at != std::string::npos; at = text.find(t, at + 1)) {
        std::size_t end = at + t.size();
        bool starts = at == 0 || !PathCharacter(text[at - 1]);
        // With tree "/src", "cd /src/a /srcx" becomes "cd /devsim/tree/a /srcx", because 'x' is a
        // path character.
        bool ends = end == text.size() || text[end] == '/' || !PathCharacter(text[end]);
        if (!starts || !ends || at < from) continue;
        out.append(text, from, at - from);
        out += kSandboxTree;
        from = end;
    }
    out.append(text, from, std::string::npos);
    return out;
}

}  // namespace zel::sim
