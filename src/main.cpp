#include "app/app_main.h"

int main(int argc, char** argv) { return ravelbox::app::app_main(argc, argv); }
