#pragma once
// The program itself: the card, the board and everything around them. The
// executable (main.cpp) loads it when a start is more than a request handed
// to a program already running; it is called as main() would be.

extern "C" __attribute__((visibility("default"))) int vellicor_program(int argc, char *argv[]);
