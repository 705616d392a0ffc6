/*
 * Hands control to run; main then ends with status 0.
 */
#include "core/run.hpp"

int main() { velquinor::run(); }
