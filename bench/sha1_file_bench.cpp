// Digests one file with GenerateSHA1HashFromFile and prints it as sha1sum
// does, so that bench/sha1_file.sh can time both on the same input.
#include <iostream>
#include <string>

#include "checks/sha1.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: sha1_file_bench FILE\n";
        return 2;
    }
    std::string digest;
    if (!zel::upgrader::utils::sha1::GenerateSHA1HashFromFile(argv[1], digest)) return 1;
    std::cout << digest << "  " << argv[1] << "\n";
    return 0;
}
