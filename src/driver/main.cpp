// The upgrader's entry point.
#include "driver/upgrade.h"

int main(int argc, char** argv) { return RunUpgrade(argc, argv); }
