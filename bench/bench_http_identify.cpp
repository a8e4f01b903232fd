// Times identification requests (the 3.5+ status page through
// handle_request) to one controller and prints the median in milliseconds.
//
//   bench_http_identify ADDRESS USERNAME PASSWORD RUNS
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "device/web/request.hpp"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: bench_http_identify ADDRESS USERNAME PASSWORD RUNS\n");
        return 2;
    }
    const int runs = std::stoi(argv[4]);
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const vx::web::Reply reply =
            vx::web::handle_request("3.5+", "xml_static", {}, argv[1], argv[2], argv[3], true, true);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (!reply.parsed || !reply.parsed->contains("hardware_version")) {
            std::fprintf(stderr, "bench_http_identify: no hardware version in the reply\n");
            return 1;
        }
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%.3f\n", ms[ms.size() / 2]);
    return 0;
}
