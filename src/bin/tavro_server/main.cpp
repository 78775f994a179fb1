/*
 * Sets up the server's desktop, runs the server, then flushes logs and exits with its code.
 */
#include "bin/tavro_server/server.h"
#include "host/server_desktop.h"
#include "log/log.h"

int main(int argc, char** argv) {
    tavro::host::server_desktop::set_up();
    tavro::log::flush_and_exit(tavro::tavro_server::main(argc, argv));
}
