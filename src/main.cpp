#include "app/run.hpp"

int main(int argc, char** argv) { return tolvek::app::run(argc, argv); }
