#include "app/run.h"

int main() { pellwick::app::app_main(); }
