// Builds a precompiled header that other targets reuse
// (cmake/SorvelBuildSpeed.cmake); the program itself is never run.
int main()
{
    return 0;
}
