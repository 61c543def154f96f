/*
 * Hands the command line, without the program name, to RunUdtool and exits with the status it
 * returns.
 */
#include <iostream>
#include <string>
#include <vector>

#include "udtool/udtool.h"

int main(int argc, char** argv) {
    return zel::udtool::RunUdtool(std::vector<std::string>(argv + 1, argv + argc), std::cout,
                                  std::cerr);
}
