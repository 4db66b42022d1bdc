// Builds GoogleTest's precompiled header that every test executable reuses
// (cmake/SorvelBuildSpeed.cmake); the program itself is never run.
int main()
{
    return 0;
}
