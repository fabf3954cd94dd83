// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for Thunder's media player: writes the arguments it was started with, each ended
// by a NUL, to the file named by QUILLON_FAKE_PLAYER_OUT. The file appears whole or not at all,
// so a test that sees it can read it at once.
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const char* out = std::getenv("QUILLON_FAKE_PLAYER_OUT");
    if (!out || !*out)
        return 2;
    const std::string partial = std::string(out) + ".partial";
    std::FILE* file = std::fopen(partial.c_str(), "wb");
    if (!file)
        return 3;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        std::fwrite(arg.data(), 1, arg.size(), file);
        std::fputc('\0', file);
    }
    if (std::fclose(file) != 0)
        return 4;
    return std::rename(partial.c_str(), out) == 0 ? 0 : 5;
}
