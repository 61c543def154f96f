/*
 * Hands the arguments after the program name to the upgrade log tool, with stdout and stderr.
 */
#include <iostream>
#include <string>
#include <vector>

#include "upgrade_log/upgrade_log_tool.h"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    return zel::upgrade_log::RunUpgradeLogTool(std::vector<std::string>(argv + 1, argv + argc),
                                               std::cout, std::cerr);
}
