#include "app/run.h"

int main(int argc, char** argv) { pellwick::app::app_main(argc, argv); }
