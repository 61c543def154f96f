// Runs WriteBufferToFile in a process of its own on a chosen descriptor
// number, for tests that make the close of that descriptor fail (closefail):
//   file_probe write-buffer PATH LENGTH DESCRIPTOR
// takes every free descriptor below DESCRIPTOR, so that the file is opened
// as DESCRIPTOR, writes LENGTH bytes of a pattern to PATH and prints
// "returned 0" (written) or "returned 1" (failed), exiting with that number.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#include "utils/file_utils.h"

namespace {

/// False when the descriptor is already taken or the ones below cannot be.
bool TakeDescriptorsBelow(int descriptor) {
    if (fcntl(descriptor, F_GETFD) != -1) return false;
    for (;;) {
        int fd = open("/dev/null", O_RDONLY);
        if (fd < 0 || fd >= descriptor) return false;
        if (fd == descriptor - 1) return true;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 || std::strcmp(argv[1], "write-buffer") != 0) {
        std::cerr << "usage: file_probe write-buffer PATH LENGTH DESCRIPTOR\n";
        return 2;
    }
    unsigned int length = static_cast<unsigned int>(std::strtoul(argv[3], nullptr, 10));
    int descriptor = std::atoi(argv[4]);
    if (descriptor < 4 || !TakeDescriptorsBelow(descriptor)) {
        std::cerr << "file_probe: cannot arrange descriptor " << argv[4] << "\n";
        return 2;
    }
    std::vector<unsigned char> buffer(length);
    for (unsigned int i = 0; i < length; ++i) buffer[i] = static_cast<unsigned char>(i * 7 + 3);
    int status = zel::upgrader::utils::WriteBufferToFile(argv[2], buffer.data(), length) ? 0 : 1;
    std::cout << "returned " << status << std::endl;
    return status;
}
