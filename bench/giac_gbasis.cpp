// Peer timing: giac's gbasis over Q, degree reverse lexicographical order, one thread, on a
// tarvik system file. Prints the wall seconds of the call and the number of elements.
#include <giac/config.h>
#include <giac/giac.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>

int main(int argc, char **argv)
{
    if (argc < 2) return std::cerr << "usage: giac_gbasis SYSTEM.ms\n", 1;
    std::ifstream in(argv[1]);
    std::string vars, field, line, polys;
    std::getline(in, vars);
    std::getline(in, field);
    while (std::getline(in, line)) polys += line;
    giac::context ctx;
    giac::threads = 1;
    const giac::gen cmd("gbasis([" + polys + "],[" + vars + "],revlex)", &ctx);
    const auto t0 = std::chrono::steady_clock::now();
    const giac::gen res = giac::eval(cmd, 1, &ctx);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::cout << "giac gbasis " << s << " s, " << (res.type == giac::_VECT ? res._VECTptr->size() : 0)
              << " elements\n";
    return 0;
}
