// Records its arguments and waits to be killed (see README.md).

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

int main(int argc, char **argv)
{
    if (const char *record = std::getenv("SFTPCLIENT_STANDIN_RECORD")) {
        const std::string partial = std::string(record) + ".partial";
        std::FILE        *file    = std::fopen(partial.c_str(), "wb");
        if (!file) {
            return 2;
        }
        for (int i = 0; i < argc; ++i) {
            std::fwrite(argv[i], 1, std::string(argv[i]).size() + 1, file);
        }
        if (std::fclose(file) != 0 || std::rename(partial.c_str(), record) != 0) {
            return 2;
        }
    }
    if (std::getenv("SFTPCLIENT_STANDIN_EXIT")) {
        return 0;
    }
    alarm(120);  // a forgotten client ends by itself
    for (;;) {
        pause();
    }
}
