// The start-up recovery after an interrupted upgrade.
#include "driver/recover.h"

int main(int argc, char** argv) { return zel::upgrader::RunRecovery(argc, argv); }
