// Process entry.
#include "app/run.hpp"

int main(int argc, char** argv) { return palomire::run(argc, argv); }
