// The child program of the process-launch tests: writes its whole argv
// (argv[0] included), each entry followed by a NUL byte, to the file named
// by argv[1], through a temporary file renamed at the end so that the test
// sees the file only once it is complete.

#include <cstdio>
#include <string>

int main(int argc, char **argv)
{
    if (argc < 2) {
        return 2;
    }
    const std::string path = argv[1];
    const std::string temp = path + ".part";
    std::FILE *file = std::fopen(temp.c_str(), "wb");
    if (!file) {
        return 3;
    }
    for (int i = 0; i < argc; ++i) {
        std::fwrite(argv[i], 1, std::string(argv[i]).size() + 1, file);
    }
    if (std::fclose(file) != 0) {
        return 4;
    }
    return std::rename(temp.c_str(), path.c_str()) == 0 ? 0 : 5;
}
