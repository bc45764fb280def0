/*
 * Process entry: passes the arguments to run and returns its exit status.
 */
#include "main/entry.hpp"

int main(int argc, char** argv) { return vuq_roraravu::main::run(argc, argv); }
