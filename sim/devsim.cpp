// Placeholder until the sandbox lands.
#include <cstdio>
int main() {
    std::fputs("devsim: not available yet\n", stderr);
    return 125;
}
