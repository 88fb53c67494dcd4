/*
 * Entry point: passes the command line to RunPayments and returns its exit code.
 */
#include "app/payments_program.h"

int main(int argc, char** argv) { return qvn::app::RunPayments(argc, argv); }
