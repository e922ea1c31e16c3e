// The least a started program does: the floor of the start-up rows,
// linked whole so that nothing is loaded before it runs.
#include <cstdio>

int main() { return std::puts("hello") < 0 ? 1 : 0; }
