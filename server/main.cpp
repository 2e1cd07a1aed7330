#include <cstdio>

int main()
{
    std::fprintf(stderr, "zorv-server: not built yet\n");
    return 1;
}
