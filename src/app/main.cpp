#include "app/run.h"

int main(int argc, char** argv) { return pellwick::app::app_main(argc, argv); }
