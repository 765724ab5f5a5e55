// kvalpaca: the cameras of libkvapi as ASCOM Alpaca devices on the network.

#include "Options.h"
#include "Server.h"

#include <csignal>
#include <iostream>
#include <pthread.h>
#include <thread>

int main(int argc, char** argv)
{
    kvalpaca::Options options;
    try {
        options = kvalpaca::parseOptions(argc, argv);
    } catch (const kvalpaca::UsageError& e) {
        std::cerr << "kvalpaca: " << e.what() << "\n";
        return 2;
    }
    if (options.help) {
        std::cout << kvalpaca::usageText();
        return 0;
    }
    if (options.version) {
        std::cout << "kvalpaca " << kvalpaca::serverVersion() << "\n";
        return 0;
    }

    // SIGINT and SIGTERM end the server; one thread waits for them, every other ignores them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    try {
        kvalpaca::Server server(options);
        server.start();
        // Joined before the server goes: it may still be inside stop() when serve() returns, or (serving
        // having failed) still waiting, which a signal of its own ends.
        struct Stopper {
            std::thread thread;
            ~Stopper()
            {
                pthread_kill(thread.native_handle(), SIGTERM);
                thread.join();
            }
        } stopper{std::thread([&server, signals] {
            int caught = 0;
            sigwait(&signals, &caught);
            server.stop();
        })};
        const std::string host = options.bind == "0.0.0.0" ? "localhost" : options.bind;
        std::cout << "kvalpaca: serving " << server.cameraCount() << " camera(s) on http://" << host << ":"
                  << server.port() << "/api/v1/ (setup page http://" << host << ":" << server.port() << "/setup)"
                  << std::endl;
        server.serve();
        std::cout << "kvalpaca: stopped" << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "kvalpaca: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
