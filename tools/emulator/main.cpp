// vx_emulator: emulates one controller (or, for load tests, many) of the
// test lab.
//
//   vx_emulator --config controller.json
//
// The JSON object describes the controller: "address" (the IPv4 address its
// sockets bind to), "name", "mac", "generation", "sw_version", and one member
// per side of it ("discovery", "web", ...), each read by that side only.
// For load tests "addresses" (a list, or {"first": "10.1.2.2", "count": 253})
// replaces "address": one process then answers discovery for every address,
// "{n}" in the name becoming the address's number and the MAC counting up.
// SIGTERM or SIGINT stops it.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "discovery.hpp"
#include "flash_side.hpp"
#include "web.hpp"

namespace {

std::atomic<bool> g_stop{false};

void on_signal(int) { g_stop = true; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::strcmp(argv[1], "--config") != 0) {
        std::fprintf(stderr, "usage: vx_emulator --config FILE.json\n");
        return 2;
    }
    nlohmann::json controller;
    try {
        std::ifstream in(argv[2]);
        controller = nlohmann::json::parse(in);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vx_emulator: %s: %s\n", argv[2], e.what());
        return 2;
    }
    vx::emulator::init_flash_side(controller, argv[2]);
    std::signal(SIGTERM, on_signal);
    std::signal(SIGINT, on_signal);

    std::vector<std::thread> sides;
    sides.emplace_back([&] { vx::emulator::serve_discovery(controller, g_stop); });
    sides.emplace_back([&] { vx::emulator::serve_web(controller, g_stop); });
    for (auto& side : sides) side.join();
    while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    vx::emulator::stop_flash_side();
    return 0;
}
