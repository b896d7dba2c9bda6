#include "app/app_main.h"
#include "app/page_handlers.h"

int main(int argc, char** argv) { return ravelbox::app::app_main(argc, argv, ravelbox::app::page_handlers()); }
