/*
 * Passes the arguments to entry::run and exits with its result.
 */
#include "entry/entry.hpp"

int main(int argc, char** argv) { return vuq_roraravu_service_lib::entry::run(argc, argv); }
