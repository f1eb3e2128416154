// demo-hub [--port N] [--port-file PATH] [--sessions-file PATH] [--log]
// Serves the demo Hub on 127.0.0.1 until SIGINT or SIGTERM. The demo account comes from
// DEMO_HUB_EMAIL and DEMO_HUB_PASSWORD (default demo@veld.test / veld-demo).
//   --port N          listen on N (default: a free port chosen by the system)
//   --port-file PATH  write the port there once listening, so a script can wait for it
//   --sessions-file PATH  keep issued tokens there, so sessions survive a restart
//   --log             one line per request on stdout: "{monotonic ns} {method} {path} {status}"
#include <httplib.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>

#include "demo_hub.h"

namespace {

int usage() {
  std::fputs("usage: demo-hub [--port N] [--port-file PATH] [--sessions-file PATH] [--log]\n",
             stderr);
  return 2;
}

long long monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000000LL + now.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  std::string port_file;
  std::string sessions_file;
  bool log = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (arg == "--port-file" && i + 1 < argc) {
      port_file = argv[++i];
    } else if (arg == "--sessions-file" && i + 1 < argc) {
      sessions_file = argv[++i];
    } else if (arg == "--log") {
      log = true;
    } else {
      return usage();
    }
  }

  // Signals are taken by one thread with sigwait, so stopping the server is an ordinary call.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  veld::demo::Settings settings;
  settings.sessions_file = sessions_file;
  if (const char* email = std::getenv("DEMO_HUB_EMAIL"); email && *email) settings.email = email;
  if (const char* password = std::getenv("DEMO_HUB_PASSWORD"); password && *password) {
    settings.password = password;
  }
  veld::demo::DemoHub hub(settings);

  httplib::Server server;
  hub.mount(server);
  if (log) {
    server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
      std::printf("%lld %s %s %d\n", monotonic_ns(), req.method.c_str(), req.path.c_str(),
                  res.status);
      std::fflush(stdout);
    });
  }

  // Loopback only: the demo account and the /demo/ switches are for this machine alone.
  const char* host = "127.0.0.1";
  if (port == 0) {
    port = server.bind_to_any_port(host);
  } else if (!server.bind_to_port(host, port)) {
    port = -1;
  }
  if (port <= 0) {
    std::fprintf(stderr, "demo-hub: cannot listen on %s\n", host);
    return 1;
  }
  std::printf("demo-hub: listening on http://%s:%d (account %s / %s)\n", host, port,
              settings.email.c_str(), settings.password.c_str());
  std::fflush(stdout);
  if (!port_file.empty()) {
    const std::string temporary = port_file + ".tmp";
    std::ofstream(temporary) << port << "\n";
    std::rename(temporary.c_str(), port_file.c_str());
  }

  std::thread stopper([&] {
    int signal = 0;
    sigwait(&stop_signals, &signal);
    server.stop();
  });
  server.listen_after_bind();
  if (server.is_running()) server.stop();
  stopper.detach();  // still waiting for a signal only when listening failed by itself
  return 0;
}
